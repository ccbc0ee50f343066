#pragma once
// One password entry of the password dialogs. The typed characters never
// reach the edit: each goes, as its Windows-1252 byte, into a private fixed
// buffer, and the edit shows a star for it. There is no editing: Backspace,
// Insert and Delete, a click into the edit and entering it by the keyboard
// empty the entry. Paste, drop, input methods and the context menu are off,
// so the edit only ever holds stars.
#include <QLineEdit>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>

namespace tls {

class TPasswordEntry : public QObject {
public:
    static constexpr int32_t BufferSize = 1024;

    // Watches Edit; Changed runs after every change of the entry.
    TPasswordEntry(QLineEdit* Edit, std::function<void()> Changed);
    ~TPasswordEntry() override;

    // Overwrites the buffer with 0xFF, 0xAA, 0x55 and 0x00 and empties the
    // entry (without running Changed).
    void Wipe() noexcept;
    // Empties the entry (length 0, edit empty) and runs Changed.
    void Clear();

    const char* Chars() const { return FBuffer.data(); }
    int32_t Length() const { return FLength; }
    // Both entries hold the same characters.
    bool SameAs(const TPasswordEntry& Other) const;

    // The whole buffer, for the checks that it is wiped.
    const std::array<char, BufferSize>& Buffer() const { return FBuffer; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void WipeBuffer() noexcept;
    // Stores the typed characters.
    void KeyPress(const QString& Text);
    void ShowStars();

    QLineEdit* FEdit;
    std::function<void()> FChanged;
    std::array<char, BufferSize> FBuffer{};
    int32_t FLength = 0;
};

}  // namespace tls

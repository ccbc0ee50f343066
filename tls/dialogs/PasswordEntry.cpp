/*
 * Keeps a password out of a QLineEdit by filtering the edit's events. Printable key text becomes
 * single 8-bit bytes appended to a fixed buffer, and the edit is reset to one star per stored
 * byte. Editing keys, clicks, and focus gained by mouse or Tab empty the entry, while mouse moves,
 * drags, drops and input-method events are swallowed. Each change runs the owner's callback.
 */
#include "tls/dialogs/PasswordEntry.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/Ansi1252.h"

namespace tls {

TPasswordEntry::TPasswordEntry(QLineEdit* Edit, std::function<void()> Changed)
    : QObject(Edit), FEdit(Edit), FChanged(std::move(Changed)) {
    FEdit->setEchoMode(QLineEdit::Normal);  // the text is stars already
    FEdit->setContextMenuPolicy(Qt::NoContextMenu);
    FEdit->setAcceptDrops(false);
    FEdit->setDragEnabled(false);
    FEdit->setAttribute(Qt::WA_InputMethodEnabled, false);
    // Capping the edit at BufferSize matches the buffer, so there are never more stars than bytes
    // that can be held.
    FEdit->setMaxLength(BufferSize);
    FEdit->installEventFilter(this);
}

// The entry goes with its edit, which is already on its way out.
TPasswordEntry::~TPasswordEntry() { WipeBuffer(); }

void TPasswordEntry::WipeBuffer() noexcept {
    // Writing through a volatile pointer stops the fill loops from being dropped as dead stores.
    // The whole buffer is overwritten, not just the first FLength bytes.
    volatile char* p = FBuffer.data();
    for (unsigned char fill : {0xFF, 0xAA, 0x55, 0x00})
        for (int32_t i = 0; i < BufferSize; ++i) p[i] = static_cast<char>(fill);
    FLength = 0;
}

void TPasswordEntry::Wipe() noexcept {
    WipeBuffer();
    FEdit->clear();
}

void TPasswordEntry::Clear() {
    // Unlike Wipe, this only resets the length, so the old bytes stay in the buffer until they are
    // typed over or wiped.
    FLength = 0;
    FEdit->clear();
    if (FChanged) FChanged();
}

bool TPasswordEntry::SameAs(const TPasswordEntry& Other) const {
    // Different lengths answer at once. For equal lengths every byte's XOR is ORed in, so all
    // bytes are read wherever the first mismatch lies; "ab" against "ac" leaves diff 1 and answers
    // false.
    if (FLength != Other.FLength) return false;
    unsigned char diff = 0;
    for (int32_t i = 0; i < FLength; ++i) diff |= static_cast<unsigned char>(FBuffer[i] ^ Other.FBuffer[i]);
    return diff == 0;
}

void TPasswordEntry::ShowStars() {
    FEdit->setText(QString(FLength, QLatin1Char('*')));
    FEdit->setCursorPosition(FLength);
}

void TPasswordEntry::KeyPress(const QString& Text) {
    bool stored = false;
    for (QChar ch : Text) {
        const char16_t u = ch.unicode();
        char b;
        // Control characters, characters the 8-bit set lacks and anything
        // past the buffer's end are not taken.
        if (u < 0x20 || u == 0x7F || !platform::UnicodeToAnsiChar(u, b) || FLength >= BufferSize) continue;
        FBuffer[static_cast<size_t>(FLength++)] = b;
        stored = true;
    }
    // When every character was refused, the stars are not redrawn and Changed does not run.
    if (!stored) return;
    ShowStars();
    if (FChanged) FChanged();
}

bool TPasswordEntry::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FEdit) return false;
    switch (Event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(Event);
            switch (key->key()) {
                case Qt::Key_Backspace:
                case Qt::Key_Insert:
                case Qt::Key_Delete:
                    Clear();
                    return true;
                case Qt::Key_Return:
                case Qt::Key_Enter:
                case Qt::Key_Escape:
                case Qt::Key_Tab:
                case Qt::Key_Backtab:
                    return false;  // OK, Cancel and moving on work as usual
                default:
                    // Ctrl and Meta combinations are swallowed without storing anything, which
                    // also blocks shortcut pastes.
                    if (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) KeyPress(key->text());
                    return true;  // no editing, no paste, no cursor moves
            }
        }
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(Event)->reason();
            // Focus given by code (OtherFocusReason, as FormShow and the click branch use) keeps
            // what was typed.
            if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                Clear();
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            Clear();
            // Any button press empties the entry. Only the left button then focuses it, with
            // OtherFocusReason, so the FocusIn branch does not clear it again.
            if (static_cast<QMouseEvent*>(Event)->button() != Qt::LeftButton) return true;
            FEdit->setFocus(Qt::OtherFocusReason);
            return true;  // no selection, no drag
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::InputMethod:
        case QEvent::Drop:
        case QEvent::DragEnter:
        case QEvent::DragMove:
            return true;
        default:
            return false;
    }
}

}  // namespace tls

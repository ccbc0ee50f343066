#pragma once
// The dialog that asks for a new password, typed twice. OK is on exactly
// while both entries hold the same characters, at least 12 of them.
#include "tls/dialogs/PasswordDlgBase.h"

namespace tls {

class TNewPasswordDlg : public TPasswordDlgBase {
public:
    static constexpr int32_t MinLength = 12;

    explicit TNewPasswordDlg(QWidget* parent = nullptr);
    ~TNewPasswordDlg() override;

    TPasswordEntry& ConfirmEntry() { return *FConfirmEntry; }
    // Both entries agree and are long enough.
    bool EntriesAgree() const;

    QLabel* Label2;
    QLineEdit* ConfirmPWEdt;

    // OK is refused unless the entries agree, whatever asks for it.
    void done(int result) override;

protected:
    void FormShow() override;
    void EntryChanged() override;

private:

    TPasswordEntry* FConfirmEntry;
};

}  // namespace tls

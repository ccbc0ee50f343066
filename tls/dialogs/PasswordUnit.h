#pragma once
// The dialog that asks for an existing password.
#include <QCheckBox>

#include "tls/dialogs/PasswordDlgBase.h"

namespace tls {

class TPasswordDlg : public TPasswordDlgBase {
public:
    explicit TPasswordDlg(QWidget* parent = nullptr);
    ~TPasswordDlg() override;

    QCheckBox* CheckBox1;  // "Save password", never shown
};

}  // namespace tls

/*
 * Builds the existing-password dialog: sets its label, puts a hidden "Save password" box left of
 * the buttons, and wipes the entry when made and destroyed.
 */
#include "tls/dialogs/PasswordUnit.h"

#include <QHBoxLayout>

namespace tls {

TPasswordDlg::TPasswordDlg(QWidget* parent) : TPasswordDlgBase("Enter password for %s", parent) {
    setObjectName("PasswordDlg");
    Label1->setText(QStringLiteral("Enter password:"));
    CheckBox1 = new QCheckBox(QStringLiteral("Save password"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setVisible(false);
    FButtons->insertWidget(0, CheckBox1);
    FEntry->Wipe();
}

TPasswordDlg::~TPasswordDlg() { FEntry->Wipe(); }

}  // namespace tls

/*
 * Wraps the Qt password, export and save-file dialogs as plain functions, then installs them
 * behind the toolkit's dialog hooks. Each runner hands its work to the main thread and waits, and
 * it reads the answer from locals that the lambda captured by reference. Each runner first checks
 * that a QApplication exists, so a process without one gets the cancel answer and no widget is
 * made.
 */
#include "tls/dialogs/PasswordDialogs.h"

#include <QApplication>
#include <QFileDialog>

#include "platform/MainThreadQueue.h"
#include "tls/CertMgrDialogs.h"
#include "tls/PasswordMain.h"
#include "tls/TlsKeyRingComponent.h"
#include "tls/dialogs/ExportDlg.h"
#include "tls/dialogs/NewPWUnit.h"
#include "tls/dialogs/PasswordUnit.h"

namespace tls {

namespace {

template <class TDialog>
bool RunDialog(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP) {
    bool result = false;
    // The lambda writes result by reference, so this relies on SynchronizeWithMainThread running
    // it before it returns.
    platform::SynchronizeWithMainThread([&] {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        TDialog dialog;
        dialog.SetPromptName(Name);
        if (dialog.exec() != QDialog::Accepted) return;
        // Only the first Length bytes of the entry's buffer are passed on, and AsBMP chooses the
        // form in which StoreTypedPassword stores them.
        StoreTypedPassword(dialog.Entry().Chars(), dialog.Entry().Length(), AsBMP, Password);
        result = true;
    });  // the dialog's buffers are wiped as it goes
    return result;
}

int RunExportDialog(const std::string& Text) {
    // mrCancel stays the answer when there is no QApplication; otherwise exec's own result is
    // returned.
    int result = mrCancel;
    platform::SynchronizeWithMainThread([&] {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        TfrmExportDlg dialog;
        dialog.SetText(Text);
        result = dialog.exec();
    });
    return result;
}

bool RunSaveFileDialog(const std::string& Title, const std::string& Filter, const std::string& DefaultExt,
                       std::string& FileName) {
    bool result = false;
    platform::SynchronizeWithMainThread([&] {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        QFileDialog dialog(nullptr, QString::fromStdString(Title));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // "Text (*.ext)|*.ext": the part before the bar is Qt's form.
        dialog.setNameFilter(QString::fromStdString(Filter.substr(0, Filter.find('|'))));
        dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
        // An accept with no file selected counts as a cancel, and FileName is left as it was.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        FileName = dialog.selectedFiles().first().toStdString();
        result = true;
    });
    return result;
}

}  // namespace

bool RunPasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP) {
    return RunDialog<TPasswordDlg>(Name, Password, AsBMP);
}

bool RunNewPasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP) {
    return RunDialog<TNewPasswordDlg>(Name, Password, AsBMP);
}

void InstallSecurityDialogs() {
    SetPasswordDialogs(RunPasswordDlg, RunNewPasswordDlg);
    SetExportDialog(RunExportDialog);
    SetSaveFileDialog(RunSaveFileDialog);
    // The key-ring component's prompt for its ring and administrator
    // passwords (plain octets).
    SetPasswordPrompt([](const std::string& Name, crypto::ISecretKeyRef& Password) {
        ExecutePasswordDlg(Name, Password, false);
    });
}

}  // namespace tls

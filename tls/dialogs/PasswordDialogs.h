#pragma once
// The password prompts as Qt dialogs, and their installation behind the
// entry points of tls/PasswordMain.h (and the export form behind
// tls/CertMgrDialogs.h), so code without Qt can ask for a password.
#include <string>

#include "crypto/SecUtils.h"

namespace tls {

// Show TPasswordDlg / TNewPasswordDlg modally for Name. On OK the typed
// characters go into Password (made when empty), plain or in the BMP form,
// and the answer is true; Cancel answers false and leaves Password as it
// was. Called from another thread, the dialog runs on the main thread and
// the caller waits. Without a Qt application the answer is false.
bool RunPasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP);
bool RunNewPasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP);

// Makes tls::ExecutePasswordDlg, tls::ExecuteNewPasswordDlg and
// tls::ExecuteExportDlg show these dialogs. The program calls it once its
// QApplication exists.
void InstallSecurityDialogs();

}  // namespace tls

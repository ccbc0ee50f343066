#pragma once
// The password prompts of the security library. The dialogs themselves are
// Qt windows (tls/dialogs); code beneath the windows asks through these
// entry points, which run whatever dialogs the program installed. Without
// installed dialogs (a program or test without windows) every prompt
// answers as a cancelled one.
#include <cstdint>
#include <functional>
#include <string>

#include "crypto/SecUtils.h"

namespace tls {

// Runs a password dialog for Name (8-bit text); on OK fills Password (made
// when empty) and answers true; on Cancel answers false and leaves Password
// as it was. AsBMP: the key holds the big-endian UTF-16 form PKCS#12 uses.
using TPasswordDialogRunner = std::function<bool(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP)>;

// Installs the runners of the two prompts (empty ones: no dialogs).
void SetPasswordDialogs(TPasswordDialogRunner Existing, TPasswordDialogRunner New);

// Asks for an existing password ("Enter password for <Name>").
bool ExecutePasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP);
// Asks for a new password, typed twice ("New password for <Name>").
bool ExecuteNewPasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP);

// Puts Count typed 8-bit characters into Password (a new secret key when
// empty): as they are (vector size 0), or with AsBMP as the two octets
// 00 c for each character followed by 00 00.
void StoreTypedPassword(const char* Chars, int32_t Count, bool AsBMP, crypto::ISecretKeyRef& Password);

}  // namespace tls

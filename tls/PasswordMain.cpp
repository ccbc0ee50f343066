/*
 * Keeps the two installed dialog runners under one mutex, forwards each prompt to its runner, and
 * turns typed 8-bit characters into a secret key. Run copies the runner under the lock and calls
 * the copy after releasing it. A blocking dialog therefore never holds the mutex, and
 * SetPasswordDialogs can swap runners meanwhile. An empty runner answers false.
 */
#include "tls/PasswordMain.h"

#include <cstdint>
#include <mutex>

#include "platform/Exceptions.h"

namespace tls {

namespace {
std::mutex gRunnersMutex;
TPasswordDialogRunner gExisting, gNew;

bool Run(TPasswordDialogRunner& runner, const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP) {
    TPasswordDialogRunner r;
    {
        std::lock_guard<std::mutex> g(gRunnersMutex);
        r = runner;
    }
    return r && r(Name, Password, AsBMP);
}
}  // namespace

void SetPasswordDialogs(TPasswordDialogRunner Existing, TPasswordDialogRunner New) {
    std::lock_guard<std::mutex> g(gRunnersMutex);
    gExisting = std::move(Existing);
    gNew = std::move(New);
}

bool ExecutePasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP) {
    return Run(gExisting, Name, Password, AsBMP);
}

bool ExecuteNewPasswordDlg(const std::string& Name, crypto::ISecretKeyRef& Password, bool AsBMP) {
    return Run(gNew, Name, Password, AsBMP);
}

void StoreTypedPassword(const char* Chars, int32_t Count, bool AsBMP, crypto::ISecretKeyRef& Password) {
    if (Count < 0) Count = 0;
    // The BMP form takes (Count + 1) * 2 octets, so Count is capped to keep that product within
    // int32_t. Count = 1073741822 needs 2147483646 octets; one more character would need 2^31
    // octets and throws.
    if (AsBMP && Count > INT32_MAX / 2 - 1) throw platform::Exception("Password too long");
    if (!Password) Password = crypto::ISecretKeyRef(new crypto::TSecretKey());
    if (!AsBMP) {
        Password->SetKey(Chars, Count, 0);
        return;
    }
    Password->SetLength((Count + 1) * 2);
    uint8_t* key = Password->KeyBytes();
    for (int32_t i = 0; i < Count; ++i) {
        key[2 * i] = 0;
        key[2 * i + 1] = static_cast<uint8_t>(Chars[i]);
    }
    key[2 * Count] = 0;
    key[2 * Count + 1] = 0;
}

}  // namespace tls

#pragma once
// A folder in which the openssl command makes a test PKI, and the PKCS #12
// password form of a text.
#include <memory>
#include <string>

#include "crypto/SecUtils.h"
#include "tests/asn1/Asn1TestUtil.h"

namespace tlstest {

inline crypto::ISecretKeyRef Password(const std::string& Ascii) {
    std::u16string w(Ascii.begin(), Ascii.end());
    return crypto::TSecretKey::CreateBMPStr(w.c_str(), int32_t(w.size()));
}

struct TOpenSslDir {
    std::unique_ptr<asn1test::TTempDir> Dir;
    bool Ok = false;

    TOpenSslDir() {
        if (asn1test::HaveOpenSSL()) Dir = std::make_unique<asn1test::TTempDir>();
    }
    bool Usable() const { return Dir != nullptr; }
    std::string Path(const std::string& Name) const { return Dir->Path.string() + "/" + Name; }
    // Command run in the folder, its error output dropped.
    std::string Run(const std::string& Command, bool* Done = nullptr) const {
        return asn1test::RunCommand("cd " + Dir->Path.string() + " && " + Command + " 2>/dev/null", Done);
    }
    bool Step(const std::string& Command) const {
        bool ok = false;
        Run(Command, &ok);
        return ok;
    }
};

}  // namespace tlstest

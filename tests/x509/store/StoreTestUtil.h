#pragma once
// A small PKI made with the openssl command into a temporary folder: one
// RSA key per certificate name, certificates issued with `openssl ca` (any
// extensions, any validity period), and the verdict of `openssl verify`.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/asn1/Asn1TestUtil.h"
#include "x509/TrustedCertificates.h"

namespace x509 {
inline void PrintTo(TCertStatusCode c, std::ostream* os) { *os << CertStatusCodeName(c); }
}  // namespace x509

namespace storetest {

using namespace asn1test;

// A decoded certificate node held for the scope of a test.
struct TCert {
    x509::TASN1NodeRef Node;
    TCert() = default;
    explicit TCert(const std::string& Der) {
        asn1::TASN1Struct* n = nullptr;
        if (!Der.empty() && asn1::ASN1DecodeDER(Der, n) == static_cast<int32_t>(Der.size())) Node = n;
        else if (n) asn1::ASN1FreeAndNil(n);
    }
    operator asn1::TASN1Struct*() const { return Node.Get(); }
};

class TPki {
public:
    static constexpr const char* kStart = "20200101000000Z";
    static constexpr const char* kEnd = "20450101000000Z";

    TPki() {
        if (!HaveOpenSSL()) return;
        D = Dir.Path.string() + "/";
        std::filesystem::create_directory(D + "new");
        WriteFile(D + "index.txt", "");
        WriteFile(D + "serial", "1000\n");
        WriteFile(D + "ca.cnf",
                  "[ca]\ndefault_ca=CA\n[CA]\ndatabase=" + D + "index.txt\nnew_certs_dir=" + D +
                      "new\nserial=" + D +
                      "serial\ndefault_md=sha256\npolicy=pol\nunique_subject=no\nemail_in_dn=no\n"
                      "[pol]\ncountryName=optional\norganizationName=optional\n"
                      "organizationalUnitName=optional\ncommonName=optional\n[req]\ndistinguished_name=dn\n[dn]\n");
        Ok = true;
    }
    bool Ok = false;
    std::string D;

    std::string Path(const std::string& Name) const { return D + Name; }

    // The key of Name (made on first use).
    std::string Key(const std::string& Name, int Bits = 1024) {
        std::string k = Path(Name + ".key");
        if (!std::filesystem::exists(k))
            Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(Bits) + " -out " + k);
        return k;
    }

    // Issues Name (subject Subject, key of KeyName or its own) under Issuer's
    // certificate and key; Issuer == Name makes a self-signed certificate.
    // Returns the DER; the PEM stays as Name.pem.
    std::string Issue(const std::string& Name, const std::string& Subject, const std::string& Issuer,
                      const std::string& ExtLines, const std::string& Start = kStart,
                      const std::string& End = kEnd, const std::string& KeyName = "") {
        std::string key = Key(KeyName.empty() ? Name : KeyName);
        KeyOf[Name] = key;
        WriteFile(Path(Name + ".ext"), "[ext]\n" + ExtLines + "\n");
        Run("openssl req -new -key " + key + " -subj '" + Subject + "' -config " + Path("ca.cnf") + " -out " +
            Path(Name + ".csr"));
        std::string signer = Issuer == Name ? "-selfsign -keyfile " + key
                                            : "-cert " + Path(Issuer + ".pem") + " -keyfile " + KeyOf[Issuer];
        Run("openssl ca -batch -notext -preserveDN -config " + Path("ca.cnf") + " " + signer + " -in " +
            Path(Name + ".csr") + " -out " + Path(Name + ".pem") + " -extfile " + Path(Name + ".ext") +
            " -extensions ext -startdate " + Start + " -enddate " + End);
        return Der(Name);
    }

    // The serial number (hex) the next certificate gets.
    void SetNextSerial(const std::string& Hex) { WriteFile(Path("serial"), Hex + "\n"); }

    std::string Der(const std::string& Name) const {
        std::vector<std::string> blocks = PemBlocks(ReadFile(Path(Name + ".pem")), "CERTIFICATE");
        return blocks.empty() ? std::string() : blocks.front();
    }

    // Writes DER as Name.pem.
    void Store(const std::string& Name, const std::string& DerBytes) {
        WriteFile(Path(Name + ".der"), DerBytes);
        Run("openssl x509 -inform DER -in " + Path(Name + ".der") + " -out " + Path(Name + ".pem"));
    }

    // Concatenates the PEM files of Names into File.
    void Bundle(const std::string& File, const std::vector<std::string>& Names) {
        std::string all;
        for (const std::string& n : Names) all += ReadFile(Path(n + ".pem"));
        WriteFile(Path(File), all);
    }

    // `openssl verify` of Leaf with the anchors and untrusted certificates given.
    bool Verifies(const std::vector<std::string>& Anchors, const std::vector<std::string>& Untrusted,
                  const std::string& Leaf, const std::string& Options = "") {
        Bundle("anchors.pem", Anchors);
        std::string cmd = "openssl verify " + Options + " -CAfile " + Path("anchors.pem");
        if (!Untrusted.empty()) {
            Bundle("untrusted.pem", Untrusted);
            cmd += " -untrusted " + Path("untrusted.pem");
        }
        bool ok = false;
        RunCommand(cmd + " " + Path(Leaf + ".pem"), &ok);
        return ok;
    }

    void Run(const std::string& Cmd) {
        bool ok = false;
        RunCommand(Cmd, &ok);
        if (!ok) ADD_FAILURE() << "failed: " << Cmd;
    }

    // The key file each certificate was made with.
    std::map<std::string, std::string> KeyOf;

private:
    TTempDir Dir;
};

}  // namespace storetest

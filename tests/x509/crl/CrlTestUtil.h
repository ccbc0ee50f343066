#pragma once
// The revocation-list tests' small PKI, made once per test program: a CA
// whose RSA key is ours (so that ours and openssl sign with the same key),
// leaves with chosen serials, lists that `openssl ca` revokes and writes, and
// the helpers that hand our lists to openssl.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "asn1/Asn1.h"
#include "pubkey/MpIFKeys.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "x509/PkixCrl.h"
#include "x509/X509Base.h"

namespace crltest {

using namespace asn1test;

inline const std::string kDistPoint = "http://crl.maravel.test/ca.crl";

class TFiles {
public:
    TFiles() {
        if (!HaveOpenSSL()) return;
        D = Dir.Path.string() + "/";
        // The key keeps a reference to the key info it was made for.
        Holder = std::make_unique<x509::TCertificate>();
        Key = pubkey::IMPPrivateKeyRef(
            pubkey::TMPIFPrivateKey::CreateNew(pubkey::rsaEncryptionOID, 1024, true, Holder.get(), crypto::haSHA256)
                .Get());
        asn1::TASN1Struct* pkcs1 = nullptr;
        if (!dynamic_cast<pubkey::TMPIFPrivateKey*>(Key.Get())->ExportRSAPrivateKey(pkcs1, false)) {
            Failed = "key export";
            return;
        }
        WriteFile(D + "ca.key.der", pkcs1->ToDER());
        asn1::ASN1FreeAndNil(pkcs1);
        WriteFile(D + "ca.cnf", Config());
        WriteFile(D + "index.txt", "");
        WriteFile(D + "crlnumber", "03\n");
        for (const char* c : {"r", "i"}) {
            std::string p = D + c;
            WriteFile(p + "ca.cnf", "[ca]\ndefault_ca=CA\n[CA]\ndatabase=" + p + "index.txt\ncrlnumber=" + p +
                                        "crlnumber\ndefault_md=sha256\ndefault_crl_days=1\ncertificate=" + p +
                                        ".pem\nprivate_key=" + p + ".key\n");
            WriteFile(p + "index.txt", "");
            WriteFile(p + "crlnumber", "01\n");
        }
        std::vector<std::string> steps = {
            "openssl rsa -inform DER -in D/ca.key.der -out D/ca.key",
            "openssl req -x509 -new -key D/ca.key -subj '/CN=CRL Test CA/O=Maravel' -days 30 -config D/ca.cnf "
            "-extensions v3_ca -out D/ca.pem",
            "openssl req -x509 -new -key D/ca.key -subj '/CN=CRL Test CA/O=Maravel' -days 30 -config D/ca.cnf "
            "-extensions v3_nocrl -out D/nocrl.pem",
        };
        for (const auto& [name, serial] : Leaves()) {
            steps.push_back("openssl req -new -key D/ca.key -subj '/CN=" + name + "' -config D/ca.cnf -out D/" + name +
                            ".csr");
            steps.push_back("openssl x509 -req -in D/" + name + ".csr -CA D/ca.pem -CAkey D/ca.key -set_serial " +
                            serial + " -days 10 -extfile D/ca.cnf -extensions v3_leaf -out D/" + name + ".pem");
        }
        // More CAs of the same key: one whose distribution point covers key
        // compromise only, one that issues indirect lists (without a key
        // identifier, as the store refuses a second one); a leaf whose
        // distribution point names that one as its list's issuer.
        steps.push_back("openssl req -x509 -new -key D/ca.key -subj '/CN=Reasons CA/O=Maravel' -days 30 -config "
                        "D/ca.cnf -extensions v3_reasons -out D/reasons.pem");
        steps.push_back("openssl req -x509 -new -key D/ca.key -subj '/CN=Indirect CA/O=Maravel' -days 30 -config "
                        "D/ca.cnf -extensions v3_nokeyid -out D/indirect.pem");
        steps.push_back("openssl req -new -key D/ca.key -subj '/CN=leaf6' -config D/ca.cnf -out D/leaf6.csr");
        steps.push_back("openssl x509 -req -in D/leaf6.csr -CA D/ca.pem -CAkey D/ca.key -set_serial 0x66 -days 10 "
                        "-extfile D/ca.cnf -extensions v3_indirect_leaf -out D/leaf6.pem");
        // A two-level PKI of openssl's own keys: root R, intermediate I, leaves m1 and m2 under I.
        for (const char* k : {"r", "i", "m"})
            steps.push_back(std::string("openssl genrsa -out D/") + k + ".key 1024");
        steps.push_back("openssl req -x509 -new -key D/r.key -subj '/CN=Root R' -days 30 -config D/ca.cnf "
                        "-extensions v3_root -out D/r.pem");
        steps.push_back("openssl req -new -key D/i.key -subj '/CN=Inter I' -config D/ca.cnf -out D/i.csr");
        steps.push_back("openssl x509 -req -in D/i.csr -CA D/r.pem -CAkey D/r.key -set_serial 0x21 -days 20 "
                        "-extfile D/ca.cnf -extensions v3_root -out D/i.pem");
        for (const char* m : {"m1 0x31", "m2 0x32"}) {
            std::string name(m, 2), serial(m + 3);
            steps.push_back("openssl req -new -key D/m.key -subj '/CN=" + name + "' -config D/ca.cnf -out D/" +
                            name + ".csr");
            steps.push_back("openssl x509 -req -in D/" + name + ".csr -CA D/i.pem -CAkey D/i.key -set_serial " +
                            serial + " -days 10 -extfile D/ca.cnf -extensions v3_plain -out D/" + name + ".pem");
        }
        for (const char* s : {"openssl ca -batch -config D/ica.cnf -revoke D/m1.pem -crl_reason keyCompromise",
                              "openssl ca -batch -config D/ica.cnf -gencrl -out D/crl_i.pem",
                              "openssl ca -batch -config D/rca.cnf -gencrl -out D/crl_r_empty.pem",
                              "openssl ca -batch -config D/rca.cnf -revoke D/i.pem -crl_reason CACompromise",
                              "openssl ca -batch -config D/rca.cnf -gencrl -out D/crl_r.pem"})
            steps.emplace_back(s);
        for (const char* s : {"openssl ca -batch -config D/ca.cnf -revoke D/leaf1.pem -crl_reason keyCompromise",
                              "openssl ca -batch -config D/ca.cnf -revoke D/leaf2.pem -crl_compromise 20260101120000Z",
                              "openssl ca -batch -config D/ca.cnf -revoke D/leaf3.pem",
                              "openssl ca -batch -config D/ca.cnf -revoke D/leaf5.pem -crl_hold "
                              "holdInstructionCallIssuer",
                              "openssl ca -batch -config D/ca.cnf -gencrl -crlexts crl_full -out D/full.pem",
                              "openssl ca -batch -config D/ca.cnf -gencrl -crlexts crl_delta -out D/delta.pem",
                              "openssl ca -batch -config D/ca.cnf -gencrl -crlexts crl_caonly -out D/caonly.pem"})
            steps.emplace_back(s);
        for (const char* f : {"ca", "nocrl", "leaf1", "leaf2", "leaf3", "leaf4", "leaf5", "reasons", "indirect", "leaf6",
                              "r", "i", "m1", "m2"})
            steps.push_back(std::string("openssl x509 -in D/") + f + ".pem -outform DER -out D/" + f + ".der");
        for (const char* f : {"full", "delta", "caonly", "crl_i", "crl_r_empty", "crl_r"})
            steps.push_back(std::string("openssl crl -in D/") + f + ".pem -outform DER -out D/" + f + ".der");
        for (const std::string& s : steps) {
            bool ok = false;
            RunCommand("{ " + Expand(s) + "; } >/dev/null 2>&1", &ok);
            if (!ok) {
                Failed = s;
                return;
            }
        }
        Ready = true;
    }

    // name, serial as openssl takes it
    static std::vector<std::pair<std::string, std::string>> Leaves() {
        return {{"leaf1", "0x8F"}, {"leaf2", "0x0A0B0C"}, {"leaf3", "77"}, {"leaf4", "5"}, {"leaf5", "0x1234"}};
    }

    std::string Get(const std::string& Name) const { return ReadFile(D + Name); }
    std::string Path(const std::string& Name) const { return D + Name; }
    std::string Expand(std::string Cmd) const {
        for (size_t p = Cmd.find("D/"); p != std::string::npos; p = Cmd.find("D/", p + D.size())) Cmd.replace(p, 2, D);
        return Cmd;
    }
    // Runs Cmd (D/ expanded) and gives stdout and stderr; Ok tells its exit status.
    std::string Run(const std::string& Cmd, bool* Ok = nullptr) const {
        return RunCommand("{ { " + Expand(Cmd) + "; } 2>&1; }", Ok);
    }
    // What `openssl crl -text` prints for a DER list.
    std::string Text(const std::string& Der) const {
        WriteFile(D + "text.der", Der);
        return Run("openssl crl -inform DER -in D/text.der -noout -text");
    }
    // Writes a DER list as D/Name.pem for openssl.
    void WritePem(const std::string& Name, const std::string& Der) const {
        WriteFile(D + Name + ".der", Der);
        Run("openssl crl -inform DER -in D/" + Name + ".der -out D/" + Name + ".pem");
    }

    std::unique_ptr<x509::TCertificate> Holder;
    pubkey::IMPPrivateKeyRef Key;
    bool Ready = false;
    std::string Failed;

private:
    std::string Config() const {
        return "[ca]\ndefault_ca=CA\n[CA]\ndatabase=" + D + "index.txt\ncrlnumber=" + D +
               "crlnumber\ndefault_md=sha256\ndefault_crl_days=1\ncertificate=" + D + "ca.pem\nprivate_key=" + D +
               "ca.key\n"
               "[req]\ndistinguished_name=dn\n[dn]\n"
               "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier=hash\nsubjectAltName=email:ca@maravel.test\ncrlDistributionPoints=URI:" +
               kDistPoint +
               "\n"
               "[v3_nocrl]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"
               "subjectKeyIdentifier=hash\nsubjectAltName=email:ca@maravel.test\n"
               "[v3_leaf]\nbasicConstraints=CA:FALSE\nauthorityKeyIdentifier=keyid\nsubjectKeyIdentifier=none\ncrlDistributionPoints=URI:" +
               kDistPoint +
               "\n"
               "[v3_reasons]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier=hash\ncrlDistributionPoints=dp_reasons\n"
               "[dp_reasons]\nfullname=URI:" +
               kDistPoint +
               "\nreasons=keyCompromise\n"
               "[v3_indirect_leaf]\nbasicConstraints=CA:FALSE\nauthorityKeyIdentifier=keyid\nsubjectKeyIdentifier=none\n"
               "crlDistributionPoints=dp_indirect\n[dp_indirect]\nfullname=URI:http://crl.maravel.test/indirect.crl\n"
               "CRLissuer=dirName:indirect_name\n[indirect_name]\nCN=Indirect CA\nO=Maravel\n"
               "[v3_nokeyid]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n"
               "[v3_root]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
               "[v3_plain]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
               "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
               "[crl_full]\nauthorityKeyIdentifier=keyid\nissuerAltName=issuer:copy\n"
               "issuingDistributionPoint=critical,@idp\n"
               "[idp]\nfullname=URI:" +
               kDistPoint +
               "\nonlyuser=TRUE\nonlysomereasons=keyCompromise,CACompromise\n"
               "[crl_delta]\nauthorityKeyIdentifier=keyid\nissuerAltName=issuer:copy\n2.5.29.27=critical,DER:02:01:03\n"
               "[crl_caonly]\nauthorityKeyIdentifier=keyid\nissuerAltName=issuer:copy\n"
               "issuingDistributionPoint=critical,@idpca\n[idpca]\nonlyCA=TRUE\n";
    }

    TTempDir Dir;
    std::string D;
};

// The one set of files of the program; made on first use.
inline TFiles*& FilesInstance() {
    static TFiles* files = nullptr;
    return files;
}
inline TFiles& SharedFiles() {
    static TFiles files;
    FilesInstance() = &files;
    return files;
}
// Adds a shut-down step, after the modules' start-ups, that drops the key
// before the pools it lives in go.
inline void RegisterKeyRelease(platform::TStartupList& List) {
    List.Add("crl-test-key", {}, [] {
        if (TFiles* f = FilesInstance()) {
            f->Key = pubkey::IMPPrivateKeyRef();
            f->Holder.reset();
        }
    });
}

class TFixture : public ::testing::Test {
protected:
    static TFiles& Files() { return SharedFiles(); }
    void SetUp() override {
        if (!Files().Ready) GTEST_SKIP() << "openssl could not make the PKI: " << Files().Failed;
    }
};

// A node decoded from Der without a type; nil when it is not one whole element.
inline asn1::TASN1Struct* Untyped(const std::string& Der) {
    asn1::TASN1Struct* n = nullptr;
    try {
        if (asn1::ASN1DecodeDER(Der, n) == static_cast<int32_t>(Der.size())) return n;
    } catch (const platform::Exception&) {
    }
    asn1::ASN1FreeAndNil(n);
    return nullptr;
}

// A list node typed from the module and decoded from Der, wrapped.
struct TTypedList {
    TNodeHolder Node{asn1::TASN1Struct::Create()};
    std::unique_ptr<x509::TCertificateList> List;
    bool Decoded = false;
    explicit TTypedList(const std::string& Der) {
        Node->AddRef();
        Node->CopyTypeInfo(x509::PkixCrlType("CertificateList"));
        try {
            Decoded = asn1::ASN1DecodeDER(Der, Node.Node) == static_cast<int32_t>(Der.size());
        } catch (const platform::Exception&) {
        }
        List = std::make_unique<x509::TCertificateList>(nullptr, nullptr, Node.Node);
        if (Decoded) List->RefreshFields();
    }
};

// A certificate node typed from the certificate module, wrapped.
struct TTypedCert {
    TNodeHolder Node{asn1::TASN1Struct::Create()};
    std::unique_ptr<x509::TCertificate> Cert;
    explicit TTypedCert(const std::string& Der) {
        Node->AddRef();
        Node->CopyTypeInfo(x509::ModulePKIXCert);
        asn1::ASN1DecodeDER(Der, Node.Node);
        Cert = std::make_unique<x509::TCertificate>(nullptr, nullptr, Node.Node);
    }
};

// A date as openssl prints it: "Dec  2 18:12:41 2026 GMT".
inline std::string OpenSSLDate(double Time) {
    asn1::TSystemTime t = asn1::DateTimeToSystemTime(Time);
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char out[40];
    std::snprintf(out, sizeof out, "%s %2d %02d:%02d:%02d %04d GMT", months[(t.wMonth + 11) % 12], t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wYear);
    return out;
}

// The lines that follow each "Label" line of an openssl dump, trimmed (the
// value printed under the label), in order.
inline std::vector<std::string> Below(const std::string& Text, const std::string& Label) {
    std::vector<std::string> out;
    for (size_t p = Text.find(Label); p != std::string::npos; p = Text.find(Label, p + 1)) {
        size_t s = Text.find('\n', p);
        if (s == std::string::npos) break;
        size_t e = Text.find('\n', s + 1);
        std::string line = Text.substr(s + 1, e == std::string::npos ? std::string::npos : e - s - 1);
        line.erase(0, line.find_first_not_of(' '));
        out.push_back(line);
    }
    return out;
}

// The value after "Label" on its own line, trimmed, each occurrence in order.
inline std::vector<std::string> After(const std::string& Text, const std::string& Label) {
    std::vector<std::string> out;
    for (size_t p = Text.find(Label); p != std::string::npos; p = Text.find(Label, p + 1)) {
        size_t s = p + Label.size(), e = Text.find('\n', s);
        std::string v = Text.substr(s, e == std::string::npos ? std::string::npos : e - s);
        v.erase(0, v.find_first_not_of(' '));
        out.push_back(v);
    }
    return out;
}

// Signs an unsigned list node (as ComposeCRL makes it) with Key for the
// CA's certificate node; the signed DER, empty when signing failed.
inline std::string SignList(asn1::TASN1Struct* Unsigned, pubkey::IMPPrivateKey* Key, asn1::TASN1Struct* Issuer) {
    return x509::SignCertificateList(Unsigned, Key, Issuer) ? Unsigned->ToDER() : std::string();
}

}  // namespace crltest

#pragma once
// Certificates made with the openssl command for the certificate tests: a
// self-signed one with the extensions of a config section, a leaf signed by
// such a CA, the verdict of `openssl verify`, and the text openssl prints.
#include <memory>
#include <string>

#include "asn1/Asn1.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "x509/PkixExtensions.h"

namespace x509test {

class TCertMaker {
public:
    TCertMaker() {
        if (!asn1test::HaveOpenSSL()) return;
        Dir = std::make_unique<asn1test::TTempDir>();
        Key = Path("key.pem");
        bool ok = false;
        asn1test::RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + Key, &ok);
        Ok = ok;
    }
    bool Ok = false;

    std::string Path(const std::string& Name) const { return Dir->Path.string() + "/" + Name; }

    // A self-signed certificate (DER) with Subject ("/CN=x/O=y") and the
    // extension lines of one config section; empty when openssl refused.
    std::string SelfSigned(const std::string& Name, const std::string& Subject, const std::string& ExtLines) {
        WriteConfig(Name, ExtLines);
        return Run("openssl req -x509 -key " + Key + " -subj '" + Subject + "' -days 30 -config " + Path(Name + ".cnf") +
                       " -extensions ext -out " + Path(Name + ".pem"),
                   Name);
    }

    // A certificate for Subject with ExtLines, signed by the certificate Ca made before.
    std::string IssuedBy(const std::string& Ca, const std::string& Name, const std::string& Subject,
                         const std::string& ExtLines) {
        WriteConfig(Name, ExtLines);
        bool ok = false;
        asn1test::RunCommand("openssl req -new -key " + Key + " -subj '" + Subject + "' -config " +
                                 Path(Name + ".cnf") + " -out " + Path(Name + ".csr"),
                             &ok);
        if (!ok) return {};
        return Run("openssl x509 -req -in " + Path(Name + ".csr") + " -CA " + Path(Ca + ".pem") + " -CAkey " + Key +
                       " -set_serial 7 -days 10 -extfile " + Path(Name + ".cnf") + " -extensions ext -out " +
                       Path(Name + ".pem"),
                   Name);
    }

    // Does `openssl verify` accept the certificate Leaf under the root Ca?
    bool Verifies(const std::string& Ca, const std::string& Leaf) {
        bool ok = false;
        asn1test::RunCommand("openssl verify -CAfile " + Path(Ca + ".pem") + " " + Path(Leaf + ".pem"), &ok);
        return ok;
    }

    // What `openssl x509 -text` prints for a DER certificate.
    std::string Text(const std::string& Der) {
        asn1test::WriteFile(Path("print.der"), Der);
        return asn1test::RunCommand("openssl x509 -inform DER -noout -text -in " + Path("print.der"));
    }

private:
    std::unique_ptr<asn1test::TTempDir> Dir;
    std::string Key;

    void WriteConfig(const std::string& Name, const std::string& ExtLines) {
        asn1test::WriteFile(Path(Name + ".cnf"),
                            "[req]\ndistinguished_name=dn\n[dn]\n[ext]\n" + ExtLines + "\n");
    }
    std::string Run(const std::string& Command, const std::string& Name) {
        bool ok = false;
        asn1test::RunCommand(Command, &ok);
        if (!ok) return {};
        std::vector<std::string> blocks = asn1test::PemBlocks(asn1test::ReadFile(Path(Name + ".pem")), "CERTIFICATE");
        return blocks.empty() ? std::string() : blocks.front();
    }
};

// Chooses the form of a general name and stores its value (the address
// octets, the other name's type identifier, or the text).
inline void SetName(x509::TGeneralName* Name, int32_t Kind, std::string_view Value) {
    Name->SetChoice(Kind);
    if (Kind == x509::gneIPAddress) Name->AsIPAddress()->SetData(Value);
    else if (Kind == x509::gneOtherName) static_cast<x509::TAnotherName*>(Name->GetSelected())->SetType_Id(Value);
    else static_cast<asn1::TStringWrapper*>(Name->GetSelected())->SetValue(Value);
}

// A certificate node typed from the module and decoded, with its to-be-signed part wrapped.
struct TDecodedCert {
    asn1test::TNodeHolder Node{asn1::TASN1Struct::Create()};
    std::unique_ptr<x509::TTbscertificate> Tbs;
    explicit TDecodedCert(const std::string& Der) {
        Node->CopyTypeInfo(x509::ModulePKIXCert);
        if (!Der.empty() && asn1::ASN1DecodeDER(Der, Node.Node) == static_cast<int32_t>(Der.size())) {
            Tbs = std::make_unique<x509::TTbscertificate>(nullptr, nullptr, Node->Item(0));
            Tbs->RefreshFields();
        }
    }
    x509::TExtensions* Extensions() const { return Tbs->Extensions(); }
    // The subjectAltName names, nil without them.
    x509::TGeneralNames* AltNames() const {
        x509::TExtension* e = Extensions()->FindExtension(x509::eveIdCeSubjectAltName);
        return e ? e->ExtnValue()->AsSubjectAltName() : nullptr;
    }
};

}  // namespace x509test

// Module texts: the system's texts compile, write back and compile again to
// the same templates; the compiler's forms, failures and registry; the
// writer's layout.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>

#include "asn1/Asn1.h"
#include "asn1/Asn1Module.h"
#include "asn1/Pkix.h"
#include "asn1/modules/CertStore.h"
#include "asn1/modules/Cms.h"
#include "asn1/modules/KeyRing.h"
#include "asn1/modules/Pkcs10.h"
#include "asn1/modules/PkixCert.h"
#include "asn1/modules/PkixCrl.h"
#include "asn1/modules/PkixCrmf.h"
#include "asn1/modules/PrivateContentInfo.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;

namespace {

// One system module text, with its display name and the StrictImplicit flag it is compiled with.
struct TSystemText {
    const char* Name;
    std::string_view Text;
    bool Strict;
};

// In the order their imports need.
const TSystemText kSystemTexts[] = {
    {"PKIX-Cert", modules::PkixCert, false},
    {"PKIX-CRL", modules::PkixCrl, false},
    {"CryptographicMessageSyntax", modules::Cms, false},
    {"CertStore", modules::CertStore, false},
    {"PKCS-10", modules::Pkcs10, false},
    {"PKIX-CRMF", modules::PkixCrmf, false},
    {"key ring", modules::KeyRing, true},
    {"PrivateContentInfo", modules::PrivateContentInfo, false},
};

// A compiled template held by one reference (as the modules hold theirs:
// writing a text registers its root too).
struct TTemplate : TNodeHolder {
    // StrictImplicit is set before compiling because it decides whether IMPLICIT alternatives get
    // EXPLICIT twins, as the key ring check below shows.
    explicit TTemplate(std::string_view text, bool strict = false) {
        Node = TASN1Struct::Create();
        Node->AddRef();
        Node->StrictImplicit = strict;
        CompileModuleText(Node, text);
    }
    // The extra reference taken in the constructor is released here, and Node is set to nullptr
    // before the base holder's destructor runs.
    ~TTemplate() { std::exchange(Node, nullptr)->Release(); }
};

// Compiles the text into a fresh node and returns the message of the platform::Exception it
// throws, or "(no failure)" when compiling succeeds.
std::string CompileFailure(std::string_view text) {
    TNodeHolder n(TASN1Struct::Create());
    try {
        CompileModuleText(n.Node, text);
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return "(no failure)";
}

// The type description of a tree as text, for comparing templates.
void Shape(const TASN1Struct* n, std::string& out, int depth) {
    // An absent node still writes "-", so a missing template or encapsulated type keeps its place
    // in the text.
    if (!n) {
        out += "-";
        return;
    }
    // Recursion stops after 17 levels, so a tree whose links lead back into itself still gives a
    // finite text.
    if (depth > 16) {
        out += "...";
        return;
    }
    // Each field ends with "|", so empty fields next to each other still show up as separate
    // positions.
    auto add = [&](const std::string& v) { out += v + "|"; };
    out += "(";
    add(n->VarName), add(n->TypeName), add(std::to_string(n->Cls)), add(std::to_string(n->Tag));
    add(std::to_string(n->Constructed)), add(std::to_string(n->Implicit)), add(std::to_string(n->ImplicitTag));
    add(n->ImplicitTypeName), add(std::to_string(n->Optional));
    // The default is included only when HasDefaultValue is set, so a DefaultValue that is not in
    // use does not change the shape.
    add(OctetsToHex(n->HasDefaultValue ? n->DefaultValue : "", true)), add(std::to_string(n->TypeIdentified));
    add(n->IDField), add(OctetsToHex(n->TypeIdentifier, true)), add(n->TypeReference);
    out += " items[";
    // Items, choices, the SEQUENCE OF template and the encapsulated type are walked in this fixed
    // order, so two shapes compare equal only if all four match.
    for (const TASN1Struct* i : n->FItems) Shape(i, out, depth + 1);
    out += "] choices[";
    for (const TASN1Struct* c : n->FChoices) Shape(c, out, depth + 1);
    out += "] of ";
    Shape(n->FTemplate, out, depth + 1);
    out += " enc ";
    Shape(n->FEncapsulated, out, depth + 1);
    out += ")";
}

std::string Shape(const TASN1Struct* n) {
    std::string s;
    Shape(n, s, 0);
    return s;
}

class ModuleText : public ::testing::Test {
protected:
    // The module registry and the OID names are global. They are reset before each test and
    // cleared after it, so compilations from one test are not seen by the next, and name lookups
    // such as NameToOID start from the initial table.
    void SetUp() override {
        ClearModuleRegistry();
        InitOIDRegistry();
    }
    void TearDown() override { ClearModuleRegistry(); }
    // Keep follows the order of kSystemTexts: 0 is PKIX-Cert, 1 PKIX-CRL, 2 CMS, 3 CertStore, 4
    // PKCS-10, 5 CRMF, 6 the key ring and 7 PrivateContentInfo.
    void CompileSystemTexts() {
        for (const auto& t : kSystemTexts) Keep.emplace_back(std::make_unique<TTemplate>(t.Text, t.Strict));
    }
    std::vector<std::unique_ptr<TTemplate>> Keep;
};

// ---------------------------------------------------------------- the system's texts

TEST_F(ModuleText, SystemTextsCompileAndRegister) {
    CompileSystemTexts();
    TASN1Struct* cert = Keep[0]->Node;
    EXPECT_EQ(cert->TypeName, "Certificate");
    ASSERT_EQ(cert->ItemCount(), 3);
    EXPECT_EQ(cert->Item(0)->VarName, "tbsCertificate");
    EXPECT_EQ(cert->Item(1)->VarName, "signatureAlgorithm");
    EXPECT_EQ(cert->Item(2)->VarName, "signature");
    EXPECT_EQ(cert->ModuleName, "PKIX-Cert");
    // The first registered name is the module's first type, its root.
    std::vector<std::string> names = RegisteredTypeNames("PKIX-Cert");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "Certificate");
    struct {
        const char* Module;
        const char* Root;
    } roots[] = {
        {"PKIX-CRL", "CertificateList"},
        {"CryptographicMessageSyntax {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) "
         "modules(0) cms(1) }",
         "ContentInfo"},
        {"CertStore", "CertStore"},
        {"PKIX-CRMF", "CertReqMessages"},
        {"(Default)", "PrivateKeyRing"},
    };
    // The CMS module is registered under its whole header, object identifier included. The key
    // ring's types are under "(Default)", where texts without a module name go.
    for (const auto& r : roots) {
        names = RegisteredTypeNames(r.Module);
        ASSERT_FALSE(names.empty()) << r.Module;
        EXPECT_EQ(names[0], r.Root) << r.Module;
    }
    // Value assignments are registered under their names.
    EXPECT_EQ(NameToOID("id-ce-reasonCode"), "2.5.29.21");
    EXPECT_EQ(NameToOID("hMAC-SHA1"), "1.3.6.1.5.5.8.1.2");
    EXPECT_EQ(NameToOID("id-nr-with-sha1"), "1.3.6.1.4.1.12847.4.1.2.1");
    EXPECT_EQ(NameToOID("id-aes256-wrap"), "2.16.840.1.101.3.4.1.45");
    EXPECT_EQ(NameToOID("netscape-cert-type"), "2.16.840.1.113730.1.1");
    // Imported types are the registered ones: CertStore's algorithm
    // identifier selects its parameters by the PKIX-Cert table.
    TASN1Struct* alg = *Keep[3]->Node->FindField("signatureAlgorithm");
    // FindField returns a pointer to the slot, so it is dereferenced. The 19 choices are the
    // alternatives of the PKIX-Cert table that the imported type brings with it.
    EXPECT_EQ(alg->TypeName, "AlgorithmIdentifier");
    EXPECT_EQ((*alg->FindField("parameters"))->ChoiceCount(), 19);
}

// Each text is compiled, written, compiled again and written again. The shapes must match and the
// second writing must equal the first, so the writer's output is stable after one pass.
TEST_F(ModuleText, SystemTextsWriteBackToTheSameTemplates) {
    for (const auto& t : kSystemTexts) {
        TTemplate first(t.Text, t.Strict);
        std::string written = ModuleTextOf(first.Node);
        TTemplate second(written, t.Strict);
        EXPECT_EQ(Shape(first.Node), Shape(second.Node)) << t.Name;
        EXPECT_EQ(ModuleTextOf(second.Node), written) << t.Name;
        EXPECT_EQ(second.Node->ModuleName, first.Node->ModuleName);
    }
}

// A sample certificate from the source tree must decode completely and re-encode to the same
// octets. When openssl runs successfully, its printed serial number must match the decoded field's
// hex.
TEST_F(ModuleText, CertificateTemplateDecodesAndEncodesACertificate) {
    CompileSystemTexts();
    std::string der = ReadFile(std::string(MARAVEL_SOURCE_DIR) + "/bench/asn1/certificate.der");
    ASSERT_FALSE(der.empty());
    TNodeHolder cert(TASN1Struct::Create());
    cert->CopyTypeInfo(Keep[0]->Node);
    ASSERT_EQ(ASN1DecodeDER(der, cert.Node), static_cast<int32_t>(der.size()));
    bool ok = false;
    std::string text = HaveOpenSSL() ? RunCommand("openssl x509 -inform DER -noout -serial -in " +
                                                      std::string(MARAVEL_SOURCE_DIR) + "/bench/asn1/certificate.der",
                                                  &ok)
                                     : std::string();
    TASN1Struct* serial = *cert->FindField("/tbsCertificate/serialNumber");
    if (ok) {
        EXPECT_EQ("serial=" + Hex(serial->Contents()) + "\n", text);
    }
    TASN1Struct* spki = *cert->FindField("/tbsCertificate/subjectPublicKeyInfo");
    std::string alg = (*spki->FindField("/algorithm/algorithm"))->ContentAsOID();
    TASN1Struct* key = *spki->FindField("subjectPublicKey");
    // The encapsulated key is checked only for 1.2.840.113549.1.1.1 (rsaEncryption).
    if (alg == "1.2.840.113549.1.1.1") {
        // The open type selected EncapsulatedRSAKey, whose contents decode as RSAKey.
        ASSERT_NE(key->GetEncapsulated(), nullptr);
        EXPECT_EQ(key->GetEncapsulated()->TypeName, "RSAKey");
        EXPECT_NE(key->GetEncapsulated()->FindField("modulus"), nullptr);
    }
    TASN1Struct* issuer = *cert->FindField("/tbsCertificate/issuer");
    EXPECT_EQ(issuer->TypeName, "Name");
    EXPECT_EQ(cert->ToDER(), der);
}

// openssl makes a fresh P-256 certificate with four extensions. The template alone must decode it
// and re-encode it to identical octets.
TEST_F(ModuleText, CertificateTemplateReadsTheExtensionsOpenSSLWrites) {
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed";
    TTempDir dir;
    std::string key = (dir.Path / "k.pem").string(), crt = (dir.Path / "c.der").string();
    bool ok = false;
    RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key +
                   " -outform DER -out " + crt + " -days 30 -subj '/CN=module test/O=Maravel/C=DE'"
                   " -addext 'subjectAltName=DNS:a.example,email:x@example.org,IP:10.1.2.3'"
                   " -addext 'basicConstraints=critical,CA:TRUE,pathlen:3'"
                   " -addext 'keyUsage=critical,keyCertSign,cRLSign'"
                   " -addext 'extendedKeyUsage=serverAuth,clientAuth'",
               &ok);
    ASSERT_TRUE(ok);
    std::string der = ReadFile(crt);
    TTemplate module(modules::PkixCert);
    TNodeHolder cert(TASN1Struct::Create());
    cert->CopyTypeInfo(module.Node);
    ASSERT_EQ(ASN1DecodeDER(der, cert.Node), static_cast<int32_t>(der.size()));
    EXPECT_EQ(cert->ToDER(), der);
    // The version sits inside its [0] wrapper, hence the doubled path. The value 2 means an X.509
    // v3 certificate.
    EXPECT_EQ((*cert->FindField("/tbsCertificate/version/version"))->ContentAsInteger(), 2);
    TASN1Struct* spki = *cert->FindField("/tbsCertificate/subjectPublicKeyInfo");
    // The curve's identifier stands in the OBJECT alternative of the parameters.
    EXPECT_EQ((*spki->FindField("/algorithm/parameters"))->ContentAsOID(), "1.2.840.10045.3.1.7");
    TASN1Struct* exts = *cert->FindField("/tbsCertificate/extensions/extensions");
    ASSERT_GE(exts->ItemCount(), 4);
    // Extensions are looked up by extnID, so the checks do not depend on the order openssl writes
    // them in.
    std::map<std::string, TASN1Struct*> byId;
    for (int32_t i = 0; i < exts->ItemCount(); ++i) {
        TASN1Struct* e = exts->Item(i);
        byId[(*e->FindField("extnID"))->ContentAsOID()] = e;
    }
    // Returns the decoded inner value of an extension, or nullptr when the identifier is absent or
    // no alternative type was selected. ContentAsASN1Struct decodes the OCTET STRING's contents
    // into FEncapsulated. Looking up an identifier that is missing adds a null entry to byId.
    auto value = [&](const char* id) -> TASN1Struct* {
        TASN1Struct* e = byId[id];
        if (!e) return nullptr;
        // The selected alternative's type decodes the string's contents.
        TASN1Struct* v = *e->FindField("extnValue");
        if (!v->GetEncapsulated()) return nullptr;
        v->ContentAsASN1Struct(v->FEncapsulated);
        return v->GetEncapsulated();
    };
    TASN1Struct* bc = value("2.5.29.19");
    ASSERT_NE(bc, nullptr);
    EXPECT_TRUE((*bc->FindField("cA"))->ContentAsBoolean());
    EXPECT_EQ((*bc->FindField("pathLenConstraint"))->ContentAsInteger(), 3);
    EXPECT_TRUE((*byId["2.5.29.19"]->FindField("critical"))->ContentAsBoolean());
    TASN1Struct* san = value("2.5.29.17");
    ASSERT_NE(san, nullptr);
    // The alternative names appear in the order given on the command line: the DNS name, the email
    // address, then the four IP octets 10.1.2.3.
    ASSERT_EQ(san->ItemCount(), 3);
    EXPECT_EQ(san->Item(0)->ContentAsOctets(), "a.example");
    EXPECT_EQ(san->Item(1)->ContentAsOctets(), "x@example.org");
    EXPECT_EQ(Hex(san->Item(2)->ContentAsOctets()), "0A010203");
    TASN1Struct* eku = value("2.5.29.37");
    ASSERT_NE(eku, nullptr);
    ASSERT_EQ(eku->ItemCount(), 2);
    EXPECT_EQ(eku->Item(0)->ContentAsOID(), "1.3.6.1.5.5.7.3.1");
    TASN1Struct* ku = value("2.5.29.15");
    ASSERT_NE(ku, nullptr);
    // 01 is the count of unused bits. 06 is 00000110, so bits 5 and 6, counted from the top bit,
    // are set.
    EXPECT_EQ(Hex(ku->Contents()), "0106");  // keyCertSign and cRLSign
}

// The revocation list, request and message templates read what the openssl
// command writes, octet for octet.
TEST_F(ModuleText, TemplatesDecodeListsRequestsAndMessagesOfOpenSSL) {
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed";
    TTempDir dir;
    const std::string d = dir.Path.string();
    // The configuration keeps openssl's CA database and CRL counter inside the temporary
    // directory. The counter starts at 05, which the CRL must then carry as its number.
    WriteFile(dir.Path / "ca.cnf", "[ca]\ndefault_ca=CA\n[CA]\ndatabase=" + d + "/index.txt\ncrlnumber=" + d +
                                       "/crlnumber\ndefault_md=sha256\ndefault_crl_days=1\ncrl_extensions=ext\n"
                                       "[ext]\nauthorityKeyIdentifier=keyid:always\n");
    WriteFile(dir.Path / "index.txt", "");
    WriteFile(dir.Path / "crlnumber", "05\n");
    const std::string cd = "cd " + d + " && ";
    bool ok = false;
    // All commands run in one shell with errors discarded, and ok tells whether the whole chain
    // succeeded.
    RunCommand(cd + "(openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -subj /CN=ca -days 3 && "
                    "openssl req -x509 -newkey rsa:1024 -nodes -keyout u.key -out u.pem -subj /CN=user -days 3 && "
                    "openssl ca -batch -config ca.cnf -keyfile ca.key -cert ca.pem -revoke u.pem "
                    "-crl_reason keyCompromise && "
                    "openssl ca -batch -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out crl.pem && "
                    "openssl crl -in crl.pem -outform DER -out crl.der && "
                    "openssl req -new -key u.key -subj '/CN=request/O=Maravel' -outform DER -out req.der "
                    "-addext subjectAltName=DNS:r.example && "
                    "openssl crl2pkcs7 -nocrl -certfile ca.pem -certfile u.pem -outform DER -out bag.der) 2>/dev/null",
               &ok);
    ASSERT_TRUE(ok);
    CompileSystemTexts();
    // The CRL uses Keep[1], the request Keep[4] (PKCS-10) and the bag Keep[2] (CMS).
    struct {
        const char* File;
        TASN1Struct* Template;
    } cases[] = {
        {"crl.der", Keep[1]->Node},
        {"req.der", Keep[4]->Node},
        {"bag.der", Keep[2]->Node},
    };
    // The holders live in the map, so each decoded value lasts until the end of the test.
    std::map<std::string, TNodeHolder> values;
    for (const auto& c : cases) {
        std::string der = ReadFile(dir.Path / c.File);
        ASSERT_FALSE(der.empty()) << c.File;
        TNodeHolder& v = values[c.File];
        v.Node = TASN1Struct::Create();
        v->CopyTypeInfo(c.Template);
        ASSERT_EQ(ASN1DecodeDER(der, v.Node), static_cast<int32_t>(der.size())) << c.File;
        EXPECT_EQ(v->ToDER(), der) << c.File;
    }
    // The revoked entry with its reason, and the list's number.
    TASN1Struct* crl = values["crl.der"].Node;
    TASN1Struct* revoked = *crl->FindField("/tbsCertList/revokedCertificates");
    ASSERT_EQ(revoked->ItemCount(), 1);
    TASN1Struct* entryExt = *revoked->Item(0)->FindField("crlEntryExtensions");
    ASSERT_EQ(entryExt->ItemCount(), 1);
    TASN1Struct* reason = *entryExt->Item(0)->FindField("extnValue");
    EXPECT_EQ(reason->GetEncapsulated()->TypeName, "CRLReason");
    reason->ContentAsASN1Struct(reason->FEncapsulated);
    EXPECT_EQ(reason->GetEncapsulated()->ContentAsInteger(), 1);  // keyCompromise
    TASN1Struct* crlExt = *crl->FindField("/tbsCertList/crlExtensions/");
    ASSERT_NE(crlExt, nullptr);
    bool sawNumber = false;
    for (int32_t i = 0; i < crlExt->ItemCount(); ++i) {
        TASN1Struct* e = crlExt->Item(i);
        if ((*e->FindField("extnId"))->ContentAsOID() != "2.5.29.20") continue;
        TASN1Struct* v = *e->FindField("extnValue");
        v->ContentAsASN1Struct(v->FEncapsulated);
        EXPECT_EQ(v->GetEncapsulated()->ContentAsInteger(), 5);
        sawNumber = true;
    }
    EXPECT_TRUE(sawNumber);
    // The request's extension request attribute holds the extensions.
    TASN1Struct* attrs = *values["req.der"]->FindField("/certificationRequestInfo/attributes");
    ASSERT_EQ(attrs->ItemCount(), 1);
    EXPECT_EQ((*attrs->Item(0)->FindField("typeID"))->ContentAsOID(), "1.2.840.113549.1.9.14");
    TASN1Struct* requested = *attrs->Item(0)->FindField("value");
    ASSERT_EQ(requested->ItemCount(), 1);
    // Its value is typed as the list of extensions that its identifier names.
    EXPECT_EQ(requested->Item(0)->SelectedTypeName, "Extensions");
    ASSERT_EQ(requested->Item(0)->ItemCount(), 1);
    PASN1Struct extnID = requested->Item(0)->Item(0)->FindField("extnID");
    ASSERT_NE(extnID, nullptr);
    EXPECT_EQ((*extnID)->ContentAsOID(), "2.5.29.17");
    // The bag: signed data with both certificates typed as certificates.
    TASN1Struct* bag = values["bag.der"].Node;
    // 1.2.840.113549.1.7.2 is signedData.
    EXPECT_EQ((*bag->FindField("contentType"))->ContentAsOID(), "1.2.840.113549.1.7.2");
    TASN1Struct* certs = *bag->FindField("/content//certificates");
    ASSERT_NE(certs, nullptr);
    ASSERT_EQ(certs->ItemCount(), 2);
    // The three items of a certificate are tbsCertificate, signatureAlgorithm and signature.
    EXPECT_EQ(certs->Item(1)->ItemCount(), 3);
    EXPECT_NE(certs->Item(1)->FindField("/tbsCertificate/subjectPublicKeyInfo"), nullptr);
}

// A SET OF an open type keeps its own tag; each element takes the alternative
// that the identifier names, whatever its kind (a list, a CHOICE, a string),
// and an unknown identifier leaves the elements untyped.
TEST_F(ModuleText, ListOfOpenTypeTypesEachElement) {
    // The text follows the layout the compiler requires: five spaces and a tab before each
    // component, the closing brace on the last component's line, and one blank line between
    // assignments. The failure cases further down show what breaks when this layout is not kept.
    TTemplate t("M DEFINITIONS ::=\nBEGIN\n\n"
                "Attr ::= SEQUENCE {\n     id\tOBJECT,\n     values\tSET OF Values.&Type(&id)}\n\n"
                "Values ::= TYPE-IDENTIFIER {\n     {Numbers\tIDENTIFIED BY 1.2.3.1}|\n"
                "     {Either\tIDENTIFIED BY 1.2.3.2}|\n     {IA5String\tIDENTIFIED BY 1.2.3.3}}\n\n"
                "Numbers ::= SEQUENCE OF INTEGER\n\n"
                "Either ::= CHOICE {\n     n\tINTEGER,\n     s\tIA5String}\n\nEND");
    // Tags holds the expected tag of each element. The unknown identifier leaves a single raw
    // IA5String (22), and its second entry is unused.
    struct {
        const char* Hex;
        bool Typed;
        uint32_t Tags[2];
    } cases[] = {
        {"3014 06032A0301 310D 3006 020101 020102 3003 020103", true, {16, 16}},  // two lists of numbers
        {"3010 06032A0302 3109 020105 1604 61626364", true, {2, 22}},            // a number and a string
        {"300C 06032A0305 3105 1603 616263", false, {22, 0}},                    // unknown: untyped
    };
    for (const auto& c : cases) {
        std::string hex = c.Hex;
        // The spaces only make the hex readable and are removed before conversion.
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        std::string der = Bin(hex);
        TNodeHolder v(TASN1Struct::Create());
        v->CopyTypeInfo(t.Node);
        // A decode exception is reported with its message, and the case is skipped so the
        // remaining cases still run.
        try {
            ASSERT_EQ(ASN1DecodeDER(der, v.Node), static_cast<int32_t>(der.size())) << c.Hex;
        } catch (const platform::Exception& e) {
            ADD_FAILURE() << c.Hex << ": " << e.Message();
            continue;
        }
        TASN1Struct* values = *v->FindField("values");
        EXPECT_EQ(values->Tag, 17u) << c.Hex;
        ASSERT_GE(values->ItemCount(), 1) << c.Hex;
        for (int32_t i = 0; i < values->ItemCount(); ++i) {
            EXPECT_EQ(values->Item(i)->Tag, c.Tags[i]) << c.Hex;
            EXPECT_EQ(values->Item(i)->Typed, c.Typed) << c.Hex;
        }
        // In the case with two lists of numbers, the first list has two items and the second list
        // holds 3.
        if (c.Typed && c.Tags[0] == 16) {
            EXPECT_EQ(values->Item(0)->ItemCount(), 2);
            EXPECT_EQ(values->Item(1)->Item(0)->ContentAsInteger(), 3);
        }
        EXPECT_EQ(v->ToDER(), der) << c.Hex;
    }
}

// ---------------------------------------------------------------- compiler forms

TEST_F(ModuleText, CompiledFormsOfTheCertificateAndRevocationTexts) {
    CompileSystemTexts();
    // version is an IMPLICIT-tagged field: context class with tag 0, and its underlying type's tag
    // 16 kept in ImplicitTag. The default A003020100 is [0] around INTEGER 0.
    TASN1Struct* tbs = *Keep[0]->Node->FindField("tbsCertificate");
    TASN1Struct* version = *tbs->FindField("version");
    EXPECT_TRUE(version->Implicit);
    EXPECT_EQ(version->Cls, clsContextSpecific);
    EXPECT_EQ(version->Tag, 0u);
    EXPECT_EQ(version->ImplicitTag, 16u);
    EXPECT_EQ(version->ImplicitTypeName, "Version");
    EXPECT_EQ(version->TypeName, "[0] IMPLICIT Version");
    EXPECT_TRUE(version->HasDefaultValue);
    EXPECT_EQ(Hex(version->DefaultValue), "A003020100");
    ASSERT_EQ(version->ItemCount(), 1);
    EXPECT_EQ(version->Item(0)->ContentAsInteger(), 0);  // the template holds the default

    // RDNSequence is a SEQUENCE OF whose element is a SET OF (tag 17), and that set's element is
    // AttributeTypeAndValue.
    TASN1Struct* rdns = RegisteredType("PKIX-Cert", "RDNSequence");
    ASSERT_NE(rdns, nullptr);
    EXPECT_EQ(rdns->Tag, 16u);
    ASSERT_NE(rdns->GetTemplate(), nullptr);
    EXPECT_EQ(rdns->GetTemplate()->TypeName, "RelativeDistinguishedName");
    EXPECT_EQ(rdns->GetTemplate()->Tag, 17u);
    EXPECT_EQ(rdns->GetTemplate()->GetTemplate()->TypeName, "AttributeTypeAndValue");

    TASN1Struct* revoked = *Keep[1]->Node->FindField("/tbsCertList/revokedCertificates");
    EXPECT_TRUE(revoked->Optional);
    EXPECT_EQ(revoked->TypeName, "SEQUENCE OF RevokedCertificate");
    ASSERT_NE(revoked->GetTemplate(), nullptr);
    EXPECT_EQ(revoked->GetTemplate()->TypeName, "RevokedCertificate");
    EXPECT_EQ(revoked->GetTemplate()->ItemCount(), 3);

    // A type defined as another type's name keeps its own TypeName, records the target in
    // TypeReference and takes the target's structure. The writer writes the alias as its own
    // assignment, just before the target.
    TTemplate signed_("S DEFINITIONS ::=\nBEGIN\n\nTop ::= SEQUENCE {\n     c\tCounterSignature}\n\n"
                      "CounterSignature ::= SignerInfo\n\nSignerInfo ::= SEQUENCE {\n     version\tINTEGER,\n"
                      "     sig\tOCTET STRING}\n\nEND\n");
    TASN1Struct* counter = *signed_->FindField("c");
    EXPECT_EQ(counter->TypeName, "CounterSignature");
    EXPECT_EQ(counter->TypeReference, "SignerInfo");
    EXPECT_EQ(counter->Tag, 16u);
    EXPECT_EQ(counter->ItemCount(), 2);
    EXPECT_NE(ModuleTextOf(signed_.Node).find("CounterSignature ::= SignerInfo\r\n\r\nSignerInfo ::= SEQUENCE {"),
              std::string::npos);

    // An IMPLICIT alternative gets an EXPLICIT twin of the same name.
    TASN1Struct* gn = RegisteredType("PKIX-Cert", "GeneralName");
    ASSERT_NE(gn, nullptr);
    ASSERT_EQ(gn->ChoiceCount(), 17);  // the 9 alternatives and the twins of the 8 IMPLICIT ones
    // Alternatives 2 and 3 are rfc822Name in IMPLICIT form and its EXPLICIT twin. The twin has tag
    // 1 and holds the IA5String (tag 22) as its one item.
    TASN1Struct* a1 = *gn->ChoiceAt(2);
    TASN1Struct* a2 = *gn->ChoiceAt(3);
    EXPECT_EQ(a1->VarName, "rfc822Name");
    EXPECT_TRUE(a1->Implicit);
    EXPECT_EQ(a1->ImplicitTag, 22u);
    EXPECT_EQ(a2->VarName, "rfc822Name");
    EXPECT_FALSE(a2->Implicit);
    EXPECT_EQ(a2->Tag, 1u);
    ASSERT_EQ(a2->ItemCount(), 1);
    EXPECT_EQ(a2->Item(0)->Tag, 22u);
    // The key ring compiles with StrictImplicit: no twins there.
    TASN1Struct* rsa = RegisteredType("(Default)", "RSAPrivateKey");
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->ChoiceCount(), 4);

    // A set identified by numbers: alternatives named 0, 1, ... identified by the number's octets.
    TASN1Struct* extn = RegisteredType("PKIX-Cert", "ExtnAttr");
    ASSERT_NE(extn, nullptr);
    ASSERT_EQ(extn->ChoiceCount(), 23);
    EXPECT_TRUE(extn->TypeIdentified);
    EXPECT_EQ((*extn->ChoiceAt(0))->VarName, "0");
    EXPECT_EQ((*extn->ChoiceAt(0))->TypeName, "CommonName");
    EXPECT_EQ(Hex((*extn->ChoiceAt(0))->TypeIdentifier), "01");
    EXPECT_EQ(Hex((*extn->ChoiceAt(22))->TypeIdentifier), "17");
    // IDField names the sibling field whose identifier selects the alternative. The last of the 16
    // alternatives is identified by the OID registered as netscape-cert-type above.
    TASN1Struct* ext = RegisteredType("PKIX-Cert", "Extension");
    TASN1Struct* value = *ext->FindField("extnValue");
    EXPECT_EQ(value->IDField, "extnID");
    EXPECT_EQ(value->ChoiceCount(), 16);
    EXPECT_EQ(OIDStrToDotted((*value->ChoiceAt(15))->TypeIdentifier), "2.16.840.1.113730.1.1");
}

// Each text breaks one rule of the layout or syntax, and the message must match exactly. For the
// DEFAULT whose tag differs from the field's tag, only the fact that compiling fails is checked.
TEST_F(ModuleText, FaultyTextsFailWithTheirMessage) {
    const std::string head = "M DEFINITIONS ::=\nBEGIN\n\n";
    struct {
        std::string Text;
        std::string Message;
    } cases[] = {
        {"A ::= INTEGER\nBEGIN\nEND", "Illegal format"},
        {"BEGIN\nA ::= SEQUENCE {\n     a\tINTEGER}\nEND", "Illegal format"},
        {head + "A ::= SEQUENCE {\n     a\tINTEGER\n}\nEND", "Illegal format: Expected line termination not found."},
        {head + "A ::= SEQUENCE {\n     a\tINTEGER,\n\n     b\tINTEGER}\nEND",
         "Illegal format: Expected blank space not found in \"\"."},
        {head + "A ::= SEQUENCE {\n     a\tB.x}\nEND", "Illegal format: Illegal use of symbol \".\" in \"a\tB.x}\"."},
        {head + "A ::= SEQUENCE {\n     a\tB.&Type(&b}\nEND", "Illegal format: Expected symbol \")\" not found"},
        {head + "A ::= SEQUENCE {\n     a\t[0 INTEGER}\nEND", "ASN1ParseTypeName: Syntax error in token \"[0 INTEGER\""},
        {head + "A ::= SEQUENCE {\n     a\t[0] IMPLICIT [1] INTEGER}\nEND", "Illegal type name"},
        {head + "A ::= CHOICE {\nx,\n     b\tINTEGER}\nEND", "Illegal format: Expected blank space not found"},
        {head + "A ::= TYPE-IDENTIFIER {\n     NULL\tIDENTIFIED BY 1}}\nEND",
         "Illegal format: Expected symbol \"{\" not found in the string \r\n     NULL\tIDENTIFIED BY 1}}"},
        {head + "A ::= TYPE-IDENTIFIER {\n     {NULL\tBY 1}}\nEND",
         "Syntax error: Expected token \"IDENTIFIED BY\" not found"},
        {head + "A ::= OBJECT IDENTIFIER\nEND", "RegisterOID: Unknown identifier A"},
        {head + "A ::= SEQUENCE {\n     a\tINTEGER DEFAULT 0101FF}\nEND", "Field a: expected tag 2 found 1"},
    };
    // 200 assignments, each using the next, go deeper than the compiler allows and fail with the
    // nesting message.
    std::string deep = head;
    for (int i = 0; i < 200; ++i) deep += "T" + std::to_string(i) + " ::= SEQUENCE {\n     a\tT" + std::to_string(i + 1) + "}\n";
    EXPECT_EQ(CompileFailure(deep + "END"), "Illegal format: types nested too deeply");
    for (const auto& c : cases) {
        std::string got = CompileFailure(c.Text);
        if (c.Message.rfind("Field a:", 0) == 0) EXPECT_NE(got, "(no failure)") << c.Text;
        else EXPECT_EQ(got, c.Message) << c.Text;
    }
    // The short form of the identifier type compiles.
    TTemplate ok(head + "ContentType ::= OBJECT\nEND");
    EXPECT_EQ(ok.Node->Tag, 6u);
    EXPECT_FALSE(ok.Node->Constructed);
}

// Names are resolved through the registry rather than through IMPORTS. An import from a module
// that is not registered is skipped, and a type found in no registered module stays untyped.
TEST_F(ModuleText, RegistryEntriesFollowCompilations) {
    const std::string importing =
        "Imp DEFINITIONS ::=\nBEGIN\n\nIMPORTS Shared FROM Nowhere;\n\nTop ::= SEQUENCE {\n     s\tShared,\n"
        "     u\tUndefined}\n\nEND\n";
    {
        // Not registered anywhere: the component stays untyped and decodes anything.
        TTemplate t(importing);
        TASN1Struct* s = *t->FindField("s");
        EXPECT_EQ(s->Tag, ASN1_TAG_UNKNOWN);
        EXPECT_EQ(s->ItemCount(), 0);
    }
    TTemplate first("Lib DEFINITIONS ::=\nBEGIN\n\nShared ::= SEQUENCE {\n     a\tINTEGER}\n\nEND\n");
    {
        // An import of an unregistered module is skipped; the name is found in the registry.
        TTemplate t(importing);
        TASN1Struct* s = *t->FindField("s");
        EXPECT_EQ(s->Tag, 16u);
        ASSERT_EQ(s->ItemCount(), 1);
        EXPECT_EQ(s->Item(0)->VarName, "a");
        EXPECT_EQ((*t->FindField("u"))->Tag, ASN1_TAG_UNKNOWN);
    }
    // Compiling a module again replaces its list.
    TTemplate second("Lib DEFINITIONS ::=\nBEGIN\n\nOther ::= SEQUENCE {\n     b\tBOOLEAN}\n\nEND\n");
    // Compiling Lib again leaves only Other in its list. Shared is gone.
    EXPECT_EQ(RegisteredTypeNames("Lib"), std::vector<std::string>{"Other"});
    // Nameless texts add to "(Default)"; a later type replaces an earlier one of its name.
    TTemplate d1("ASN.1 Module\nBEGIN\n\nD1 ::= SEQUENCE {\n     a\tINTEGER}\n\nEND\n");
    TTemplate d2("ASN.1 Module\nBEGIN\n\nD2 ::= SEQUENCE {\n     a\tINTEGER}\n\nEND\n");
    TTemplate d3("ASN.1 Module\nBEGIN\n\nD1 ::= SET {\n     a\tINTEGER,\n     b\tINTEGER}\n\nEND\n");
    EXPECT_EQ(RegisteredTypeNames("(Default)"), (std::vector<std::string>{"D1", "D2"}));
    // The lookup finds "d1" under the name D1, and the SET from the third text has replaced the
    // earlier SEQUENCE.
    EXPECT_EQ(RegisteredType("(Default)", "d1")->Tag, 17u);
    // A registered node freed while the registry refers to it is replaced by a copy.
    TASN1Struct* shared = nullptr;
    {
        TTemplate lib("Lib2 DEFINITIONS ::=\nBEGIN\n\nRoot ::= SEQUENCE {\n     x\tPiece}\n\nPiece ::= SEQUENCE {\n"
                      "     a\tINTEGER}\n\nEND\n");
        shared = *lib->FindField("x");
        ASSERT_EQ(RegisteredType("Lib2", "Piece"), shared);
        shared->AddRef();
        TASN1Struct* doomed = shared;
        ASN1FreeAndNil(doomed);
    }
    // After lib's tree is released, the registry still answers for Piece with a node that has the
    // same name and field.
    TASN1Struct* copy = RegisteredType("Lib2", "Piece");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->TypeName, "Piece");
    ASSERT_EQ(copy->ItemCount(), 1);
    EXPECT_EQ(copy->Item(0)->VarName, "a");
}

// The handler is found up the owners, so the sender is the root for every call. The root is
// announced first, then each constructed component as its type is compiled, including i, the
// alternative inside Pick.
TEST_F(ModuleText, CompileHookHearsEveryTypeTheCompilerStartsOn) {
    TNodeHolder root(TASN1Struct::Create());
    std::vector<std::string> heard;
    root->Hooks().OnCompileType = [&](TASN1Struct* sender, TASN1Struct* field) {
        EXPECT_EQ(sender, root.Node) << "the nearest handler up the owners";
        heard.push_back(field == root.Node ? "(root)" : field->VarName + ":" + field->TypeName);
    };
    CompileModuleText(root.Node,
                      "H DEFINITIONS ::=\nBEGIN\n\nTop ::= SEQUENCE {\n     a\tInner,\n     b\tINTEGER,\n"
                      "     c\tPick}\n\nInner ::= SEQUENCE {\n     x\tBOOLEAN}\n\nPick ::= CHOICE {\n"
                      "     n\tNULL,\n     i\tInner}\n\nEND\n");
    // The root, then each constructed component as its type is compiled;
    // the primitive component b is declared without compiling.
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard[0], "(root)");
    EXPECT_EQ(heard[1], "a:Inner");
    EXPECT_EQ(heard[2], "c:Pick");
    EXPECT_EQ(heard[3], "i:Inner");
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "b:INTEGER"), 0);

    // Without a handler anywhere up the owners nothing is called.
    TNodeHolder quiet(TASN1Struct::Create());
    // With no handler anywhere up the owners, NotifyCompileType does nothing and does not throw.
    EXPECT_NO_THROW(quiet->NotifyCompileType());
}

// A Base64 block after END is decoded as a value of the root type and stored in the template. Here
// a is 5 and b is true, overriding b's default.
TEST_F(ModuleText, EncodedContentGivesTheRootItsValue) {
    TTemplate t("V DEFINITIONS ::=\nBEGIN\n\nPair ::= SEQUENCE {\n     a\tINTEGER,\n     b\tBOOLEAN DEFAULT 010100}"
                "\n\nEND\n\n-----BEGIN ENCODED CONTENT-----\nContent-Encoding: Base64\nMAYCAQUB\nAf8=\n"
                "-----END ENCODED CONTENT-----\n");
    EXPECT_EQ((*t->FindField("a"))->ContentAsInteger(), 5);
    EXPECT_TRUE((*t->FindField("b"))->ContentAsBoolean());
    // A block that is no value of the type fails the compilation.
    EXPECT_NE(CompileFailure("V DEFINITIONS ::=\nBEGIN\n\nP ::= SEQUENCE {\n     a\tINTEGER}\n\nEND\n"
                             "-----BEGIN ENCODED CONTENT-----\nContent-Encoding: Base64\nAQEA\n"),
              "(no failure)");
}

// ---------------------------------------------------------------- the writer

std::vector<std::string> LinesOf(const std::string& text) {
    // Splits on CR LF only and flags any text left after the last CR LF. That text is not
    // returned.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, p - start));
        start = p + 2;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

// The writer uses CR LF throughout and leaves a blank line after BEGIN. The text ends with END
// followed by an empty line.
TEST_F(ModuleText, WrittenCertificateTextHasTheSystemLayout) {
    TTemplate cert(modules::PkixCert);
    std::vector<std::string> lines = LinesOf(ModuleTextOf(cert.Node));
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "PKIX-Cert DEFINITIONS ::=");
    EXPECT_EQ(lines[1], "BEGIN");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Certificate ::= SEQUENCE {");
    EXPECT_EQ(lines[lines.size() - 2], "END");
    EXPECT_EQ(lines.back(), "");
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("     serialNumber\tINTEGER,"));
    EXPECT_TRUE(has("     version\t[0] IMPLICIT Version DEFAULT A003020100,"));
    EXPECT_TRUE(has("     critical\tBOOLEAN DEFAULT 010100,"));
    EXPECT_TRUE(has("     extensions\t[3] IMPLICIT ImplExtensions OPTIONAL}"));
    EXPECT_TRUE(has("     parameters\tAlgorithmID.&Type(&algorithm) OPTIONAL}"));
    EXPECT_TRUE(has("     subjectPublicKey\tEncapsulatedPublicKey.&Type(&/algorithm/algorithm)}"));
    EXPECT_TRUE(has("     {CommonName\tIDENTIFIED BY 1}|"));
    // Object identifier values are written with name(number) arcs after a brace and two spaces.
    EXPECT_TRUE(has("id-dsa-with-sha1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) x9-57(10040) x9cm(4) 3 }"));
    EXPECT_TRUE(has("RDNSequence ::= SEQUENCE OF RelativeDistinguishedName"));
    EXPECT_TRUE(has("EncapsulatedRSAKey ::= BIT STRING ENCAPSULATES RSAKey"));
    // A CHOICE is written once per use, each time without the EXPLICIT twins.
    auto uses = std::count(lines.begin(), lines.end(), "GeneralName ::= CHOICE {");
    EXPECT_GT(uses, 0);
    // Each use of GeneralName writes rfc822Name exactly once, in its IMPLICIT form, so the
    // EXPLICIT twins are never written.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "     rfc822Name\t[1] IMPLICIT IA5String,"), uses);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("rfc822Name") != std::string::npos; }),
              uses);
}

TEST_F(ModuleText, WriterFormsOfSmallTexts) {
    // The empty SEQUENCE, written with a trailing space, comes back unchanged and compiles again
    // as tag 16 with no items.
    TTemplate nameless("ASN.1 Module\nBEGIN\n\nRec ::= SEQUENCE {\n     flag\tBOOLEAN DEFAULT 010100,\n"
                       "     note\tIA5String OPTIONAL,\n     empty\tNothing}\n\nNothing ::= SEQUENCE \n\nEND\n");
    std::string text = ModuleTextOf(nameless.Node);
    EXPECT_EQ(text,
              "ASN.1 Module\r\nBEGIN\r\n\r\nRec ::= SEQUENCE {\r\n     flag\tBOOLEAN DEFAULT 010100,\r\n"
              "     note\tIA5String OPTIONAL,\r\n     empty\tNothing}\r\n\r\nNothing ::= SEQUENCE \r\n\r\nEND\r\n\r\n");
    TTemplate again(text);
    TASN1Struct* empty = *again->FindField("empty");
    EXPECT_EQ(empty->Tag, 16u);
    EXPECT_EQ(empty->ItemCount(), 0);

    // Types of another module are imported, not written.
    CompileSystemTexts();
    // Types the CRL text takes from PKIX-Cert are listed in IMPORTS and not defined again.
    std::vector<std::string> crl = LinesOf(ModuleTextOf(Keep[1]->Node));
    ASSERT_GT(crl.size(), 5u);
    EXPECT_EQ(crl[3], "IMPORTS AlgorithmIdentifier, Name, Time, EncapsulatedGeneralNames, "
                      "EncapsulatedAuthorityKeyIdentifier, GeneralNames, RelativeDistinguishedName FROM PKIX-Cert;");
    EXPECT_EQ(crl[4], "");
    EXPECT_EQ(std::count(crl.begin(), crl.end(), "Name ::= CHOICE {"), 0);
}

// Passing true makes ModuleTextOf append the root's value as a Base64 block. Recompiling that text
// restores the values.
TEST_F(ModuleText, EncodedContentIsWrittenAndReadBack) {
    std::string text = "V DEFINITIONS ::=\nBEGIN\n\nBlob ::= SEQUENCE {\n     data\tOCTET STRING,\n"
                       "     n\tINTEGER}\n\nEND\n";
    TTemplate t(text);
    // i*7 cut to a char gives octets that vary and include values above 7F.
    std::string data(200, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    (*t->FindField("data"))->SetContents(data);
    (*t->FindField("n"))->SetContentAsInteger(-3);
    std::string withValue = ModuleTextOf(t.Node, true);
    std::vector<std::string> lines = LinesOf(withValue);
    auto begin = std::find(lines.begin(), lines.end(), "-----BEGIN ENCODED CONTENT-----");
    ASSERT_NE(begin, lines.end());
    EXPECT_EQ(*(begin + 1), "Content-Encoding: Base64");
    auto end = std::find(begin, lines.end(), "-----END ENCODED CONTENT-----");
    ASSERT_NE(end, lines.end());
    EXPECT_EQ(end + 1, lines.end());
    ASSERT_GT(end - begin, 4);
    // Every full Base64 line holds 76 characters, and only the last one may be shorter.
    for (auto l = begin + 2; l < end - 1; ++l) EXPECT_EQ(l->size(), 76u);
    EXPECT_LE((end - 1)->size(), 76u);
    TTemplate back(withValue);
    EXPECT_EQ((*back->FindField("data"))->ContentAsOctets(), data);
    EXPECT_EQ((*back->FindField("n"))->ContentAsInteger(), -3);
    // Through the node's own entry points.
    crypto::TSecureMemoryStream out;
    // With argument 2, SaveToStream writes the module text and returns its length. With 0 it
    // writes nothing here and returns 0. LoadFromStream with 2 compiles the text and returns the
    // octets read, while an empty stream with 0 gives -1.
    EXPECT_EQ(t->SaveToStream(out, 2), static_cast<int32_t>(ModuleTextOf(t.Node).size()));
    EXPECT_EQ(t->SaveToStream(out, 0), 0);
    out.SetPosition(0);
    TNodeHolder loaded(TASN1Struct::Create());
    EXPECT_EQ(loaded->LoadFromStream(out, 2), static_cast<int32_t>(out.Size()));
    EXPECT_EQ(loaded->TypeName, "Blob");
    crypto::TReadStream none("", 0);
    EXPECT_EQ(loaded->LoadFromStream(none, 0), -1);
}

}  // namespace

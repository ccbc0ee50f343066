// A certificate type declared field by field decodes openssl's certificates,
// gives their fields by path and writes them back octet for octet.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;

namespace {

// Adds a typed SEQUENCE called name under owner, holding an OBJECT IDENTIFIER and an optional ANY.
// This is the AlgorithmIdentifier shape, and it is used for the signature, the key algorithm and
// signatureAlgorithm.
void AddAlgorithmIdentifier(TASN1Struct* owner, const char* name) {
    TASN1Struct* alg = *owner->AddField(name, "SEQUENCE");
    alg->Typed = true;
    alg->AddField("algorithm", "OBJECT IDENTIFIER");
    alg->AddField("parameters", "ANY OPTIONAL");
}

void AddName(TASN1Struct* owner, const char* name) {
    // An element text that begins with SET gives a bare SET: its own element type is declared on it.
    TASN1Struct* rdn = *owner->AddField(name, "SEQUENCE OF SET");
    rdn->DeclareType("SET OF SEQUENCE");
    // The template is the SET's element: the type and value pair that each item of an RDN is
    // declared as.
    TASN1Struct* atv = rdn->GetTemplate();
    atv->Typed = true;
    atv->AddField("type", "OBJECT IDENTIFIER");
    atv->AddField("value", "ANY");
}

// A time is an untagged ANY with two alternatives. Decoding picks one by the tag it meets, and
// SelectedVarName then names it, as the notAfter check below relies on.
void AddTime(TASN1Struct* owner, const char* name) {
    TASN1Struct* t = *owner->AddField(name, "ANY");
    t->AppendChoice("utcTime", "UTCTime");
    t->AppendChoice("generalTime", "GeneralizedTime");
}

// Builds the Certificate type as a tree of declared fields: tbsCertificate, signatureAlgorithm and
// signature, nested and tagged as in the X.509 certificate structure. The caller owns the returned
// node, and the test hands it to a TNodeHolder.
TASN1Struct* MakeCertificateType() {
    TASN1Struct* cert = nullptr;
    // The root is universal class 0, constructed, tag 16: a SEQUENCE.
    ASN1NewNode(cert, 0, true, 16);
    cert->TypeName = "Certificate";
    cert->Typed = true;
    TASN1Struct* tbs = *cert->AddField("tbsCertificate", "SEQUENCE");
    tbs->Typed = true;
    // The DEFAULT is given as the hex DER of the default value, A0 03 02 01 00, which is [0]
    // wrapping INTEGER 0. So a version of 0 is left out when written.
    tbs->AddField("version", "[0] EXPLICIT INTEGER DEFAULT A003020100");
    tbs->AddField("serialNumber", "INTEGER");
    AddAlgorithmIdentifier(tbs, "signature");
    AddName(tbs, "issuer");
    TASN1Struct* validity = *tbs->AddField("validity", "SEQUENCE");
    validity->Typed = true;
    AddTime(validity, "notBefore");
    AddTime(validity, "notAfter");
    AddName(tbs, "subject");
    TASN1Struct* spki = *tbs->AddField("subjectPublicKeyInfo", "SEQUENCE");
    spki->Typed = true;
    AddAlgorithmIdentifier(spki, "algorithm");
    spki->AddField("subjectPublicKey", "BIT STRING");
    tbs->AddField("issuerUniqueID", "[1] IMPLICIT BIT STRING OPTIONAL");
    tbs->AddField("subjectUniqueID", "[2] IMPLICIT BIT STRING OPTIONAL");
    // Fields added to ext declare the SEQUENCE that each extension item takes, which is why the
    // loop below finds extnID on every item.
    TASN1Struct* ext = *tbs->AddField("extensions", "[3] EXPLICIT SEQUENCE OF SEQUENCE OPTIONAL");
    ext->Typed = true;
    ext->AddField("extnID", "OBJECT IDENTIFIER");
    // 010100 is the DER of BOOLEAN FALSE, so a non-critical extension writes no critical field.
    ext->AddField("critical", "BOOLEAN DEFAULT 010100");
    ext->AddField("extnValue", "OCTET STRING");
    AddAlgorithmIdentifier(cert, "signatureAlgorithm");
    cert->AddField("signature", "BIT STRING");
    return cert;
}

// Takes the text after "key=" up to the next newline of openssl's output, or "" if key is missing.
// On a last line with no newline, e is npos and substr clamps to the end of the text.
std::string Field(const std::string& text, const std::string& key) {
    size_t p = text.find(key + "=");
    if (p == std::string::npos) return "";
    size_t e = text.find('\n', p);
    return text.substr(p + key.size() + 1, e - p - key.size() - 1);
}

}  // namespace

TEST(Asn1Certificate, TypedDecodingGivesTheFieldsOpenSSLShows) {
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed";
    TTempDir dir;
    std::string d = dir.Path.string();
    bool ok = false;
    // Makes a self-signed P-256 certificate in DER with a nine-octet serial, a three-part subject
    // and one subjectAltName extension, so each declared path below has something to find.
    RunCommand("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem "
               "-subj '/C=GB/O=Maravel/CN=Typed Test' -days 40 -set_serial 0x0123456789ABCDEF01 "
               "-addext 'subjectAltName=DNS:t.example' -outform DER -out c.der",
               &ok);
    ASSERT_TRUE(ok);
    std::string der = ReadFile(dir.Path / "c.der");
    // openssl prints the serial in hex and the end date in ISO 8601 form, and the decoded fields
    // are compared against these.
    std::string info = RunCommand("openssl x509 -inform DER -in " + d + "/c.der -noout -serial -enddate -dateopt iso_8601");

    TNodeHolder type(MakeCertificateType());
    TNodeHolder cert(TASN1Struct::Create());
    // Giving the empty node the declared structure first makes ASN1DecodeDER fill the named fields
    // instead of decoding untyped.
    cert->CopyTypeInfo(type.Node);
    ASN1DecodeDER(der, cert.Node);
    EXPECT_EQ(Hex(cert->ToDER()), Hex(der));

    mpint::PMPInteger serial = nullptr;
    (*cert->FindField("/tbsCertificate/serialNumber"))->ContentAsMPInt(serial);
    std::string theirs = Field(info, "serial");
    while (theirs.size() > 1 && theirs[0] == '0') theirs.erase(0, 1);
    EXPECT_EQ(mpint::MPIntToHexStr(serial), theirs);
    mpint::MPDealloc(serial);

    TASN1Struct* notAfter = *cert->FindField("/tbsCertificate/validity/notAfter");
    EXPECT_EQ(notAfter->SelectedVarName, "utcTime");
    std::string end = Field(info, "notAfter");  // "yyyy-mm-dd hh:mm:ssZ"
    // DisplayContent has no trailing Z, while openssl's date ends in one.
    EXPECT_EQ(WideStringToUTF8(notAfter->DisplayContent()) + "Z", end);
    // The trailing slash reaches the INTEGER inside the [0] EXPLICIT wrapper. A value of 2 marks a
    // version 3 certificate.
    EXPECT_EQ((*cert->FindField("/tbsCertificate/version/"))->ContentAsInteger(), 2);

    TASN1Struct* subject = *cert->FindField("/tbsCertificate/subject");
    std::string cn;
    for (int32_t i = 0; i < subject->ItemCount(); ++i) {
        // Each RDN is a SET, and only its first attribute is looked at.
        TASN1Struct* atv = subject->Item(i)->Item(0);
        if ((*atv->FindField("type"))->ContentAsOID() == "2.5.4.3")
            cn = WideStringToUTF8((*atv->FindField("value"))->ContentAsWideString());
    }
    EXPECT_EQ(cn, "Typed Test");

    TASN1Struct* exts = *cert->FindField("/tbsCertificate/extensions/");
    bool san = false;
    for (int32_t i = 0; i < exts->ItemCount(); ++i)
        san = san || (*exts->Item(i)->FindField("extnID"))->ContentAsOID() == "2.5.29.17";
    EXPECT_TRUE(san);
    EXPECT_TRUE((*cert->FindField("/tbsCertificate/issuerUniqueID"))->IsEmpty());

    // A version equal to its DEFAULT is left out, and read back from the DEFAULT.
    TNodeHolder v1(TASN1Struct::Create());
    // The copy keeps the declared fields, since the paths below still resolve on it and it encodes
    // to the same octets.
    v1->AssignStruct(cert.Node);
    EXPECT_EQ(Hex(v1->ToDER()), Hex(der));
    (*v1->FindField("/tbsCertificate/version/"))->SetContentAsInteger(0);
    std::string v1der = v1->ToDER();
    // Version 0 equals the DEFAULT, so the five octets of the [0] wrapper drop out of the output.
    EXPECT_EQ(v1der.size(), der.size() - 5);
    TNodeHolder old(TASN1Struct::Create());
    old->CopyTypeInfo(type.Node);
    ASN1DecodeDER(v1der, old.Node);
    // With no version present, decoding takes 0 from the DEFAULT.
    EXPECT_EQ((*old->FindField("/tbsCertificate/version/"))->ContentAsInteger(), 0);
    EXPECT_EQ(Hex(old->ToDER()), Hex(v1der));

    // A changed field is written anew.
    (*cert->FindField("/tbsCertificate/serialNumber"))->SetContentAsInteger(7);
    std::string changed = cert->ToDER();
    // After decoding, a changed field must be encoded from its new value, not replayed from the
    // input octets.
    EXPECT_NE(changed, der);
    TNodeHolder again(TASN1Struct::Create());
    again->CopyTypeInfo(type.Node);
    ASN1DecodeDER(changed, again.Node);
    EXPECT_EQ((*again->FindField("/tbsCertificate/serialNumber"))->ContentAsInteger(), 7);
}

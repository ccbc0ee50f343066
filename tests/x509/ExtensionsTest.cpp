// Certificate extensions: every supported kind read from certificates that
// the openssl command makes (critical and not) as openssl prints it, the
// extensions we make read back by openssl, lookups and defaults by kind, the
// key-usage set, and damaged or wrong-typed values refused cleanly.
#include <gtest/gtest.h>

#include <vector>

#include "tests/x509/CertMaker.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace x509test;

namespace {

// One line per supported kind, in the order of the kinds.
const char* const kLines[] = {
    "authorityKeyIdentifier=keyid,issuer",
    "subjectKeyIdentifier=hash",
    "keyUsage=digitalSignature,keyEncipherment,decipherOnly",
    "extendedKeyUsage=serverAuth,clientAuth,1.2.3.4",
    "2.5.29.16=DER:3022800f32303236303130313030303030305a810f32303237303130313030303030305a",
    "certificatePolicies=1.2.3.4.5,@pol",
    "policyMappings=1.2.3.4:1.2.3.5",
    "subjectAltName=DNS:a.example,IP:10.1.2.3",
    "issuerAltName=email:ca@y.example,DNS:ca.example",
    "basicConstraints=CA:TRUE,pathlen:3",
    "nameConstraints=permitted;DNS:.example,excluded;email:bad.example",
    "policyConstraints=requireExplicitPolicy:1,inhibitPolicyMapping:2",
    "crlDistributionPoints=URI:http://crl.example/a.crl",
    "2.5.29.9=DER:30143012060355040c310b0c094d616e616765722058",
    "authorityInfoAccess=OCSP;URI:http://ocsp.example,caIssuers;URI:http://ca.example/ca.cer",
    "nsCertType=server,client",
};
// Sections that the "@pol" and "@notice" references in the certificatePolicies line point to. They
// are appended after all extension lines and never have "critical," inserted.
const char* const kSections =
    "\n[pol]\npolicyIdentifier=1.3.6.1.4.1.99.1\nCPS.1=http://cps.example/\nuserNotice.1=@notice\n"
    "[notice]\nexplicitText=Notice text\norganization=Org\nnoticeNumbers=1,2\n";

// Builds the config's [ext] body. With Critical set, "critical," goes right after the first '=',
// so "keyUsage=digitalSignature,..." becomes "keyUsage=critical,digitalSignature,...", and raw
// "OID=DER:..." lines become "OID=critical,DER:...".
std::string Config(bool Critical) {
    std::string out;
    for (std::string line : kLines) {
        if (Critical) line.insert(line.find('=') + 1, "critical,");
        out += line + "\n";
    }
    return out + kSections;
}

// Narrows the display text's wide value so it can be compared with plain strings.
std::string DisplayText(TDisplayText* T) { return Narrow8(T->GetValue()); }

// Builds one certificate carrying all sixteen kinds, first without and then with the critical
// flag. It checks the flag both in openssl's printout and in the decoded extensions, then checks
// each kind's decoded fields against what the config asked for.
TEST(Extensions, EveryKindReadsAsOpenSSLPrintsItCriticalAndNot) {
    TCertMaker maker;
    if (!maker.Ok) GTEST_SKIP() << "no openssl";
    for (bool critical : {false, true}) {
        SCOPED_TRACE(critical ? "critical" : "not critical");
        // Separate names keep the two passes from overwriting each other's config and PEM files.
        std::string der = maker.SelfSigned(critical ? "crit" : "plain", "/CN=all/O=Maravel/C=DE", Config(critical));
        ASSERT_FALSE(der.empty());
        std::string text = maker.Text(der);
        size_t printedCritical = 0;
        // Counts the extension headers that openssl marks as critical. Sixteen means one per kind,
        // so every line of Config took the flag.
        for (size_t p = text.find(": critical"); p != std::string::npos; p = text.find(": critical", p + 1))
            ++printedCritical;
        EXPECT_EQ(printedCritical, critical ? 16u : 0u) << text;
        TDecodedCert cert(der);
        ASSERT_TRUE(cert.Tbs);
        TExtensions* exts = cert.Extensions();
        // Exactly sixteen extensions, and each of kinds 1 to 16 is found below, so none is
        // duplicated or missing.
        ASSERT_EQ(exts->FieldCount(), 16);
        for (int32_t kind = 1; kind <= 16; ++kind) {
            TExtension* e = exts->FindExtension(kind);
            ASSERT_NE(e, nullptr) << kind;
            EXPECT_EQ(e->GetCritical(), critical) << kind;
        }
        // Both helpers assume the kind is present, which the loop above has already asserted.
        auto value = [&](int32_t Kind) { return exts->FindExtension(Kind)->ExtnValue(); };
        auto selected = [&](int32_t Kind) { return value(Kind)->GetSelected(); };

        std::string ski = value(eveIdCeSubjectKeyIdentifier)->AsSubjectKeyIdentifier()->GetData();
        std::string skiText;
        // Formats the identifier as openssl does: two hex digits per octet joined by colons,
        // printed on the next line after a 16-space indent.
        for (char c : ski) skiText += (skiText.empty() ? "" : ":") + Hex(std::string(1, c));
        EXPECT_NE(text.find("X509v3 Subject Key Identifier: " + std::string(critical ? "critical" : "") + "\n                " + skiText),
                  std::string::npos)
            << text;
        // With "keyid,issuer" on a self-signed certificate, openssl also records the issuer name
        // and serial. That issuer is the certificate's own subject, hence the common name "all".
        TAuthorityKeyIdentifier* aki = value(eveIdCeAuthorityKeyIdentifier)->AsAuthorityKeyIdentifier();
        ASSERT_NE(aki, nullptr);
        TGeneralNames* akiIssuer = aki->AuthorityCertIssuer();
        ASSERT_EQ(akiIssuer->FieldCount(), 1);
        EXPECT_EQ(akiIssuer->Items(0)->AsDirectoryName()->GetCommonName(), u"all");
        // openssl prints the serial without the sign octet that DER puts before a high first octet.
        std::string serialOctets = aki->AuthorityCertSerialNumber()->GetData(), serial;
        if (serialOctets.size() > 1 && serialOctets[0] == 0) serialOctets.erase(0, 1);
        for (char c : serialOctets) serial += (serial.empty() ? "" : ":") + Hex(std::string(1, c));
        EXPECT_NE(text.find("serial:" + serial), std::string::npos) << serial;

        // The three named bits, and no other, make up the decoded key-usage set.
        EXPECT_EQ(exts->GetKeyUsage(),
                  KeyUsageBit(digitalSignature) | KeyUsageBit(keyEncipherment) | KeyUsageBit(decipherOnly));
        EXPECT_NE(text.find("Digital Signature, Key Encipherment, Decipher Only"), std::string::npos);

        auto* eku = dynamic_cast<TExtKeyUsageSyntax*>(selected(eveIdCeExtKeyUsage));
        ASSERT_NE(eku, nullptr);
        ASSERT_EQ(eku->FieldCount(), 3);
        // Only the first and last items are checked: the serverAuth identifier that openssl writes
        // for "serverAuth", and the raw identifier given in the config.
        EXPECT_EQ(static_cast<TStringWrapper*>(eku->GetItem(0))->GetValue(), "1.3.6.1.5.5.7.3.1");
        EXPECT_EQ(static_cast<TStringWrapper*>(eku->GetItem(2))->GetValue(), "1.2.3.4");

        auto* period = dynamic_cast<TPrivateKeyUsagePeriod*>(selected(eveIdCePrivateKeyUsagePeriod));
        ASSERT_NE(period, nullptr);
        // The period comes from raw DER in the config, so these years and openssl's printed dates
        // both check the same bytes.
        EXPECT_EQ(period->NotBefore()->GetYear(), 2026);
        EXPECT_EQ(period->NotAfter()->GetYear(), 2027);
        EXPECT_NE(text.find("Not Before: Jan  1 00:00:00 2026 GMT, Not After: Jan  1 00:00:00 2027 GMT"),
                  std::string::npos);

        auto* policies = dynamic_cast<TCertificatePolicies*>(selected(eveIdCeCertificatePolicies));
        ASSERT_NE(policies, nullptr);
        ASSERT_EQ(policies->FieldCount(), 2);
        auto* first = static_cast<TPolicyInformation*>(policies->GetItem(0));
        auto* second = static_cast<TPolicyInformation*>(policies->GetItem(1));
        EXPECT_EQ(first->GetPolicyIdentifier(), "1.2.3.4.5");
        // The second policy is the one built from the [pol] section; only it carries qualifiers,
        // the CPS URI first and the user notice second.
        EXPECT_EQ(second->GetPolicyIdentifier(), "1.3.6.1.4.1.99.1");
        ASSERT_EQ(second->PolicyQualifiers()->FieldCount(), 2);
        auto* cps = static_cast<TPolicyQualifierInfo*>(second->PolicyQualifiers()->GetItem(0));
        EXPECT_EQ(cps->Qualifier()->GetChoice(), qeIdQtCps);
        EXPECT_EQ(static_cast<TStringWrapper*>(cps->Qualifier()->GetSelected())->GetValue(), "http://cps.example/");
        auto* notice = static_cast<TPolicyQualifierInfo*>(second->PolicyQualifiers()->GetItem(1));
        ASSERT_EQ(notice->Qualifier()->GetChoice(), qeIdQtUnotice);
        auto* user = dynamic_cast<TUserNotice*>(notice->Qualifier()->GetSelected());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(DisplayText(user->NoticeRef()->Organization()), "Org");
        ASSERT_EQ(user->NoticeRef()->NoticeNumbers()->FieldCount(), 2);
        // Notice numbers decode as integer text; item 1 is the second number of
        // "noticeNumbers=1,2".
        EXPECT_EQ(static_cast<TIntegerWrapper*>(user->NoticeRef()->NoticeNumbers()->GetItem(1))->GetValue(), "2");
        EXPECT_EQ(DisplayText(user->ExplicitText()), "Notice text");

        auto* mappings = dynamic_cast<TPolicyMappingsSyntax*>(selected(eveIdCePolicyMappings));
        ASSERT_NE(mappings, nullptr);
        ASSERT_EQ(mappings->FieldCount(), 1);
        auto* mapping = static_cast<TPolicyMapping*>(mappings->GetItem(0));
        EXPECT_EQ(mapping->GetIssuerDomainPolicy() + ":" + mapping->GetSubjectDomainPolicy(), "1.2.3.4:1.2.3.5");

        TGeneralNames* san = value(eveIdCeSubjectAltName)->AsSubjectAltName();
        ASSERT_EQ(san->FieldCount(), 2);
        // The DNS name comes first; the IP entry is only counted, not read.
        EXPECT_EQ(san->Items(0)->GetAsDNSName(), "a.example");
        TGeneralNames* ian = value(eveIdCeIssuerAltName)->AsIssuerAltName();
        ASSERT_EQ(ian->FieldCount(), 2);
        EXPECT_EQ(ian->Items(0)->GetAsRfc822Name(), "ca@y.example");
        EXPECT_EQ(ian->Items(1)->GetAsDNSName(), "ca.example");

        TBasicConstraintsSyntax* bc = value(eveIdCeBasicConstraints)->AsBasicConstraints();
        EXPECT_TRUE(bc->GetCA());
        // The path length constraint reads back as decimal text, not as a number.
        EXPECT_EQ(bc->PathLenConstraint()->GetValue(), "3");

        TNameConstraintsSyntax* nc = value(eveIdCeNameConstraints)->AsNameConstraints();
        ASSERT_EQ(nc->PermittedSubtrees()->FieldCount(), 1);
        EXPECT_EQ(nc->PermittedSubtrees()->Items(0)->Base()->GetAsDNSName(), ".example");
        ASSERT_EQ(nc->ExcludedSubtrees()->FieldCount(), 1);
        EXPECT_EQ(nc->ExcludedSubtrees()->Items(0)->Base()->GetAsRfc822Name(), "bad.example");

        auto* pc = dynamic_cast<TPolicyConstraintsSyntax*>(selected(eveIdCePolicyConstraints));
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(pc->RequireExplicitPolicy()->GetValue(), "1");
        EXPECT_EQ(pc->InhibitPolicyMapping()->GetValue(), "2");

        auto* crl = dynamic_cast<TCrldistributionPointsSyntax*>(selected(eveIdCeCRLDistributionPoints));
        ASSERT_NE(crl, nullptr);
        ASSERT_EQ(crl->FieldCount(), 1);
        TDistributionPointName* dp = crl->Items(0)->DistributionPoint();
        // A URI-only distribution point is stored as the fullName choice of the point name.
        EXPECT_EQ(dp->GetChoice(), dpneFullName);
        auto* full = dynamic_cast<TGeneralNames*>(dp->GetSelected());
        ASSERT_NE(full, nullptr);
        ASSERT_EQ(full->FieldCount(), 1);
        EXPECT_EQ(full->Items(0)->GetAsUniformResourceIdentifier(), "http://crl.example/a.crl");

        auto* attrs = dynamic_cast<TAttributesSyntax*>(selected(eveIdCeSubjectDirectoryAttributes));
        ASSERT_NE(attrs, nullptr);
        ASSERT_EQ(attrs->FieldCount(), 1);
        auto* attr = static_cast<TAttribute*>(attrs->GetItem(0));
        // The attribute comes from raw DER in the config, so the type identifier and value checked
        // here are exactly what was encoded there.
        EXPECT_EQ(attr->GetAttributeType(), "2.5.4.12");
        ASSERT_EQ(attr->AttributeValue()->FieldCount(), 1);
        EXPECT_EQ(static_cast<TAttrValue*>(attr->AttributeValue()->GetItem(0))->GetValue(), u"Manager X");

        auto* aia = dynamic_cast<TAuthorityInfoAccessSyntax*>(selected(eveIdPeAuthorityInfoAccess));
        ASSERT_NE(aia, nullptr);
        ASSERT_EQ(aia->FieldCount(), 2);
        auto* ocsp = static_cast<TAccessDescription*>(aia->GetItem(0));
        auto* issuers = static_cast<TAccessDescription*>(aia->GetItem(1));
        // The two access methods keep the config's order, OCSP first and caIssuers second.
        EXPECT_EQ(ocsp->GetAccessMethod(), "1.3.6.1.5.5.7.48.1");
        EXPECT_EQ(ocsp->AccessLocation()->GetAsUniformResourceIdentifier(), "http://ocsp.example");
        EXPECT_EQ(issuers->GetAccessMethod(), "1.3.6.1.5.5.7.48.2");
        EXPECT_EQ(issuers->AccessLocation()->GetAsUniformResourceIdentifier(), "http://ca.example/ca.cer");

        // SSL Client is the first bit, SSL Server the second.
        auto* ns = dynamic_cast<TBitString*>(selected(eveNetscapeCertType));
        ASSERT_NE(ns, nullptr);
        EXPECT_TRUE(ns->GetBit(0));
        EXPECT_TRUE(ns->GetBit(1));
        EXPECT_FALSE(ns->GetBit(2));
        EXPECT_NE(text.find("SSL Client, SSL Server"), std::string::npos);

        // Re-encoding the decoded tree must give back the certificate byte for byte, so decoding
        // lost or reordered nothing.
        EXPECT_EQ(cert.Node->ToDER(), der);
    }
}

// Extensions we make replace those of an openssl certificate; openssl prints
// what we wrote (the signature no longer matches, which printing ignores).
TEST(Extensions, ExtensionsWeMakeAreReadByOpenSSL) {
    TCertMaker maker;
    if (!maker.Ok) GTEST_SKIP() << "no openssl";
    TDecodedCert cert(maker.SelfSigned("base", "/CN=base", "basicConstraints=CA:FALSE"));
    ASSERT_TRUE(cert.Tbs);
    TExtensions* exts = cert.Extensions();
    while (exts->FieldCount() > 0) exts->DeleteItem(0);

    // FindOrAddExtension creates the extension with its kind's default criticality. That is why
    // basic constraints, key usage, extended key usage, SAN and name constraints print as critical
    // below while the key identifiers do not.
    TBasicConstraintsSyntax* bc = exts->FindOrAddExtension(eveIdCeBasicConstraints)->ExtnValue()->AsBasicConstraints();
    bc->SetCA(true);
    bc->PathLenConstraint()->SetValue("2");
    exts->SetKeyUsage(KeyUsageBit(digitalSignature) | KeyUsageBit(keyCertSign) | KeyUsageBit(cRLSign));
    exts->FindOrAddExtension(eveIdCeSubjectKeyIdentifier)->ExtnValue()->AsSubjectKeyIdentifier()->SetData("\x01\x02\x03");
    TOctetString keyId(nullptr, nullptr, nullptr);
    keyId.SetData("\x04\x05");
    // Only the keyIdentifier field is set, so openssl prints just the two octets with no issuer or
    // serial.
    exts->FindOrAddExtension(eveIdCeAuthorityKeyIdentifier)->ExtnValue()->AsAuthorityKeyIdentifier()->SetKeyIdentifier(&keyId);
    auto* eku = dynamic_cast<TExtKeyUsageSyntax*>(exts->FindOrAddExtension(eveIdCeExtKeyUsage)->ExtnValue()->GetSelected());
    ASSERT_NE(eku, nullptr);
    static_cast<TStringWrapper*>(eku->AddItem())->SetValue("1.3.6.1.5.5.7.3.1");
    TGeneralNames* san = exts->FindOrAddExtension(eveIdCeSubjectAltName)->ExtnValue()->AsSubjectAltName();
    SetName(static_cast<TGeneralName*>(san->AddItem()), gneDNSName, "x.example");
    // The IP address is four raw octets, given with an explicit length so the zero octets are
    // kept.
    SetName(static_cast<TGeneralName*>(san->AddItem()), gneIPAddress, std::string("\x0A\x00\x00\x01", 4));
    SetName(static_cast<TGeneralName*>(san->AddItem()), gneRfc822Name, "m@x.example");
    SetName(static_cast<TGeneralName*>(san->AddItem()), gneUniformResourceIdentifier, "http://x.example/");
    // An extension of another kind becomes issuerAltName with its identifier.
    TExtension* ian = exts->Add();
    ian->SetExtnType(eveIdCePolicyMappings);
    ian->ExtnValue()->SetAsIssuerAltName(san);
    // Storing an issuerAltName value switches the extension's identifier and choice to
    // issuerAltName, replacing the policyMappings type set just before.
    EXPECT_EQ(ian->GetExtnID(), "2.5.29.18");
    EXPECT_EQ(ian->ExtnValue()->GetChoice(), eveIdCeIssuerAltName);
    TNameConstraintsSyntax* nc = exts->FindOrAddExtension(eveIdCeNameConstraints)->ExtnValue()->AsNameConstraints();
    SetName(nc->PermittedSubtrees()->Add()->Base(), gneDNSName, ".example");
    auto* policies =
        dynamic_cast<TCertificatePolicies*>(exts->FindOrAddExtension(eveIdCeCertificatePolicies)->ExtnValue()->GetSelected());
    ASSERT_NE(policies, nullptr);
    // A change inside an extension's value makes the item wrappers anew: they are fetched again after each.
    auto policy = [&] { return static_cast<TPolicyInformation*>(policies->GetItem(0)); };
    policies->AddItem();
    policy()->SetPolicyIdentifier("1.2.3.4");
    policy()->PolicyQualifiers()->AddItem();
    auto cps = [&] { return static_cast<TPolicyQualifierInfo*>(policy()->PolicyQualifiers()->GetItem(0)); };
    cps()->Qualifier()->SetChoice(qeIdQtCps);
    static_cast<TStringWrapper*>(cps()->Qualifier()->GetSelected())->SetValue("http://cps.example/");
    auto* aia =
        dynamic_cast<TAuthorityInfoAccessSyntax*>(exts->FindOrAddExtension(eveIdPeAuthorityInfoAccess)->ExtnValue()->GetSelected());
    ASSERT_NE(aia, nullptr);
    // The value is encoded again on every change: a new item's name form is chosen first.
    SetName(static_cast<TAccessDescription*>(aia->AddItem())->AccessLocation(), gneUniformResourceIdentifier,
            "http://ocsp.example");
    // The access method is set after the location, on the item fetched again by index.
    static_cast<TAccessDescription*>(aia->GetItem(0))->SetAccessMethod("1.3.6.1.5.5.7.48.1");

    std::string text = maker.Text(cert.Node->ToDER());
    // Each entry is searched as a substring of the printout, including the line break and 16-space
    // indent openssl puts before the value.
    const char* expected[] = {
        "X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:2",
        "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign",
        "X509v3 Subject Key Identifier: \n                01:02:03",
        "X509v3 Authority Key Identifier: \n                04:05",
        "X509v3 Extended Key Usage: critical\n                TLS Web Server Authentication",
        "X509v3 Subject Alternative Name: critical\n                DNS:x.example, IP Address:10.0.0.1, "
        "email:m@x.example, URI:http://x.example/",
        "X509v3 Issuer Alternative Name: \n                DNS:x.example, IP Address:10.0.0.1",
        "X509v3 Name Constraints: critical\n                Permitted:\n                  DNS:.example",
        "X509v3 Certificate Policies: \n                Policy: 1.2.3.4\n                  CPS: http://cps.example/",
        "Authority Information Access: \n                OCSP - URI:http://ocsp.example",
    };
    for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
}

// Key usage is read from raw BIT STRING contents and written back. The first content octet is the
// count of unused trailing bits, and the first named usage is the top bit of the next octet.
// Reading with no extension gives all nine usage bits set.
TEST(Extensions, KeyUsageReadAndWritten) {
    TExtensions none;
    EXPECT_EQ(none.GetKeyUsage(), 0x1FF);
    struct TCase {
        const char* Contents;  // of the BIT STRING
        TKeyUsage Usage;
    };
    const TCase reads[] = {
        {"05A0", static_cast<TKeyUsage>(KeyUsageBit(digitalSignature) | KeyUsageBit(keyEncipherment))},
        {"00", 0},
        {"070080", KeyUsageBit(decipherOnly)},
        {"0106", static_cast<TKeyUsage>(KeyUsageBit(keyCertSign) | KeyUsageBit(cRLSign))},
    };
    // Each case puts its contents straight into a fresh key-usage extension's bit string and reads
    // the set back.
    for (const TCase& c : reads) {
        TExtensions exts;
        TBitString* bits = exts.FindOrAddExtension(eveIdCeKeyUsage)->ExtnValue()->AsKeyUsage();
        std::string raw = Bin(c.Contents);
        bits->SetBuffer(raw.data(), static_cast<int32_t>(raw.size()));
        EXPECT_EQ(exts.GetKeyUsage(), c.Usage) << c.Contents;
    }
    // The writer always emits two bit octets with seven unused bits, even when only bits of the
    // first octet are set, as the first case shows.
    const TCase writes[] = {
        {"070600", static_cast<TKeyUsage>(KeyUsageBit(keyCertSign) | KeyUsageBit(cRLSign))},
        {"070080", KeyUsageBit(decipherOnly)},
    };
    for (const TCase& c : writes) {
        TExtensions exts;
        exts.SetKeyUsage(c.Usage);
        TExtension* e = exts.FindExtension(eveIdCeKeyUsage);
        ASSERT_NE(e, nullptr);
        // An extension created by SetKeyUsage is critical by default.
        EXPECT_TRUE(e->GetCritical());
        std::string raw(8, '\0');
        raw.resize(static_cast<size_t>(e->ExtnValue()->AsKeyUsage()->GetBuffer(raw.data(), 8)));
        EXPECT_EQ(Hex(raw), c.Contents);
        EXPECT_EQ(exts.GetKeyUsage(), c.Usage);
        // The whole value is the BIT STRING tag and length followed by those contents, so the
        // length is always 3.
        EXPECT_EQ(Hex(e->ExtnValue()->DataNode->Contents()), "0303" + std::string(c.Contents));
    }
}

// Arrays are indexed by kind, and index 0 is unused. Adding a kind gives its standard identifier
// and default criticality. Asking again returns the same extension, so FindOrAddExtension never
// duplicates.
TEST(Extensions, LookupByKindAndDefaultCriticality) {
    TExtensions exts;
    // Only key usage, extended key usage, SAN, basic constraints, name constraints and policy
    // constraints (kinds 3, 4, 8, 10, 11, 12) default to critical.
    const bool critical[17] = {false, false, false, true, true, false, false, false,
                               true, false, true, true, true, false, false, false, false};
    const char* oids[17] = {"", "2.5.29.35", "2.5.29.14", "2.5.29.15", "2.5.29.37", "2.5.29.16", "2.5.29.32",
                            "2.5.29.33", "2.5.29.17", "2.5.29.18", "2.5.29.19", "2.5.29.30", "2.5.29.36",
                            "2.5.29.31", "2.5.29.9", "1.3.6.1.5.5.7.1.1", "2.16.840.1.113730.1.1"};
    for (int32_t kind = 1; kind <= 16; ++kind) {
        TExtension* e = exts.FindOrAddExtension(kind);
        EXPECT_EQ(e->GetExtnID(), oids[kind]);
        EXPECT_EQ(e->GetCritical(), critical[kind]) << kind;
        EXPECT_EQ(exts.FindOrAddExtension(kind), e);
    }
    EXPECT_EQ(exts.FieldCount(), 16);
    // The netscape type keeps the DEFAULT: no BOOLEAN is written.
    EXPECT_EQ(Hex(exts.FindExtension(eveNetscapeCertType)->DataNode->ToDER()).find("0101FF"), std::string::npos);
    // Of two extensions of a kind the first is found; an unknown identifier has no kind.
    TExtension* second = exts.Add();
    second->SetExtnType(eveIdCeSubjectKeyIdentifier);
    EXPECT_NE(exts.FindExtension(eveIdCeSubjectKeyIdentifier), second);
    TExtension* unknown = exts.Add();
    unknown->SetExtnID("1.2.3.4.5");
    // After the identifier changes, the value is refreshed so its choice is worked out again from
    // the new identifier.
    unknown->ExtnValue()->RefreshFields();
    EXPECT_EQ(unknown->ExtnValue()->GetChoice(), eveUndefined);
    EXPECT_EQ(exts.FindExtension(eveUndefined), nullptr);
}

// Damaged extension values, wrong types, duplicates and unknown critical
// extensions end in the engine's refusal or in values that read as absent;
// nothing reads past the data.
TEST(Extensions, BadValuesAreRefusedCleanly) {
    TCertMaker maker;
    if (!maker.Ok) GTEST_SKIP() << "no openssl";
    // Several extensions carry raw DER that does not fit their type, plus an unknown identifier
    // marked critical. A normal subjectAltName follows so that the name-constraint check has names
    // to test.
    std::string der = maker.SelfSigned(
        "bad", "/CN=bad",
        "basicConstraints=critical,DER:020101\nkeyUsage=critical,DER:3003\nnameConstraints=critical,DER:3005A003\n"
        "subjectKeyIdentifier=DER:0401AA\n1.2.3.4.5=critical,DER:0500\n"
        "subjectAltName=DNS:a.example");
    ASSERT_FALSE(der.empty());
    TDecodedCert cert(der);
    ASSERT_TRUE(cert.Tbs);
    TExtensions* exts = cert.Extensions();
    TBasicConstraintsSyntax* bc = exts->FindExtension(eveIdCeBasicConstraints)->ExtnValue()->AsBasicConstraints();
    ASSERT_NE(bc, nullptr);
    // The basic-constraints value is found, but reading the CA flag from it throws rather than
    // reading past the value.
    EXPECT_THROW(bc->GetCA(), platform::Exception);
    // A key-usage value that cannot be read gives the empty set, not the all-bits set that a
    // missing extension gives.
    EXPECT_EQ(exts->GetKeyUsage(), 0);
    TNameConstraintsSyntax* nc = exts->FindExtension(eveIdCeNameConstraints)->ExtnValue()->AsNameConstraints();
    // Name constraints that cannot be read reject the subject and its names.
    EXPECT_FALSE(nc->Check(cert.Tbs->Subject(), cert.AltNames()));
    // A second subject key identifier at the end: the first in the list is found.
    TExtension* copy = exts->Add();
    copy->SetExtnType(eveIdCeSubjectKeyIdentifier);
    copy->ExtnValue()->AsSubjectKeyIdentifier()->SetData("\xBB");
    std::vector<TExtension*> keyIds;
    TExtension* unknown = nullptr;
    // Matching on identifier text instead of FindExtension collects both subject key identifiers
    // in list order.
    for (int32_t i = 0; i < exts->FieldCount(); ++i) {
        if (exts->Items(i)->GetExtnID() == "2.5.29.14") keyIds.push_back(exts->Items(i));
        if (exts->Items(i)->GetExtnID() == "1.2.3.4.5") unknown = exts->Items(i);
    }
    ASSERT_EQ(keyIds.size(), 2u);
    EXPECT_EQ(exts->FindExtension(eveIdCeSubjectKeyIdentifier), keyIds[0]);
    EXPECT_NE(keyIds[0]->ExtnValue()->AsSubjectKeyIdentifier()->GetData(),
              keyIds[1]->ExtnValue()->AsSubjectKeyIdentifier()->GetData());
    ASSERT_NE(unknown, nullptr);
    EXPECT_TRUE(unknown->GetCritical());
    EXPECT_EQ(unknown->ExtnValue()->GetChoice(), eveUndefined);

    // Cut short and garbled inside the extensions: decoded and read, or refused.
    size_t from = der.find(Bin("0603551D"));
    ASSERT_NE(from, std::string::npos);
    // A fixed seed and a fixed generator make the 300 variants the same on every run.
    uint32_t seed = 105;
    for (int i = 0; i < 300; ++i) {
        std::string g = der;
        seed = seed * 1103515245u + 12345u;
        if (i % 3 == 0) {
            // Every third variant is truncated at an offset in [from, size).
            g.resize(from + (seed >> 8) % (der.size() - from));
        } else {
            for (int k = 0; k < 2; ++k) {
                seed = seed * 1103515245u + 12345u;
                // The other variants get two octets in [from, size) overwritten with the top byte
                // of the current seed.
                g[from + (seed >> 8) % (der.size() - from)] = static_cast<char>(seed >> 24);
            }
        }
        try {
            TDecodedCert d(g);
            // A variant whose DER does not decode fully leaves Tbs null and is skipped.
            if (!d.Tbs) continue;
            TExtensions* e = d.Extensions();
            (void)e->GetKeyUsage();
            // Reading each extension's choice forces its value to be decoded, so damage anywhere
            // in the list gets exercised.
            for (int32_t k = 0; k < e->FieldCount(); ++k) (void)e->Items(k)->ExtnValue()->GetChoice();
            if (TExtension* n = e->FindExtension(eveIdCeNameConstraints))
                if (TNameConstraintsSyntax* s = n->ExtnValue()->AsNameConstraints())
                    (void)s->Check(d.Tbs->Subject(), d.AltNames());
        } catch (const platform::Exception&) {
        }
    }
}

}  // namespace

// The object-identifier registry: declarations, names and back, the fixed
// name table, declarations written back, digest identifiers.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "asn1/Asn1Module.h"
#include "asn1/Pkix.h"
#include "Asn1TestUtil.h"

using namespace asn1;

namespace {

class OidRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        ClearModuleRegistry();
        InitOIDRegistry();
    }
};

// Returns the message of the platform::Exception that RegisterOID throws. A declaration that is
// accepted returns "(no failure)", so it shows up as a mismatched message instead of stopping the
// test. Exceptions of other types are not caught.
std::string FailureOf(const std::string& declaration) {
    try {
        RegisterOID(declaration);
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return "(no failure)";
}

// Cases run in order and later ones depend on earlier ones: netscape must exist before it is used,
// and "late" is declared twice. A label such as rsadsi(113549) gives its arc a name. A bare "(2)"
// gives a number with no name. A trailing plain number is the arc that gets the declared name.
TEST_F(OidRegistry, DeclarationsRegisterTheirNameAndValue) {
    struct {
        const char* Declaration;
        const char* Name;
        const char* Dotted;
    } cases[] = {
        {"id-mgf1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 8 }",
         "id-mgf1", "1.2.840.113549.1.1.8"},
        {"sha256 OBJECT IDENTIFIER ::= {  (2) (16) (840) (1) (101) (3) (4) (2) 1 }", "sha256",
         "2.16.840.1.101.3.4.2.1"},
        {"netscape OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) country(16) us(840) organization(1) netscape(113730) }",
         "netscape", "2.16.840.1.113730"},
        // A registered name continues, and replaces whatever was read before it.
        {"netscape-cert-extension OBJECT IDENTIFIER ::= {  netscape 1 }", "netscape-cert-extension",
         "2.16.840.1.113730.1"},
        {"late OBJECT IDENTIFIER ::= { 9 9 netscape(113730) 2 }", "late", "2.16.840.1.113730.2"},
        {"big OBJECT IDENTIFIER ::= { 1 2 18446744073709551615 }", "big", "1.2.18446744073709551615"},
        // Registering a name again replaces its value.
        {"late OBJECT IDENTIFIER ::= { 1 3 }", "late", "1.3"},
    };
    // Each declaration is checked three ways: the value it returns, the name it writes out, and
    // the name's lookup afterwards.
    for (const auto& c : cases) {
        std::string name;
        EXPECT_EQ(RegisterOID(c.Declaration, &name), c.Dotted) << c.Declaration;
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(NameToOID(c.Name), c.Dotted);
    }
    // Name lookup ignores case, and an unknown name yields an empty string.
    EXPECT_EQ(NameToOID("ID-MGF1"), "1.2.840.113549.1.1.8");
    EXPECT_EQ(NameToOID("no-such-name"), "");
    // The arcs keep the first label they were given.
    EXPECT_EQ(OIDToRegisteredName("1.2.840.113549"), "rsadsi");
    // The declared name labels the last arc, so the full value reads back as the declaration's own
    // name.
    EXPECT_EQ(OIDToRegisteredName("1.2.840.113549.1.1.8"), "id-mgf1");
}

TEST_F(OidRegistry, NamesAndDeclarationsOfTheTree) {
    RegisterOID("x OBJECT IDENTIFIER ::= { 1 2 3 }");
    RegisterOID("y OBJECT IDENTIFIER ::= { x 4 }");
    EXPECT_EQ(NameToOID("y"), "1.2.3.4");
    EXPECT_EQ(OIDToRegisteredName("1.2.3"), "x");
    EXPECT_EQ(OIDToRegisteredName("1.2.3.4"), "y");
    // Arcs 1 and 2 were created without labels, and an arc that exists without a name yields an
    // empty string.
    EXPECT_EQ(OIDToRegisteredName("1.2"), "");
    // The value is not registered, so it is shown as its longest named prefix followed by the
    // remaining arcs in braces.
    EXPECT_EQ(OIDToRegisteredName("1.2.3.4.5.6"), "{ y 5 6 }");
    // When no prefix is named, the braces hold only numbers and open with two spaces.
    EXPECT_EQ(OIDToRegisteredName("7.1"), "{  7 1 }");
    EXPECT_EQ(OIDToRegisteredName(""), "");
    std::string decl = OIDDeclaration("1.2.3.4");
    // Arcs that have labels are written as label(number) and unlabelled arcs as (number). The
    // declared name comes first and the last arc is a bare number.
    EXPECT_EQ(decl, "y OBJECT IDENTIFIER ::= {  (1) (2) x(3) 4 }");
    EXPECT_EQ(OIDDeclaration("1.2"), "");       // no label on the last arc
    EXPECT_EQ(OIDDeclaration("1.2.3.9"), "");   // not registered
    // A written declaration reads back to the same value.
    RegisterOID("z" + decl.substr(1));
    EXPECT_EQ(NameToOID("z"), "1.2.3.4");
}

TEST_F(OidRegistry, RefusedDeclarationsLeaveTheRegistryAlone) {
    struct {
        const char* Declaration;
        const char* Message;
    } cases[] = {
        {"a OBJECT IDENTIFIER ::= { unknown 1 }", "RegisterOID: Unknown identifier unknown"},
        {"a OBJECT IDENTIFIER ::= { }", "RegisterOID: Illegal declaration"},
        {"a OBJECT IDENTIFIER = { 1 2 }", "RegisterOID: Illegal declaration"},
        {"a ::= { 1 2 }", "RegisterOID: Illegal declaration"},
        {"a OBJECT IDENTIFIER ::= { 1 2x }", "'2x' is not a valid integer value"},
        {"a OBJECT IDENTIFIER ::= { 1 18446744073709551616 }", "'18446744073709551616' is not a valid integer value"},
        {"a OBJECT IDENTIFIER ::= { 1 () }", "'' is not a valid integer value"},
    };
    // The declaration is built with 201 arcs, which must be refused as illegal.
    std::string deep = "a OBJECT IDENTIFIER ::= { 1";
    for (int i = 0; i < 200; ++i) deep += " 1";
    EXPECT_EQ(FailureOf(deep + " }"), "RegisterOID: Illegal declaration");
    // After every refused case, "a" must still be unregistered.
    for (const auto& c : cases) {
        EXPECT_EQ(FailureOf(c.Declaration), c.Message) << c.Declaration;
        EXPECT_EQ(NameToOID("a"), "") << c.Declaration;
    }
    // The value 1.2 still prints in brace form, as an unknown value does, so none of the refused
    // declarations created arcs in the tree.
    EXPECT_EQ(OIDToRegisteredName("1.2"), "{  1 2 }");
}

// In the fixed table a child of a known name shows as that name plus its extra arcs. Only whole
// prefixes match: 1.2.840.10040.2 has a name, but the same tail under 2.2 does not.
TEST_F(OidRegistry, NamesComeFromTheRegistryThenTheFixedTable) {
    struct {
        const char* Dotted;
        const char* Name;
    } cases[] = {
        {"1.2.840.113549.1.1.3", "{ pkcs-1 3 }"},
        {"1.2.840.113549.1.1.1", "rsaEncryption"},
        {"1.3.6.1.5.5.7.17.9", "{ id-stc 9 }"},
        {"1.3.6.1.5.5.7.3.9", "{ id-kp 9 }"},
        {"2.5.29.32.0", "anyPolicy"},
        {"2.5.29.99", "{ id-ce 99 }"},
        {"1.2.840", "{ 1 2 840 }"},
        {"1.2.840.10040.2", "holdInstruction"},
        {"1.2.840.10040.2.2", "id-holdInstruction-callIssuer"},
        {"2.2.840.10040.2", "{ 2 2 840 10040 2 }"},
        {"1.2.840.10040.4.3", "id-dsa-with-sha1"},
        {"1.2.840.10040.4.3.1", "{ id-dsa-with-sha1 1 }"},
        {"1.2.840.113549.1.9.16.1.11", "id-ct-scvp-psResponse"},
        {"1.2.840.10045.3.1.7", "prime256v1"},
        {"2.16.840.1.113730.1.1", "netscape-cert-type"},
        {"2.16.840.1.101.3.4.1.42", "id-aes256-CBC"},
    };
    for (const auto& c : cases) EXPECT_EQ(OIDToName(c.Dotted), c.Name) << c.Dotted;
    // A registered name takes precedence over the table.
    RegisterOID("my-rsa OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 1 }");
    EXPECT_EQ(OIDToName("1.2.840.113549.1.1.1"), "my-rsa");
    // Registering my-rsa labelled the arcs it passed through, so us(840) now names 1.2.840, which
    // before printed in brace form.
    EXPECT_EQ(OIDToName("1.2.840"), "us");
    // The engine shows names through its hooks and reads them back.
    TASN1Struct* n = nullptr;
    ASN1NewNode(n, 0, false, 6);
    asn1test::TNodeHolder hold(n);
    // Text that is a registered name is stored as the encoded contents of its value and displayed
    // as that name. Dotted text with no name is displayed in dotted form.
    n->SetContentAsText(std::string_view("my-rsa"));
    EXPECT_EQ(asn1test::Hex(n->Contents()), "2A864886F70D010101");
    EXPECT_EQ(n->DisplayContent(), u"my-rsa");
    n->SetContentAsText(std::string_view("1.2.3.4.5"));
    EXPECT_EQ(n->DisplayContent(), u"1.2.3.4.5");
}

TEST_F(OidRegistry, PrefixesAndDigestIdentifiers) {
    EXPECT_TRUE(OIDHasPrefix("1.2.840.1", "1.2.840"));
    EXPECT_TRUE(OIDHasPrefix("1.2.840", "1.2.840"));
    // Arcs are compared whole, so 8401 does not match 840. A longer prefix never matches a shorter
    // value.
    EXPECT_FALSE(OIDHasPrefix("1.2.8401", "1.2.840"));
    EXPECT_FALSE(OIDHasPrefix("1.2", "1.2.840"));
    // The given prefix is replaced by the given name, and the remaining arcs follow it. With an
    // empty prefix and name, every arc is listed.
    EXPECT_EQ(OIDBraceText("1.2", "x", "1.2.3.4"), "{ x 3 4 }");
    EXPECT_EQ(OIDBraceText("", "", "1.2.3"), "{ 1 2 3 }");
    using crypto::THashAlgorithm;
    struct {
        THashAlgorithm Algorithm;
        const char* Dotted;
    } table[] = {
        {crypto::haSHA1, "1.3.14.3.2.26"},          {crypto::haMD5, "1.2.840.113549.2.5"},
        {crypto::haRipeMD160, "1.3.36.3.2.1"},      {crypto::haSHA256, "2.16.840.1.101.3.4.2.1"},
        {crypto::haSHA384, "2.16.840.1.101.3.4.2.2"}, {crypto::haSHA512, "2.16.840.1.101.3.4.2.3"},
        {crypto::haMD2, "1.2.840.113549.2.2"},
    };
    // Each algorithm must map to its identifier and back again.
    for (const auto& e : table) {
        EXPECT_EQ(HashAlgorithmToOID(e.Algorithm), e.Dotted);
        THashAlgorithm a = crypto::haNull;
        EXPECT_TRUE(OIDToHashAlgorithm(e.Dotted, a));
        EXPECT_EQ(a, e.Algorithm);
    }
    // These algorithms have no identifier here and map to an empty string.
    for (THashAlgorithm a : {crypto::haSHA224, crypto::haNull, crypto::haDefault}) EXPECT_EQ(HashAlgorithmToOID(a), "");
    THashAlgorithm a = crypto::haSHA1;
    // An identifier with an extra arc does not match the SHA-1 entry, so the lookup reports
    // failure.
    EXPECT_FALSE(OIDToHashAlgorithm("1.3.14.3.2.26.0", a));
    // The first named bit is the top bit of the first octet, 0x80. decipherOnly lands just past
    // the first octet, at 0x100.
    EXPECT_EQ(KeyUsageBit(digitalSignature), 0x80);
    EXPECT_EQ(KeyUsageBit(decipherOnly), 0x100);
}

}  // namespace

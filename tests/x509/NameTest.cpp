// Distinguished names read, written and compared attribute by attribute.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "crypto/ReadStrm.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "x509/PkixCert.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;

namespace {

// The stream is rewound after writing so the load reads from the first octet, and RefreshFields
// follows the load because every test reads fields straight after calling Load.
void Load(TName& Name, const std::string& Hex) {
    crypto::TSecureMemoryStream s;
    s.WriteString(Bin(Hex));
    s.SetPosition(0);
    Name.LoadFromStream(s);
    Name.RefreshFields();
}

// Returns the name's DER as hex, so results compare directly with the hex strings built by Rdn and
// NameOf.
std::string Save(TName& Name) { return Hex(Name.DataNode->ToDER()); }

// SET { SEQUENCE { OID 2.5.4.<Attr>, <StringTag> Text } }
std::string Rdn(const std::string& Attr, const std::string& StringTag, const std::string& Text) {
    // tlv writes Tag, then one length octet equal to half the hex length of Body, then Body; for
    // example Body "414243" gets the length "03". Only a single short-form length octet is
    // written, so each body must stay below 128 octets.
    auto tlv = [](const std::string& Tag, const std::string& Body) {
        char len[3];
        snprintf(len, sizeof len, "%02X", static_cast<unsigned>(Body.size() / 2));
        return Tag + len + Body;
    };
    // The fixed OID header 0603 means Attr must be exactly three octets of hex, as the k constants
    // below are.
    return tlv("31", tlv("30", "0603" + Attr + tlv(StringTag, Hex(Text))));
}

// Wraps the concatenated RDNs in a SEQUENCE under the same single-length-octet rule as tlv.
std::string NameOf(const std::string& Rdns) {
    char len[3];
    snprintf(len, sizeof len, "%02X", static_cast<unsigned>(Rdns.size() / 2));
    return "30" + std::string(len) + Rdns;
}

// These are the three-octet OID contents that Rdn expects for each attribute kind used by the
// tests.
const std::string kCN = "550403", kOU = "55040B", kO = "55040A", kC = "550406";

// With no separator set, the getter returns only the last common name. Once LineSeparator is set,
// it returns every common name in order, joined by the separator. An attribute that is absent
// reads as empty.
TEST(DistinguishedName, LastValueOrAllValuesJoinedBySeparator) {
    TName n;
    Load(n, NameOf(Rdn(kCN, "13", "A") + Rdn(kO, "13", "Org") + Rdn(kCN, "13", "B")));
    EXPECT_EQ(n.GetCommonName(), u"B");
    n.RdnSequence()->LineSeparator = "\n";
    EXPECT_EQ(n.GetCommonName(), u"A\nB");
    EXPECT_EQ(n.GetTitle(), u"");
    // A new value replaces the last occurrence, written as a UTF8String.
    n.RdnSequence()->LineSeparator.clear();
    n.SetCommonName(u"C");
    // Only the last CN changes, from tag 13 to tag 0C; the first CN and the organisation keep
    // their original PrintableString encoding.
    EXPECT_EQ(Save(n), NameOf(Rdn(kCN, "13", "A") + Rdn(kO, "13", "Org") + Rdn(kCN, "0C", "C")));
}

// Each case sets one attribute on a fresh name and compares the whole DER. The country is written
// as tag 13, the organisation as tag 0C, and the email address under its own OID as tag 16.
TEST(DistinguishedName, StringTypesWrittenPerKind) {
    struct TCase {
        void (*Set)(TName&);
        std::string Der;
    };
    const TCase cases[] = {
        {[](TName& n) { n.SetCountry("DE"); }, NameOf(Rdn(kC, "13", "DE"))},
        {[](TName& n) { n.SetOrganizationName(u"Org"); }, NameOf(Rdn(kO, "0C", "Org"))},
        {[](TName& n) { n.RdnSequence()->SetAsEmailAddress("x@y"); },
         "30143112301006092A864886F70D010901" "1603" + Hex("x@y")},
    };
    for (const TCase& c : cases) {
        TName n;
        c.Set(n);
        EXPECT_EQ(Save(n), c.Der);
    }
}

TEST(DistinguishedName, EmptyValueDeletesEveryAttributeOfTheKindAndEmptiedRdns) {
    // RDN 1 holds OU and CN together; RDN 2 holds an OU alone.
    std::string both = "311C" "300A0603" + kOU + "1303" + Hex("xxx") + "300E0603" + kCN + "1307" + Hex("yyyyyyy");
    TName n;
    Load(n, NameOf(both + Rdn(kOU, "13", "z")));
    ASSERT_EQ(n.RdnSequence()->FieldCount(), 2);
    // Clearing the OU removes it from the mixed first RDN, which keeps its CN. The second RDN held
    // only an OU, so it disappears and the count falls from 2 to 1.
    n.SetOrganizationalUnitName(u"");
    ASSERT_EQ(n.RdnSequence()->FieldCount(), 1);
    EXPECT_EQ(n.GetCommonName(), u"yyyyyyy");
    EXPECT_EQ(n.GetOrganizationalUnitName(), u"");
}

// Each part between separators becomes its own RDN. A trailing separator adds no RDN, but a
// leading one does: "|x" still makes 2 RDNs, and the empty one is skipped when read back.
TEST(DistinguishedName, SeparatedValuesBecomeOneRdnEach) {
    struct TCase {
        std::u16string In, Out;
        int32_t Rdns;
    };
    const TCase cases[] = {
        {u"x|y", u"x|y", 2},
        {u"x|y|", u"x|y", 2},   // no empty last value
        {u"|x", u"x", 2},       // an empty first value, passed over on reading
        {u"solo", u"solo", 1},
    };
    for (const TCase& c : cases) {
        TName n;
        n.RdnSequence()->LineSeparator = "|";
        n.SetOrganizationalUnitName(c.In);
        EXPECT_EQ(n.RdnSequence()->FieldCount(), c.Rdns);
        EXPECT_EQ(n.GetOrganizationalUnitName(), c.Out);
    }
}

TEST(DistinguishedName, EqualityFollowsOrderAndContents) {
    TName a, b, c;
    Load(a, NameOf(Rdn(kCN, "13", "A") + Rdn(kO, "13", "Org")));
    Load(b, NameOf(Rdn(kCN, "13", "A") + Rdn(kO, "13", "Org")));
    Load(c, NameOf(Rdn(kO, "13", "Org") + Rdn(kCN, "13", "A")));
    EXPECT_TRUE(a.Equals(b));
    // The same two RDNs in swapped order compare unequal, so Equals takes RDN order into account
    // and not just the set of values.
    EXPECT_FALSE(a.Equals(c));
}

// A name with Printable, Teletex, BMP, UTF8 and IA5 values made by openssl's
// generator reads value for value and writes back unchanged.
TEST(DistinguishedName, StringTypesMadeByOpenSSLReadAndWriteBack) {
    // The test is skipped rather than failed, because the input can only be made by the openssl
    // command.
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed";
    TTempDir dir;
    // openssl asn1parse -genconf builds a SEQUENCE of five single-attribute SETs, each with a
    // different string type. The common name's bytes are given as UTF-8.
    WriteFile(dir.Path / "n.cnf",
              "asn1=SEQUENCE:name\n[name]\nr1=SET:r1\nr2=SET:r2\nr3=SET:r3\nr4=SET:r4\nr5=SET:r5\n"
              "[r1]\na=SEQUENCE:a1\n[a1]\nt=OID:countryName\nv=PRINTABLESTRING:DE\n"
              "[r2]\na=SEQUENCE:a2\n[a2]\nt=OID:organizationName\nv=T61STRING:Teletex Org\n"
              "[r3]\na=SEQUENCE:a3\n[a3]\nt=OID:organizationalUnitName\nv=BMPSTRING:Wide Unit\n"
              "[r4]\na=SEQUENCE:a4\n[a4]\nt=OID:commonName\nv=FORMAT:UTF8,UTF8String:Z\xC3\xBCrich\n"
              "[r5]\na=SEQUENCE:a5\n[a5]\nt=OID:emailAddress\nv=IA5STRING:x@example.org\n");
    bool ok = false;
    RunCommand("openssl asn1parse -genconf " + (dir.Path / "n.cnf").string() + " -noout -out " +
                   (dir.Path / "n.der").string(),
               &ok);
    ASSERT_TRUE(ok);
    std::string der = ReadFile(dir.Path / "n.der");
    TName n;
    // Load takes hex, so the raw DER read from the file is converted first.
    Load(n, Hex(der));
    EXPECT_EQ(n.GetCountry(), "DE");
    EXPECT_EQ(n.GetOrganizationName(), u"Teletex Org");
    EXPECT_EQ(n.GetOrganizationalUnitName(), u"Wide Unit");
    EXPECT_EQ(n.GetCommonName(), u"Z\u00FCrich");
    EXPECT_EQ(n.RdnSequence()->GetAsEmailAddress(), "x@example.org");
    // Writing the name back reproduces the input octets, so each value's original string tag
    // survives loading.
    EXPECT_EQ(Save(n), Hex(der));
}

}  // namespace

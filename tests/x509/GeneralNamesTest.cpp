// General names of every form, read from certificates that the openssl
// command makes and from crafted X.400 addresses, as openssl prints them.
#include <gtest/gtest.h>

#include "crypto/ReadStrm.h"
#include "tests/x509/CertMaker.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace x509test;

namespace {

// Builds a hex TLV from a hex tag and hex body, with the length counted in bytes at two hex digits
// per byte; for example, Tlv("13", "4445") gives "13024445".
std::string Tlv(const std::string& Tag, const std::string& Body) {
    char len[3];
    snprintf(len, sizeof len, "%02X", static_cast<unsigned>(Body.size() / 2));
    return Tag + len + Body;
}

// Decodes hex DER into the wrapper, and calls RefreshFields before any test reads FieldCount or
// Items.
void Load(TASNCustomWrapper& W, const std::string& HexDer) {
    crypto::TSecureMemoryStream s;
    s.WriteString(Bin(HexDer));
    // WriteString leaves the position at the end, so the stream is rewound for LoadFromStream to
    // read from the first byte.
    s.SetPosition(0);
    W.LoadFromStream(s);
    W.RefreshFields();
}

TEST(GeneralNames, EveryFormOfAnAlternativeNameReadsAsOpenSSLPrintsIt) {
    TCertMaker maker;
    if (!maker.Ok) GTEST_SKIP() << "no openssl";
    // The [dir] section after the newline supplies the attributes that dirName:dir refers to.
    std::string der = maker.SelfSigned(
        "san", "/CN=names",
        "subjectAltName=DNS:a.example,IP:10.1.2.3,IP:2001:db8::1,email:x@y.example,URI:https://a.example/x,"
        "dirName:dir,RID:1.2.3.4,otherName:1.2.3.5;UTF8:hello\n[dir]\nC=DE\nO=Maravel\nCN=Dir Name");
    ASSERT_FALSE(der.empty());
    std::string text = maker.Text(der);
    // openssl prints the IPv6 address with every group written out in upper case, which is why the
    // expected text has 2001:DB8:0:0:0:0:0:1.
    ASSERT_NE(text.find("DNS:a.example, IP Address:10.1.2.3, IP Address:2001:DB8:0:0:0:0:0:1, email:x@y.example, "
                        "URI:https://a.example/x, DirName:/C=DE/O=Maravel/CN=Dir Name, Registered ID:1.2.3.4, "
                        "othername: 1.2.3.5::hello"),
              std::string::npos)
        << text;
    TDecodedCert cert(der);
    ASSERT_TRUE(cert.Tbs);
    TGeneralNames* names = cert.AltNames();
    ASSERT_NE(names, nullptr);
    // The eight names keep the order of the config string, and the kinds array below follows that
    // order.
    ASSERT_EQ(names->FieldCount(), 8);
    const int32_t kinds[] = {gneDNSName, gneIPAddress, gneIPAddress, gneRfc822Name, gneUniformResourceIdentifier,
                             gneDirectoryName, gneRegisteredID, gneOtherName};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(names->Items(i)->GetChoice(), kinds[i]) << i;
    EXPECT_EQ(names->Items(0)->GetAsDNSName(), "a.example");
    // The IA5String forms share one wrapper class; another class is refused.
    EXPECT_EQ(names->Items(0)->GetAsRfc822Name(), "a.example");
    // An X.400 address is a different wrapper class from the IA5String forms, so the cast throws.
    EXPECT_THROW(names->Items(0)->AsX400Address(), EInvalidCast);
    EXPECT_EQ(Hex(names->Items(1)->AsIPAddress()->GetData()), "0A010203");
    EXPECT_EQ(Hex(names->Items(2)->AsIPAddress()->GetData()), "20010DB8000000000000000000000001");
    EXPECT_EQ(names->Items(3)->GetAsRfc822Name(), "x@y.example");
    EXPECT_EQ(names->Items(4)->GetAsUniformResourceIdentifier(), "https://a.example/x");
    TName* dir = names->Items(5)->AsDirectoryName();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->GetCountry(), "DE");
    EXPECT_EQ(dir->GetOrganizationName(), u"Maravel");
    EXPECT_EQ(dir->GetCommonName(), u"Dir Name");
    // The registered ID reads back as dotted text through the string wrapper.
    EXPECT_EQ(static_cast<TStringWrapper*>(names->Items(6)->GetSelected())->GetValue(), "1.2.3.4");
    auto* other = dynamic_cast<TAnotherName*>(names->Items(7)->GetSelected());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetType_Id(), "1.2.3.5");
    // Only the presence of the bytes of "hello" in the value's DER is checked, not the tag and
    // length around them.
    EXPECT_NE(Hex(other->Value()->DataNode->ToDER()).find(Hex("hello")), std::string::npos);
    // Equal lists compare equal; one name more does not.
    TDecodedCert again(der);
    EXPECT_TRUE(names->Equals(*again.AltNames()));
    // Removing the otherName at index 7 leaves seven names, so the lists no longer compare equal.
    again.AltNames()->DeleteItem(7);
    EXPECT_FALSE(names->Equals(*again.AltNames()));
}

// An O/R address: standard attributes, a domain-defined attribute and an
// extension attribute whose integer type selects its value.
TEST(GeneralNames, X400AddressFieldsAndExtensionAttributeByKind) {
    // Country (61) and administration domain (62) are application-class tags, while organization
    // (A3), personal name (A5, with surname [0] and given name [1]) and unit names (A6) are
    // context tags.
    std::string standard = Tlv("61", Tlv("13", Hex("DE"))) + Tlv("62", Tlv("13", Hex("adm"))) +
                           Tlv("A3", Tlv("13", Hex("Maravel"))) +
                           Tlv("A5", Tlv("31", Tlv("A0", Tlv("13", Hex("Smith"))) + Tlv("A1", Tlv("13", Hex("Ann"))))) +
                           Tlv("A6", Tlv("30", Tlv("13", Hex("ops")) + Tlv("13", Hex("dev"))));
    // Domain-defined attributes: one pair of printable strings, type "t1" and value "v1".
    std::string dda = Tlv("30", Tlv("30", Tlv("13", Hex("t1")) + Tlv("13", Hex("v1"))));
    // Two extension attributes: type 1 (INTEGER 020101) with the printable value "cn", and type 22
    // (020116) with a sequence holding [0] numeric string "123".
    std::string ext = Tlv("31", Tlv("30", Tlv("A0", "020101") + Tlv("A1", Tlv("13", Hex("cn")))) +
                                    Tlv("30", Tlv("A0", "020116") + Tlv("A1", Tlv("30", Tlv("A0", Tlv("12", Hex("123")))))));
    // The [3] tag of the x400Address replaces the ORAddress SEQUENCE tag, so its contents are the
    // standard attributes followed by the other two parts.
    std::string der = Tlv("30", Tlv("A3", Tlv("30", standard) + dda + ext));
    TGeneralNames names;
    Load(names, der);
    ASSERT_EQ(names.FieldCount(), 1);
    EXPECT_EQ(names.Items(0)->GetChoice(), gneX400Address);
    TOraddress* a = names.Items(0)->AsX400Address();
    ASSERT_NE(a, nullptr);
    TBuiltInStandardAttributes* s = a->Built_In_Standard_Attributes();
    EXPECT_EQ(s->Country_Name()->GetChoice(), cneIso3166Alpha2Code);
    EXPECT_EQ(s->Country_Name()->GetValue(), u"DE");
    EXPECT_EQ(s->Administration_Domain_Name()->GetValue(), u"adm");
    EXPECT_EQ(s->GetOrganization_Name(), "Maravel");
    EXPECT_EQ(s->Personal_Name()->GetSurname(), "Smith");
    EXPECT_EQ(s->Personal_Name()->GetGiven_Name(), "Ann");
    ASSERT_EQ(s->Organizational_Unit_Names()->FieldCount(), 2);
    EXPECT_EQ(s->Organizational_Unit_Names()->Items(1), "dev");
    ASSERT_EQ(a->Built_In_Domain_Defined_Attributes()->FieldCount(), 1);
    EXPECT_EQ(a->Built_In_Domain_Defined_Attributes()->Items(0)->GetTypeName(), "t1");
    EXPECT_EQ(a->Built_In_Domain_Defined_Attributes()->Items(0)->GetValue(), "v1");
    TExtensionAttribute* attr = a->Extension_Attributes()->FindAttribute(exaeExtendedNetworkAddress);
    ASSERT_NE(attr, nullptr);
    // No terminal type attribute was encoded, so the lookup finds none.
    EXPECT_EQ(a->Extension_Attributes()->FindAttribute(exaeTerminalType), nullptr);
    // The type byte 0x16 reads back as the decimal text "22".
    EXPECT_EQ(attr->Extension_Attribute_Type()->GetValue(), "22");
    TExtensionAttribute* common = a->Extension_Attributes()->FindAttribute(exaeCommonName);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(static_cast<TStringWrapper*>(common->Extension_Attribute_Value()->GetSelected())->GetValue(), "cn");
    // Re-encoding must reproduce the input byte for byte.
    EXPECT_EQ(Hex(names.DataNode->ToDER()), der);
}

TEST(GeneralNames, NewNameOfEachFormEncodesAsItsTag) {
    struct TCase {
        int32_t Kind;
        const char* Value;
        std::string Der;
    };
    // The tags are context primitive tags numbered by the choice (1, 2, 6, 8); "1.2.3" encodes as
    // the OID bytes 2A 03, since 1*40+2 = 42 = 0x2A.
    const TCase cases[] = {
        {gneRfc822Name, "m@x.example", Tlv("81", Hex("m@x.example"))},
        {gneDNSName, "x.example", Tlv("82", Hex("x.example"))},
        {gneUniformResourceIdentifier, "http://x/", Tlv("86", Hex("http://x/"))},
        {gneRegisteredID, "1.2.3", "88022A03"},
    };
    for (const TCase& c : cases) {
        TGeneralName n;
        // SetName selects the alternative given by Kind and stores Value in it.
        SetName(&n, c.Kind, c.Value);
        EXPECT_EQ(n.GetChoice(), c.Kind);
        EXPECT_EQ(Hex(n.DataNode->ToDER()), c.Der);
    }
}

}  // namespace

// An extension attribute whose value type is itself a CHOICE keeps the
// alternative it was decoded with (from definite and indefinite lengths),
// and writes back unchanged.
TEST(GeneralNames, ChoiceValuedExtensionAttributesKeepTheirAlternative) {
    struct TCase {
        int32_t Kind;      // the attribute type, which selects the value's type
        std::string Value; // the value's DER inside [1]
        int32_t Choice;    // the alternative of the value's CHOICE
        // Expected text for the string alternatives; it is empty where the value is checked
        // through its structure instead.
        std::u16string Text;
    };
    // The [0] alternative holds a presentation address with sSelector [1] 0102 and nAddresses [3]
    // as a set of two octet strings; with no pSelector, that selector reads back as empty.
    const std::string psap =
        Tlv("A0", Tlv("30", Tlv("A1", Tlv("04", "0102")) + Tlv("A3", Tlv("31", Tlv("04", "C0A8") + Tlv("04", "0A00")))));
    // Each attribute kind appears once per alternative, told apart by NumericString (12) or
    // PrintableString (13), or by [0] versus [0] wrapping a sequence.
    const TCase cases[] = {
        {exaePhysicalDeliveryCountryName, Tlv("12", Hex("276")), pdcneX121DccCode, u"276"},
        {exaePhysicalDeliveryCountryName, Tlv("13", Hex("DE")), pdcneIso3166Alpha2Code, u"DE"},
        {exaePostalCode, Tlv("12", Hex("10115")), pceNumericCode, u"10115"},
        {exaePostalCode, Tlv("13", Hex("EC1A")), pcePrintableCode, u"EC1A"},
        {exaeExtendedNetworkAddress, Tlv("30", Tlv("A0", Tlv("12", Hex("123")))), enaeE1634Address, u""},
        {exaeExtendedNetworkAddress, psap, enaePsapAddress, u""},
    };
    // Minimal standard attributes, holding only a country.
    const std::string standard = Tlv("30", Tlv("61", Tlv("13", Hex("DE"))));
    for (const TCase& c : cases) {
        char type[8];
        // The kind becomes the INTEGER's one content byte; for example, 22 becomes "16".
        snprintf(type, sizeof type, "%02X", static_cast<unsigned>(c.Kind));
        const std::string address = standard + Tlv("31", Tlv("30", Tlv("A0", Tlv("02", type)) + Tlv("A1", c.Value)));
        const std::string der = Tlv("30", Tlv("A3", address));
        // The second input uses indefinite lengths (80) on the outer SEQUENCE and on [3], closed
        // by two end-of-contents pairs. Both inputs must re-encode to the definite der.
        for (const std::string& in : {der, "3080A380" + address + "00000000"}) {
            SCOPED_TRACE("kind " + std::to_string(c.Kind) + " input " + in);
            TGeneralNames names;
            Load(names, in);
            ASSERT_EQ(names.FieldCount(), 1);
            TExtensionAttribute* attr =
                names.Items(0)->AsX400Address()->Extension_Attributes()->FindAttribute(c.Kind);
            ASSERT_NE(attr, nullptr);
            auto* value = dynamic_cast<TPkixChoice*>(attr->Extension_Attribute_Value()->GetSelected());
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->GetChoice(), c.Choice);
            EXPECT_EQ(Hex(names.DataNode->ToDER()), der);
            // String alternatives are compared as text, while the network address alternatives are
            // examined through their selected objects.
            if (c.Kind != exaeExtendedNetworkAddress) {
                EXPECT_EQ(value->GetValue(), c.Text);
            } else if (c.Choice == enaePsapAddress) {
                auto* p = dynamic_cast<TPresentationAddress*>(value->GetSelected());
                ASSERT_NE(p, nullptr);
                EXPECT_TRUE(p->PSelector()->GetData().empty());
                EXPECT_EQ(Hex(p->SSelector()->GetData()), "0102");
                ASSERT_EQ(p->NAddresses()->FieldCount(), 2);
                EXPECT_EQ(Hex(static_cast<TOctetString*>(p->NAddresses()->GetItem(1))->GetData()), "0A00");
            } else {
                auto* e = dynamic_cast<TE163_4Address*>(value->GetSelected());
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->GetNumber(), "123");
            }
        }
    }
}

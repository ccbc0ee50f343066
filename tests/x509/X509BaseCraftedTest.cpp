// The certificate toolkit over crafted certificates: the rules of names,
// general names, extensions, matchers and algorithms that openssl does not
// make, and bad input of every kind ending in a status code.
#include <gtest/gtest.h>

#include <random>

#include "mpint/MpECArith.h"
#include "tests/x509/X509BaseTestUtil.h"
#include "tests/x509/fuzz/ToolkitReaders.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace x509test;

namespace {

// Dotted attribute-type OIDs used to build the RDNs of the crafted names below.
const std::string kCN = "2.5.4.3", kOU = "2.5.4.11", kTitle = "2.5.4.12", kEmail = "1.2.840.113549.1.9.1";

// Builds a certificate from the TCertParts defaults with only the extensions replaced; Exts is a
// concatenation of encoded extensions, so "bc + bc" yields a list with a duplicate.
std::string Cert(const std::string& Exts) {
    TCertParts p;
    p.Exts = Exts;
    return p.Build();
}

std::string KeyUsageExt(uint8_t Bits) { return Ext("2.5.29.15", true, Der(0x03, std::string{'\x01', char(Bits)})); }

// Returns -1 for a null node so that an absent node can be told apart from one with zero items.
int32_t CountOf(TASN1Struct* n) { return n ? n->ItemCount() : -1; }

// ---------------------------------------------------------------- names

TEST(ToolkitNames, RepeatedAttributesJoinAndSplitAgain) {
    // Two OU attributes carry different string tags (19 and 12), followed by one title attribute.
    TNode name(Seq({Attr(kOU, 19, "One"), Attr(kOU, 12, "Two"), Attr(kTitle, 19, "Dr")}));
    TX501Name n;
    // With the flag false and 13 as the last argument, the repeated OU values are joined by CR LF,
    // and the tag of the first one (19) is kept.
    ASSERT_EQ(InterpretName(name, n, false, 13), 0);
    EXPECT_EQ(U8(n.organizationalUnitName.Str), "One\r\nTwo");
    EXPECT_EQ(n.organizationalUnitName.Tag, 19);
    // With the flag true and 47, the values are joined by a slash and the PrintableString value
    // comes back upper-cased while the UTF8String one keeps its case, as the expected "ONE/Two"
    // shows.
    ASSERT_EQ(InterpretName(name, n, true, 47), 0);
    EXPECT_EQ(U8(n.organizationalUnitName.Str), "ONE/Two");
    // Composing writes one RDN per OU line again, a title with a line break as one RDN.
    ASSERT_EQ(InterpretName(name, n, false, 13), 0);
    n.title = {u"Dr\r\nmed", 19};
    TASN1Struct* out = nullptr;
    // ComposeName allocates the output node; it is freed right after its DER has been taken.
    ComposeName(n, out);
    TNode back(out->ToDER());
    ASN1FreeAndNil(out);
    // Three RDNs come back: two for the OU lines and one for the title, even though the title
    // holds a line break.
    EXPECT_EQ(CountOf(back.P), 3);
    TX501Name again;
    ASSERT_EQ(InterpretName(back, again, false, 13), 0);
    EXPECT_EQ(U8(again.organizationalUnitName.Str), "One\r\nTwo");
    EXPECT_EQ(U8(again.title.Str), "Dr\r\nmed");
}

// Each row gives the encoded name, the status InterpretName should return and the common name
// expected afterwards. The CN is checked even when the status is negative, which shows that fields
// read before an error stay in the record.
TEST(ToolkitNames, MultiValuedAndOddRDNs) {
    struct TRow {
        std::string Name;
        int32_t Result;
        std::string CN;
    } rows[] = {
        {Seq({Set({Seq({Oid(kCN), Str(19, "a")}), Seq({Oid(kCN), Str(19, "b")})})}), nfMultiValuedRDN, "a\r\nb"},
        {Seq({Set({Seq({Oid(kCN), Str(12, "a")}), Seq({Oid(kCN), Str(12, "b")})})}), nfMultiValuedRDN, "a"},
        {Seq({Set({Seq({Oid(kCN), Str(19, "a")}), Seq({Oid(kOU), Str(19, "b")})})}), -1, "a"},
        {Seq({Attr(kCN, 20, "M\xFC")}), nfOtherStringType, "M\xC3\xBC"},
        {Seq({Set({}), Attr(kCN, 19, "x")}), nfEmptyRDN, "x"},
        {Seq({Attr("1.2.3.4", 19, "x"), Attr(kCN, 19, "y")}), -1, "y"},
        {Seq({Seq({}), Attr(kCN, 19, "y")}), -1, "y"},
        {Seq({Set({Seq({Oid(kCN)})})}), -1, ""},
        {Seq({Set({Seq({Str(19, "x"), Oid(kCN)})})}), -1, ""},
        {Set({}), -1, ""},
        {Seq({Attr(kCN, 30, std::string("\0Z\0o", 4))}), 0, "Zo"},
    };
    // Each row uses a fresh TX501Name, so a CN left over from an earlier row cannot pass a check.
    for (const TRow& r : rows) {
        TNode name(r.Name);
        TX501Name n;
        EXPECT_EQ(InterpretName(name, n, false, 13), r.Result) << Hex(r.Name);
        EXPECT_EQ(U8(n.commonName.Str), r.CN) << Hex(r.Name);
    }
}

// Email addresses compare without regard to case, and a "<mailto:...>" wrapping in any case is
// ignored on either side; the reversed call at 444 checks that the comparison is symmetric.
TEST(ToolkitNames, EmailAddressesCompareIgnoringCaseAndMailtoWrapping) {
    TX501Name a, b;
    a.commonName = b.commonName = {u"x", 19};
    a.emailAddress = {u"Me@A.Example", 22};
    b.emailAddress = {u"me@a.example", 22};
    EXPECT_TRUE(SameX501Name(a, b));
    b.emailAddress = {u"<MAILTO:me@a.example>", 22};
    EXPECT_TRUE(SameX501Name(a, b));
    EXPECT_TRUE(SameX501Name(b, a));
    b.emailAddress = {u"<mailto:other@a.example>", 22};
    EXPECT_FALSE(SameX501Name(a, b));
    b = a;
    // A different string tag for an otherwise equal CN makes the names unequal.
    b.commonName.Tag = 12;
    EXPECT_FALSE(SameX501Name(a, b));
    b = a;
    // The common name compares with case, unlike the email address: "X" against "x" fails.
    b.commonName = {std::u16string(1, u'X'), 19};
    EXPECT_FALSE(SameX501Name(a, b));
}

// Clearing Version builds a v1 certificate, which has no version field. The serial has a leading
// zero octet, and that octet is dropped when the serial is read, giving FF01.
TEST(ToolkitNames, FieldsOfVersion1AndVersion3Certificates) {
    TCertParts p;
    p.Version.clear();
    p.Serial = IntBytes(std::string("\x00\xFF\x01", 3));
    TNode v1(p.Build());
    TX501Name n;
    EXPECT_EQ(ExtractSubjectName(v1, n, false, 13), 0);
    EXPECT_EQ(U8(n.commonName.Str), "Subject");
    EXPECT_EQ(ExtractIssuerName(v1, n, false, 13), 0);
    EXPECT_EQ(U8(n.commonName.Str), "Issuer");
    std::string serial;
    EXPECT_EQ(ExtractSerialNumber(v1, serial), 0);
    EXPECT_EQ(Hex(serial), "FF01");
    double from, to;
    ASSERT_EQ(ExtractValidity(v1, from, to), 0);
    EXPECT_NEAR(from, SystemTimeToDateTime(TSystemTime{2020, 1, 0, 1, 0, 0, 0, 0}), 1e-9);
    // With 0 as the second argument the default validity counts as current; 24 raises an assertion
    // failure, as does a null node at 473.
    EXPECT_TRUE(CheckValidityNow(v1, 0));
    EXPECT_THROW(CheckValidityNow(v1, 24), platform::EAssertionFailed);
    EXPECT_THROW(ExtractSubjectName(nullptr, n), platform::EAssertionFailed);
}

// The serial and validity rows start from the TCertParts defaults, so an empty field keeps the
// default. A default validity is current, and that explains the true ValidNow values.
TEST(ToolkitNames, SerialsAndValiditiesOfEveryShape) {
    struct TRow {
        std::string Serial, Validity;
        int32_t SerialResult, ValidityResult;
        const char* SerialHex;
        bool ValidNow;
    } rows[] = {
        // negative and huge serial numbers are carried as their octets
        {IntBytes("\x80\x01"), "", 0, 0, "8001", true},
        {IntBytes(std::string(40, '\x7F')), "", 0, 0, nullptr, true},
        {Der(0x02, ""), "", -1, 0, "", true},
        {Octets("\x01"), "", -1, 0, "", true},
        {"", Seq({Str(23, "991301000000Z"), Str(23, "491231235959Z")}), 0, -1, nullptr, false},
        {"", Seq({Str(23, "200101000000Z"), Int(5)}), 0, -1, nullptr, false},
        {"", Seq({Str(24, "2020"), Str(23, "491231235959Z")}), 0, -1, nullptr, false},
        {"", Seq({Str(23, "200101000000Z")}), 0, -1, nullptr, false},
        {"", Set({Str(23, "200101000000Z"), Str(23, "491231235959Z")}), 0, -1, nullptr, false},
        {"", Seq({Str(23, "200101000000Z"), Str(23, "210101000000Z")}), 0, 0, nullptr, false},
        {"", Seq({Str(24, "20990101000000Z"), Str(24, "21000101000000Z")}), 0, 0, nullptr, false},
    };
    for (const TRow& r : rows) {
        TCertParts p;
        if (!r.Serial.empty()) p.Serial = r.Serial;
        if (!r.Validity.empty()) p.Validity = r.Validity;
        TNode cert(p.Build());
        ASSERT_TRUE(cert.P);
        std::string serial;
        EXPECT_EQ(ExtractSerialNumber(cert, serial), r.SerialResult) << Hex(r.Serial);
        // A null SerialHex skips the octet check for rows whose serial fails or is too long to
        // list.
        if (r.SerialHex) { EXPECT_EQ(Hex(serial), r.SerialHex); }
        double a, b;
        EXPECT_EQ(ExtractValidity(cert, a, b), r.ValidityResult) << Hex(r.Validity);
        EXPECT_EQ(CheckValidityNow(cert, 0), r.ValidNow) << Hex(r.Validity);
    }
}

// ---------------------------------------------------------------- general names

TEST(ToolkitGeneralNames, EveryKindRoundTrips) {
    // Each of the seven slots gets a different kind. The IP entry has address octets 0 and 3 set
    // and ipMask 3; the next test shows that this counts leading 0xFF mask octets, so the mask is
    // encoded as FF FF FF 00 and read back as 3.
    TX509GeneralNames in(7);
    in[0].kind = gnRfc822Name, in[0].rfc822Name = "me@a.example";
    in[1].kind = gnDNSName, in[1].dNSName = "a.example";
    in[2].kind = gnDirectoryName, in[2].directoryName.commonName = {u"DIR", 19};
    in[3].kind = gnEdiPartyName, in[3].nameAssigner.commonName = {u"ASSIGNER", 19};
    in[3].partyName.organizationName = {u"PARTY", 19};
    in[4].kind = gnURI, in[4].uniformResourceIdentifier = "https://a.example/x";
    in[5].kind = gnIPAddress, in[5].iPAddress[0] = 10, in[5].iPAddress[3] = 65, in[5].ipMask = 3;
    in[6].kind = gnRegisteredID, in[6].registeredID = "1.2.3.4";
    TASN1Struct* node = nullptr;
    // ComposeGeneralNames allocates the node; only its DER is kept before it is freed.
    ComposeGeneralNames(in, node);
    std::string der = node->ToDER();
    ASN1FreeAndNil(node);
    TNode back(der);
    TX509GeneralNames out;
    ASSERT_EQ(InterpretGeneralNames(back, out), 0);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0].rfc822Name, "me@a.example");
    EXPECT_EQ(out[1].dNSName, "a.example");
    EXPECT_EQ(U8(out[2].directoryName.commonName.Str), "DIR");
    EXPECT_EQ(U8(out[3].nameAssigner.commonName.Str), "ASSIGNER");
    EXPECT_EQ(U8(out[3].partyName.organizationName.Str), "PARTY");
    EXPECT_EQ(out[4].uniformResourceIdentifier, "https://a.example/x");
    EXPECT_EQ(out[5].iPAddress[3], 65);
    EXPECT_EQ(out[5].ipMask, 3);
    EXPECT_EQ(out[6].registeredID, "1.2.3.4");
    // The kinds must come back in the same order they were written, so the list is neither
    // reordered nor merged.
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i].kind, in[i].kind);
}

// An eight-octet [7] holds an address and a mask. The mask must be a run of 0xFF octets followed
// by zeros: FF FF 00 00 gives 2 and FF FF FF FF gives 4, while a gapped mask, an all-zero mask, a
// 16-octet value or a 3-octet value fails.
TEST(ToolkitGeneralNames, AddressesMasksAndOddItems) {
    struct TRow {
        std::string Names;
        int32_t Result;
        size_t Count;
        uint8_t Mask;
    } rows[] = {
        {Seq({Ctx(7, std::string("\x0A\x00\x00\x00\xFF\xFF\x00\x00", 8), false)}), 0, 1, 2},
        {Seq({Ctx(7, std::string("\x0A\x00\x00\x00\xFF\xFF\xFF\xFF", 8), false)}), 0, 1, 4},
        {Seq({Ctx(7, std::string("\x0A\x00\x00\x00\xFF\x00\xFF\x00", 8), false)}), -1, 0, 0},
        {Seq({Ctx(7, std::string("\x0A\x00\x00\x00\x00\x00\x00\x00", 8), false)}), -1, 0, 0},
        {Seq({Ctx(7, std::string(16, '\x01'), false)}), -1, 0, 0},
        {Seq({Ctx(7, "\x01\x02\x03", false)}), -1, 0, 0},
        // otherName and x400Address are skipped with flag 8
        {Seq({Ctx(0, Cat({Oid("1.2.3"), Ctx(0, Str(12, "x"))})), Ctx(2, "a.example", false)}), nfSkippedName, 1, 0},
        // an implicitly tagged Name in [4]
        {Seq({Ctx(4, Attr(kCN, 19, "implicit"))}), 0, 1, 0},
        // an explicitly wrapped dNSName holds an IA5String
        {Seq({Ctx(2, Str(22, "a.example"))}), 0, 1, 0},
        {Seq({Ctx(2, Str(19, "a.example"))}), -1, 0, 0},
        {Seq({Str(22, "a.example")}), -1, 0, 0},
        {Seq({Ctx(9, "x", false)}), -1, 0, 0},
        {Seq({}), 1, 0, 0},
        {Set({Ctx(2, "a", false)}), -1, 0, 0},
    };
    for (const TRow& r : rows) {
        TNode node(r.Names);
        TX509GeneralNames out;
        EXPECT_EQ(InterpretGeneralNames(node, out), r.Result) << Hex(r.Names);
        // The list is checked only on success, because a failed read leaves it unspecified for
        // this test.
        if (r.Result < 0) continue;
        ASSERT_EQ(out.size(), r.Count) << Hex(r.Names);
        if (r.Count && out[0].kind == gnIPAddress) { EXPECT_EQ(out[0].ipMask, r.Mask); }
        // Directory names come back upper-cased, which is why "implicit" is expected as
        // "IMPLICIT".
        if (r.Count && out[0].kind == gnDirectoryName) { EXPECT_EQ(U8(out[0].directoryName.commonName.Str), "IMPLICIT"); }
    }
}

// ---------------------------------------------------------------- extensions

TEST(ToolkitExtensions, ExtensionStructureRoundTripsAndIsChecked) {
    // The value node is handed to e and value.P is cleared, so the TNode no longer holds it.
    TX509Extension e;
    e.ExtnID = "2.5.29.19";
    TNode value(Seq({Bool(true)}));
    e.ExtnValue = value.P;
    value.P = nullptr;
    TASN1Struct* node = nullptr;
    ComposeExtension(e, node);
    std::string der = node->ToDER();
    // A non-critical extension encodes as the OID followed by an OCTET STRING that wraps the
    // value, with no BOOLEAN.
    EXPECT_EQ(Hex(der), Hex(Seq({Oid("2.5.29.19"), Octets(Seq({Bool(true)}))})));  // FALSE is never written
    e.Critical = true;
    // Composing again into the same node with Critical set makes the interpreted copy report
    // critical, give the extension's name and return the same value bytes.
    ComposeExtension(e, node);
    TX509Extension back;
    ASSERT_EQ(InterpretExtension(node, back), 0);
    ASN1FreeAndNil(node);
    EXPECT_TRUE(back.Critical);
    EXPECT_EQ(back.ExtnIDName, "id-ce-basicConstraints");
    EXPECT_EQ(Hex(back.ExtnValue->ToDER()), Hex(Seq({Bool(true)})));

    // In order, these rows are: a two-octet BOOLEAN, a missing OCTET STRING, an INTEGER in the
    // critical position, the OID alone and no OID. Only an OCTET STRING that decodes exactly to
    // one value is accepted, as the final row shows.
    const std::pair<std::string, int32_t> rows[] = {
        {Seq({Oid("2.5.29.19"), Der(0x01, "\xFF\xFF"), Octets(Seq({}))}), -1},
        {Seq({Oid("2.5.29.19"), Bool(true)}), -1},
        {Seq({Oid("2.5.29.19"), Int(1), Octets(Seq({}))}), -1},
        {Seq({Oid("2.5.29.19")}), -1},
        {Seq({Int(1), Octets(Seq({}))}), -1},
        {Seq({Oid("2.5.29.19"), Octets(Seq({}) + std::string(1, '\0'))}), -1},  // trailing octets in the value
        {Seq({Oid("2.5.29.19"), Octets("\x30\x05\x01")}), -1},     // a value that does not decode
        {Seq({Oid("2.5.29.19"), Octets("")}), -1},
        {Seq({Oid("2.5.29.19"), Octets(Seq({}))}), 0},
    };
    for (const auto& [ext, want] : rows) {
        TNode n(ext);
        TX509Extension x;
        EXPECT_EQ(InterpretExtension(n, x), want) << Hex(ext);
    }
    TNode other(Seq({Oid("2.5.29.15"), Octets(Bits("\x80"))}));
    TX509Extension x;
    // When the ID does not match, the status is 8 and ExtnID stays empty, so a caller can tell
    // "other extension" apart from an error.
    EXPECT_EQ(InterpretExtensionWithID(other, DottedToOID("2.5.29.19"), x), 8);
    EXPECT_TRUE(x.ExtnID.empty());
    EXPECT_EQ(InterpretExtensionWithID(other, DottedToOID("2.5.29.15"), x), 0);
}

// The columns are the status of finding basicConstraints, of extracting items 0 and 1, and of
// CheckCriticalExtensions.
TEST(ToolkitExtensions, LocatingExtensionsByVersionAndShape) {
    std::string bc = Ext("2.5.29.19", true, Seq({Bool(true)}));
    TCertParts v1, v2, longVersion, noField, empty;
    v1.Version.clear();
    v2.Version = Ctx(0, Int(1));
    // A version encoded with a leading zero octet is not treated as v3, so its extensions are
    // skipped with status 8, just like v2.
    longVersion.Version = Ctx(0, IntBytes(std::string("\x00\x02", 2)));
    noField.NoExtensionsField = true;
    struct TRow {
        std::string Cert;
        int32_t Find, Extract0, Extract1, Critical;
    } rows[] = {
        {Cert(bc), 0, 0, 1, 1},
        {v1.Build(), 8, -1, -1, -1},
        {[&] { v2.Exts = bc; return v2.Build(); }(), 8, 8, 8, 1},
        {[&] { longVersion.Exts = bc; return longVersion.Build(); }(), 8, 8, 8, 1},
        {noField.Build(), -1, -1, -1, -1},
        {empty.Build(), 8, -1, -1, -1},
        {Cert(bc + Seq({Int(1)})), 0, 0, -1, -1},
        {Cert(bc + bc), 0, 0, 0, 1},  // duplicates: the first one is found
    };
    for (const TRow& r : rows) {
        TNode cert(r.Cert);
        ASSERT_TRUE(cert.P);
        TX509Extension e;
        EXPECT_EQ(FindCertExtension(cert, "2.5.29.19", e), r.Find) << Hex(r.Cert);
        EXPECT_EQ(ExtractCertExtension(cert, 0, e), r.Extract0) << Hex(r.Cert);
        EXPECT_EQ(ExtractCertExtension(cert, 1, e), r.Extract1) << Hex(r.Cert);
        EXPECT_EQ(CheckCriticalExtensions(cert, e), r.Critical) << Hex(r.Cert);
    }
}

// ExtractBasicConstraints returns the path length, with INT32_MAX meaning unlimited, -1 for a
// non-CA and -2 when the extension is absent; it raises on bad syntax.
TEST(ToolkitExtensions, BasicConstraintsOfEveryShape) {
    std::string ca = KeyUsageExt(0x06);  // keyCertSign, cRLSign
    struct TRow {
        std::string Exts;
        int32_t Result;  // INT32_MIN: raises
    } rows[] = {
        // a CA without a path length constraint allows any path length
        {ca + Ext("2.5.29.19", true, Seq({Bool(true)})), 2147483647},
        {ca + Ext("2.5.29.19", true, Seq({Bool(true), Int(0)})), 0},
        {ca + Ext("2.5.29.19", true, Seq({Bool(true), Int(7)})), 7},
        {ca + Ext("2.5.29.19", true, Seq({Bool(true), IntBytes(std::string("\x01\x00\x00\x00\x00", 5))})),
         2147483647},
        {ca + Ext("2.5.29.19", true, Seq({Bool(true), IntBytes("\xFF")})), INT32_MIN},
        {ca + Ext("2.5.29.19", true, Seq({Bool(true), Octets("\x01")})), INT32_MIN},
        {ca + Ext("2.5.29.19", true, Seq({Int(2)})), INT32_MIN},
        {ca + Ext("2.5.29.19", true, Seq({Octets("x")})), INT32_MIN},
        {ca + Ext("2.5.29.19", true, Seq({Bool(false)})), -1},
        {ca + Ext("2.5.29.19", true, Seq({Der(0x01, "\x01")})), -1},
        {ca + Ext("2.5.29.19", true, Seq({})), -1},
        {ca + Ext("2.5.29.19", true, Int(1)), -1},
        {ca, -2},
        {KeyUsageExt(0x80) + Ext("2.5.29.19", true, Seq({Bool(true)})), -1},
        // without keyUsage every usage is allowed
        {Ext("2.5.29.19", true, Seq({Bool(true), Int(1)})), 1},
    };
    for (const TRow& r : rows) {
        TNode cert(Cert(r.Exts));
        if (r.Result == INT32_MIN) {
            EXPECT_THROW(ExtractBasicConstraints(cert), EX509Base) << Hex(r.Exts);
        } else {
            EXPECT_EQ(ExtractBasicConstraints(cert), r.Result) << Hex(r.Exts);
        }
    }
    // The exception is caught here to check its message text.
    try {
        TNode cert(Cert(ca + Ext("2.5.29.19", true, Seq({Int(2)}))));
        ExtractBasicConstraints(cert);
    } catch (const EX509Base& e) {
        EXPECT_STREQ(e.what(), "Syntax error: End entity must not have pathLenConstraints");
    }
}

// A keyUsage BIT STRING maps each bit to the listed usages, and a missing extension gives 511,
// which means every usage. Seven unused bits over 0x80 0x80 give the first bit and the ninth bit,
// decipherOnly.
TEST(ToolkitExtensions, KeyUsageAndKeyIdentifiers) {
    const std::pair<std::string, TKeyUsage> rows[] = {
        {KeyUsageExt(0x06), KeyUsageBit(cRLSign) | KeyUsageBit(keyCertSign)},
        {Ext("2.5.29.15", true, Der(0x03, std::string("\x07\x80\x80", 3))),
         KeyUsageBit(digitalSignature) | KeyUsageBit(decipherOnly)},
        {Ext("2.5.29.15", true, Der(0x03, std::string("\x07", 1))), 0},
        {"", 511},
        {Ext("2.5.29.4", false, Seq({Der(0x03, std::string("\x01\x20", 2))})), KeyUsageBit(keyEncipherment)},
        {Ext("2.5.29.4", false, Seq({Seq({}), Der(0x03, std::string("\x01\x40", 2))})), KeyUsageBit(nonRepudiation)},
        {Ext("2.5.29.4", false, Seq({})), 511},
    };
    for (const auto& [exts, want] : rows) {
        TNode cert(Cert(exts));
        EXPECT_EQ(ExtractKeyUsage(cert), want) << Hex(exts);
    }
    // A keyUsage encoded as a SEQUENCE instead of a BIT STRING raises rather than returning a
    // status.
    TNode constructed(Cert(Ext("2.5.29.15", true, Seq({}))));
    EXPECT_THROW(ExtractKeyUsage(constructed), EX509Base);
    TCertParts v1;
    v1.Version.clear();
    TNode old(v1.Build());
    EXPECT_EQ(ExtractKeyUsage(old), 511);
    EXPECT_EQ(ExtractBasicConstraints(old), -2);

    TNode ids(Cert(Ext("2.5.29.14", false, Octets("\x01\x02")) +
                   Ext("2.5.29.35", false, Seq({Ctx(0, "\x03\x04", false), Ctx(2, Int(1), false)}))));
    std::string id;
    ExtractSubjectKeyIdentifier(ids, id);
    EXPECT_EQ(Hex(id), "0102");
    ExtractAuthorityKeyIdentifier(ids, id);
    EXPECT_EQ(Hex(id), "0304");
    TNode wrapped(Cert(Ext("2.5.29.1", false, Seq({Ctx(0, Octets("\x05"))}))));
    ExtractAuthorityKeyIdentifier(wrapped, id);
    EXPECT_EQ(Hex(id), "05");
    TNode none(Cert(KeyUsageExt(0x80)));
    ExtractSubjectKeyIdentifier(none, id);
    EXPECT_TRUE(id.empty());
    // An extension list item without an OID raises, while an absent identifier only clears the
    // output.
    TNode broken(Cert(Seq({Int(1)})));
    EXPECT_THROW(ExtractSubjectKeyIdentifier(broken, id), EX509Base);
}

// full is distributionPoint [0] holding fullName [0] with a URI [6]; relative holds
// nameRelativeToCRLIssuer [1]; issuer is cRLIssuer [2] with a directoryName [4].
TEST(ToolkitExtensions, DistributionPointsOfEveryShape) {
    std::string full = Ctx(0, Ctx(0, Ctx(6, "http://crl.example/a.crl", false)));
    std::string relative = Ctx(0, Ctx(1, Seq({Oid(kCN), Str(19, "part")})));
    std::string issuer = Ctx(2, Ctx(4, Seq({Attr(kCN, 19, "CRL Issuer")})));
    struct TRow {
        std::string Points;
        int32_t Result;
    } rows[] = {
        {Seq({Seq({full, Ctx(1, "\x05\xA0", false)}), Seq({issuer}), Seq({relative})}), 0},
        {Seq({Seq({full, Ctx(1, "", false)})}), -1},
        {Seq({Seq({full, Ctx(3, "x", false)})}), -1},
        {Seq({Int(1)}), -1},
        {Seq({Seq({Ctx(2, "x", false)})}), -1},
    };
    for (const TRow& r : rows) {
        TNode cert(Cert(Ext("2.5.29.31", false, r.Points)));
        TX509CRLDistPoints dps;
        EXPECT_EQ(ExtractCRLDistributionPoints(cert, dps), r.Result) << Hex(r.Points);
        if (r.Result != 0) continue;
        ASSERT_EQ(dps.size(), 3u);
        EXPECT_EQ(dps[0].distributionPoint.fullName[0].uniformResourceIdentifier, "http://crl.example/a.crl");
        EXPECT_EQ(dps[0].reasons, 0xA0);
        EXPECT_TRUE(dps[1].distributionPoint.fullName.empty());
        EXPECT_EQ(U8(dps[1].cRLIssuer[0].directoryName.commonName.Str), "CRL ISSUER");
        EXPECT_EQ(dps[1].reasons, 0xFFFE);
        EXPECT_EQ(dps[2].distributionPoint.kind, 1);
        EXPECT_EQ(U8(dps[2].distributionPoint.nameRelativeToCRLIssuer.commonName.Str), "PART");
    }
    TNode none(Cert(KeyUsageExt(0x80)));
    TX509CRLDistPoints dps;
    // A certificate without the extension gives status 8 rather than an empty list.
    EXPECT_EQ(ExtractCRLDistributionPoints(none, dps), 8);
}

// ---------------------------------------------------------------- matchers

std::string SanCert(const std::string& Names, const std::string& CN = "ignored") {
    TCertParts p;
    p.Subject = Seq({Attr(kCN, 19, CN)});
    p.Exts = Names.empty() ? KeyUsageExt(0x80) : Ext("2.5.29.17", false, Names);
    return p.Build();
}

// URIs match as whole strings without regard to case, so a longer or shorter path fails. A
// DNS-only alt name list falls back to the CN host, and with no alt names the CN is compared with
// the host alone, ignoring scheme, path, port, user info and case.
TEST(ToolkitMatchers, URIsCompareWhole) {
    std::string two = Seq({Ctx(6, "https://a.example/x", false), Ctx(6, "https://b.example/y", false)});
    struct TRow {
        std::string Cert, URI;
        bool Match;
    } rows[] = {
        {SanCert(two), "https://a.example/x", true},
        {SanCert(two), "HTTPS://A.EXAMPLE/X", true},
        {SanCert(two), "https://b.example/y", true},
        // a certificate for .../x does not cover .../xyz
        {SanCert(two), "https://a.example/xyz", false},
        {SanCert(two), "https://a.example/", false},
        {SanCert(Seq({Ctx(2, "a.example", false)}), "c.example"), "https://c.example/", true},  // no URI: CN
        {SanCert(Seq({Ctx(2, "a.example", false)})), "https://c.example/", false},
        // the common name is the whole host
        {SanCert("", "a.example"), "https://a.example/xyz", true},
        {SanCert("", "a.example"), "https://A.Example:8443/", true},
        {SanCert("", "a.example"), "https://user@a.example/", true},
        {SanCert("", "a.example"), "https://a.example.evil/", false},
        {SanCert("", "a.example"), "https://a.ex/", false},
        {SanCert("", "a.example"), "a.example", true},
    };
    for (const TRow& r : rows) {
        TNode cert(r.Cert);
        EXPECT_EQ(MatchURIAltName(cert, r.URI), r.Match) << r.URI;
    }
    // A subject without a CN and without alt names matches any URI.
    TCertParts noCN;
    noCN.Subject = Seq({Attr("2.5.4.10", 19, "Org")});
    TNode cert(noCN.Build());
    EXPECT_TRUE(MatchURIAltName(cert, "https://any.example/"));
}

// The third name is an IPv4 entry with octets 10, 0, 0 and 65 (0x41).
TEST(ToolkitMatchers, HostNamesAndAddresses) {
    std::string names = Seq({Ctx(2, "A.Example", false), Ctx(2, "*.b.example", false),
                             Ctx(7, std::string("\x0A\x00\x00\x41", 4), false)});
    TNode cert(SanCert(names)), bare(SanCert("")), dnsOnly(SanCert(Seq({Ctx(2, "a.example", false)}))),
        broken(SanCert(Seq({Ctx(7, "\x01", false)})));
    // DNS names compare without regard to case. A wildcard entry is not expanded: only the literal
    // "*.b.example" matches, and a trailing dot also fails.
    const std::pair<const char*, bool> hosts[] = {
        {"a.example", true}, {"A.EXAMPLE", true}, {"c.b.example", false}, {"*.b.example", true}, {"a.example.", false}};
    for (const auto& [h, want] : hosts) EXPECT_EQ(MatchDNSAltName(cert, h), want) << h;
    // With no alt name extension any host matches, but an unreadable entry (a one-octet IP) makes
    // every host fail.
    EXPECT_TRUE(MatchDNSAltName(bare, "anything"));
    EXPECT_FALSE(MatchDNSAltName(broken, "anything"));
    // The text must be exactly four dotted decimals equal to an entry; five parts, three parts or
    // an IPv6 form fail.
    const std::pair<const char*, bool> addresses[] = {
        {"10.0.0.65", true}, {"10.0.0.97", false}, {"10.0.0.65.1", false}, {"10.0.0", false}, {"a:b::", false}};
    for (const auto& [a, want] : addresses) EXPECT_EQ(MatchIPAltName(cert, a), want) << a;
    // A certificate whose alt names carry no IP entry, or which has none at all, accepts any
    // address.
    EXPECT_TRUE(MatchIPAltName(dnsOnly, "10.9.9.9"));
    EXPECT_TRUE(MatchIPAltName(bare, "10.9.9.9"));
}

// ---------------------------------------------------------------- algorithms and keys

TEST(ToolkitAlgorithms, InnerAndOuterSignatureAlgorithmsMustAgree) {
    // Each row sets the TBS signature algorithm (Inner) and the outer one separately; status 16
    // means they disagree.
    std::string sha1 = Seq({Oid("1.2.840.113549.1.1.5"), Null()}), md5 = Seq({Oid("1.2.840.113549.1.1.4"), Null()});
    struct TRow {
        std::string Inner, Outer;
        int32_t Result;
    } rows[] = {
        {sha1, sha1, 0},
        {sha1, md5, 16},
        {sha1, Seq({Oid("1.2.840.113549.1.1.5")}), 0},
        {Seq({Oid("1.2.840.113549.1.1.10"), Seq({})}), Seq({Oid("1.2.840.113549.1.1.10"), Seq({Ctx(2, Int(20))})}),
         16},
        {sha1, Int(1), -1},
        {Seq({Int(1)}), sha1, -1},
    };
    for (const TRow& r : rows) {
        TCertParts p;
        p.SigAlg = r.Inner;
        p.OuterSigAlg = r.Outer;
        TNode cert(p.Build());
        TX509AlgorithmIdentifier alg;
        EXPECT_EQ(ExtractSignatureAlgorithm(cert, alg), r.Result) << Hex(r.Inner) << " " << Hex(r.Outer);
        // A certificate whose algorithms disagree never verifies, even against itself.
        if (r.Result == 16) { EXPECT_FALSE(VerifyCertSignature(cert, cert)); }
    }
}

// Kind 1 is plain PKCS #1 and kind 2 is PSS. Hash and MGF start at SHA-1, so an absent PSS
// parameter leaves both at SHA-1.
TEST(ToolkitAlgorithms, RSASignatureParameters) {
    auto hashId = [](const char* oid) { return Seq({Oid(oid), Null()}); };
    std::string sha256 = hashId("2.16.840.1.101.3.4.2.1");
    std::string mgf256 = Seq({Oid("1.2.840.113549.1.1.8"), sha256});
    struct TRow {
        std::string AlgId;
        bool Ok;
        int32_t Kind;
        crypto::THashAlgorithm Hash, MGF;
    } rows[] = {
        {Seq({Oid("1.2.840.113549.1.1.11"), Null()}), true, 1, crypto::haSHA256, crypto::haSHA1},
        {Seq({Oid("1.2.840.113549.1.1.10")}), true, 2, crypto::haSHA1, crypto::haSHA1},
        {Seq({Oid("1.2.840.113549.1.1.10"), Seq({})}), true, 2, crypto::haSHA1, crypto::haSHA1},
        {Seq({Oid("1.2.840.113549.1.1.10"), Seq({Ctx(0, sha256), Ctx(1, mgf256)})}), true, 2, crypto::haSHA256,
         crypto::haSHA256},
        {Seq({Oid("1.2.840.113549.1.1.10"), Seq({Ctx(0, sha256)})}), false, 2, crypto::haSHA256, crypto::haSHA1},
        {Seq({Oid("1.2.840.113549.1.1.10"), Seq({Ctx(0, hashId("1.2.3")), Ctx(1, mgf256)})}), false, 2,
         crypto::haSHA1, crypto::haSHA1},
        {Seq({Oid("1.2.840.113549.1.1.10"), Seq({Ctx(0, sha256), Ctx(1, Seq({Oid("1.2.3")}))})}), false, 2,
         crypto::haSHA256, crypto::haSHA1},
        {Seq({Oid("1.2.840.10040.4.3")}), false, 0, crypto::haSHA1, crypto::haSHA1},
    };
    for (const TRow& r : rows) {
        TNode node(r.AlgId);
        TX509AlgorithmIdentifier alg;
        ASSERT_EQ(InterpretAlgorithmIdentifier(node, alg), 0);
        crypto::THashAlgorithm h = crypto::haSHA1, m = crypto::haSHA1;
        int32_t kind = 0;
        EXPECT_EQ(ExtractRSASignatureParams(alg, h, m, kind), r.Ok) << Hex(r.AlgId);
        if (!r.Ok) continue;
        EXPECT_EQ(kind, r.Kind);
        EXPECT_EQ(h, r.Hash);
        EXPECT_EQ(m, r.MGF);
    }
}

// A certificate around a composed public key.
std::string CertWithKey(const TX509PublicKey& Key) {
    // For EC keys the BIT STRING holds the point's content octets, and for other families it holds
    // the key node's DER. Absent parameters leave only the OID in the algorithm.
    TCertParts p;
    std::string params = Key.AlgorithmIdentifier.Parameters ? Key.AlgorithmIdentifier.Parameters->ToDER() : "";
    std::string bits = Key.KeyFamily() == kfEC ? std::string(Key.PublicKey->Contents()) : Key.PublicKey->ToDER();
    p.SPKI = Seq({Seq({Oid(Key.AlgorithmIdentifier.Algorithm), params}), Bits(bits)});
    return p.Build();
}

// Builds the curve from its OID and sets the public point to the generator, giving a valid key
// without a private part; a default record stays empty for extraction. The destructor frees the
// curve and point.
struct TECRecord : pubkey::TECPublicKeyRecord {
    explicit TECRecord(const char* OID = nullptr) {
        if (OID) {
            pubkey::ECCurveFromOID(OID, Curve);
            mpint::ECCopyPoint(Curve.G, W);
        }
    }
    ~TECRecord() { pubkey::ECDeallocPublicKey(*this); }
};

// Named curves are written as an OID (a primitive node), while the others are written as explicit
// constructed parameters. Extraction must still rebuild an equal curve with the same reduction
// routine.
TEST(ToolkitKeys, ECKeysByCurveWithTheirStrength) {
    struct TRow {
        const char* Curve;
        int32_t Strength;
        bool Named;
    } rows[] = {
        {"1.2.840.10045.3.1.1", 1518, true},
        {"1.3.132.0.33", 2065, false},
        {"1.2.840.10045.3.1.7", 2611, true},
        {"1.3.132.0.34", 6765, false},
        {"1.3.132.0.35", 12989, false},
    };
    for (const TRow& r : rows) {
        TECRecord key(r.Curve);
        TX509PublicKey info = TX509PublicKey::CreateEC(key);
        EXPECT_EQ(info.AlgorithmIdentifier.Parameters->Constructed, !r.Named) << r.Curve;
        TNode cert(CertWithKey(info));
        int32_t bits = 0;
        EXPECT_EQ(ExtractKeyStrength(cert, bits), 0) << r.Curve;
        EXPECT_EQ(bits, r.Strength) << r.Curve;
        TECRecord back;
        ASSERT_EQ(ExtractCertECKey(cert, back), 0);
        EXPECT_TRUE(mpint::ECCurvesEqual(back.Curve, key.Curve));
        EXPECT_EQ(back.Curve.ReduceProc, key.Curve.ReduceProc) << r.Curve;  // the fast reduction is kept
    }
    // Parameters inherited from the issuer, unknown curves, other field types.
    TECRecord p256("1.2.840.10045.3.1.7");
    // Clearing the parameters makes the key inherit its domain: extraction gives 64 until the
    // issuer's curve is copied into the record, and then 0.
    TX509PublicKey info = TX509PublicKey::CreateEC(p256);
    info.AlgorithmIdentifier.Parameters = nullptr;
    TNode inherited(CertWithKey(info));
    TECRecord k;
    EXPECT_EQ(ExtractCertECKey(inherited, k), 64);
    mpint::ECCopyCurve(p256.Curve, k.Curve);
    EXPECT_EQ(ExtractCertECKey(inherited, k), 0);
    // An unknown curve OID and explicit parameters over a field other than a prime one both give
    // 8.
    TNode unknownCurve(Oid("1.3.132.0.10"));
    info.AlgorithmIdentifier.Parameters = unknownCurve.P;
    unknownCurve.P = nullptr;
    TNode c2(CertWithKey(info));
    TECRecord k2;
    EXPECT_EQ(ExtractCertECKey(c2, k2), 8);
    TNode charTwo(Seq({Int(1), Seq({Oid("1.2.840.10045.1.2"), Int(5)}), Seq({Octets("\x01"), Octets("\x01")}),
                       Octets("\x04\x01\x01"), Int(7)}));
    info.AlgorithmIdentifier.Parameters = charTwo.P;
    charTwo.P = nullptr;
    TNode c3(CertWithKey(info));
    EXPECT_EQ(ExtractCertECKey(c3, k2), 8);
    // KeyFamilyOf maps algorithm OIDs to families, and PSS counts as IF.
    EXPECT_EQ(KeyFamilyOf("1.2.840.10045.2.1"), kfEC);
    EXPECT_EQ(KeyFamilyOf("1.3.6.1.4.1.12847.4.1.2"), kfDL);
    EXPECT_EQ(KeyFamilyOf("1.2.840.113549.1.1.10"), kfIF);
    EXPECT_EQ(KeyFamilyOf("1.2.3"), kfUnknown);
}

// Frees the domain and public value that extraction allocates.
struct TDLRecord : pubkey::TDLPublicKeyRecord {
    ~TDLRecord() { pubkey::DLDeallocPublicKey(*this); }
};

// N = 3233 and E = 17 are toy values that are only encoded and decoded. The OAEP parameters are
// [0] hash, [1] MGF1 with its hash and [2] the label source.
TEST(ToolkitKeys, RSAOAEPDHAndDSAKeysComposeAndExtract) {
    pubkey::TIFPublicKey rsa;
    rsa.N = mpint::MPIntFromInt(3233);
    rsa.E = mpint::MPIntFromInt(17);
    TX509PublicKey oaep = TX509PublicKey::CreateRSA(rsa, true, crypto::haSHA256, crypto::haSHA1, "label");
    EXPECT_EQ(Hex(oaep.AlgorithmIdentifier.Parameters->ToDER()),
              Hex(Seq({Ctx(0, Seq({Oid("2.16.840.1.101.3.4.2.1"), Null()})),
                       Ctx(1, Seq({Oid("1.2.840.113549.1.1.8"), Seq({Oid("1.3.14.3.2.26"), Null()})})),
                       Ctx(2, Seq({Oid("1.2.840.113549.1.1.9"), Octets("label")}))})));
    // Default OAEP hashes give an empty parameter SEQUENCE.
    TX509PublicKey bare = TX509PublicKey::CreateRSA(rsa, true);
    EXPECT_EQ(Hex(bare.AlgorithmIdentifier.Parameters->ToDER()), Hex(Seq({})));
    TNode cert(CertWithKey(oaep));
    pubkey::TIFPublicKey back;
    // An OAEP key is refused with 8 unless the third argument allows it.
    EXPECT_EQ(ExtractCertRSAKey(cert, back, false), 8);
    ASSERT_EQ(ExtractCertRSAKey(cert, back, true), 0);
    EXPECT_EQ(mpint::MPCompare(back.N, rsa.N), 0);
    EXPECT_EQ(mpint::MPCompare(back.E, rsa.E), 0);
    std::string alg;
    EXPECT_EQ(ExtractPublicKeyAlgorithm(cert, alg), 0);
    EXPECT_EQ(alg, "1.2.840.113549.1.1.7");

    TDLRecord dl;
    dl.Domain.P = mpint::MPIntFromInt(23);
    dl.Domain.Q = mpint::MPIntFromInt(11);
    dl.Domain.G = mpint::MPIntFromInt(4);
    dl.Y = mpint::MPIntFromInt(8);
    // For each family, the matching extractor succeeds and the other returns 8; the second
    // matching call then refills out.
    for (bool dsa : {true, false}) {
        TX509PublicKey info = TX509PublicKey::CreateDL(dl, dsa);
        TNode c(CertWithKey(info));
        TDLRecord out;
        ASSERT_EQ(dsa ? ExtractCertDLKey(c, out) : ExtractCertDHKey(c, out), 0);
        EXPECT_EQ(dsa ? ExtractCertDHKey(c, out) : ExtractCertDLKey(c, out), 8);
        ASSERT_EQ(dsa ? ExtractCertDLKey(c, out) : ExtractCertDHKey(c, out), 0);
        EXPECT_EQ(mpint::MPCompare(out.Domain.P, dl.Domain.P), 0);
        EXPECT_EQ(mpint::MPCompare(out.Domain.Q, dl.Domain.Q), 0);
        EXPECT_EQ(mpint::MPCompare(out.Domain.G, dl.Domain.G), 0);
        EXPECT_EQ(mpint::MPMSB(out.Domain.J), 2u);  // 23 div 11 = 2
        EXPECT_EQ(mpint::MPCompare(out.Y, dl.Y), 0);
        int32_t bits = 0;
        // The strength is the bit length of P: 23 is binary 10111, which is 5 bits.
        EXPECT_EQ(ExtractKeyStrength(c, bits), 0);
        EXPECT_EQ(bits, 5);
    }
    // A DSA key whose domain comes from the issuer.
    TX509PublicKey noParams = TX509PublicKey::CreateDL(dl, true);
    // Without parameters the DSA domain is left unset, so P stays null and the certificate cannot
    // verify its own signature.
    noParams.AlgorithmIdentifier.Parameters = nullptr;
    TNode c(CertWithKey(noParams));
    TDLRecord out;
    ASSERT_EQ(ExtractCertDLKey(c, out), 0);
    EXPECT_EQ(out.Domain.P, nullptr);
    EXPECT_FALSE(VerifyCertSignature(c, c));
}

// ---------------------------------------------------------------- bad input

TEST(ToolkitBadInput, TruncatedGarbledAndOverlongCertificatesEndInStatusCodes) {
    // A valid certificate with keyUsage, basicConstraints, subjectAltName and CRL distribution
    // points is the seed for the damaged inputs below.
    std::string good = Cert(KeyUsageExt(0x06) + Ext("2.5.29.19", true, Seq({Bool(true)})) +
                            Ext("2.5.29.17", false, Seq({Ctx(2, "a.example", false), Ctx(7, std::string("\x0A\0\0\1", 4), false)})) +
                            Ext("2.5.29.31", false, Seq({Seq({Ctx(0, Ctx(0, Ctx(6, "http://x", false)))})})));
    {
        TNode cert(good);
        ASSERT_TRUE(cert.P);
        EXPECT_EQ(ExtractBasicConstraints(cert), 2147483647);
        RunToolkitReaders(cert);
    }
    // Every prefix is tried; only prefixes that still decode to a node are passed to the readers.
    for (size_t n = 0; n < good.size(); ++n) {
        TNode cut(good.substr(0, n));
        if (cut.P) RunToolkitReaders(cut);
    }
    // The fixed seed makes the 600 mutations repeat run after run. Each changes 1 to 4 random
    // octets, cycling with i % 4.
    std::mt19937 rng(2512);
    for (int i = 0; i < 600; ++i) {
        std::string bad = good;
        for (int k = 0; k < 1 + i % 4; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
        TNode cert(bad);
        if (cert.P) RunToolkitReaders(cert);
    }
    // A length that claims more than the certificate holds.
    std::string over = good;
    over[2] = '\x7F';
    TNode overlong(over);
    if (overlong.P) RunToolkitReaders(overlong);
    // Every field of the wrong type.
    TCertParts p;
    // Each field has the wrong universal type, so every extractor checked below must return -1
    // rather than raise.
    p.Serial = Octets("\x01");
    p.SigAlg = Int(1);
    p.Issuer = Int(2);
    p.Validity = Octets("x");
    p.Subject = Bool(true);
    p.SPKI = Seq({Seq({Oid("1.2.840.113549.1.1.1")}), Octets("x")});
    p.Exts = Int(1);
    TNode wrong(p.Build());
    ASSERT_TRUE(wrong.P);
    RunToolkitReaders(wrong);
    TX501Name n;
    std::string s;
    double a, b;
    TX509PublicKey k;
    int32_t bits;
    EXPECT_EQ(ExtractSubjectName(wrong, n), -1);
    EXPECT_EQ(ExtractIssuerName(wrong, n), -1);
    EXPECT_EQ(ExtractSerialNumber(wrong, s), -1);
    EXPECT_EQ(ExtractValidity(wrong, a, b), -1);
    EXPECT_EQ(InterpretSubjectPublicKeyInfo(wrong, k), -1);
    EXPECT_EQ(ExtractKeyStrength(wrong, bits), -1);
    TX509Extension e;
    EXPECT_EQ(CheckCriticalExtensions(wrong, e), -1);
    // Primitive nodes and nodes of other shapes.
    for (const std::string& other : {Int(5), Seq({}), Seq({Seq({})}), Seq({Seq({Ctx(0, Int(2))}), Int(1)})}) {
        // Nodes that are not certificates at all must also pass through the readers.
        TNode node(other);
        ASSERT_TRUE(node.P);
        RunToolkitReaders(node);
    }
    // RSA keys with a negative or an oversized modulus are refused.
    for (const std::string& modulus : {IntBytes("\x80\x01"), IntBytes(std::string(2100, '\x01'))}) {
        // A modulus with its high bit set, and one of 2100 octets, must each give -1.
        TCertParts q;
        q.SPKI = Seq({Seq({Oid("1.2.840.113549.1.1.1"), Null()}), Bits(Seq({modulus, Int(3)}))});
        TNode cert(q.Build());
        pubkey::TIFPublicKey key;
        EXPECT_EQ(ExtractCertRSAKey(cert, key, false), -1);
    }
}

}  // namespace

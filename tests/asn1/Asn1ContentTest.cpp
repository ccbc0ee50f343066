// Content conversions: integers, booleans, object identifiers, strings,
// times, REAL values, text setters and display texts.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "asn1/Asn1.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;

namespace {
// Creates a primitive node with the given tag through ASN1NewNode and sets contents only when some
// are passed, so a call without contents gives a node whose contents were never set. The caller
// owns the node; the tests hand it straight to a TNodeHolder.
TASN1Struct* Prim(uint32_t tag, std::string_view contents = {}) {
    TASN1Struct* n = nullptr;
    ASN1NewNode(n, 0, false, tag);
    if (!contents.empty()) n->SetContents(contents);
    return n;
}
}  // namespace

// Each case runs both ways: the setter must write the shortest two's-complement octets and the
// getter must read them back. For example, 128 needs a leading 00 so that its top bit does not
// read as a sign, while -128 fits in the single octet 80. For -32769 (FFFF7FFF in 32 bits), only
// one leading FF may be dropped, because 7FFF alone would read as positive.
TEST(Asn1Content, IntegersReadAndWriteInMinimalTwosComplement) {
    struct Case { int32_t value; const char* hex; };
    const Case cases[] = {{0, "00"},          {127, "7F"},     {128, "0080"},       {-128, "80"},
                          {-129, "FF7F"},     {-1, "FF"},      {256, "0100"},       {INT_MAX, "7FFFFFFF"},
                          {INT_MIN, "80000000"}, {-32769, "FF7FFF"}};
    for (const Case& c : cases) {
        TNodeHolder n(Prim(2));
        n->SetContentAsInteger(c.value);
        EXPECT_EQ(Hex(n->Contents()), c.hex) << c.value;
        EXPECT_EQ(n->ContentAsInteger(), c.value) << c.hex;
    }
    // Five octets are more than 32 bits can hold and empty contents hold no value, so both reads
    // throw. An OCTET STRING tag is refused by both the getter and the setter.
    TNodeHolder five(Prim(2, Bin("0102030405")));
    EXPECT_THROW(five->ContentAsInteger(), EASN1Error);
    TNodeHolder empty(Prim(2));
    EXPECT_THROW(empty->ContentAsInteger(), EASN1Error);
    TNodeHolder str(Prim(4, "A"));
    EXPECT_THROW(str->ContentAsInteger(), EASN1Error);
    EXPECT_THROW(str->SetContentAsInteger(1), EASN1Error);
    // A node with class 0x80 and tag 2 still reads its single octet 80 as -128.
    TNodeHolder tagged(Prim(2, Bin("80")));
    tagged->SetClass(0x80);
    EXPECT_EQ(tagged->ContentAsInteger(), -128);
}

// Reading accepts any single non-zero octet as true, writing always stores FF, and two octets
// throw.
TEST(Asn1Content, EveryBooleanOctetButZeroIsTrue) {
    struct Case { const char* hex; bool value; };
    for (Case c : {Case{"00", false}, Case{"01", true}, Case{"FF", true}, Case{"80", true}}) {
        TNodeHolder n(Prim(1, Bin(c.hex)));
        if (std::string(c.hex) == "00") n->SetContents(std::string(1, '\0'));
        EXPECT_EQ(n->ContentAsBoolean(), c.value) << c.hex;
    }
    TNodeHolder two(Prim(1, Bin("FFFF")));
    EXPECT_THROW(two->ContentAsBoolean(), EASN1Error);
    TNodeHolder b(Prim(1));
    b->SetContentAsBoolean(true);
    EXPECT_EQ(Hex(b->Contents()), "FF");
}

// Each pair is checked in both directions. The first two arcs are joined as 40*first+second, so
// 1.2 gives 42 (2A), and 2.999 gives 1079 (0x437), which in base 128 is 88 37. In the last case,
// 80+18446744073709551535 is exactly 2^64-1, the largest subidentifier that still converts.
TEST(Asn1Content, ObjectIdentifiersBothWays) {
    struct Case { const char* dotted; const char* hex; };
    const Case cases[] = {{"1.2.840.113549", "2A864886F70D"},
                          {"2.999", "8837"},
                          {"1.2", "2A"},
                          {"0.0", "00"},
                          {"1.3.6.1.4.1.12847.1", "2B06010401E42F01"},
                          {"1.2.18446744073709551615", "2A81FFFFFFFFFFFFFFFF7F"},
                          {"2.18446744073709551535", "81FFFFFFFFFFFFFFFF7F"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(DottedToOID(c.dotted)), c.hex) << c.dotted;
        EXPECT_EQ(OIDStrToDotted(Bin(c.hex)), c.dotted) << c.hex;
    }
    // A text with a single arc is accepted and encoded rather than thrown on.
    EXPECT_EQ(Hex(DottedToOID("200")), "00C8");
    EXPECT_EQ(Hex(DottedToOID("0")), "00");
    EXPECT_EQ(Hex(DottedToOID("5")), "05");
    // Each of these throws: an arc of 2^64, a letter, an empty arc, a trailing dot, a first arc
    // above 2, and a second arc of 40 under arc 1, which would join to 80 (the same value as 2.0).
    // OIDStrToDotted, by contrast, reports bad input by returning empty text instead of throwing.
    for (const char* bad : {"1.2.18446744073709551616", "1.x", "1..2", "1.2.", "3.1", "1.40"})
        EXPECT_THROW(DottedToOID(bad), platform::Exception) << bad;
    // Malformed contents give no text: cut inside an arc, padded arcs, arcs beyond 64 bits.
    for (const char* bad : {"2A86", "2A8001", "2A8280808080808080808001", ""})
        EXPECT_EQ(OIDStrToDotted(Bin(bad)), "") << bad;
}

// The position is 1-based and is moved past the arc and its dot. After "12." it is 4, and after
// "345" it is 7, one past the six-character text, so a third call fails an assertion whose message
// holds the text and the position.
TEST(Asn1Content, ExtractSubIdenWalksTheArcs) {
    int32_t pos = 1;
    EXPECT_EQ(ExtractSubIden("12.345", pos), 12u);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(ExtractSubIden("12.345", pos), 345u);
    try {
        ExtractSubIden("12.345", pos);
        FAIL();
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "ExtractSubIden: StartPos out of range\r\n12.345\r\nPos: 7");
    }
}

// Decoding keeps what came before the first invalid sequence and stops there. A cut three-octet
// sequence, the overlong C0 AF, an encoded surrogate, a code point above U+10FFFF and an FF octet
// each leave only "A". A four-octet sequence becomes a surrogate pair in the UTF-16 result.
TEST(Asn1Content, Utf8FollowsTheStandardAndStopsAtBadSequences) {
    struct Case { const char* hex; std::u16string text; };
    const Case cases[] = {{"41E282", u"A"},
                          {"41E282AC", u"A\u20AC"},
                          {"F09F9880", u"\U0001F600"},
                          {"C3A9", u"\u00E9"},
                          {"41C0AF42", u"A"},      // overlong form
                          {"41EDA08042", u"A"},    // an encoded surrogate
                          {"41F4908080", u"A"},    // past U+10FFFF
                          {"41FF", u"A"}};
    for (const Case& c : cases) EXPECT_EQ(UTF8ToWideString(Bin(c.hex)), c.text) << c.hex;
    EXPECT_EQ(Hex(WideStringToUTF8(u"A\u20AC\U0001F600")), "41E282ACF09F9880");
    // A lone high surrogate is written as EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(Hex(WideStringToUTF8(std::u16string(1, char16_t(0xD800)))), "EFBFBD");
}

// Characters are read as big-endian octet pairs, and a trailing odd octet is dropped, so 004104
// gives only "A". SetContentAsText on a tag-30 node stores text in this form, and
// ContentAsWideString reads it back.
TEST(Asn1Content, BmpStringsAreTwoOctetsPerCharacter) {
    EXPECT_EQ(BMPToWideString(Bin("0041041F")), u"A\u041F");
    EXPECT_EQ(BMPToWideString(Bin("004104")), u"A");
    EXPECT_EQ(Hex(WideStringToBMP(u"A\u041F")), "0041041F");
    TNodeHolder n(Prim(30));
    n->SetContentAsText(u"\u041F!");
    EXPECT_EQ(n->ContentAsWideString(), u"\u041F!");
}

// Two-digit years below 50 become 20xx and those from 50 up become 19xx. An offset is subtracted
// to reach UTC: 23:59:59+0100 gives 22:59:59, and 00:30-0130 gives 02:00. The failing texts lack
// seconds, have month 13, have hour 24 with minute 60, or have a single-digit seconds field.
TEST(Asn1Content, UtcTimesTakeTheirCenturyAndOffset) {
    struct Case { const char* text; bool ok; int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0; };
    const Case cases[] = {{"491231235959Z", true, 2049, 12, 31, 23, 59, 59},
                          {"500101000000Z", true, 1950, 1, 1, 0, 0, 0},
                          {"991231235959+0100", true, 1999, 12, 31, 22, 59, 59},
                          {"000101003000-0130", true, 2000, 1, 1, 2, 0, 0},
                          {"0001010000Z", false},
                          {"991331235959Z", false},
                          {"991231246000Z", false},
                          {"99123123595Z", false}};
    for (const Case& c : cases) {
        TSystemTime t;
        // The length is passed separately from the text, so the parser gets the exact character
        // count.
        bool ok = ParseUTCTime(c.text, static_cast<int32_t>(std::strlen(c.text)), t);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok || !c.ok) continue;
        EXPECT_EQ(t.wYear, c.year) << c.text;
        EXPECT_EQ(t.wMonth, c.month) << c.text;
        EXPECT_EQ(t.wDay, c.day) << c.text;
        EXPECT_EQ(t.wHour, c.hour) << c.text;
        EXPECT_EQ(t.wMinute, c.minute) << c.text;
        EXPECT_EQ(t.wSecond, c.second) << c.text;
    }
}

// Fraction digits fill the milliseconds from the left, so .5 gives 500 and .12 gives 120, while
// .1234 is cut to 123. A dot with no digits, a comma, a missing digit and a missing Z each fail.
TEST(Asn1Content, GeneralizedTimesReadTheirFraction) {
    struct Case { const char* text; bool ok; int ms; };
    for (Case c : {Case{"20240102030405Z", true, 0}, Case{"20240102030405.5Z", true, 500},
                   Case{"20240102030405.12Z", true, 120}, Case{"20240102030405.1234Z", true, 123},
                   Case{"20240102030405.Z", false, 0}, Case{"20240102030405,5Z", false, 0},
                   Case{"2024010203040Z", false, 0}, Case{"20240102030405", false, 0}}) {
        TSystemTime t;
        EXPECT_EQ(ParseGeneralizedTime(c.text, static_cast<int32_t>(std::strlen(c.text)), t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.wMilliseconds, c.ms) << c.text;
        }
    }
    // GeneralizedTimeToDateTime rejects the fraction that ParseGeneralizedTime accepted. A
    // whole-second value formats back unchanged, with a four-digit year for GeneralizedTime and a
    // two-digit year for UTCTime.
    double dt;
    EXPECT_FALSE(GeneralizedTimeToDateTime("20240102030405.5Z", 17, dt));
    ASSERT_TRUE(GeneralizedTimeToDateTime("20240102030405Z", 15, dt));
    EXPECT_EQ(FormatGeneralizedTime(dt), "20240102030405Z");
    EXPECT_EQ(FormatUTCTime(dt), "240102030405Z");
}

// Milliseconds are written as a fraction only when they are not zero, with trailing zeros dropped
// (500 gives .5). Date values count days from 1899-12-30, so 1970-01-01 is day 25569. In the brace
// forms below, the third field is 0 and the fourth is the day.
TEST(Asn1Content, TimesFormatAndChooseTheirType) {
    TSystemTime t;
    t.wYear = 2024;
    t.wMonth = 1;
    t.wDay = 2;
    t.wHour = 10;
    t.wMilliseconds = 500;
    EXPECT_EQ(FormatGeneralizedTimeMS(SystemTimeToDateTime(t)), "20240102100000.5Z");
    t.wMilliseconds = 0;
    EXPECT_EQ(FormatGeneralizedTimeMS(SystemTimeToDateTime(t)), "20240102100000Z");
    EXPECT_DOUBLE_EQ(SystemTimeToDateTime(TSystemTime{1899, 12, 0, 30, 0, 0, 0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(SystemTimeToDateTime(TSystemTime{1970, 1, 0, 1, 0, 0, 0, 0}), 25569.0);
    // ASN1NewTime chooses UTCTime (tag 23) through 2049 and GeneralizedTime (tag 24) from 2050 on.
    // The 2050 value still formats as UTCTime, with the two digits 50.
    TASN1Struct* n = nullptr;
    ASN1NewTime(n, SystemTimeToDateTime(TSystemTime{2049, 12, 0, 31, 0, 0, 0, 0}));
    EXPECT_EQ(n->Tag, 23u);
    EXPECT_EQ(n->Contents(), "491231000000Z");
    ASN1NewTime(n, SystemTimeToDateTime(TSystemTime{2050, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(n->Tag, 24u);
    EXPECT_EQ(n->Contents(), "20500101000000Z");
    EXPECT_EQ(FormatUTCTime(n->ContentAsDateTime()), "500101000000Z");
    ASN1FreeAndNil(n);
    TNodeHolder i(Prim(2));
    // Setting a time on an INTEGER node throws, and the message names the tag.
    try {
        i->SetContentAsDateTime(1.0);
        FAIL();
    } catch (const EASN1Error& e) {
        EXPECT_EQ(e.Message(), "Could not interpret contents: 2 is not a Time type tag.");
    }
}

// Each value must encode to 11 octets and decode to exactly the same long double. This includes
// 1e-4000, which is below the range of double, and zero.
TEST(Asn1Content, RealValuesRoundTripInTheirOwnLayout) {
    for (long double x : {1.5L, -2.25L, 1e300L, 3.14159265358979323846L, 1e-4000L, 0.0L, 123456789.0L}) {
        std::string c = EncodeReal(x);
        ASSERT_EQ(c.size(), 11u);
        EXPECT_EQ(DecodeReal(c), x) << static_cast<double>(x);
    }
    EXPECT_EQ(Hex(EncodeReal(1.0L)), "8100004000000000000000");
    // A single octet 40 decodes to plus infinity and 41 to minus infinity.
    EXPECT_TRUE(std::isinf(DecodeReal(Bin("40"))));
    EXPECT_TRUE(DecodeReal(Bin("41")) < 0 && std::isinf(DecodeReal(Bin("41"))));
    // Each malformed or unsupported lead octet fails an assertion whose message is checked. Too
    // many exponent or significand octets also throw, and negative zero cannot be encoded.
    struct Bad { const char* hex; const char* text; };
    for (Bad b : {Bad{"03", "Format not supported"}, Bad{"42", "Syntax error"}, Bad{"B1", "Format not supported"},
                  Bad{"84", "Syntax error"}, Bad{"80", "Syntax error"}}) {
        try {
            DecodeReal(Bin(b.hex));
            ADD_FAILURE() << b.hex;
        } catch (const platform::EAssertionFailed& e) {
            EXPECT_EQ(e.AssertMessage(), b.text) << b.hex;
        }
    }
    EXPECT_THROW(DecodeReal(Bin("8203000000")), EASN1Error);  // three exponent octets
    EXPECT_THROW(DecodeReal(Bin("80000102030405060708090A")), platform::EAssertionFailed);  // nine significand octets
    EXPECT_THROW(EncodeReal(-0.0L), platform::EAssertionFailed);
    // A REAL set from the text 2.5 reads back through ContentAsDateTime as 2.5 and displays as
    // "2.5".
    TNodeHolder r(Prim(9));
    r->SetContentAsText(u"2.5");
    EXPECT_DOUBLE_EQ(r->ContentAsDateTime(), 2.5);
    EXPECT_EQ(r->DisplayContent(), u"2.5");
}

// The text is parsed according to the tag. INTEGER and OCTET STRING take hex in which spaces and
// colons are ignored ("01 0a" gives 010A). BIT STRING gets a leading 00 unused-bits octet. BOOLEAN
// takes TRUE or false. UTF8String, IA5String and PrintableString store the text as given, and
// OBJECT IDENTIFIER takes dotted text.
TEST(Asn1Content, TextSettersFollowTheType) {
    struct Case { uint32_t tag; const char* text; const char* hex; };
    const Case cases[] = {{2, "01 0a", "010A"},      {4, "de:ad", "DEAD"},       {3, "FF", "00FF"},
                          {1, "TRUE", "FF"},         {1, "false", "00"},         {22, "a@b", "614062"},
                          {12, "\xC3\xA9", "C3A9"},  {6, "1.2.840", "2A8648"}, {19, "Ab c", "41622063"}};
    for (const Case& c : cases) {
        TNodeHolder n(Prim(c.tag));
        n->SetContentAsText(std::string_view(c.text));
        EXPECT_EQ(Hex(n->Contents()), c.hex) << c.tag << " " << c.text;
    }
    // A word that is not a boolean is refused for tag 1, and tag 10 refuses the same text.
    for (uint32_t tag : {1u, 10u}) {
        TNodeHolder n(Prim(tag));
        EXPECT_THROW(n->SetContentAsText(std::string_view("maybe")), EASN1Error) << tag;
    }
    // A class-0x80 node refuses text even with tag 2, although the integer getter above still read
    // such a node.
    TNodeHolder ctx(Prim(2));
    ctx->SetClass(0x80);
    EXPECT_THROW(ctx->SetContentAsText(std::string_view("01")), EASN1Error);
    // A UTCTime takes "YYYY-MM-DD hh:mm:ss" text, stores the two-digit-year form ending in Z, and
    // displays back in the dashed form.
    TNodeHolder t(Prim(23));
    t->SetContentAsText(std::string_view("2030-04-05 06:07:08"));
    EXPECT_EQ(t->Contents(), "300405060708Z");
    EXPECT_EQ(t->DisplayContent(), u"2030-04-05 06:07:08");
}

TEST(Asn1Content, DisplayTextsPerType) {
    OIDToNameHook = [](const std::string& d) { return d == "2.5.4.3" ? std::string("commonName") : std::string(); };
    struct Case { uint32_t tag; const char* hex; std::u16string text; };
    // A BIT STRING shows its unused-bits count before the hex, an INTEGER shows spaced hex, and a
    // GeneralizedTime shows its milliseconds after a colon.
    const Case cases[] = {{3, "03ABC8", u"(3 unused bits) AB C8"}, {1, "FF", u"True"},
                          {6, "550403", u"commonName"},           {6, "550404", u"2.5.4.4"},
                          {19, "4869", u"Hi"},                   {2, "0102", u"01 02"},
                          {24, "32303234303130323033303430352E355A", u"2024-01-02 03:04:05:500"}};
    for (const Case& c : cases) {
        TNodeHolder n(Prim(c.tag, Bin(c.hex)));
        EXPECT_EQ(n->DisplayContent(), c.text) << c.tag << " " << c.hex;
    }
    OIDToNameHook = nullptr;
    // DisplayContent throws for the BOOLEAN octet 01, which ContentAsBoolean reads as true.
    TNodeHolder bad(Prim(1, Bin("01")));
    EXPECT_THROW(bad->DisplayContent(), EASN1Error);
}

// ContentAsOctets drops a BIT STRING's unused-bits octet, so a lone 00 gives empty octets. For a
// decoded SEQUENCE it returns the whole encoding, identifier and length included. On a [0]
// wrapper, ContentAsOID reads through to the inner identifier.
TEST(Asn1Content, OctetsSkipTheUnusedBitsOctetOfBitStrings) {
    TNodeHolder bits(Prim(3, Bin("00ABCD")));
    EXPECT_EQ(Hex(bits->ContentAsOctets()), "ABCD");
    TNodeHolder one(Prim(3, Bin("00")));
    EXPECT_EQ(one->ContentAsOctets(), "");
    TNodeHolder seq;
    ASN1DecodeDER(Bin("3003020101"), seq.Node);
    EXPECT_EQ(Hex(seq->ContentAsOctets()), "3003020101");
    TNodeHolder wrapped;
    ASN1DecodeDER(Bin("A0050603550403"), wrapped.Node);
    EXPECT_EQ(wrapped->ContentAsOID(), "2.5.4.3");
}

TEST(Asn1Content, HexTextHelpers) {
    // Hex is written in upper case, with pairs separated by spaces unless the second argument is
    // true.
    EXPECT_EQ(OctetsToHex(Bin("00ff10")), "00 FF 10");
    EXPECT_EQ(OctetsToHex(Bin("00ff10"), true), "00FF10");
    EXPECT_EQ(Hex(HexToOctets("0x1g2-3 4")), "0123");  // non-hex skipped, the unpaired last digit dropped
    EXPECT_EQ(Hex(HexToOctets("abc")), "AB");
    // Leading and trailing spaces are removed, and each inner run shrinks to one space.
    EXPECT_EQ(CollapseSpaces("  a   b  c "), "a b c");
}

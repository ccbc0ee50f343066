// Contents as big integers and as elliptic-curve points.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "mpint/MpEC_NISTCurves.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;
using namespace mpint;

namespace {

// Owns one big integer for the scope of a test and passes whatever P holds to MPDealloc at the
// end, even after a read has replaced or cleared it.
struct TMP {
    PMPInteger P = nullptr;
    ~TMP() { MPDealloc(P); }
};

// Shows a null result as "nil" so the case tables can say a read produced no integer.
std::string HexOf(PMPInteger x) { return x ? MPIntToHexStr(x) : std::string("nil"); }

// Fills C through ECCurveP256 for one test and releases it with ECDeallocCurve when the scope
// ends.
struct TCurve {
    TECCurve C;
    TCurve() { ECCurveP256(C); }
    ~TCurve() { ECDeallocCurve(C); }
};

// Releases the decoded point with ECDeallocPoint at scope end, whether or not a read filled it.
struct TPoint {
    TECPoint P;
    ~TPoint() { ECDeallocPoint(P); }
};

}  // namespace

// Each case reads the same contents as a signed and as an unsigned integer. For example, "FF"
// reads as -1 signed but FF unsigned, while a leading 00 octet makes both reads give FF.
TEST(Asn1BigInteger, ContentsReadSignedOrUnsigned) {
    struct Case { uint32_t tag; const char* contents; const char* asSigned; const char* asUnsigned; };
    // In the BIT STRING case the first octet (03) is not part of the value. Keeping the sign, F8
    // becomes -1; unsigned it becomes 1F. A BIT STRING holding only that first octet, or empty
    // INTEGER contents, reads as no integer at all ("nil").
    const Case cases[] = {{2, "00FF", "FF", "FF"},
                          {2, "FF", "-1", "FF"},
                          {2, "0100000000000000000000", "100000000000000000000", "100000000000000000000"},
                          {3, "03F8", "-1", "1F"},  // BIT STRING: three unused bits shifted out
                          {3, "00", "nil", "nil"},
                          {2, "", "nil", "nil"}};
    for (const Case& c : cases) {
        TNodeHolder n;
        // Each case gets a fresh primitive node of class 0 with the case's tag.
        ASN1NewNode(n.Node, 0, false, c.tag);
        n->SetContents(Bin(c.contents));
        TMP s, u;
        s.P = MPIntFromInt(7);  // replaced (or released) by the read
        n->ContentAsMPInt(s.P);
        n->ContentAsUMPInt(u.P);
        EXPECT_EQ(HexOf(s.P), c.asSigned) << c.contents;
        EXPECT_EQ(HexOf(u.P), c.asUnsigned) << c.contents;
    }
}

// Written contents must be minimal. Signed 80 gains a leading 00 so its top bit is not read as a
// sign, while unsigned 80 does not. Zero is one 00 octet signed but empty unsigned. A BIT STRING
// (tag 3) keeps its leading 00 octet even when unsigned, and -81 is written in two's complement as
// FF7F.
TEST(Asn1BigInteger, ContentsWrittenMinimal) {
    struct Case { uint32_t tag; const char* value; bool isUnsigned; const char* contents; };
    const Case cases[] = {{2, "80", false, "0080"}, {2, "80", true, "80"},     {2, "0", false, "00"},
                          {2, "0", true, ""},        {3, "80", true, "0080"},  {2, "-81", false, "FF7F"},
                          {4, "10000", true, "010000"}};
    for (const Case& c : cases) {
        TMP x;
        std::string v = c.value;
        // The minus sign is parsed here: only the digits go to HexStrToMPInt, and the sign is set
        // on the result afterwards.
        bool neg = v[0] == '-';
        ASSERT_TRUE(HexStrToMPInt(x.P, neg ? v.substr(1) : v));
        if (neg) x.P->Sign = -1;
        TNodeHolder n;
        ASN1NewNode(n.Node, 0, false, c.tag);
        n->SetContentAsMPInt(x.P, c.isUnsigned);
        EXPECT_EQ(Hex(n->Contents()), c.contents) << c.value << (c.isUnsigned ? " unsigned" : "");
    }
}

// Every combination of tag 3 or 4 with format 0, 1 or 2 is written from the generator G and read
// back. Format 0 gives 33 octets and formats 1 and 2 give 65; tag 3 adds one leading octet.
TEST(Asn1CurvePoint, AllFormsRoundTripAndAreCheckedAgainstTheCurve) {
    TCurve curve;
    for (uint32_t tag : {3u, 4u}) {
        for (int32_t format : {0, 1, 2}) {
            TNodeHolder n;
            ASN1NewNode(n.Node, 0, false, tag);
            n->SetContentAsECPoint(curve.C.G, curve.C, format);
            std::string c(n->Contents());
            // A BIT STRING carries one extra octet in front of the point octets.
            size_t skip = tag == 3 ? 1 : 0;
            EXPECT_EQ(c.size(), skip + (format == 0 ? 33u : 65u));
            TPoint p;
            ASSERT_TRUE(n->ContentAsECPoint(p.P, curve.C)) << tag << " " << format;
            EXPECT_EQ(MPCompare(p.P.X, curve.C.G.X), 0);
            EXPECT_EQ(MPCompare(p.P.Y, curve.C.G.Y), 0);
            // A trailing octet is refused.
            n->SetContents(c + std::string(1, '\0'));
            TPoint q;
            EXPECT_FALSE(n->ContentAsECPoint(q.P, curve.C)) << tag << " " << format;
        }
    }
    // Format 1 in an OCTET STRING gives 65 octets, so index 64 is the final octet. Flipping one
    // bit there yields coordinates that fail the curve check.
    TNodeHolder n;
    ASN1NewNode(n.Node, 0, false, 4);
    n->SetContentAsECPoint(curve.C.G, curve.C, 1);
    std::string c(n->Contents());
    c[64] = static_cast<char>(c[64] ^ 2);  // Y moved off the curve
    n->SetContents(c);
    TPoint off;
    EXPECT_FALSE(n->ContentAsECPoint(off.P, curve.C));
    // A first octet of 5 is not an accepted point form, so this read is refused as well.
    c[0] = 5;
    n->SetContents(c);
    EXPECT_FALSE(n->ContentAsECPoint(off.P, curve.C));
    // A single 00 octet reads as the point at infinity rather than failing.
    n->SetContents(Bin("00"));
    TPoint inf;
    EXPECT_TRUE(n->ContentAsECPoint(inf.P, curve.C));
    EXPECT_TRUE(ECIsInfinity(inf.P, curve.C));
    // An INTEGER node (tag 2) cannot hold a point, so writing one throws EASN1Error.
    TNodeHolder i;
    ASN1NewNode(i.Node, 0, false, 2);
    EXPECT_THROW(i->SetContentAsECPoint(curve.C.G, curve.C, 1), EASN1Error);
}

// Tries X values 1 to 39 with prefix 02. Any accepted X must give a point on the curve, and the
// test requires at least one X to be refused.
TEST(Asn1CurvePoint, CompressedXWithoutAPointIsRefused) {
    TCurve curve;
    int refused = 0;
    for (int x = 1; x < 40; ++x) {
        // Thirty-three octets: the prefix, then 32 octets of X whose last octet is x, so X equals
        // x.
        std::string c(33, '\0');
        c[0] = 2;
        c[32] = static_cast<char>(x);
        TNodeHolder n;
        ASN1NewNode(n.Node, 0, false, 4);
        n->SetContents(c);
        TPoint p;
        if (!n->ContentAsECPoint(p.P, curve.C)) {
            ++refused;
            continue;
        }
        EXPECT_TRUE(ECIsOnCurve(p.P, curve.C)) << x;
    }
    EXPECT_GT(refused, 0);
}

// Elliptic-curve arithmetic and the named curves: published key pairs and
// public-key checks, libcrypto's EC as oracle, and the algebraic identities.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <fstream>
#include <deque>
#include <map>
#include <sstream>

#include "TestSupport.h"
#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpEC_X9_62Curves.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

// The ways the fixed-size fields can run: P-256 (and the four-word
// Montgomery products) in assembly with BMI2 and ADX where the processor
// has them, P-256 in assembly on the base instruction set, and portable.
struct TFieldWay {
    const char* Name;
    bool Assembly, BaseAssembly;
};
// The first entry is also the default that ForEachFieldWay restores at the end, so the entry with
// both flags set must stay first.
constexpr TFieldWay FieldWays[] = {{"assembly", true, true}, {"base assembly", false, true}, {"portable", false, false}};
// Both switches are process-wide settings in detail, so every fast-field call that follows runs
// the chosen way until the next call here changes it.
void UseFieldWay(const TFieldWay& Way) {
    detail::SetFieldAssemblyEnabled(Way.Assembly);
    detail::SetBaseAssemblyEnabled(Way.BaseAssembly);
}
// Every way in turn, the default restored after.
template <class F>
void ForEachFieldWay(F&& Body) {
    // SCOPED_TRACE adds the way's name to any failure raised inside Body. A fatal ASSERT inside a
    // lambda Body only leaves the lambda, so the remaining ways still run.
    for (const TFieldWay& way : FieldWays) {
        SCOPED_TRACE(way.Name);
        UseFieldWay(way);
        Body(way);
    }
    // Restores the first way after the loop, so later tests start with assembly on wherever the
    // processor allows it.
    UseFieldWay(FieldWays[0]);
}

// Directory of the published ECDSA vector files. The tests that read it skip when its files cannot
// be opened or yield nothing.
const char* VectorDir = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/ECDSA/FIPS_186-3/";

// Builds the curve record through the given builder when constructed and frees it with
// ECDeallocCurve at scope end.
struct TCurveHolder {
    TECCurve C;
    explicit TCurveHolder(void (*build)(TECCurve&)) { build(C); }
    ~TCurveHolder() { ECDeallocCurve(C); }
};
// Frees whatever the point holds at scope end; tests also assign Pt.X directly, and the holder
// then frees that value too.
struct TPointHolder {
    TECPoint Pt;
    ~TPointHolder() { ECDeallocPoint(Pt); }
};

// One row per named curve: its builder, the libcrypto curve identifier used to build the oracle
// group, and the recognizer that must accept the built record.
struct TNamed {
    const char* name;
    void (*build)(TECCurve&);
    int nid;
    bool (*is)(const TECCurve&);
};
// The names match the bracketed curve headers in the published vector files, which
// PublishedKeyPairsAreReproduced looks up by name.
const TNamed Curves[] = {
    {"P-192", ECCurveP192, NID_X9_62_prime192v1, ECIsCurvePrime192v1},
    {"P-224", ECCurveP224, NID_secp224r1, ECIsCurveP224},
    {"P-256", ECCurveP256, NID_X9_62_prime256v1, ECIsCurvePrime256v1},
    {"P-384", ECCurveP384, NID_secp384r1, ECIsCurveP384},
    {"P-521", ECCurveP521, NID_secp521r1, ECIsCurveP521},
    {"prime192v2", ECCurvePrime192v2, NID_X9_62_prime192v2, ECIsCurvePrime192v2},
    {"prime192v3", ECCurvePrime192v3, NID_X9_62_prime192v3, ECIsCurvePrime192v3},
    {"prime239v1", ECCurvePrime239v1, NID_X9_62_prime239v1, ECIsCurvePrime239v1},
    {"prime239v2", ECCurvePrime239v2, NID_X9_62_prime239v2, ECIsCurvePrime239v2},
    {"prime239v3", ECCurvePrime239v3, NID_X9_62_prime239v3, ECIsCurvePrime239v3},
};

// For each curve, checks that G is on the curve and recognized, that N G is infinity, that (N - 1)
// G is -G, that 1 G is G left affine, and that 0 G is infinity.
TEST(NamedCurves, BasePointLiesOnCurveAndHasTheStatedOrder) {
    for (const auto& nc : Curves) {
        TCurveHolder c(nc.build);
        EXPECT_TRUE(ECIsOnCurve(c.C.G, c.C)) << nc.name;
        EXPECT_TRUE(nc.is(c.C)) << nc.name;
        TPointHolder r;
        ECScalarMul(c.C.G, c.C.N, c.C, r.Pt);
        EXPECT_TRUE(ECIsInfinity(r.Pt, c.C)) << nc.name;
        // Since N G is infinity, (N - 1) G must be -G, which has G's X and Y replaced by P - Gy.
        TMP nm1(MPCopy(c.C.N));
        MPDec(nm1.P);
        ECScalarMul(c.C.G, nm1, c.C, r.Pt);
        EXPECT_EQ(MPCompare(r.Pt.X, c.C.G.X), 0) << nc.name;
        TMP negY;
        MPSub2(c.C.P, c.C.G.Y, negY.P);
        EXPECT_EQ(MPCompare(r.Pt.Y, negY), 0) << nc.name;
        TMP one(1), zero(0);
        ECScalarMul(c.C.G, one, c.C, r.Pt);
        EXPECT_EQ(MPCompare(r.Pt.X, c.C.G.X), 0) << nc.name;
        EXPECT_EQ(MPCompare(r.Pt.Y, c.C.G.Y), 0) << nc.name;
        // A null Z means the result came back affine, not in Jacobian form.
        EXPECT_EQ(r.Pt.Z, nullptr);
        ECScalarMul(c.C.G, zero, c.C, r.Pt);
        EXPECT_TRUE(ECIsInfinity(r.Pt, c.C)) << nc.name;
    }
}

// Compares each record's domain parameters with libcrypto's group, then compares k G for random k,
// and checks that each result decompresses from its X and Y bit.
TEST(NamedCurves, ScalarMultiplesAgreeWithOracle) {
    BN_CTX* ctx = BN_CTX_new();
    for (const auto& nc : Curves) {
        TCurveHolder c(nc.build);
        EC_GROUP* g = EC_GROUP_new_by_curve_name(nc.nid);
        ASSERT_NE(g, nullptr) << nc.name;
        {  // the domain parameters themselves
            BNPtr p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
            EC_GROUP_get_curve(g, p.get(), a.get(), b.get(), ctx);
            EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx.get(), gy.get(), ctx);
            EXPECT_EQ(ToHex(c.C.P), BNHex(p.get())) << nc.name;
            EXPECT_EQ(ToHex(c.C.B), BNHex(b.get())) << nc.name;
            EXPECT_EQ(ToHex(c.C.N), BNHex(EC_GROUP_get0_order(g))) << nc.name;
            EXPECT_EQ(ToHex(c.C.G.X), BNHex(gx.get())) << nc.name;
            EXPECT_EQ(ToHex(c.C.G.Y), BNHex(gy.get())) << nc.name;
            TMP a2;
            // Some records hold A as -3, which is negative, while libcrypto reports P - 3. MPMod2
            // brings A into [0, P) so the two can be compared.
            MPMod2(c.C.A, c.C.P, a2.P);  // -3 or P - 3
            EXPECT_EQ(ToHex(a2), BNHex(a.get())) << nc.name;
        }
        // There are four scalars: for i = 0 a 20-bit one, for i = 1 and 2 one of the order's MPMSB
        // length, and for i = 3 one 40 bits longer than that, so the scalar must be reduced before
        // use.
        for (int i = 0; i < 4; ++i) {
            uint32_t bits = MPMSB(c.C.N) + (i == 3 ? 40 : 0);
            TMP k;
            RandomMPInt(k.P, i == 0 ? 20 : bits);  // short scalars too: other window widths
            BNPtr bk(BN_new());
            char* dummy = nullptr;
            (void)dummy;
            // The scalar crosses to libcrypto as a hex string through BN_hex2bn.
            BN_hex2bn(reinterpret_cast<BIGNUM**>(&bk), ToHex(k).c_str());
            EC_POINT* q = EC_POINT_new(g);
            EC_POINT_mul(g, q, bk.get(), nullptr, nullptr, ctx);
            BNPtr qx(BN_new()), qy(BN_new());
            EC_POINT_get_affine_coordinates(g, q, qx.get(), qy.get(), ctx);
            TPointHolder r;
            ECScalarMul(c.C.G, k, c.C, r.Pt);
            EXPECT_EQ(ToHex(r.Pt.X), BNHex(qx.get())) << nc.name << " k=" << ToHex(k) << " start " << TestRngStart();
            EXPECT_EQ(ToHex(r.Pt.Y), BNHex(qy.get())) << nc.name;
            // the compressed form decompresses to the same point
            TPointHolder d;
            d.Pt.X = MPCopy(r.Pt.X);
            // ECGetYBit selects one of the two square roots. X plus that bit must give back
            // exactly the Y that the scalar multiplication produced.
            ASSERT_TRUE(ECDecompressPoint(ECGetYBit(r.Pt), d.Pt, c.C)) << nc.name;
            EXPECT_EQ(MPCompare(d.Pt.Y, r.Pt.Y), 0) << nc.name;
            EC_POINT_free(q);
        }
        EC_GROUP_free(g);
    }
    BN_CTX_free(ctx);
}

// Hex of a libcrypto point's affine coordinates; "inf" at infinity.
std::string OraclePoint(const EC_GROUP* g, const EC_POINT* q, BN_CTX* ctx) {
    if (EC_POINT_is_at_infinity(g, q)) return "inf";
    BNPtr x(BN_new()), y(BN_new());
    EC_POINT_get_affine_coordinates(g, q, x.get(), y.get(), ctx);
    return BNHex(x.get()) + "," + BNHex(y.get());
}
// Uses the same "x,y" or "inf" format as OraclePoint, so the two strings compare directly.
std::string OurPoint(const TECPoint& p, const TECCurve& c) {
    if (ECIsInfinity(p, c)) return "inf";
    return ToHex(p.X) + "," + ToHex(p.Y);
}

TEST(NamedCurves, ScalarMultiplicationMatchesOracleForBaseAndOtherPoints) {
    // Random scalars of the order's length and scalars whose signed five-bit
    // digits hit the table's ends, carries and zero windows; on the base
    // point (its own table) and on another point.
    BN_CTX* ctx = BN_CTX_new();
    for (const auto& nc : Curves) {
        TCurveHolder c(nc.build);
        EC_GROUP* g = EC_GROUP_new_by_curve_name(nc.nid);
        ASSERT_NE(g, nullptr) << nc.name;
        uint32_t nbits = MPMSB(c.C.N);
        // These sit at the edges of five-bit windows: F = 15, 10 = 16, 11 = 17, 1F = 31, 20 = 32,
        // 21 = 33. 3FF is two full windows of ones, and 210 and 8421 have set bits five apart,
        // with zero windows between them.
        std::vector<std::string> scalars = {"1", "2", "F", "10", "11", "1F", "20", "21", "210", "3FF", "8421"};
        {
            TMP allOnes(1), nm2(MPCopy(c.C.N)), np1(MPCopy(c.C.N));
            // allOnes becomes 2^nbits - 1. nm2 is N - 2, whose multiple is -2G, and np1 is N + 1,
            // whose multiple must equal G.
            MPShl(allOnes.P, nbits);
            MPDec(allOnes.P);
            MPSubWord(nm2.P, 2);
            MPInc(np1.P);
            for (PMPInteger v : {allOnes.P, nm2.P, np1.P}) scalars.push_back(ToHex(v));
        }
        for (int i = 0; i < 6; ++i) {
            TMP k;
            RandomMPInt(k.P, nbits);
            scalars.push_back(ToHex(k));
        }
        // Q = u G for a random u, on both sides
        TMP u;
        // u is one bit shorter than the order's MPMSB. Q is computed independently on both sides
        // and must match before any k Q check depends on it.
        RandomMPInt(u.P, nbits - 1);
        TPointHolder q;
        ECScalarMul(c.C.G, u, c.C, q.Pt);
        BNPtr bu(BN_new());
        BIGNUM* pu = bu.get();
        BN_hex2bn(&pu, ToHex(u).c_str());
        EC_POINT* oq = EC_POINT_new(g);
        EC_POINT_mul(g, oq, bu.get(), nullptr, nullptr, ctx);
        // ASSERT rather than EXPECT, because every k Q comparison below relies on both sides
        // holding the same Q.
        ASSERT_EQ(OurPoint(q.Pt, c.C), OraclePoint(g, oq, ctx)) << nc.name << " start " << TestRngStart();
        for (const std::string& kh : scalars) {
            TMP k(Hex(kh));
            BNPtr bk(BN_new());
            BIGNUM* pk = bk.get();
            BN_hex2bn(&pk, kh.c_str());
            EC_POINT* r = EC_POINT_new(g);
            // base = true multiplies the generator, and base = false multiplies Q, so both the
            // generator path and the other-point path are covered for each scalar.
            for (bool base : {true, false}) {
                TPointHolder ours;
                ECScalarMul(base ? c.C.G : q.Pt, k, c.C, ours.Pt);
                if (base)
                    EC_POINT_mul(g, r, bk.get(), nullptr, nullptr, ctx);
                else
                    EC_POINT_mul(g, r, nullptr, oq, bk.get(), ctx);
                EXPECT_EQ(OurPoint(ours.Pt, c.C), OraclePoint(g, r, ctx))
                    << nc.name << (base ? " k G" : " k Q") << " k=" << kh << " start " << TestRngStart();
                // Every scalar multiplication result, including k Q, must come back affine.
                EXPECT_EQ(ours.Pt.Z, nullptr);
            }
            EC_POINT_free(r);
        }
        EC_POINT_free(oq);
        EC_GROUP_free(g);
    }
    BN_CTX_free(ctx);
}

// key pairs "d, Qx, Qy" by curve name from the published file
std::map<std::string, std::vector<std::array<std::string, 3>>> ReadKeyPairs() {
    std::map<std::string, std::vector<std::array<std::string, 3>>> out;
    std::ifstream f(std::string(VectorDir) + "KeyPair.rsp");
    std::string line, curve;
    std::array<std::string, 3> cur;
    while (std::getline(f, line)) {
        // Strips the carriage return of CRLF files so that no trailing '\r' reaches Hex or the
        // curve name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // For example, "[P-256]" gives substr(1, 6 - 1) = "P-256".
        if (line.rfind("[P-", 0) == 0) curve = line.substr(1, line.find(']') - 1);
        // Koblitz and binary curve headers clear the curve, so their key pairs are not filed under
        // the last P curve. Headers containing B.4.2 leave the curve unchanged.
        if (line.rfind("[", 0) == 0 && line.rfind("[P-", 0) != 0 && line.find("B.4.2") == std::string::npos)
            if (line.rfind("[K-", 0) == 0 || line.rfind("[B-", 0) == 0) curve.clear();
        if (line.rfind("d = ", 0) == 0) cur[0] = line.substr(4);
        if (line.rfind("Qx = ", 0) == 0) cur[1] = line.substr(5);
        if (line.rfind("Qy = ", 0) == 0) {
            cur[2] = line.substr(5);
            // A triple is stored only once its Qy arrives, so the file must give d and Qx before
            // Qy within each record.
            if (!curve.empty()) out[curve].push_back(cur);
        }
    }
    return out;
}

TEST(NamedCurves, PublishedKeyPairsAreReproduced) {
    auto pairs = ReadKeyPairs();
    // pairs is empty both when the file is absent and when it holds no P-curve pairs.
    if (pairs.empty()) GTEST_SKIP() << "published ECDSA vectors not installed";
    int checked = 0;
    for (const auto& nc : Curves) {
        auto it = pairs.find(nc.name);
        if (it == pairs.end()) continue;
        TCurveHolder c(nc.build);
        for (const auto& kp : it->second) {
            TMP d(Hex(kp[0])), qx(Hex(kp[1])), qy(Hex(kp[2]));
            TPointHolder r;
            ECScalarMul(c.C.G, d, c.C, r.Pt);
            EXPECT_EQ(MPCompare(r.Pt.X, qx), 0) << nc.name << " d=" << kp[0];
            EXPECT_EQ(MPCompare(r.Pt.Y, qy), 0) << nc.name << " d=" << kp[0];
            ++checked;
        }
    }
    // Fails if the file was read but none of its pairs matched a curve in Curves.
    EXPECT_GT(checked, 0);
}

// Each record gives a curve header, Qx, Qy and a Result line starting with P for a valid key or F
// otherwise. ECIsOnCurve must give the same verdict.
TEST(NamedCurves, PublishedPublicKeyChecksAgreeWithOnCurveTest) {
    std::ifstream f(std::string(VectorDir) + "PKV.rsp");
    if (!f) GTEST_SKIP() << "published ECDSA vectors not installed";
    std::map<std::string, void (*)(TECCurve&)> builders = {
        {"P-192", ECCurveP192}, {"P-224", ECCurveP224}, {"P-256", ECCurveP256}, {"P-384", ECCurveP384}, {"P-521", ECCurveP521}};
    std::string line, curve, qx, qy;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Any bracketed line sets the curve. Curves without a builder (K-, B-) are skipped later
        // by builders.count.
        if (line.rfind("[", 0) == 0) curve = line.substr(1, line.find(']') - 1);
        if (line.rfind("Qx = ", 0) == 0) qx = line.substr(5);
        if (line.rfind("Qy = ", 0) == 0) qy = line.substr(5);
        if (line.rfind("Result = ", 0) == 0 && builders.count(curve)) {
            // "Result = " is nine characters, so line[9] is the first letter of the verdict.
            bool valid = line[9] == 'P';
            TCurveHolder c(builders[curve]);
            TECPoint pt;
            pt.X = Hex(qx);
            pt.Y = Hex(qy);
            EXPECT_EQ(ECIsOnCurve(pt, c.C), valid) << curve << " " << qx;
            ECDeallocPoint(pt);
        }
    }
}

// On P-256: G + G through ECAffineAdd must equal 2G, then adding G must give 3G, G + (-G) must be
// infinity, and infinity + G must give G back.
TEST(CurveArithmetic, AffineAdditionMatchesScalarMultiples) {
    TCurveHolder c(ECCurveP256);
    TPointHolder p2, p3, sum, neg;
    TMP two(2), three(3);
    ECScalarMul(c.C.G, two, c.C, p2.Pt);
    ECScalarMul(c.C.G, three, c.C, p3.Pt);
    ECCopyPoint(c.C.G, sum.Pt);
    ECAffineAdd(sum.Pt, c.C.G, c.C);  // doubling
    EXPECT_EQ(MPCompare(sum.Pt.X, p2.Pt.X), 0);
    EXPECT_EQ(MPCompare(sum.Pt.Y, p2.Pt.Y), 0);
    ECAffineAdd(sum.Pt, c.C.G, c.C);  // 2G + G
    EXPECT_EQ(MPCompare(sum.Pt.X, p3.Pt.X), 0);
    EXPECT_EQ(MPCompare(sum.Pt.Y, p3.Pt.Y), 0);
    ECCopyPoint(c.C.G, neg.Pt);
    // -G keeps G's X and has Y = P - Gy.
    MPSub2(c.C.P, c.C.G.Y, neg.Pt.Y);
    ECAffineAdd(neg.Pt, c.C.G, c.C);
    EXPECT_TRUE(ECIsInfinity(neg.Pt, c.C));
    ECAffineAdd(neg.Pt, c.C.G, c.C);  // infinity + G
    // Only X is checked after adding G to infinity.
    EXPECT_EQ(MPCompare(neg.Pt.X, c.C.G.X), 0);
}

TEST(CurveArithmetic, FastAndGeneralScalarMultiplicationAgree) {
    // A record with a NIST prime and its routines takes the fixed-size words;
    // without the routines, or with another A, it takes the general path.
    for (auto build : {ECCurveP192, ECCurveP224, ECCurveP256, ECCurveP384, ECCurveP521}) {
        // With otherA, A is set to 5 in both records. G then need not lie on the curve; only
        // agreement between the two paths is checked.
        for (bool otherA : {false, true}) {
            // Two separate builds, so that clearing the routines in one leaves the other record on
            // its fixed-size path.
            TCurveHolder fast(build), general(build);
            general.C.ReduceProc = nullptr;
            general.C.MulModProc = nullptr;
            if (otherA) {
                for (TECCurve* c : {&fast.C, &general.C}) {
                    MPDealloc(c->A);
                    // The old A is freed before being replaced, so the record keeps owning a
                    // single value.
                    c->A = MPIntFromInt(5);
                }
            }
            TMP k;
            // 200 bits is longer than P-192's order and shorter than the larger curves' orders, so
            // both cases occur across the loop.
            RandomMPInt(k.P, 200);
            TPointHolder a, b;
            ECScalarMul(fast.C.G, k, fast.C, a.Pt);
            ECScalarMul(general.C.G, k, general.C, b.Pt);
            EXPECT_EQ(MPCompare(a.Pt.X, b.Pt.X), 0) << otherA << " start " << TestRngStart();
            EXPECT_EQ(MPCompare(a.Pt.Y, b.Pt.Y), 0) << otherA;
            EXPECT_EQ(a.Pt.Z, nullptr);
        }
    }
}

// The secret-scalar paths (the base point's table of signed windows, any
// other point's windows) with the assembly field and with the portable one,
// against the general routines: a scalar whose every window carries into the
// next, the order's neighbours, one window's edges, a scalar longer than the
// order.
TEST(CurveArithmetic, FastScalarMultiplicationWithAndWithoutAssembly) {
    for (auto build : {ECCurveP224, ECCurveP256, ECCurveP384}) {
        TCurveHolder fast(build), general(build);
        general.C.ReduceProc = nullptr;
        general.C.MulModProc = nullptr;
        const uint32_t bits = MPMSB(fast.C.N);
        // A deque, because emplace_back never moves existing elements, so ks.back() and the TMPs
        // already stored stay in place.
        std::deque<TMP> ks;
        ks.emplace_back(MPIntFromInt(1));
        ks.emplace_back(MPIntFromInt(1));  // all ones, as long as the order
        MPShl(ks.back().P, bits);
        MPDec(ks.back().P);
        for (int d : {1, 2}) {  // N - 1, N - 2
            ks.emplace_back(MPCopy(fast.C.N));
            MPSubWord(ks.back().P, uint32_t(d));
        }
        ks.emplace_back(MPIntFromInt(0x40));  // 2^6 and 2^7 - 1
        ks.emplace_back(MPIntFromInt(0x7f));
        for (int i = 0; i < 3; ++i) {
            ks.emplace_back();
            RandomMPInt(ks.back().P, bits);
        }
        ks.emplace_back();
        // Twenty bits longer than the order, so the fast path has to handle an over-long secret
        // scalar.
        RandomMPInt(ks.back().P, bits + 20);
        TMP seven(7);
        TPointHolder q;  // another point
        // Q = 7G comes from the general record, so the second point does not depend on the path
        // under test.
        ECScalarMul(general.C.G, seven, general.C, q.Pt);
        // Every scalar on both points is repeated under each field way, comparing the fast record
        // with the general one each time.
        ForEachFieldWay([&](const TFieldWay& way) {
            for (const TMP& k : ks) {
                for (const TECPoint* p : {&fast.C.G, &q.Pt}) {
                    TPointHolder a, b;
                    ECScalarMul(*p, k, fast.C, a.Pt);
                    ECScalarMul(*p, k, general.C, b.Pt);
                    EXPECT_EQ(MPCompare(a.Pt.X, b.Pt.X), 0) << bits << " " << way.Name << " "
                                                            << ToHex(k) << (p == &q.Pt ? " 7G" : " G") << " start "
                                                            << TestRngStart();
                    EXPECT_EQ(MPCompare(a.Pt.Y, b.Pt.Y), 0) << bits << " " << ToHex(k);
                }
            }
        });
    }
}

// K1 P1 + K2 P2 on the fixed-size words (one chain of doublings over both
// scalars' digits, the base point's table of odd multiples) against the
// general record routines: random points and scalars, zero scalars, a sum
// at infinity, the same point on both sides, scalars above the order.
TEST(CurveArithmetic, FastDoubleProductAgreesWithGeneralOne) {
    // The field way is the outer loop, so every curve and every case runs under all three ways.
    ForEachFieldWay([&](const TFieldWay&) {
        for (auto build : {ECCurveP192, ECCurveP224, ECCurveP256, ECCurveP384, ECCurveP521}) {
            TCurveHolder fast(build), general(build);
            general.C.ReduceProc = nullptr;
            general.C.MulModProc = nullptr;
            TMP k;
            RandomMPInt(k.P, 200);
            TPointHolder q;
            ECScalarMul(fast.C.G, k, fast.C, q.Pt);
            // nMinus5 with five on the base point gives (N - 5) G + 5 G = N G, the sum at
            // infinity.
            TMP nMinus5, five(5), zero(0), big;
            MPAssign(fast.C.N, nMinus5.P);
            MPSubWord(nMinus5.P, 5);
            // big is 40 bits longer than the order and is used for both scalars in the last case.
            RandomMPInt(big.P, MPMSB(fast.C.N) + 40);
            struct TCase {
                const char* What;
                PMPInteger K1;
                bool SecondIsBase;
                PMPInteger K2;
            };
            std::vector<TMP> scalars(4);
            // Four independent random scalars of the order's MPMSB length.
            for (auto& x : scalars) RandomMPInt(x.P, MPMSB(fast.C.N));
            const TCase cases[] = {
                {"random", scalars[0], false, scalars[1]},
                {"random again", scalars[2], false, scalars[3]},
                {"first zero", zero, false, scalars[1]},
                {"second zero", scalars[0], false, zero},
                {"both zero", zero, false, zero},
                {"sum at infinity", nMinus5, true, five},
                {"base twice", scalars[0], true, scalars[0]},
                {"above the order", big, false, big},
            };
            for (const TCase& c : cases) {
                // When SecondIsBase, each record uses its own G. Otherwise both use the same
                // affine Q, computed once by the fast record above.
                const TECPoint& p2f = c.SecondIsBase ? fast.C.G : q.Pt;
                const TECPoint& p2g = c.SecondIsBase ? general.C.G : q.Pt;
                TPointHolder a, b;
                ECScalarMul2(fast.C.G, c.K1, p2f, c.K2, fast.C, a.Pt);
                ECScalarMul2(general.C.G, c.K1, p2g, c.K2, general.C, b.Pt);
                // Infinity must agree first. Coordinates are compared only for a finite result,
                // since X and Y of infinity are just a marker.
                EXPECT_EQ(ECIsInfinity(a.Pt, fast.C), ECIsInfinity(b.Pt, general.C))
                    << c.What << " start " << TestRngStart();
                if (ECIsInfinity(b.Pt, general.C)) continue;
                EXPECT_EQ(MPCompare(a.Pt.X, b.Pt.X), 0) << c.What << " start " << TestRngStart();
                EXPECT_EQ(MPCompare(a.Pt.Y, b.Pt.Y), 0) << c.What;
            }
        }
    });
}

// A copy of G, which carries no Z like the affine results above. Both Jacobian routines must
// refuse it with EAssertionFailed.
TEST(CurveArithmetic, JacobianRoutinesNeedJacobianPoints) {
    TCurveHolder c(ECCurveP256);
    TPointHolder p;
    ECCopyPoint(c.C.G, p.Pt);
    EXPECT_THROW(ECJacobianDouble(p.Pt, c.C), platform::EAssertionFailed);
    EXPECT_THROW(ECJacobianAdd(p.Pt, c.C.G, c.C), platform::EAssertionFailed);
}

// Three points that fail: infinity, G with X + P, which is congruent but out of range, and G with
// a negative Y.
TEST(CurveArithmetic, OnCurveRejectsInfinityAndOutOfRangeCoordinates) {
    TCurveHolder c(ECCurveP224);
    TPointHolder p;
    ECSetInfinity(p.Pt, c.C);
    EXPECT_FALSE(ECIsOnCurve(p.Pt, c.C));
    ECCopyPoint(c.C.G, p.Pt);
    MPAdd(p.Pt.X, c.C.P);  // X + P: same residue, out of range
    EXPECT_FALSE(ECIsOnCurve(p.Pt, c.C));
    // X is restored before Y is negated, so each check has exactly one coordinate out of range.
    MPSub(p.Pt.X, c.C.P);
    // Setting Sign to -1 negates Y while keeping its magnitude.
    p.Pt.Y->Sign = -1;
    EXPECT_FALSE(ECIsOnCurve(p.Pt, c.C));
}

// The on-curve check on the fixed-size fields against the general one:
// points on the curve and the same points with a coordinate moved by one or
// replaced by 0 or P - 1, on every fast curve.
TEST(CurveArithmetic, FastOnCurveCheckAgreesWithGeneralOne) {
    for (auto build : {ECCurveP192, ECCurveP224, ECCurveP256, ECCurveP384, ECCurveP521}) {
        TCurveHolder fast(build), general(build);
        general.C.ReduceProc = nullptr;
        general.C.MulModProc = nullptr;
        // FastIsOnCurve returns -1 when the record has no fixed-size field. The fast record must
        // be handled (>= 0), and the stripped one must give -1.
        ASSERT_GE(detail::FastIsOnCurve(fast.C.G, fast.C), 0);
        EXPECT_EQ(detail::FastIsOnCurve(general.C.G, general.C), -1);
        for (int i = 0; i < 4; ++i) {
            TMP k;
            // The points come from the general record with a scalar one bit shorter than the
            // order.
            RandomMPInt(k.P, MPMSB(fast.C.N) - 1);
            TPointHolder on;
            ECScalarMul(general.C.G, k, general.C, on.Pt);
            // change % 2 picks X for 1 and 3 and Y otherwise. So 0 leaves the point as is, 1 gives
            // X + 1, 2 gives Y + 1 (both mod P), 3 sets X = P - 1, and 4 sets Y = 0.
            for (int change = 0; change < 5; ++change) {
                TPointHolder q;
                ECCopyPoint(on.Pt, q.Pt);
                PMPInteger& v = change % 2 ? q.Pt.X : q.Pt.Y;
                if (change == 1 || change == 2) MPAddWord(v, 1), MPMod(v, fast.C.P);
                if (change == 3) MPAssign(fast.C.P, v), MPDec(v);
                if (change == 4) MPAssign(TMP(0), v);
                // Only agreement is required for the altered points. The unchanged point (change
                // 0) must also be on the curve.
                EXPECT_EQ(ECIsOnCurve(q.Pt, fast.C), ECIsOnCurve(q.Pt, general.C))
                    << MPMSB(fast.C.P) << " change " << change << " start " << TestRngStart();
                if (change == 0) {
                    EXPECT_TRUE(ECIsOnCurve(q.Pt, fast.C));
                }
            }
        }
    }
}

// Decompressing G's X with G's Y bit must give G.Y, and with the other bit must give P - Gy.
TEST(CurveArithmetic, DecompressionGivesBothRootsAndRefusesNonPoints) {
    for (const auto& nc : Curves) {
        TCurveHolder c(nc.build);
        TPointHolder p;
        p.Pt.X = MPCopy(c.C.G.X);
        ASSERT_TRUE(ECDecompressPoint(ECGetYBit(c.C.G), p.Pt, c.C)) << nc.name;
        EXPECT_EQ(MPCompare(p.Pt.Y, c.C.G.Y), 0) << nc.name;
        ASSERT_TRUE(ECDecompressPoint(1 - ECGetYBit(c.C.G), p.Pt, c.C)) << nc.name;
        TMP negY;
        MPSub2(c.C.P, c.C.G.Y, negY.P);
        EXPECT_EQ(MPCompare(p.Pt.Y, negY), 0) << nc.name;
        // An X with no point: x^3 + ax + b a non-residue. The result is
        // refused for every class of prime, so no point off the curve comes out.
        int refused = 0;
        // X from 1 to 39 with bit 0. A refused X must leave Y null, and an accepted one must give
        // a point on the curve. Each curve must refuse at least one of them.
        for (int32_t x = 1; x < 40; ++x) {
            TPointHolder q;
            q.Pt.X = MPIntFromInt(x);
            if (!ECDecompressPoint(0, q.Pt, c.C)) {
                ++refused;
                EXPECT_EQ(q.Pt.Y, nullptr);
            } else {
                EXPECT_TRUE(ECIsOnCurve(q.Pt, c.C)) << nc.name << " x=" << x;
            }
        }
        EXPECT_GT(refused, 0) << nc.name;
    }
}

// A copy compares equal and is still recognized as P-224 even after H changes. Once G is freed,
// the record no longer compares equal even to itself.
TEST(CurveRecords, CopiesCompareEqualAndBasePointIsRequired) {
    TCurveHolder a(ECCurveP224);
    TECCurve b;
    ECCopyCurve(a.C, b);
    EXPECT_TRUE(ECCurvesEqual(a.C, b));
    EXPECT_TRUE(ECIsCurveP224(b));
    MPDealloc(b.H);
    b.H = MPIntFromInt(4);
    EXPECT_TRUE(ECCurvesEqual(a.C, b));
    EXPECT_TRUE(ECIsCurveP224(b));
    ECDeallocPoint(b.G);
    EXPECT_FALSE(ECCurvesEqual(a.C, b));
    EXPECT_FALSE(ECCurvesEqual(b, b));
    // b is not in a TCurveHolder, so it is freed by hand.
    ECDeallocCurve(b);
}

// ECMatchCurveP384 still installs P384Reduce on a record with P-384's prime but a changed B, while
// returning false. ECMatchCurveP224 leaves ReduceProc null when the prime differs.
TEST(CurveRecords, MatchAdoptsReductionOnlyWhenPrimeMatches) {
    TCurveHolder a(ECCurveP384);
    TECCurve b;
    ECCopyCurve(a.C, b);
    b.ReduceProc = nullptr;
    MPInc(b.B);
    EXPECT_FALSE(ECMatchCurveP384(b));
    EXPECT_EQ(b.ReduceProc, &P384Reduce);
    b.ReduceProc = nullptr;
    EXPECT_FALSE(ECMatchCurveP224(b));
    EXPECT_EQ(b.ReduceProc, nullptr);
    ECDeallocCurve(b);
    // prime239v1 keeps A as -3; explicit parameters give P - 3
    TCurveHolder v(ECCurvePrime239v1);
    // Reducing A modulo P turns -3 into P - 3, and the recognizer then rejects the record.
    MPMod(v.C.A, v.C.P);
    EXPECT_FALSE(ECIsCurvePrime239v1(v.C));
}

// A record holding only B = 0. Infinity is stored as (0, 1), which cannot be confused with (0, 0),
// a point that lies on every curve with B zero.
TEST(CurveRecords, InfinityOnCurveWithZeroB) {
    TECCurve c;
    c.B = MPIntFromInt(0);
    TPointHolder p;
    ECSetInfinity(p.Pt, c);
    EXPECT_EQ(ToDec(p.Pt.X), "0");
    EXPECT_EQ(ToDec(p.Pt.Y), "1");
    EXPECT_TRUE(ECIsInfinity(p.Pt, c));
    ECDeallocCurve(c);
}

// Each prime's reducer is checked against MPMod2 on (P - 1)^2, its negative, P itself and 30
// random values. The randoms run from 32 bits to past twice the prime's 32-bit limb count, half of
// them negative.
TEST(FieldReductions, AgreeWithGeneralReduction) {
    struct Case {
        const char* name;
        void (*build)(TECCurve&);
        TECReduceProc reduce;
        uint32_t limbs;
    } cases[] = {{"P-192", ECCurveP192, P192Reduce, 6}, {"P-224", ECCurveP224, P224Reduce, 7},
                 {"P-256", ECCurveP256, P256Reduce, 8}, {"P-384", ECCurveP384, P384Reduce, 12},
                 {"P-521", ECCurveP521, P521Reduce, 17}};
    for (const auto& cs : cases) {
        TCurveHolder c(cs.build);
        PMPInteger p = c.C.P;
        std::vector<PMPInteger> values;
        TMP pm1(MPCopy(p));
        MPDec(pm1.P);
        values.push_back(MPCopy(pm1));
        MPMul(values.back(), pm1);  // (P - 1)^2
        values.push_back(MPCopy(values[0]));
        values.back()->Sign = -1;  // negative double width
        values.push_back(MPCopy(p));
        for (int i = 0; i < 30; ++i) {
            PMPInteger r = nullptr;
            // Lengths reach 32 + 64 * limbs - 1 bits, beyond the double-width products the reducer
            // usually sees.
            RandomMPInt(r, 32 + uint32_t(TestRng()() % (64 * cs.limbs)));
            if (TestRng()() % 2) r->Sign = -1;
            values.push_back(r);
        }
        for (PMPInteger v : values) {
            TMP want;
            MPMod2(v, p, want.P);
            TMP got(MPCopy(v));
            cs.reduce(got.P, p);
            // The length bound is checked only for inputs at least as long as the prime. Shorter
            // ones are left as they are, as the check after the loop requires.
            if (v->Size >= cs.limbs) {
                EXPECT_LE(MPMSB(got), MPMSB(p)) << cs.name;
            }
            // The reducer needs only to give a congruent value no longer than P, so MPMod
            // normalizes it before the comparison.
            MPMod(got.P, p);  // congruent
            EXPECT_EQ(MPCompare(got, want), 0) << cs.name << " " << ToHex(v) << " start " << TestRngStart();
            // values holds raw integers rather than TMPs, so each one is freed here after use.
            MPDealloc(v);
        }
        TMP small(Hex("123456789"));
        cs.reduce(small.P, p);
        EXPECT_EQ(ToHex(small), "123456789") << "records shorter than the prime stay";
        TMP same(MPCopy(p));
        cs.reduce(same.P, p);
        // Reducing P itself must give zero, whose MPMSB is 0.
        EXPECT_EQ(MPMSB(same), 0u) << cs.name;
    }
}

TEST(FieldReductions, MultiplyModMatchesGeneralProduct) {
    struct Case {
        void (*build)(TECCurve&);
        TECMulModProc mulmod;
    } cases[] = {{ECCurveP192, P192MulMod}, {ECCurveP224, P224MulMod}, {ECCurveP256, P256MulMod}};
    for (const auto& cs : cases) {
        TCurveHolder c(cs.build);
        for (int i = 0; i < 40; ++i) {
            TMP u, v;
            MPRandomBound(u.P, nullptr, c.C.P);
            MPRandomBound(v.P, nullptr, c.C.P);
            if (i % 3 == 0) u->Sign = -1;
            TMP want, got;
            MPMulMod2(u, v, c.C.P, want.P);
            cs.mulmod(u, v, c.C.P, got.P);
            // The routine's result may be unreduced, so it is brought into [0, P) before the
            // comparison.
            MPMod(got.P, c.C.P);
            EXPECT_EQ(MPCompare(got, want), 0) << TestRngStart();
        }
    }
}

// value op b modulo p on pool integers
void PoolOp(char op, PMPInteger& value, PMPInteger b, PMPInteger p) {
    if (op == '*') MPMulMod(value, b, p);
    else if (op == 's') {
        TMP copy(MPCopy(value));
        MPMulMod(value, copy, p);
    }
    else if (op == '+') MPAdd(value, b);
    else MPSub(value, b);
    MPMod(value, p);
    if (value->Sign < 0) MPAdd(value, p);
}

// The loop index which is passed straight to FastFieldRepeat, so the order of fields must match
// its numbering: 0 is P-192, up to 4 for P-521.
void CheckFixedSizeFields() {
    // The fixed-size fields of the fast curves against pool integers modulo
    // P: edge values (0, 1, P - 1, P - 2, half of P + 1, values at and above
    // P reduced on the way in) and random ones. A repeated operation keeps its
    // intermediate values in the field's own form (loose limbs on P-521).
    const struct {
        const char* name;
        void (*build)(TECCurve&);
    } fields[] = {{"P-192", ECCurveP192}, {"P-224", ECCurveP224}, {"P-256", ECCurveP256},
                  {"P-384", ECCurveP384}, {"P-521", ECCurveP521}};
    for (int which = 0; which < 5; ++which) {
        TCurveHolder c(fields[which].build);
        PMPInteger p = c.C.P;
        uint32_t bits = MPMSB(p);
        std::deque<TMP> values;
        for (int v : {0, 1, 2}) values.emplace_back(MPIntFromInt(v));
        // Negative d subtracts from P and non-negative d adds to it.
        for (int d : {-1, -2, 0, 1}) {  // P - 1, P - 2, P, P + 1
            values.emplace_back(MPCopy(p));
            d < 0 ? MPSubWord(values.back().P, uint32_t(-d)) : MPAddWord(values.back().P, uint32_t(d));
        }
        values.emplace_back(MPCopy(p));  // (P + 1) / 2, the inverse of 2
        MPInc(values.back().P);
        MPShr(values.back().P, 1);
        // bits is MPMSB of P, so both values can exceed P and must be reduced on input.
        values.emplace_back(MPIntFromInt(1));  // 2^bits - 1 and 2^(bits + 7) - 1: above P
        MPShl(values.back().P, bits);
        MPDec(values.back().P);
        values.emplace_back(MPIntFromInt(1));
        MPShl(values.back().P, bits + 7);
        MPDec(values.back().P);
        for (int i = 0; i < 5; ++i) {
            values.emplace_back();
            MPRandomBound(values.back().P, nullptr, p);
        }
        // values holds 15 entries: 0, 1, 2, P - 1, then P - 2, P, P + 1, (P + 1) / 2, the two
        // all-ones values, and five random ones. Second operands are indices 0 to 3 and the last
        // five (10 to 14).
        const size_t edgeOperands = 4;  // 0, 1, 2, P - 1 as second operands, then the random ones
        for (size_t ia = 0; ia < values.size(); ++ia) {
            for (size_t ib = 0; ib < values.size(); ++ib) {
                if (ib >= edgeOperands && ib + 5 < values.size()) continue;
                for (char op : {'*', 's', '+', '-'}) {
                    // Squaring uses only the first operand, so it runs once, with ib = 0.
                    if (op == 's' && ib > 0) continue;
                    // times = 9 applies the operation nine times to its own result. This keeps
                    // intermediate values in the field's own form, and PoolOp mirrors it the same
                    // number of times.
                    for (uint32_t times : {1u, 9u}) {
                        TMP want;
                        // The expected value starts from values[ia] reduced modulo P, matching the
                        // fast field's reduction on input.
                        MPMod2(values[ia], p, want.P);
                        for (uint32_t t = 0; t < times; ++t) PoolOp(op, want.P, values[ib], p);
                        TMP got(detail::FastFieldRepeat(which, op, values[ia], values[ib], times));
                        ASSERT_NE(got.P, nullptr);
                        EXPECT_EQ(ToHex(got), ToHex(want))
                            << fields[which].name << " " << ToHex(values[ia]) << " " << op << " "
                            << ToHex(values[ib]) << " x" << times << " start " << TestRngStart();
                    }
                }
            }
            // the inverse, and 0 for 0
            TMP inv(detail::FastFieldRepeat(which, 'i', values[ia], values[0], 1)), a;
            MPMod2(values[ia], p, a.P);
            if (MPIsZero(a)) {
                EXPECT_TRUE(MPIsZero(inv)) << fields[which].name;
            } else {
                // The inverse is checked by multiplying it back to 1 rather than by comparing it
                // with a second inverse.
                MPMulMod(inv.P, a, p);
                EXPECT_EQ(ToHex(inv), "1") << fields[which].name << " " << ToHex(values[ia]);
            }
        }
    }
    // Index 5 names no field, and FastFieldRepeat returns null.
    EXPECT_EQ(detail::FastFieldRepeat(5, '*', nullptr, nullptr, 1), nullptr);
}

TEST(FieldReductions, FixedSizeFieldsMatchPoolArithmetic) {
    // The four-word fields with their assembly products where the processor
    // has them, then without.
    ForEachFieldWay([](const TFieldWay&) { CheckFixedSizeFields(); });
}

// P-256's products and squares (also doubled and tripled, and the square
// less twice another, as the point doubling takes them) in each way over many operands whose words are mostly
// all ones or zero (where a missed carry shows), against the pool.
TEST(FieldReductions, P256ProductsAgreeInEveryWayOnCarryHeavyOperands) {
    // P-256 products are checked on 400 pairs whose eight 32-bit words are each 0, all ones,
    // FFFFFFFE or random, reduced modulo P.
    TCurveHolder c(ECCurveP256);
    PMPInteger p = c.C.P;
    std::mt19937_64& rng = TestRng();
    auto operand = [&](TMP& x) {
        std::string hex;
        for (int w = 0; w < 8; ++w) {
            const uint64_t pick = rng() % 4;
            char word[9];
            std::snprintf(word, sizeof word, "%08x",
                          pick == 0 ? 0u : pick == 1 ? 0xFFFFFFFFu : pick == 2 ? uint32_t(rng()) : 0xFFFFFFFEu);
            hex += word;
        }
        x.P = Hex(hex);
        MPMod(x.P, p);
    };
    for (int i = 0; i < 400; ++i) {
        TMP a, b;
        operand(a);
        operand(b);
        struct TCase {
            char Op;
            bool Square;
            int32_t Times;
        };
        // The expected value is a times (a if Square, else b) times Times. '*' is ab, '2' is 2ab,
        // '3' is 3ab, 's' is a^2, 'd' is 2a^2, 't' is 3a^2, and 'x' is a^2 - 2b.
        for (const TCase& c : {TCase{'*', false, 1}, TCase{'2', false, 2}, TCase{'3', false, 3}, TCase{'s', true, 1},
                               TCase{'d', true, 2}, TCase{'t', true, 3}, TCase{'x', true, 1}}) {
            TMP want, k(c.Times);
            MPMod2(a, p, want.P);
            PoolOp('*', want.P, c.Square ? a.P : b.P, p);
            PoolOp('*', want.P, k, p);
            if (c.Op == 'x') {  // a^2 - 2 b
                PoolOp('-', want.P, b, p);
                PoolOp('-', want.P, b, p);
            }
            // The same expected value must come out under every way. A failed ASSERT leaves only
            // the lambda for that way.
            ForEachFieldWay([&](const TFieldWay& way) {
                // Field index 2 is P-256 in FastFieldRepeat's numbering.
                TMP got(detail::FastFieldRepeat(2, c.Op, a, b, 1));
                ASSERT_EQ(ToHex(got), ToHex(want)) << way.Name << " op " << c.Op << " " << ToHex(a) << " "
                                                   << ToHex(b) << " start " << TestRngStart();
            });
        }
    }
}

// The four-word fields' inversion (by divsteps) over many values whose words
// are mostly all ones or zero, and the values next to 0 and P, against
// Euclid's; each way of the field around it.
TEST(FieldReductions, FourWordFieldInversesMatchEuclid) {
    std::mt19937_64& rng = TestRng();
    // which follows the same numbering: 1 is P-224 and 2 is P-256.
    for (int which : {1, 2}) {
        TCurveHolder c(which == 1 ? ECCurveP224 : ECCurveP256);
        PMPInteger p = c.C.P;
        // MPMSB of P rounded up to whole 32-bit words, the width of each generated hex operand.
        const uint32_t words = (MPMSB(p) + 31) / 32;
        std::deque<TMP> values;
        for (int v : {1, 2, 3}) values.emplace_back(MPIntFromInt(v));
        for (int d : {1, 2, 3}) {
            values.emplace_back(MPCopy(p));
            MPSubWord(values.back().P, uint32_t(d));
        }
        for (int i = 0; i < 300; ++i) {
            std::string hex;
            for (uint32_t w = 0; w < words; ++w) {
                const uint64_t pick = rng() % 3;
                char word[9];
                std::snprintf(word, sizeof word, "%08x", pick == 0 ? 0u : pick == 1 ? 0xFFFFFFFFu : uint32_t(rng()));
                hex += word;
            }
            values.emplace_back(Hex(hex));
            MPMod(values.back().P, p);
            // Zero has no inverse and is dropped, as is any value that reduces to zero.
            if (MPIsZero(values.back())) values.pop_back();
        }
        ForEachFieldWay([&](const TFieldWay& way) {
            for (const TMP& a : values) {
                TMP got(detail::FastFieldRepeat(which, 'i', a, a, 1)), want;
                // MPInvMod serves as Euclid's reference inverse.
                MPInvMod(a, p, want.P);
                ASSERT_EQ(ToHex(got), ToHex(want))
                    << way.Name << " " << MPMSB(p) << " " << ToHex(a) << " start " << TestRngStart();
            }
        });
    }
}

TEST(FieldReductions, InverseModuloTheOrderMatchesEuclid) {
    // FastInvModOrder must handle every fast curve's order (return true) and match MPInvMod on 1,
    // 2, 3, N - 1, N + 5 and four random values.
    ForEachFieldWay([](const TFieldWay&) {  // four-word orders with and without their assembly product
        for (auto build : {ECCurveP192, ECCurveP224, ECCurveP256, ECCurveP384, ECCurveP521}) {
            TCurveHolder c(build);
            PMPInteger n = c.C.N;
            std::deque<TMP> xs;
            for (int v : {1, 2, 3}) xs.emplace_back(MPIntFromInt(v));
            // N - 1 is its own inverse modulo N.
            xs.emplace_back(MPCopy(n));  // N - 1 and N + 5 (reduced first)
            MPDec(xs.back().P);
            xs.emplace_back(MPCopy(n));
            MPAddWord(xs.back().P, 5);
            for (int i = 0; i < 4; ++i) {
                xs.emplace_back();
                MPRandomBound(xs.back().P, nullptr, n);
            }
            for (const TMP& x : xs) {
                TMP got, want;
                ASSERT_TRUE(detail::FastInvModOrder(x, c.C, got.P)) << MPMSB(n);
                MPInvMod(x, n, want.P);
                EXPECT_EQ(ToHex(got), ToHex(want)) << MPMSB(n) << " " << ToHex(x) << " start " << TestRngStart();
            }
            TMP zero(MPIntFromInt(0)), z;
            // Zero is accepted and gives zero rather than failing.
            ASSERT_TRUE(detail::FastInvModOrder(zero, c.C, z.P));
            EXPECT_TRUE(MPIsZero(z));
        }
    });
    // another order with a fast prime (prime192v2 shares P-192's prime): the
    // slot belongs to the first order seen, so the other is refused or right
    TCurveHolder p192(ECCurveP192), v2(ECCurvePrime192v2);
    TMP x(MPIntFromInt(12345)), a, b;
    // P-192's order is seen first here. prime192v2 has the same prime but another order, so its
    // call returns false and leaves b null.
    ASSERT_TRUE(detail::FastInvModOrder(x, p192.C, a.P));
    EXPECT_FALSE(detail::FastInvModOrder(x, v2.C, b.P));
    EXPECT_EQ(b.P, nullptr);
    TCurveHolder general(ECCurveP256);
    general.C.ReduceProc = nullptr;
    // A record without ReduceProc has no fast field, and the call is refused.
    EXPECT_FALSE(detail::FastInvModOrder(x, general.C, b.P));
}

}  // namespace

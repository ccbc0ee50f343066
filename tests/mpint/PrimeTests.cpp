// The small-prime table, primality tests (against libcrypto and the openssl
// command) and every kind of prime generation.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>

#include "TestSupport.h"
#include "mpint/MpArith.h"
#include "mpint/MpInternal.h"
#include "mpint/MpSha1.h"
#include "mpint/SmallPrimes.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

// Passes the value to libcrypto as hex text. BN_check_prime returns 1 for prime; 0 and -1 (error)
// both count as not prime.
bool OracleIsPrime(PMPInteger x) {
    BNPtr b(BN_new());
    BIGNUM* p = b.get();
    BN_hex2bn(&p, ToHex(x).c_str());
    BN_CTX* ctx = BN_CTX_new();
    int r = BN_check_prime(b.get(), ctx, nullptr);
    BN_CTX_free(ctx);
    return r == 1;
}

// The openssl command's verdict (-1 when the command is unavailable).
int OpensslPrime(PMPInteger x) {
    // Errors are discarded. A failing command, empty output, or output with neither phrase all
    // give -1.
    std::string cmd = "openssl prime -hex " + ToHex(x) + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[4096] = {};
    // At most 4095 bytes are read, so buf stays zero-terminated for the std::string.
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    if (pclose(f) != 0 || n == 0) return -1;
    std::string out(buf);
    if (out.find("is not prime") != std::string::npos) return 0;
    if (out.find("is prime") != std::string::npos) return 1;
    return -1;
}

TEST(SmallPrimes, TableHoldsTheOddPrimesBelow65536) {
    // A sieve of Eratosthenes over 2..65535 rebuilds the odd primes in order and checks each table
    // entry against it; 2 is skipped because the table holds only odd primes.
    ASSERT_EQ(SmallPrimeCount, 6541u);
    std::vector<bool> composite(65536, false);
    uint32_t k = 0;
    for (uint32_t i = 2; i < 65536; ++i) {
        if (composite[i]) continue;
        // Once i ≥ 256, i*i ≥ 65536 and the inner loop does not run, so i*i never overflows
        // uint32_t in a way that matters.
        for (uint32_t j = i * i; j < 65536; j += i) composite[j] = true;
        if (i > 2) {
            ASSERT_EQ(SmallPrimeTable[k], i) << k;
            ++k;
        }
    }
    EXPECT_EQ(k, 6541u);
    EXPECT_EQ(SmallPrimeTable[170], 1021u);
}

TEST(TrialDivision, CountsAndSpecialForms) {
    TMP x23(23), x15(15), x101(101), big(Dec("1000000007"));
    EXPECT_FALSE(MPTrialDivision(x23, -2));  // 23 shr 1 = 11
    EXPECT_TRUE(MPTrialDivision(x23, 3));    // 3, 5, 7 do not divide 23
    EXPECT_FALSE(MPTrialDivision(x15, -1));
    EXPECT_FALSE(MPTrialDivision(x101, -1));  // a table prime divides itself
    EXPECT_TRUE(MPTrialDivision(big, -1));
    EXPECT_FALSE(MPTrialDivision(big, -3));
    // Primes below 101 don't divide 101, but the bound 102 includes 101 itself.
    EXPECT_TRUE(MPTrialDivisionBelow(x101, 101));
    EXPECT_FALSE(MPTrialDivisionBelow(x101, 102));
}

TEST(ProbablePrime, SmallNumbersAreAnsweredExactly) {
    struct Case {
        int32_t v;
        bool prime;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {561, false},
                 {65521, true}, {65535, false}, {17881, true}};
    // 561 is the smallest Carmichael number. 65521 is the largest prime below 65536. 65535 = 3 x 5
    // x 17 x 257.
    for (auto c : cases) {
        TMP x(c.v);
        EXPECT_EQ(MPIsProbablePrime(x, 10), c.prime) << c.v;
        EXPECT_EQ(MPIsProbablePrimeMont(x, 10), c.prime) << c.v;
    }
    TMP f4(65537);
    // 65537 lies just above the table and is expected to be reported prime even with 0 rounds.
    EXPECT_TRUE(MPIsProbablePrime(f4, 0));
    TMP even(Dec("1000000000000000000000000000000000000000000"));
    EXPECT_FALSE(MPIsProbablePrime(even, 10));
}

TEST(ProbablePrime, StrongPseudoprimesAndCarmichaelNumbersAreRejected) {
    const char* composites[] = {
        "3825123056546413051",        // strong pseudoprime to the bases 2 to 23
        "318665857834031151167461",   // strong pseudoprime to the bases 2 to 37
        "3317044064679887385961981",  // strong pseudoprime to the bases 2 to 41
        "1396981702787004809899378463251",  // Carmichael number without small factors
        "2152302898747",              // strong pseudoprime to 2, 3, 5, 7, 11
    };
    for (const char* c : composites) {
        TMP x(Dec(c));
        EXPECT_FALSE(MPIsProbablePrime(x, 34)) << c;
        EXPECT_FALSE(OracleIsPrime(x)) << c;
        // The Montgomery variant is not run on the two strong pseudoprimes to bases up to 37 and
        // 41; the others must fail it with 20 rounds.
        if (std::string(c) != "3317044064679887385961981" && std::string(c) != "318665857834031151167461") {
            EXPECT_FALSE(MPIsProbablePrimeMont(x, 20)) << c;
        }
    }
}

TEST(ProbablePrime, AgreesWithOracleOnRandomOddNumbers) {
    int primes = 0;
    for (int i = 0; i < 300; ++i) {
        TMP x;
        RandomMPInt(x.P, 20 + uint32_t(TestRng()() % 120));
        // Limbs[Size - 1] is the least significant limb, so OR-ing in 1 makes the number odd.
        x->Limbs[x->Size - 1] |= 1;
        bool want = OracleIsPrime(x);
        primes += want;
        EXPECT_EQ(MPIsProbablePrime(x, 20), want) << ToDec(x) << " start " << TestRngStart();
        EXPECT_EQ(MPIsProbablePrimeMont(x, 20), want) << ToDec(x);
    }
    // Guards against a run that drew no primes and so never checked the prime side.
    EXPECT_GT(primes, 0);
}

TEST(GeneratedPrimes, PlainAndSievedHonourBitsBoundsFactorAndResidue) {
    for (uint8_t type : {0, 1}) {
        for (uint32_t bits : {16u, 64u, 256u}) {
            TMP p;
            MPRandomPrime(p.P, bits, type, nullptr);
            EXPECT_EQ(MPMSB(p), bits) << int(type);
            EXPECT_TRUE(OracleIsPrime(p)) << ToDec(p);
        }
        TMP f(65537);
        // The residue modulo 8 is fixed to each odd class. With F = 65537, p mod F ≠ 1 means p - 1
        // is not a multiple of F.
        for (uint8_t residue : {1, 3, 5, 7}) {
            TPrimeParams params;
            params.F = f;
            params.Residue = residue;
            TMP p;
            MPRandomPrime(p.P, 48, type, &params);
            EXPECT_EQ(MPModWord(p, 8), residue) << int(type);
            EXPECT_NE(MPModWord(p, 65537), 1u);
            EXPECT_TRUE(OracleIsPrime(p));
            // the residue holds without F as well
            TPrimeParams noF;
            noF.Residue = residue;
            MPRandomPrime(p.P, 48, type, &noF);
            EXPECT_EQ(MPModWord(p, 8), residue) << int(type) << " without F";
        }
        // The bounds are 10^12 ≤ p < 10^12 + 10^5, inclusive below and exclusive above; 10^12 <
        // 2^40, so 40 bits can hold them.
        TMP lo(Dec("1000000000000")), hi(Dec("1000000100000"));
        TPrimeParams bounds;
        bounds.XMin = lo;
        bounds.XMax = hi;
        TMP p;
        MPRandomPrime(p.P, 40, type, &bounds);
        EXPECT_GE(MPCompare(p, lo), 0);
        EXPECT_LT(MPCompare(p, hi), 0);
        EXPECT_TRUE(OracleIsPrime(p));
    }
}

TEST(GeneratedPrimes, OpensslCommandAgrees) {
    TMP p;
    MPRandomPrime(p.P, 512, 1, nullptr);
    int verdict = OpensslPrime(p);
    if (verdict < 0) GTEST_SKIP() << "openssl command not available";
    EXPECT_EQ(verdict, 1);
    // After two increments q = (p + 2)^2, a square, so the command must call it composite.
    MPInc(p.P);
    MPInc(p.P);
    TMP q;
    MPMul2(p, p, q.P);
    EXPECT_EQ(OpensslPrime(q), 0);
}

TEST(GeneratedPrimes, SafePrimeHasPrimeHalf) {
    TMP p;
    // With type 2, p is expected to be 3 mod 8, and since p is odd, p shr 1 = (p - 1)/2 must also
    // be prime.
    MPRandomPrime(p.P, 64, 2, nullptr);
    EXPECT_EQ(MPMSB(p), 64u);
    EXPECT_EQ(MPModWord(p, 8), 3u);
    TMP q(MPCopy(p));
    MPShr(q.P, 1);
    EXPECT_TRUE(OracleIsPrime(p));
    EXPECT_TRUE(OracleIsPrime(q));
}

TEST(GeneratedPrimes, SubgroupPrimeDividesPMinusOne) {
    TDLPrimeParams dl;
    dl.QBits = 160;
    TMP p;
    // With type 3, the 160-bit q divides p - 1 exactly, with p - 1 = q·J, and q^2 does not divide
    // it. The 300-bit request with a 160-bit q is expected to throw and to leave its result at 7.
    MPRandomPrime(p.P, 1024, 3, &dl);
    TMP q(dl.Q), j(dl.J);
    EXPECT_EQ(MPMSB(p), 1024u);
    EXPECT_EQ(MPMSB(q), 160u);
    TMP pm1(MPCopy(p)), rem;
    MPDec(pm1.P);
    MPMod2(pm1, q, rem.P);
    // An MSB of 0 means the remainder is zero.
    EXPECT_EQ(MPMSB(rem), 0u);
    TMP qj;
    MPMul2(q, j, qj.P);
    EXPECT_EQ(MPCompare(qj, pm1), 0);
    TMP q2, r2;
    MPMul2(q, q, q2.P);
    MPMod2(pm1, q2, r2.P);
    EXPECT_NE(MPMSB(r2), 0u);
    EXPECT_TRUE(OracleIsPrime(p));
    EXPECT_TRUE(OracleIsPrime(q));
    TDLPrimeParams small;
    small.QBits = 160;
    TMP unchanged(7);
    EXPECT_THROW(MPRandomPrime(unchanged.P, 300, 3, &small), platform::Exception);
    EXPECT_EQ(ToDec(unchanged), "7");
}

TEST(GeneratedPrimes, DsaPrimesAreRederivedFromTheirInitialValueAndCounter) {
    TFIPS186Params params;
    TMP p;
    // Bit length 0 with type 4 is expected to give a 512-bit p and a 160-bit q. The seed and
    // counter stored in params must let the derivation routines rebuild q and p exactly.
    MPRandomPrime(p.P, 0, 4, &params);
    TMP q(params.Q);
    EXPECT_EQ(MPMSB(p), 512u);
    EXPECT_EQ(MPMSB(q), 160u);
    ASSERT_EQ(params.Seed.size(), 64u);
    TMP pm1(MPCopy(p)), rem;
    MPDec(pm1.P);
    MPMod2(pm1, q, rem.P);
    EXPECT_EQ(MPMSB(rem), 0u);
    TMP q2(detail::FIPS186DeriveQ(params.Seed));
    EXPECT_EQ(MPCompare(q2, q), 0);
    TMP p2(detail::FIPS186DeriveP(params.Seed, q, 512, params.Counter, false));
    ASSERT_NE(p2.P, nullptr);
    EXPECT_EQ(MPCompare(p2, p), 0);
    EXPECT_TRUE(OracleIsPrime(p));
}

std::string FromHexOctets(const std::string& h) {
    std::string s;
    // Each pair of hex digits becomes one byte; a trailing odd digit is dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return s;
}

TEST(GeneratedPrimes, PublishedDsaParameterVectorsAreReproduced) {
    std::ifstream f("/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/DSA/FIPS_186-2/PQGGen.rsp");
    if (!f) GTEST_SKIP() << "published DSA vectors not installed";
    std::string line, P, Q, seed;
    uint32_t L = 0;
    int checked = 0;
    // Carriage returns are stripped so CRLF files parse. "[mod = L]" sets the length of P, and
    // each "c = " line closes a record, so its seed, Q and P must precede it.
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[mod = ", 0) == 0) L = uint32_t(std::stoul(line.substr(7)));
        if (line.rfind("P = ", 0) == 0) P = line.substr(4);
        if (line.rfind("Q = ", 0) == 0) Q = line.substr(4);
        if (line.rfind("Seed = ", 0) == 0) seed = line.substr(7);
        if (line.rfind("c = ", 0) == 0) {
            uint32_t counter = uint32_t(std::stoul(line.substr(4)));
            std::string s = FromHexOctets(seed);
            TMP q(detail::FIPS186DeriveQ(s));
            TMP want(Hex(Q));
            EXPECT_EQ(MPCompare(q, want), 0) << seed;
            TMP p(detail::FIPS186DeriveP(s, want, L, counter, true));
            TMP wantP(Hex(P));
            ASSERT_NE(p.P, nullptr) << seed;
            EXPECT_EQ(MPCompare(p, wantP), 0) << seed;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(GeneratedPrimes, StrongPrimesHaveLargeFactorsAroundThem) {
    TMP p;
    // The type-5 and type-7 primes are expected to keep the exact length; type 7 also takes the
    // residue mod 8 and the factor lengths from params, and works without params at 300 bits.
    MPRandomPrime(p.P, 256, 5, nullptr);  // Gordon
    EXPECT_EQ(MPMSB(p), 256u);
    EXPECT_TRUE(OracleIsPrime(p));
    TPrimeParams params;
    params.Residue = 7;
    params.SBits = 60;
    params.RBits = 80;
    params.TBits = 80;
    MPRandomPrime(p.P, 256, 7, &params);
    EXPECT_EQ(MPMSB(p), 256u);
    EXPECT_EQ(MPModWord(p, 8), 7u);
    EXPECT_TRUE(OracleIsPrime(p));
    TMP q;
    MPRandomPrime(q.P, 300, 7, nullptr);
    EXPECT_EQ(MPMSB(q), 300u);
    EXPECT_TRUE(OracleIsPrime(q));
}

TEST(GeneratedPrimes, ProvablePrimesAndTheirFactor) {
    // Fixing SimpleRandomState makes the run repeatable. At 16 bits the result must be a table
    // prime, found by binary search on the sorted table. Above 32 bits, q must be a prime factor
    // of p - 1.
    SimpleRandomState = 12345;
    TMP p;
    MPRandomPrime(p.P, 16, 6, nullptr);
    EXPECT_EQ(MPMSB(p), 16u);
    EXPECT_TRUE(std::binary_search(SmallPrimeTable, SmallPrimeTable + SmallPrimeCount, p->Limbs[p->Size - 1]));
    for (uint32_t bits : {24u, 80u, 300u}) {
        PMPInteger q = nullptr;
        MPRandomPrime(p.P, bits, 6, &q);
        TMP qq(q);
        EXPECT_EQ(MPMSB(p), bits);
        EXPECT_TRUE(OracleIsPrime(p)) << ToDec(p);
        if (bits > 32) {
            ASSERT_NE(q, nullptr);
            EXPECT_TRUE(OracleIsPrime(qq));
            TMP pm1(MPCopy(p)), rem;
            MPDec(pm1.P);
            MPMod2(pm1, qq, rem.P);
            EXPECT_EQ(MPMSB(rem), 0u);
        }
    }
}

TEST(GeneratedPrimes, UnknownTypeLeavesResultAlone) {
    TMP p(9);
    // Type 8 makes no prime, so p keeps its value 9.
    MPRandomPrime(p.P, 64, 8, nullptr);
    EXPECT_EQ(ToDec(p), "9");
}

TEST(Sha1, AgreesWithOracle) {
    // The lengths straddle SHA-1's padding: 55 bytes is the most whose padding fits one 64-byte
    // block, 56 needs a second block, and 63 to 65 sit around a full block.
    for (size_t len : {0u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        std::string s(len, '\0');
        for (auto& c : s) c = char(TestRng()());
        auto mine = detail::Sha1(s.data(), s.size());
        unsigned char theirs[20];
        SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), theirs);
        EXPECT_EQ(0, std::memcmp(mine.data(), theirs, 20)) << len;
    }
}

}  // namespace

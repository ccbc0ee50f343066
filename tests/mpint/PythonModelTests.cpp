// Python's integers as a second, independent model: the test writes random
// operations with our results to a file and a small Python program checks
// every line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "mpint/MpArith.h"
#include "mpint/MpKaratsuba.h"

using namespace mpint;
using namespace mptest;

namespace {

const char* Checker = R"PY(
import sys
if hasattr(sys, 'set_int_max_str_digits'):
    sys.set_int_max_str_digits(0)
bad = 0
for n, line in enumerate(open(sys.argv[1])):
    f = line.split()
    op, v = f[0], [int(x) for x in f[1:]]
    if op == 'add': ok = v[0] + v[1] == v[2]
    elif op == 'sub': ok = v[0] - v[1] == v[2]
    elif op == 'mul': ok = v[0] * v[1] == v[2]
    elif op == 'div': ok = (v[0] // v[1], v[0] % v[1]) == (v[2], v[3])
    elif op == 'shl': ok = v[0] << v[1] == v[2]
    elif op == 'shr': ok = (abs(v[0]) >> v[1]) * (1 if v[0] >= 0 else -1) == v[2]
    elif op == 'exp': ok = pow(v[0], v[1], v[2]) == v[3]
    elif op == 'inv':
        try: want = pow(v[0], -1, v[1])
        except ValueError: want = 0
        ok = want == v[2]
    elif op == 'gcd':
        import math
        ok = math.gcd(v[0], v[1]) == v[2]
    else: ok = False
    if not ok:
        bad += 1
        if bad < 10: print('mismatch:', line.strip())
print('checked', n + 1, 'bad', bad)
sys.exit(1 if bad else 0)
)PY";

std::string Rand(uint32_t maxBits, bool allowNegative, bool positive = false) {
    auto& rng = TestRng();
    TMP x;
    uint32_t bits = 1 + uint32_t(rng() % maxBits);
    RandomMPInt(x.P, bits);
    if (positive && MPMSB(x) == 0) MPInc(x.P);
    if (allowNegative && rng() % 2) x->Sign = -1;
    return ToDec(x);
}

TEST(PythonModel, ArithmeticAndNumberTheoryAgree) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    auto dir = std::filesystem::temp_directory_path() / ("mpint-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "check.py") << Checker;
    std::ofstream out(dir / "ops.txt");
    auto& rng = TestRng();
    for (int i = 0; i < 1500; ++i) {
        uint32_t maxBits = (i % 5 == 0) ? 8192 : 600;
        std::string a = Rand(maxBits, true), b = Rand(maxBits, true);
        TMP A(Dec(a)), B(Dec(b)), r;
        MPAdd2(A, B, r.P);
        out << "add " << a << " " << b << " " << ToDec(r) << "\n";
        MPSub2(A, B, r.P);
        out << "sub " << a << " " << b << " " << ToDec(r) << "\n";
        MPMul2(A, B, r.P);
        out << "mul " << a << " " << b << " " << ToDec(r) << "\n";
        std::string d = Rand(maxBits, false, true);
        TMP D(Dec(d)), q, rem(MPCopy(A));
        LargeDiv(rem.P, D, q.P);
        out << "div " << a << " " << d << " " << ToDec(q) << " " << ToDec(rem) << "\n";
        uint32_t s = uint32_t(rng() % 200);
        TMP l(MPCopy(A)), rr(MPCopy(A));
        MPShl(l.P, s);
        MPShr(rr.P, s);
        out << "shl " << a << " " << s << " " << ToDec(l) << "\n";
        out << "shr " << a << " " << s << " " << ToDec(rr) << "\n";
    }
    for (int i = 0; i < 150; ++i) {
        uint32_t bits = 2 + uint32_t(rng() % 700);
        std::string m = Rand(bits, false, true), e = Rand(bits, false), base = Rand(bits + 20, false);
        TMP M(Dec(m)), E(Dec(e)), Bs(Dec(base)), r;
        if (MPMSB(M) < 2) continue;
        MPExpMod(Bs, E, M, r.P);
        out << "exp " << base << " " << e << " " << m << " " << ToDec(r) << "\n";
        if (M->Limbs[M->Size - 1] & 1) {
            MPMontgomeryExpMod(Bs, E, M, r.P);
            out << "exp " << base << " " << e << " " << m << " " << ToDec(r) << "\n";
        }
        TMP inv(0);
        MPInvMod(Bs, M, inv.P);
        out << "inv " << base << " " << m << " " << ToDec(inv) << "\n";
        if (MPMSB(Bs) > 0) {
            TMP g;
            MPBinaryGCD(Bs, M, g.P);
            out << "gcd " << base << " " << m << " " << ToDec(g) << "\n";
        }
    }
    out.close();
    std::string cmd = "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "ops.txt").string() + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string report;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) report += buf;
    int rc = pclose(f);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(rc, 0) << report << "random starting value " << TestRngStart();
    EXPECT_NE(report.find("checked"), std::string::npos) << report;
}

}  // namespace

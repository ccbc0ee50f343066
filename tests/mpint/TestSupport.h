#pragma once
// Shared helpers of the mpint tests: record guards, a deterministic random
// source, and conversions to libcrypto's BIGNUM (the oracle).
#include <openssl/bn.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "mpint/MpArith.h"

namespace mptest {

using mpint::PMPInteger;

// Owns a record for the length of a test.
struct TMP {
    PMPInteger P = nullptr;
    TMP() = default;
    explicit TMP(PMPInteger p) : P(p) {}
    explicit TMP(int32_t v) : P(mpint::MPIntFromInt(v)) {}
    ~TMP() { mpint::MPDealloc(P); }
    TMP(const TMP&) = delete;
    TMP& operator=(const TMP&) = delete;
    operator PMPInteger() const { return P; }
    PMPInteger operator->() const { return P; }
};

inline PMPInteger Hex(const std::string& s) {
    PMPInteger x = nullptr;
    mpint::HexStrToMPInt(x, s);
    return x;
}
inline PMPInteger Dec(const std::string& s) {
    PMPInteger x = nullptr;
    mpint::DecStrToMPInt(x, s);
    return x;
}
inline std::string ToDec(PMPInteger x) {
    std::string s;
    mpint::MPIntToDecStr(x, s);
    return s;
}
inline std::string ToHex(PMPInteger x) { return mpint::MPIntToHexStr(x); }

struct BNFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BNPtr = std::unique_ptr<BIGNUM, BNFree>;

inline std::string BNHex(const BIGNUM* b) {
    char* h = BN_bn2hex(b);
    std::string s(h);
    OPENSSL_free(h);
    // Without the padding to whole octets.
    bool neg = !s.empty() && s[0] == '-';
    std::string digits = neg ? s.substr(1) : s;
    size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    return (neg && digits != "0" ? "-" : "") + digits;
}

// The deterministic random source of the tests (a 64-bit generator).
std::mt19937_64& TestRng();
uint64_t TestRngStart();
void UseTestRandomSource();

// The message of what f throws; "(no exception)" where it returns.
std::string MessageOf(const std::function<void()>& f);
// The same, but a failed assertion gives its own message without the frame.
std::string AssertMessageOf(const std::function<void()>& f);

}  // namespace mptest

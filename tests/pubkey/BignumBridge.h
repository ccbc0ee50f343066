#pragma once
// Big integers between libcrypto's BIGNUM and ours, for the programs that
// measure or check against libcrypto.
#include <openssl/bn.h>

#include <string>

#include "mpint/MpArith.h"

namespace pktest {

inline mpint::PMPInteger FromBN(const BIGNUM* b) {
    std::string s(size_t(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
    mpint::PMPInteger x = nullptr;
    mpint::UBase256ToMPInt(x, s.data(), uint32_t(s.size()));
    return x;
}

inline BIGNUM* ToBN(mpint::PMPInteger x) {
    std::string s = mpint::MPIntToBase256Str(x);
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), nullptr);
}

}  // namespace pktest

#pragma once
// Helpers of the cipher tests: a cipher made from key bytes, and one-call
// encryption and decryption of a byte copy.
#include <memory>

#include "crypto/SecUtils.h"
#include "tests/crypto/CryptoTestSupport.h"

namespace cryptotest {

// A cipher of class c keyed with key; iv, where given, is its vector.
inline std::unique_ptr<crypto::TCipher> Make(crypto::TCipherClass c, const Bytes& key, const Bytes& iv = {}) {
    auto r = c->Create(key.data(), int32_t(key.size()), 0);
    if (!iv.empty()) r->SetVectorBuf(iv.data(), int32_t(iv.size()));
    return r;
}

inline Bytes Enc(crypto::TCipher& c, Bytes d) {
    c.Encrypt(d.data(), int32_t(d.size()));
    return d;
}
inline Bytes Dec(crypto::TCipher& c, Bytes d) {
    c.Decrypt(d.data(), int32_t(d.size()));
    return d;
}

}  // namespace cryptotest

// One libcrypto RSA key per test program (or of a given size) and its forms
// for the key exchange.
#pragma once
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <vector>

#include "mpint/MpArith.h"
#include "tls/TlsKeyExchange.h"

namespace tlstest {

inline mpint::PMPInteger FromBN(const BIGNUM* B) {
    std::vector<uint8_t> S(size_t(BN_num_bytes(B)));
    BN_bn2bin(B, S.data());
    mpint::PMPInteger X = nullptr;
    mpint::UBase256ToMPInt(X, S.data(), uint32_t(S.size()));
    return X;
}

// A libcrypto RSA key as the engine's private key record (CRT form).
inline void RsaPrivate(const RSA* R, tls::TTLSPrivateKey& K) {
    K.Family = tls::kfIF;
    K.RSA.Representation = 1;
    K.RSA.N = FromBN(RSA_get0_n(R));
    K.RSA.E = FromBN(RSA_get0_e(R));
    K.RSA.P = FromBN(RSA_get0_p(R));
    K.RSA.Q = FromBN(RSA_get0_q(R));
    K.RSA.DP = FromBN(RSA_get0_dmp1(R));
    K.RSA.DQ = FromBN(RSA_get0_dmq1(R));
    K.RSA.QInv = FromBN(RSA_get0_iqmp(R));
}

struct TRsa {
    RSA* R = nullptr;
    explicit TRsa(int Bits = 1024) {
        R = RSA_new();
        BIGNUM* E = BN_new();
        BN_set_word(E, 65537);
        RSA_generate_key_ex(R, Bits, E, nullptr);
        BN_free(E);
    }
    ~TRsa() { RSA_free(R); }
    void Public(tls::TTLSPublicKey& K) const {
        K.Family = tls::kfIF;
        K.RSA.N = FromBN(RSA_get0_n(R));
        K.RSA.E = FromBN(RSA_get0_e(R));
    }
    void Private(tls::TTLSPrivateKey& K) const { RsaPrivate(R, K); }
};

inline const TRsa& TheRsa() {
    static TRsa R;
    return R;
}

}  // namespace tlstest

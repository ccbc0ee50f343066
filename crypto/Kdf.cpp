/*
 * The constructors pass the algorithm name to the secret-key base and start with SHA-1; TPBKDF's
 * DeriveKey uses its stored count, 1 until set.
 */
#include "crypto/Kdf.h"

namespace crypto {

TKDF::TKDF(std::string AlgorithmName) : TSecretKey(std::move(AlgorithmName)), FHashClass(TSHA1::ClassRef()) {}

TPBKDF::TPBKDF(std::string AlgorithmName) : TKDF(std::move(AlgorithmName)) {}

void TPBKDF::DeriveKey(const ISecretKey* Password, const ISecretKey* Salt, int32_t KeyLen) {
    DeriveKeyIterated(Password, Salt, FIterations, KeyLen);
}

}  // namespace crypto

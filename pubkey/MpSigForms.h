#pragma once
// What the discrete-logarithm and elliptic-curve signature schemes share:
// the EMSA1 digest encoding and the two written forms of a signature pair
// (r, s), a DER SEQUENCE of two INTEGERs or the fixed r || s of qOct octets
// each.
#include <cstdint>
#include <memory>

#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"

namespace pubkey {

// f := the digest as an integer, cut to its leftmost N bits when the digest
// is longer. A hash without class raises "EMSA1: Unsupported hash algorithm".
void EMSA1(const void* Digest, int32_t DigestLen, crypto::THashAlgorithm Hash, uint32_t N, mpint::PMPInteger& f);

// Writes (r, s) in the DER or the fixed form into Sig; the answer is the
// length written. A buffer of fewer than the needed SigSize octets is an
// assertion failure.
int32_t EncodeSignaturePair(mpint::PMPInteger r, mpint::PMPInteger s, uint32_t QOct, bool DER, int32_t SigSize,
                            void* Sig);
// Reads (r, s) of a received signature: false unless Sig is exactly one
// well-formed signature of an order of QOct octets (every length checked, no
// trailing octets, no integer wider than QOct octets).
bool DecodeSignaturePair(const void* Sig, int32_t SigLen, uint32_t QOct, bool DER, mpint::PMPInteger& r,
                         mpint::PMPInteger& s);

namespace detail {
class TBlock;
// x := x mod n, non-negative.
void ModPositive(mpint::PMPInteger& x, mpint::PMPInteger n);
// The digest of the data in a block that is wiped on release; a hash
// without class raises Text.
std::unique_ptr<TBlock> SignatureDigest(const void* Data, int32_t DataLen, crypto::THashAlgorithm Hash,
                                        const char* Text);
}  // namespace detail

}  // namespace pubkey

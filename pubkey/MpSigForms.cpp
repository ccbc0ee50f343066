/*
 * Prepares integers and encodings for DL and EC signatures. EMSA1 turns a digest into the integer
 * to sign, and the pair functions write or read (r, s) in one of two forms: two fixed-width
 * big-endian fields of QOct octets each, or a DER SEQUENCE of two INTEGERs. Decoding checks each
 * length against SigLen before it reads octets and answers false on a malformed pair. The detail
 * helpers reduce an integer to a non-negative residue and hash data into a fresh block.
 */
#include "pubkey/MpSigForms.h"

#include "pubkey/PkInternal.h"

namespace pubkey {

using namespace detail;
using namespace mpint;

// Keeps the leftmost N bits of the digest, judged by the hash's own size and not DigestLen: SHA-1
// (160 bits) with N = 128 shifts right by 32, and N >= 160 keeps it whole.
void EMSA1(const void* Digest, int32_t DigestLen, crypto::THashAlgorithm Hash, uint32_t N, PMPInteger& f) {
    crypto::THashClass hc = crypto::HashClassOf(Hash);
    if (!hc) throw platform::Exception("EMSA1: Unsupported hash algorithm");
    Check(DigestLen >= 0, "Assertion failure", "MpDL");
    uint32_t hBits = 8 * uint32_t(hc->DigestSize());
    OS2IP(f, Digest, uint32_t(DigestLen));
    if (N < hBits) MPShr(f, hBits - N);
}

namespace {

// Octets of x in two's complement: a leading zero octet when the top bit is set.
uint32_t DerIntLen(PMPInteger x) { return (Bits(x) + 8) / 8; }

}  // namespace

int32_t EncodeSignaturePair(PMPInteger r, PMPInteger s, uint32_t QOct, bool DER, int32_t SigSize, void* Sig) {
    auto* out = static_cast<uint8_t*>(Sig);
    if (!DER) {
        Check(Bits(r) <= 8 * QOct && Bits(s) <= 8 * QOct, "Assertion failure", "MpDL");
        Check(int64_t(2) * QOct <= SigSize, "Assertion failure", "MpDL");
        I2OSP(r, out, QOct);
        I2OSP(s, out + QOct, QOct);
        return int32_t(2 * QOct);
    }
    uint32_t rLen = DerIntLen(r), sLen = DerIntLen(s);
    Check(rLen < 128 && sLen < 128, "Assertion failure", "MpDL");
    // Each INTEGER adds a tag and a length octet. With rLen = sLen = 33, content is 70 and total
    // is 72; from 128 on, the long form 0x81 makes the header 3 octets.
    uint32_t content = rLen + sLen + 4;
    uint32_t head = content < 128 ? 2 : 3;
    uint32_t total = head + content;
    Check(total <= 255 + 3 && int64_t(total) <= SigSize, "Assertion failure", "MpDL");
    uint8_t* p = out;
    *p++ = 0x30;
    if (content >= 128) *p++ = 0x81;
    *p++ = uint8_t(content);
    *p++ = 0x02;
    *p++ = uint8_t(rLen);
    I2OSP(r, p, rLen);
    p += rLen;
    *p++ = 0x02;
    *p++ = uint8_t(sLen);
    I2OSP(s, p, sLen);
    return int32_t(total);
}

bool DecodeSignaturePair(const void* Sig, int32_t SigLen, uint32_t QOct, bool DER, PMPInteger& r, PMPInteger& s) {
    const auto* in = static_cast<const uint8_t*>(Sig);
    if (SigLen < 0 || (SigLen > 0 && !Sig) || QOct == 0) return false;
    uint32_t len = uint32_t(SigLen);
    if (!DER) {
        if (len != 2 * QOct) return false;
        OS2IP(r, in, QOct);
        OS2IP(s, in + QOct, QOct);
        return true;
    }
    // Bounds the length by the order size before any octet is read.
    if (len > 2 * QOct + 8 || len < 2) return false;
    if (in[0] != 0x30) return false;
    uint32_t pos = 1, content = in[pos++];
    if (content == 0x81) {
        if (pos >= len) return false;
        content = in[pos++];
        if (content < 128) return false;  // the short form was due
    } else if (content >= 128) {
        return false;
    }
    // The SEQUENCE must fill the signature exactly, with nothing after it.
    if (content > 2 * QOct + 6 || pos + content != len) return false;
    // One INTEGER of at most QOct value octets (plus a sign octet of zero).
    auto readInt = [&](PMPInteger& x) {
        if (len - pos < 2 || in[pos] != 0x02) return false;
        uint32_t n = in[pos + 1];
        pos += 2;
        if (n == 0 || n > QOct + 1 || n > len - pos) return false;
        const uint8_t* v = in + pos;
        pos += n;
        // A width of QOct+1 is accepted only when the extra octet is a zero sign octet, which is
        // dropped.
        if (n == QOct + 1) {
            if (v[0] != 0) return false;  // wider than the order allows
            ++v;
            --n;
        }
        OS2IP(x, v, n);
        return true;
    };
    // pos == len rejects octets left after s.
    return readInt(r) && readInt(s) && pos == len;
}

namespace detail {

// A negative remainder is moved into [0, n) by adding n, so -3 mod 7 gives 4. Zero is given sign 1
// so that it is never negative.
void ModPositive(PMPInteger& x, PMPInteger n) {
    MPMod(x, n);
    if (x->Sign < 0 && !MPIsZero(x)) MPAdd(x, n);
    if (MPIsZero(x)) x->Sign = 1;
}

// Throws with the caller's Text for an unknown hash and returns a block exactly one digest long.
std::unique_ptr<TBlock> SignatureDigest(const void* Data, int32_t DataLen, crypto::THashAlgorithm Hash,
                                        const char* Text) {
    crypto::THashClass hc = crypto::HashClassOf(Hash);
    if (!hc) throw platform::Exception(Text);
    Check(DataLen >= 0 && (DataLen == 0 || Data), "Assertion failure", "MpDL");
    auto out = std::make_unique<TBlock>(size_t(hc->DigestSize()));
    HashInto(hc, Data, size_t(DataLen), out->data());
    return out;
}

}  // namespace detail

}  // namespace pubkey

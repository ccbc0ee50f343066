// Conversions between records and text, word tables and octet strings.
#include <algorithm>
#include <cstring>

#include "mpint/MpArith.h"
#include "mpint/MpInternal.h"
#include "platform/Exceptions.h"

namespace mpint {
using namespace detail;

PMPInteger MPIntFromWords(const std::vector<uint32_t>& Words, bool Negative) {
    return MPIntFromWords(Words.data(), uint32_t(Words.size()), Negative);
}

// Words are taken in the given order, so Words[0] becomes the most significant limb; Negative sets
// Sign -1 even when every word is zero.
PMPInteger MPIntFromWords(const uint32_t* Words, uint32_t Count, bool Negative) {
    PMPInteger r = nullptr;
    MPRealloc(r, Count);
    for (uint32_t i = 0; i < Count; ++i) r->Limbs[i] = Words[i];
    r->Sign = Negative ? -1 : 1;
    return r;
}

uint32_t ByteSwap32(uint32_t X) { return __builtin_bswap32(X); }
uint64_t ByteSwap64(uint64_t X) { return __builtin_bswap64(X); }

namespace {
// The base must be below 256 and Digits must hold at least Base characters; the minus sign is
// refused because the parsers read a leading '-' as the sign.
void CheckDigits(uint32_t Base, const std::string& Digits) {
    if (Base >= 256 || Digits.size() < Base) throw platform::Exception("Not enough digits for base conversion.");
    if (Digits.find('-') != std::string::npos)
        throw platform::Exception("Minus sign \"-\" cannot be specified as a digit.");
}

// X := X x m + d on the magnitude, growing as needed.
void MulAddWord(PMPInteger& X, uint32_t m, uint32_t d) {
    // The digit enters as the initial carry, so one pass from the least significant limb upward
    // both multiplies and adds.
    uint64_t carry = d;
    for (uint32_t i = 0; i < X->Size; ++i) {
        uint64_t t = uint64_t(LE(X, i)) * m + carry;
        LE(X, i) = uint32_t(t);
        carry = t >> 32;
    }
    // A carry left after the top limb becomes a new most significant limb, Limbs[0]; for example
    // 0xFFFFFFFF x 16 + 0 leaves carry 15.
    if (carry) {
        MPRealloc(X, X->Size + 1);
        X->Limbs[0] = uint32_t(carry);
    }
}
}  // namespace

bool BaseStrToMPInt(PMPInteger& X, uint32_t Base, const std::string& Digits, const std::string& Text) {
    CheckDigits(Base, Digits);
    // The new zero is made before X is freed, so a failed allocation leaves X untouched; on every
    // later return X holds the value parsed up to that point.
    PMPInteger z = MPIntFromInt(0);
    MPDealloc(X);
    X = z;
    // Empty text and a lone '-' both return false with X zero.
    if (Text.empty()) return false;
    size_t i = 0;
    int32_t sign = 1;
    if (Text[0] == '-') {
        sign = -1;
        i = 1;
        X->Sign = sign;
        if (Text.size() == 1) return false;
    }
    X->Sign = sign;
    for (; i < Text.size(); ++i) {
        // An unknown character returns false; a character from Digits whose position is at or
        // above Base ends the parse early but returns true.
        size_t v = Digits.find(Text[i]);
        if (v == std::string::npos) return false;
        if (v >= Base) return true;
        MulAddWord(X, Base, uint32_t(v));
        // The sign is set again after each step because MulAddWord may replace the record through
        // MPRealloc.
        X->Sign = sign;
    }
    return true;
}

bool DecStrToMPInt(PMPInteger& X, const std::string& Text) {
    return BaseStrToMPInt(X, 10, "0123456789", Text);
}

void MPIntToBaseStr(PMPInteger X, uint32_t Base, const std::string& Digits, std::string& S) {
    CheckDigits(Base, Digits);
    // Base 0 would divide by zero and base 1 would never shrink the value, so both are refused
    // here.
    if (Base < 2) throw platform::Exception("Not enough digits for base conversion.");
    // Repeated short division: each pass divides the whole number by Base from its most
    // significant word (the end of a) down, emits the remainder as the next lowest digit, and
    // drops top words that became zero. For 255 in base 16 the passes give remainders 15 and 15,
    // so the text is FF.
    TLimbs a = ToLE(X);
    std::string out;
    while (!a.empty()) {
        uint64_t rem = 0;
        for (size_t i = a.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | a[i];
            a[i] = uint32_t(cur / Base);
            rem = cur % Base;
        }
        out.push_back(Digits[rem]);
        while (!a.empty() && a.back() == 0) a.pop_back();
    }
    // Zero produces no digits in the loop and prints as Digits[0] without a sign; digits were
    // gathered lowest first, so the sign is appended before reversing.
    if (out.empty()) out.push_back(Digits[0]);
    else if (X->Sign < 0) out.push_back('-');
    std::reverse(out.begin(), out.end());
    S = out;
}

void MPIntToDecStr(PMPInteger X, std::string& S) { MPIntToBaseStr(X, 10, "0123456789", S); }

bool HexStrToMPInt(PMPInteger& X, const std::string& Text) {
    std::string t = Text;
    // Only a to f are raised to capitals; any other character is passed on as is and rejected by
    // the digit lookup.
    for (char& c : t)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    return BaseStrToMPInt(X, 16, "0123456789ABCDEF", t);
}

std::string MPIntToHexStr(PMPInteger X) {
    std::string s;
    MPIntToBaseStr(X, 16, "0123456789ABCDEF", s);
    return s;
}

// ---------------------------------------------------------------- octets

namespace {
// |value| mod 2^BitLimit, keeping the sign.
void ApplyBitLimit(PMPInteger X, uint32_t BitLimit) {
    // BitLimit 0 means no limit. Otherwise limbs above ceil(BitLimit / 32) are cleared and the top
    // kept limb is masked: BitLimit 40 keeps limb 0 and the low 8 bits of limb 1.
    if (BitLimit == 0) return;
    uint32_t keep = (BitLimit + 31) / 32;
    for (uint32_t i = keep; i < X->Size; ++i) LE(X, i) = 0;
    if (BitLimit % 32 && keep <= X->Size) LE(X, keep - 1) &= (1u << (BitLimit % 32)) - 1;
}

void ReadOctets(PMPInteger& X, const unsigned char* p, uint32_t Len, bool Signed, uint32_t BitLimit) {
    // Each limb gathers four octets from the end of the buffer, the last octet landing in its low
    // byte; positions before the buffer start read as sign-extension pad.
    uint32_t n = (Len + 3) / 4;
    MPRealloc(X, n);
    // Limb i (from the least significant end) takes octets Len-4i-4 .. Len-4i-1.
    bool negative = Signed && Len > 0 && p[0] >= 0x80;
    uint32_t borrowIn = 1;  // two's complement: invert and add one
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            int64_t idx = int64_t(Len) - 1 - int64_t(i) * 4 - k;
            uint32_t octet = idx >= 0 ? p[idx] : (negative ? 0xFF : 0);
            w |= octet << (8 * k);
        }
        // A negative input becomes its magnitude by inverting each word and adding one, the carry
        // running upward through the limbs. For the single octet 0x80 the padded word is
        // 0xFFFFFF80, its inverse 0x7F, plus one 0x80, so X is -128.
        if (negative) {
            uint64_t t = uint64_t(~w) + borrowIn;
            w = uint32_t(t);
            borrowIn = uint32_t(t >> 32);
        }
        LE(X, i) = w;
    }
    X->Sign = negative ? -1 : 1;
    if (negative && Len % 4) {
        // Clear what the sign extension of the pad octets left above 8 x Len bits.
        LE(X, n - 1) &= (1u << ((Len % 4) * 8)) - 1;
    }
    ApplyBitLimit(X, BitLimit);
}
}  // namespace

void Base256ToMPInt(PMPInteger& X, const void* Buf, uint32_t Len, uint32_t BitLimit) {
    ReadOctets(X, static_cast<const unsigned char*>(Buf), Len, true, BitLimit);
}

void Base256StrToMPIntBits(PMPInteger& X, const std::string& S, uint32_t BitLimit) {
    Base256ToMPInt(X, S.data(), uint32_t(S.size()), BitLimit);
}

void Base256StrToMPInt(PMPInteger& X, const std::string& S) { Base256StrToMPIntBits(X, S, 0); }

void UBase256ToMPInt(PMPInteger& X, const void* Buf, uint32_t Len, uint32_t BitLimit) {
    // Unlike the signed form, empty input yields a nil record rather than a zero.
    if (Len == 0) {
        MPDealloc(X);
        X = nullptr;
        return;
    }
    ReadOctets(X, static_cast<const unsigned char*>(Buf), Len, false, BitLimit);
}

namespace {
// Octets needed for X in minimal two's complement.
uint32_t SignedLength(PMPInteger X) {
    // Starts from ceil(bits / 8); a magnitude filling whole octets needs one more for the sign
    // bit, except a negative power of two. 128 needs two octets (00 80), -128 one (80), and zero,
    // with no bits, one.
    uint32_t b = MPMSB(X);
    uint32_t n = (b + 7) / 8;
    if (b % 8 == 0) {
        // A negative power of two 2^(8n-1) fits exactly; anything else needs
        // room for the sign bit.
        bool pow2 = false;
        if (X->Sign < 0 && b > 0) {
            uint32_t top = b - 1, cnt = 0;
            for (uint32_t i = 0; i < X->Size; ++i) cnt += __builtin_popcount(X->Limbs[i]);
            pow2 = cnt == 1 && (LE(X, top / 32) >> (top % 32)) == 1;
        }
        if (!pow2) ++n;
    }
    return n;
}

void WriteMagnitude(PMPInteger X, unsigned char* p, uint32_t Len) {
    std::memset(p, 0, Len);
    // Limbs beyond the buffer are skipped and octets before its start dropped, so callers check
    // the length first; unused leading octets stay zero.
    uint32_t n = std::min<uint32_t>(X->Size, (Len + 3) / 4);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = LE(X, i);
        for (uint32_t k = 0; k < 4; ++k) {
            int64_t idx = int64_t(Len) - 1 - int64_t(i) * 4 - k;
            if (idx >= 0) p[idx] = uint8_t(w >> (8 * k));
        }
    }
}
}  // namespace

void MPIntToBase256(PMPInteger X, uint32_t FixedOutputLen, std::string& S) {
    // A nil record gives an empty string.
    if (!X) {
        S.clear();
        return;
    }
    uint32_t n = SignedLength(X);
    // A fixed length below the minimal signed length raises; a larger one is padded by
    // MPIntToBase256Buf.
    if (FixedOutputLen > 0) {
        if (FixedOutputLen < n) throw platform::Exception("MPIntToBase256: Integer too large for FixedOutputLen");
        n = FixedOutputLen;
    }
    S.assign(n, '\0');
    MPIntToBase256Buf(X, S.data(), n);
}

void MPIntToBase256Str(PMPInteger X, std::string& S) { MPIntToBase256(X, 0, S); }

void MPIntToBase256Buf(PMPInteger X, void* Buf, uint32_t Len) {
    if (SignedLength(X) > Len) throw platform::Exception("MPIntToBase256Buf: Integer too large for the buffer");
    auto* p = static_cast<unsigned char*>(Buf);
    WriteMagnitude(X, p, Len);
    // Negative non-zero values are complemented across all Len octets, inverting each and adding
    // one from the last: -1 in two octets goes from 00 01 to FF FF, so padding octets of a
    // negative value become 0xFF. Negative zero is written as zeros.
    if (X->Sign < 0 && MPMSB(X) > 0) {
        uint32_t carry = 1;
        for (uint32_t i = Len; i-- > 0;) {
            uint32_t t = uint32_t(uint8_t(~p[i])) + carry;
            p[i] = uint8_t(t);
            carry = t >> 8;
        }
    }
}

void MPIntToUBase256Buf(PMPInteger X, void* Buf, uint32_t Len) {
    // The sign is ignored: only the magnitude is written, right-aligned with leading zeros.
    if ((MPMSB(X) + 7) / 8 > Len) throw platform::Exception("MPIntToUBase256Buf: Integer too large for the buffer");
    WriteMagnitude(X, static_cast<unsigned char*>(Buf), Len);
}

}  // namespace mpint

// Contents as big integers and as elliptic-curve points.
#include <cstring>

#include "asn1/Asn1.h"
#include "asn1/Asn1Internal.h"

namespace asn1 {

namespace {

// A node counts as a BIT STRING when its effective tag is 3 and it is either universal class or
// implicitly tagged, so a context-specific [3] without IMPLICIT is not taken for one.
// IsOctetString applies the same rule to tag 4.
bool IsBitString(const TASN1Struct* n) { return n->EffectiveTag() == 3 && (n->Cls == 0 || n->Implicit); }
bool IsOctetString(const TASN1Struct* n) { return n->EffectiveTag() == 4 && (n->Cls == 0 || n->Implicit); }

// For a BIT STRING the first content octet gives the number of unused trailing bits. It is
// stripped, and the value is shifted right by it at the end: contents 03 A8 give 0xA8 >> 3 = 0x15.
// Empty contents leave X freed and null rather than zero, so callers must test for null.
void ReadInteger(const TASN1Struct* Node, mpint::PMPInteger& X, bool Unsigned) {
    platform::Assert(!Node->Constructed, "Internal error", "Asn1");
    std::string_view c = Node->Contents();
    uint32_t unused = 0;
    if (IsBitString(Node)) {
        // A bit string that holds only the unused-bits octet, or nothing at all, carries no value
        // bits and is read as empty.
        if (c.size() < 2) c = {};
        else {
            unused = static_cast<uint8_t>(c[0]);
            c = c.substr(1);
        }
    }
    if (c.empty()) {
        mpint::MPDealloc(X);
        X = nullptr;
        return;
    }
    if (Unsigned) mpint::UBase256ToMPInt(X, c.data(), static_cast<uint32_t>(c.size()));
    else mpint::Base256ToMPInt(X, c.data(), static_cast<uint32_t>(c.size()));
    // The shift drops the padding bits, so the number read is the bit string's value and not its
    // padded octets.
    if (unused) mpint::MPShr(X, unused);
}

// The octet length of the curve's prime.
uint32_t FieldOctets(const mpint::TECCurve& Curve) { return (mpint::MPMSB(Curve.P) + 7) / 8; }

}  // namespace

void TASN1Struct::ContentAsMPInt(mpint::PMPInteger& X) const { ReadInteger(this, X, false); }

void TASN1Struct::ContentAsUMPInt(mpint::PMPInteger& X) const { ReadInteger(this, X, true); }

// Unsigned output is exactly (MSB + 7) / 8 octets, so an MSB of 9 gives 2 octets. When MPMSB
// returns 0, no octets are written and the contents become empty. The signed form comes from
// MPIntToBase256Str.
void TASN1Struct::SetContentAsMPInt(mpint::PMPInteger X, bool Unsigned) {
    platform::Assert(!Constructed && X != nullptr, "Internal error", "Asn1");
    std::string octets;
    if (Unsigned) {
        uint32_t n = (mpint::MPMSB(X) + 7) / 8;
        octets.assign(n, '\0');
        if (n) mpint::MPIntToUBase256Buf(X, octets.data(), n);
    } else {
        mpint::MPIntToBase256Str(X, octets);
    }
    // A bit string needs its leading unused-bits octet, and whole octets leave 0 bits unused.
    if (IsBitString(this)) octets.insert(octets.begin(), '\0');
    SetContents(octets);
    // The local copy is wiped once SetContents has taken the octets, so the number does not linger
    // in freed memory.
    platform::SecureZero(octets.data(), octets.size());
}

bool TASN1Struct::ContentAsECPoint(mpint::TECPoint& Point, const mpint::TECCurve& Curve) const {
    if (Constructed || !Curve.P) return false;
    std::string_view c = Contents();
    // The unused-bits octet of a bit string is skipped without its value being checked.
    if (IsBitString(this)) c = c.empty() ? c : c.substr(1);
    if (c.empty()) return false;
    // A 256-bit prime gives (256 + 7) / 8 = 32, so a compressed point is 33 octets and a full
    // point is 65.
    uint32_t n = FieldOctets(Curve);
    uint8_t form = static_cast<uint8_t>(c[0]);
    switch (form) {
        case 0x00:
            // The point at infinity is the single octet 0.
            if (c.size() != 1) return false;
            mpint::ECSetInfinity(Point, Curve);
            return true;
        case 0x02:
        case 0x03: {
            // Exactly X after the form octet; the point found must lie on the curve.
            if (c.size() != n + 1) return false;
            mpint::UBase256ToMPInt(Point.X, c.data() + 1, n);
            // The low bit of the form octet gives Y's parity: 02 for even, 03 for odd.
            if (!mpint::ECDecompressPoint(form & 1, Point, Curve)) return false;
            return mpint::ECIsOnCurve(Point, Curve);
        }
        case 0x04:
        case 0x06:
        case 0x07: {
            if (c.size() != 2 * n + 1) return false;
            mpint::UBase256ToMPInt(Point.X, c.data() + 1, n);
            mpint::UBase256ToMPInt(Point.Y, c.data() + 1 + n, n);
            // Y fills c[n+1..2n], so c[2n] is its last octet and its low bit is Y's parity. In the
            // hybrid forms this must match the form octet: 06 for even, 07 for odd.
            if (form != 0x04 && (static_cast<uint8_t>(c[2 * n]) & 1) != (form & 1)) return false;
            return mpint::ECIsOnCurve(Point, Curve);
        }
        default: return false;
    }
}

// Format 0 writes the compressed form (02/03), 1 the uncompressed form (04) and 2 the hybrid form
// (06/07). Constructed nodes, nodes that are neither bit nor octet strings, and any other Format
// throw.
void TASN1Struct::SetContentAsECPoint(const mpint::TECPoint& Point, const mpint::TECCurve& Curve, int32_t Format) {
    if (Constructed || !(IsBitString(this) || IsOctetString(this)) || Format < 0 || Format > 2)
        throw EASN1Error("Could not interpret contents");
    std::string octets;
    if (mpint::ECIsInfinity(Point, Curve)) {
        octets.assign(1, '\0');
    } else {
        uint32_t n = FieldOctets(Curve);
        bool odd = mpint::ECGetYBit(Point) != 0;
        // With n = 32, Format 0 gives 33 octets and Formats 1 and 2 give 65.
        octets.assign(1 + n * (Format == 0 ? 1 : 2), '\0');
        octets[0] = static_cast<char>(Format == 0 ? (odd ? 3 : 2) : Format == 1 ? 4 : (odd ? 7 : 6));
        mpint::MPIntToUBase256Buf(Point.X, octets.data() + 1, n);
        if (Format != 0) mpint::MPIntToUBase256Buf(Point.Y, octets.data() + 1 + n, n);
    }
    if (IsBitString(this)) octets.insert(octets.begin(), '\0');
    SetContents(octets);
    platform::SecureZero(octets.data(), octets.size());
}

// Returns false only when Path is not found. A found field still goes through the setter's
// assertions.
bool TASN1Struct::SetFieldAsMPInt(std::string_view Path, mpint::PMPInteger X, bool Unsigned) {
    PASN1Struct f = FindField(Path);
    if (!f) return false;
    (*f)->SetContentAsMPInt(X, Unsigned);
    return true;
}

// Returns false only when Path is not found. SetContentAsECPoint may still throw for a field of
// the wrong kind or a bad Format.
bool TASN1Struct::SetFieldAsECPoint(std::string_view Path, const mpint::TECPoint& Point,
                                    const mpint::TECCurve& Curve, int32_t Format) {
    PASN1Struct f = FindField(Path);
    if (!f) return false;
    (*f)->SetContentAsECPoint(Point, Curve, Format);
    return true;
}

}  // namespace asn1

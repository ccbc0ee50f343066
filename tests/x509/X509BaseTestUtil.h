/*
 * Builds DER encodings by hand so tests can craft certificates field by field, and wraps the
 * decoder's output so a test owns it. Der writes a tag, a definite length and the body, and every
 * other writer here is layered on it. TCertParts holds each certificate field as ready-encoded
 * bytes and concatenates them in Build, so a test can replace one field with malformed bytes.
 * TNode decodes bytes and owns the resulting node, leaving it nil and freeing any partial result
 * when decoding fails.
 */
#pragma once
// Helpers of the certificate toolkit's tests: a small DER writer for crafted
// certificates and a holder for decoded nodes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "asn1/Asn1.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "x509/X509Base.h"

namespace x509test {

// Takes a single tag octet. Bodies under 128 octets use the short length form; longer ones use the
// long form, e.g. 300 octets gives 0x82 0x01 0x2C.
inline std::string Der(uint8_t Tag, std::string_view Body) {
    std::string r(1, static_cast<char>(Tag));
    size_t n = Body.size();
    if (n < 128) {
        r.push_back(static_cast<char>(n));
    } else {
        std::string len;
        // Each pass prepends the low octet, so the length comes out big-endian with no leading
        // zero octet.
        for (; n; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
        r.push_back(static_cast<char>(0x80 | len.size()));
        r += len;
    }
    r += Body;
    return r;
}
inline std::string Cat(std::initializer_list<std::string> Items) {
    std::string r;
    for (const auto& i : Items) r += i;
    return r;
}
inline std::string Seq(std::initializer_list<std::string> Items) { return Der(0x30, Cat(Items)); }
inline std::string Set(std::initializer_list<std::string> Items) { return Der(0x31, Cat(Items)); }
inline std::string Oid(std::string_view Dotted) { return Der(0x06, asn1::DottedToOID(Dotted)); }
inline std::string IntBytes(std::string_view Bytes) { return Der(0x02, Bytes); }
// Minimal two's-complement encoding for non-negative V. The do-while always emits at least one
// octet, so 0 gives 00. A 0x00 is prepended when the top bit is set, e.g. 5 gives 05 and 187 gives
// 00 BB.
inline std::string Int(int V) {
    std::string b;
    do {
        b.insert(b.begin(), static_cast<char>(V & 0xFF));
        V >>= 8;
    } while (V > 0 || (static_cast<uint8_t>(b[0]) & 0x80));
    return IntBytes(b);
}
// DER requires TRUE to be encoded as 0xFF.
inline std::string Bool(bool V) { return Der(0x01, std::string(1, V ? '\xFF' : '\0')); }
inline std::string Octets(std::string_view V) { return Der(0x04, V); }
// The first content octet of a BIT STRING counts the unused bits in the last octet.
inline std::string Bits(std::string_view V, uint8_t Unused = 0) {
    return Der(0x03, std::string(1, static_cast<char>(Unused)) + std::string(V));
}
inline std::string Null() { return Der(0x05, {}); }
inline std::string Str(uint8_t Tag, std::string_view V) { return Der(Tag, V); }
// Context-class [n], constructed or primitive.
inline std::string Ctx(uint8_t N, std::string_view Body, bool Constructed = true) {
    // Tag is 0x80, plus 0x20 when constructed, plus N, e.g. constructed [3] gives 0xA3. N must
    // stay below 31 to fit this one-octet form.
    return Der(static_cast<uint8_t>(0x80 | (Constructed ? 0x20 : 0) | N), Body);
}
// One relative distinguished name: a SET holding a single type-and-value SEQUENCE.
inline std::string Attr(std::string_view OID, uint8_t Tag, std::string_view V) {
    return Set({Seq({Oid(OID), Str(Tag, V)})});
}
inline std::string Ext(std::string_view OID, bool Critical, std::string_view Value) {
    // A non-critical extension leaves the BOOLEAN out, since DER omits a DEFAULT FALSE value.
    return Critical ? Seq({Oid(OID), Bool(true), Octets(Value)}) : Seq({Oid(OID), Octets(Value)});
}

// A certificate around the given pieces: version 3 with the extensions
// when Exts is not empty (or Version3 is set), else version 1.
struct TCertParts {
    std::string Version = Ctx(0, Int(2));
    std::string Serial = Int(5);
    std::string SigAlg = Seq({Oid("1.2.840.113549.1.1.11"), Null()});
    std::string OuterSigAlg;  // empty: as SigAlg
    std::string Issuer = Seq({Attr("2.5.4.3", 19, "Issuer")});
    std::string Validity = Seq({Str(23, "200101000000Z"), Str(24, "20491231235959Z")});
    std::string Subject = Seq({Attr("2.5.4.3", 19, "Subject")});
    std::string SPKI = Seq({Seq({Oid("1.2.840.113549.1.1.1"), Null()}), Bits(Seq({Int(187), Int(3)}))});
    std::string Exts;          // the SEQUENCE OF Extension contents
    bool NoExtensionsField = false;
    std::string Signature = Bits("\x01\x02");

    std::string Build() const {
        std::string tbs = Version + Serial + SigAlg + Issuer + Validity + Subject + SPKI;
        // The [3] field is written whenever Version is non-empty, even with empty Exts, which
        // gives an empty SEQUENCE. Clearing Version drops both the version and the extensions.
        if (!Version.empty() && !NoExtensionsField) tbs += Ctx(3, Der(0x30, Exts));
        // The outer algorithm falls back to SigAlg, so a test sets OuterSigAlg only to make the
        // two disagree.
        return Seq({Der(0x30, tbs), OuterSigAlg.empty() ? SigAlg : OuterSigAlg, Signature});
    }
};

// A decoded node for the scope of a test; nil when the bytes did not decode.
struct TNode {
    asn1::TASN1Struct* P = nullptr;
    TNode() = default;
    explicit TNode(std::string_view DerBytes) {
        try {
            // A result of zero or less counts as failure, and any partly built node is freed so P
            // stays nil.
            if (asn1::ASN1DecodeDER(DerBytes, P) <= 0 && P) asn1::ASN1FreeAndNil(P);
        } catch (const platform::Exception&) {
            if (P) asn1::ASN1FreeAndNil(P);
        }
    }
    // Copying is disabled so the same node is never freed twice.
    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;
    ~TNode() {
        if (P) asn1::ASN1FreeAndNil(P);
    }
    // Lets a TNode be passed directly where the API takes a raw node pointer.
    operator asn1::TASN1Struct*() const { return P; }
};

inline std::string U8(const std::u16string& S) { return asn1::WideStringToUTF8(S); }

}  // namespace x509test

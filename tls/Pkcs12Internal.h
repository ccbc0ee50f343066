#pragma once
// What the PKCS #12 sources share: bounded readers over decoded nodes and
// small writers of untyped nodes.
#include <string>
#include <string_view>

#include "asn1/Asn1.h"
#include "x509/X509BaseInternal.h"

namespace tls {

inline constexpr const char* kPkcs12Module = "Pkcs12";
// The most iterations a file may ask for: beyond it a file could keep the
// reader busy for hours.
inline constexpr int32_t kPKCS12MaxIterations = 1 << 20;

namespace detail12 {

using asn1::TASN1Struct;

inline int32_t Count(TASN1Struct* Node) { return x509::detail::CountOf(Node); }
inline TASN1Struct* Item(TASN1Struct* Node, int32_t Index) { return x509::detail::ItemOf(Node, Index); }
inline bool IsSequence(TASN1Struct* Node) { return x509::detail::IsUniversal(Node, 16, true); }
// An OCTET STRING, primitive or in BER segments.
inline bool IsOctetString(TASN1Struct* Node) { return Node && x509::detail::IsUniversal(Node, 4, Node->Constructed); }

// Reason := Why when asked; always false.
bool Fail(std::string* Reason, std::string Why);

// A primitive universal OBJECT IDENTIFIER as dotted text.
bool ReadOID(TASN1Struct* Node, std::string& Dotted);
// The octets of an OCTET STRING, primitive or in BER segments (any tag on
// the outer node, so an implicitly tagged one reads as well).
bool ReadOctets(TASN1Struct* Node, std::string& Octets);
// A primitive universal INTEGER of 1 to kPKCS12MaxIterations.
bool ReadIterations(TASN1Struct* Node, int32_t& Iterations, std::string* Reason);
// The one element at the front of Octets (Whole: and nothing behind it), as
// an untyped node; nil when none decodes.
TASN1Struct* DecodeFront(std::string_view Octets, bool Whole);

// Untyped writers.
TASN1Struct* AddSequence(TASN1Struct* Parent);
void AddOID(TASN1Struct* Parent, const char* Dotted);
void AddInteger(TASN1Struct* Parent, int32_t Value);
void AddOctets(TASN1Struct* Parent, std::string_view Octets);
// [Tag] explicit, constructed.
TASN1Struct* AddTagged(TASN1Struct* Parent, uint32_t Tag);
// A copy of Source (any node) as the last item of Parent.
void AddCopy(TASN1Struct* Parent, TASN1Struct* Source);
// Out := New, the node it held before released.
void Replace(TASN1Struct*& Out, TASN1Struct* New);

// Frees the node it holds when it goes out of scope.
struct TNodeHolder {
    TASN1Struct* Node = nullptr;
    TNodeHolder() = default;
    explicit TNodeHolder(TASN1Struct* N) : Node(N) {}
    ~TNodeHolder() {
        if (Node) asn1::ASN1FreeAndNil(Node);
    }
    TNodeHolder(const TNodeHolder&) = delete;
    TNodeHolder& operator=(const TNodeHolder&) = delete;
    TASN1Struct* Release() { return std::exchange(Node, nullptr); }
};

}  // namespace detail12
}  // namespace tls

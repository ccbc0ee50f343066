#pragma once
// What the parts of the trusted store share: small readers over raw
// certificate nodes that never raise.
#include <memory>
#include <string>

#include "pubkey/MpIF.h"
#include "x509/X509Base.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

// What path validation reads of an issuer: the values of its extensions
// (nil when absent or unreadable).
struct TIssuerFacts {
    TASN1NodeRef BasicConstraints, NameConstraints, KeyUsage, NetscapeCertType, PolicyMappings, Policies,
        PolicyConstraints;
    bool PolicyConstraintsCritical = false;
    // May it issue certificates as an intermediate: a version 1 or 2
    // certificate, or a version 3 one whose basicConstraints say cA TRUE or,
    // without basicConstraints, whose keyUsage holds keyCertSign.
    bool ActsAsCA = true;
    // What the issuer relation reads of it as an issuer.
    detail::TIssuerSide Side;
    // Its RSA key, read the first time it checks a signature; nil when it has none.
    mutable std::unique_ptr<pubkey::TIFPublicKey> RSAKey;
    mutable bool RSAKeyRead = false;
    // Its own issuer (IsIssuerOf), asked the first time it meets itself as a candidate.
    mutable int8_t SelfIssued = -1;
};

}  // namespace x509

namespace x509::store {

std::shared_ptr<const TIssuerFacts> ReadIssuerFacts(TASN1Struct* Cert);

// VerifyCertSignatureWith, answered from the memory of the pairs
// (certificate, issuer) that verified inside a path that was accepted: the
// same octets verify the same way, so a trusted certificate copied into each
// connection's store, or a server certificate met again, is not checked over
// again. The memory keeps of a pair only the SHA-256 of both DER lengths and
// both DERs, so a pair differing in one bit of either side is another pair,
// and it holds at most kSignatureMemoryBytes whatever the certificates'
// sizes. A signature that verified anew is not remembered here: Pair, when
// given, receives its digest, which the caller hands to RememberSignature
// once the certificate's verdict is crcOK. Der: Cert's DER when the caller
// has it.
bool VerifySignatureOnce(TASN1Struct* Cert, TASN1Struct* Issuer, const pubkey::TIFPublicKey* IssuerRSAKey,
                         std::string_view Der = {}, std::string* Pair = nullptr);
void RememberSignature(const std::string& Pair);

// What the memory of verified signatures may hold at the most, and what it
// holds now (pairs, and the bytes of their digests).
inline constexpr size_t kSignatureMemoryBytes = 128 * 1024;
struct TSignatureMemoryUse {
    size_t Pairs = 0, Bytes = 0;
};
TSignatureMemoryUse SignatureMemoryUse();
// Does the memory hold the pair (the certificate's DER, the issuer's DER)?
bool SignatureRemembered(std::string_view CertDer, std::string_view IssuerDer);

// The MD5 digest (16 octets) of the DER of a node.
std::string Md5Of(std::string_view Der);

// The subjectKeyIdentifier's octets; empty when there is none.
std::string SubjectKeyIdOf(TASN1Struct* Cert);

// A version 3 certificate that has no extensions field at all.
bool LacksExtensionsField(TASN1Struct* Cert);

// The value of the extension OID when the certificate has a readable one
// (a version 3 certificate without extensions has none); nil otherwise.
// Critical, when given, tells whether it is marked critical.
TASN1NodeRef ExtensionValue(TASN1Struct* Cert, std::string_view OID, bool* Critical = nullptr);

// Runs Body and answers Fallback when a toolkit reader raises on a malformed certificate.
template <class F, class T>
T Guarded(F&& Body, T Fallback) {
    try {
        return Body();
    } catch (const platform::Exception&) {
        return Fallback;
    }
}

}  // namespace x509::store

#pragma once
// Helpers that the toolkit's three source files share.
#include <string>
#include <string_view>

#include "x509/X509Base.h"

namespace x509::detail {

// Items of a constructed node (-1 for a primitive or nil node) and item
// Index when it exists, else nil: every walk goes through these.
int32_t CountOf(TASN1Struct* Node);
TASN1Struct* ItemOf(TASN1Struct* Node, int32_t Index);
bool IsUniversal(TASN1Struct* Node, uint32_t Tag, bool Constructed);
bool IsContext(TASN1Struct* Node, uint32_t Tag);
// The TBSCertificate of a certificate node, and whether it has a [0] version.
TASN1Struct* TBSOf(TASN1Struct* Cert, bool& HasVersion);
// TBSCertificate field Index counted without the version (0 serial number,
// 1 signature, 2 issuer, 3 validity, 4 subject, 5 subjectPublicKeyInfo).
TASN1Struct* TBSField(TASN1Struct* Cert, int32_t Index);
TASN1Struct* CRLIssuerField(TASN1Struct* CRL);
int32_t InterpretRDNs(TASN1Struct* Name, TX501Name& Result, bool UpperCase, char16_t Separator);
// A nameRelativeToCRLIssuer node ([1] holding one RDN's attributes).
int32_t RelativeName(TASN1Struct* Node, TX501Name& Name);

// A UTCTime or GeneralizedTime node as a date-time (UTC); false for anything else.
bool ReadTime(TASN1Struct* Time, double& Out);

// The one element that Octets holds, exactly; nil when they hold anything else.
TASN1Struct* DecodeWhole(std::string_view Octets);

// Node becomes an empty node of the given header (a new one when nil).
void ResetNode(TASN1Struct*& Node, uint8_t Cls, bool Constructed, uint32_t Tag);
TASN1Struct* AddPrimitive(TASN1Struct* Parent, uint8_t Cls, uint32_t Tag, std::string_view Contents);
TASN1Struct* AddConstructed(TASN1Struct* Parent, uint8_t Cls, uint32_t Tag);

// The keyIdentifier of an AuthorityKeyIdentifier value; empty when absent.
std::string AuthorityKeyID(TASN1Struct* Value);

// What IsIssuerOf reads of each side, apart from the names, so that a caller
// that meets one certificate many times reads it once.
struct TIssuerSide {
    bool MayCertSign = true;  // no readable keyUsage, or keyCertSign in it
    std::string KeyID;        // subjectKeyIdentifier; empty when absent
};
struct TSubjectSide {
    bool HasKeyID = false;  // an authorityKeyIdentifier with a [0] keyIdentifier
    std::string KeyID;
};
TIssuerSide ReadIssuerSide(TASN1Struct* Issuer);
TSubjectSide ReadSubjectSide(TASN1Struct* Cert);
// IsIssuerOf without the comparison of the names.
bool SidesAgree(const TSubjectSide& Cert, const TIssuerSide& Issuer);

// VerifyCertSignature with the issuer's RSA key read already (from
// Issuer's own key info; nil: read it, or another kind of key, here) and
// Cert's DER when the caller has it (empty: encoded here).
bool VerifyCertSignatureWith(TASN1Struct* Cert, TASN1Struct* Issuer, const pubkey::TIFPublicKey* IssuerRSAKey,
                             std::string_view CertDer = {});
// VerifyCRLSignature the same way.
bool VerifyCRLSignatureWith(TASN1Struct* Signed, TASN1Struct* Issuer, const pubkey::TIFPublicKey* IssuerRSAKey,
                            std::string_view SignedDer = {}, bool ReRaise = false);

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool SameIgnoringCase(std::string_view A, std::string_view B);

}  // namespace x509::detail

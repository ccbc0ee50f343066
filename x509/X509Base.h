#pragma once
// The certificate toolkit: free procedures over decoded certificate and CRL
// nodes (untyped or typed TASN1Struct trees), without the wrapper classes.
// Every reader checks the shape it walks through (constructed flag,
// universal tag, item counts) and answers with an X509BaseStatus, never an
// exception, for malformed input; only the key-usage, key-identifier and
// basic-constraints readers raise EX509Base with their fixed texts.
//
//   names, general names, serial numbers, validity   X509BaseNames.cpp
//   extensions and their readers                      X509BaseExtensions.cpp
//   algorithms, public keys, signatures               X509BaseKeys.cpp
//   revocation lists: entries, numbers, composing     X509BaseCrl.cpp
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/Asn1.h"
#include "asn1/Pkix.h"
#include "crypto/SecUtils.h"
#include "platform/Exceptions.h"
#include "platform/RefCounted.h"
#include "pubkey/MpDL.h"
#include "pubkey/MpEC.h"
#include "pubkey/MpIF.h"

namespace x509 {

using asn1::TASN1Struct;
using TASN1NodeRef = platform::TRef<asn1::TASN1Struct>;

// The integer result of the toolkit procedures.
using X509BaseStatus = int32_t;
constexpr X509BaseStatus E_OK = 0;
constexpr X509BaseStatus E_SYNTAX = -1;              // malformed, or structurally absent
constexpr X509BaseStatus E_NOT_PRESENT = 1;          // index past the end, no extensions field
constexpr X509BaseStatus E_NOT_SUPPORTED = 8;        // equals crcUnsupportedExtension
constexpr X509BaseStatus E_NO_MATCH = 16;            // inner and outer signature algorithms differ
constexpr X509BaseStatus E_NO_PARAMETERS = 64;       // EC key whose domain is inherited

// The readers that raise (key usage, key identifiers, basic constraints).
class EX509Base : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// ---------------------------------------------------------------- names

struct TX500String {
    std::u16string Str;  // empty: attribute absent
    int32_t Tag = 0;     // universal tag of the string type (19, 12, 30, 22, ...)
};

struct TX501Name {
    TX500String commonName, surname, countryName, localityName, stateOrProvinceName, organizationName,
        organizationalUnitName, title, name, givenName, initials, generationQualifier, dnQualifier, emailAddress;
};
using TX501Names = std::vector<TX501Name>;

// GeneralName kinds (the tag numbers of the alternatives).
enum : uint8_t {
    gnOtherName = 0,
    gnRfc822Name = 1,
    gnDNSName = 2,
    gnX400Address = 3,
    gnDirectoryName = 4,
    gnEdiPartyName = 5,
    gnURI = 6,
    gnIPAddress = 7,
    gnRegisteredID = 8,
};

struct TX509GeneralName {
    uint8_t kind = 0;
    std::string rfc822Name;
    std::string dNSName;
    TX501Name directoryName;
    TX501Name nameAssigner;
    TX501Name partyName;
    std::string uniformResourceIdentifier;
    uint8_t iPAddress[4] = {};
    uint8_t ipMask = 0;  // 0 none, 1 255.0.0.0 .. 4 255.255.255.255
    std::string registeredID;  // dotted text
};
using TX509GeneralNames = std::vector<TX509GeneralName>;

// Flags of InterpretName and InterpretGeneralNames.
constexpr int32_t nfEmptyRDN = 1;
constexpr int32_t nfOtherStringType = 2;
constexpr int32_t nfMultiValuedRDN = 4;
constexpr int32_t nfSkippedName = 8;

int32_t ComposeName(const TX501Name& Name, TASN1Struct*& Node);
void AddNameAttribute(std::u16string_view Value, std::string_view OID, int32_t Tag, TASN1Struct* RDNSequence);
void AddNameAttributeLines(std::u16string_view Value, std::string_view OID, int32_t Tag, TASN1Struct* RDNSequence);
void AppendNameValue(TX500String& Dest, const TX500String& Source, char16_t Separator);
int32_t InterpretName(TASN1Struct* Name, TX501Name& Result, bool UpperCase, char16_t Separator);
int32_t ExtractIssuerName(TASN1Struct* Cert, TX501Name& Name, bool UpperCase = true, char16_t Separator = 13);
int32_t ExtractSubjectName(TASN1Struct* Cert, TX501Name& Name, bool UpperCase = true, char16_t Separator = 13);
int32_t ExtractCRLIssuerName(TASN1Struct* CRL, TX501Name& Name);
int32_t LocateIssuerField(TASN1Struct* Cert, TASN1Struct*& Field);
int32_t LocateSubjectField(TASN1Struct* Cert, TASN1Struct*& Field);
bool SameX501Name(const TX501Name& A, const TX501Name& B);

int32_t ComposeGeneralNames(const TX509GeneralNames& Names, TASN1Struct*& Node);
int32_t InterpretGeneralNames(TASN1Struct* Node, TX509GeneralNames& Names);

// ---------------------------------------------------------------- other fields

bool SameEncoding(TASN1Struct* A, TASN1Struct* B);
int32_t ExtractSerialNumber(TASN1Struct* Cert, std::string& Serial);
int32_t ExtractValidity(TASN1Struct* Cert, double& NotBefore, double& NotAfter);
// Offset: hours from UTC of the local clock (|Offset| < 24, asserted).
bool CheckValidityNow(TASN1Struct* Cert, double Offset);

// ---------------------------------------------------------------- extensions

class TX509Extension {
public:
    std::string ExtnID;      // dotted
    std::string ExtnIDName;  // registry name
    bool Critical = false;
    TASN1NodeRef ExtnValue;  // decoded contents of extnValue
};

struct TX509DistributionPointName {
    int8_t kind = 0;  // 0 fullName, 1 nameRelativeToCRLIssuer; -1 none (issuing distribution points)
    TX509GeneralNames fullName;
    TX501Name nameRelativeToCRLIssuer;
};

struct TX509DistributionPoint {
    TX509DistributionPointName distributionPoint;
    uint16_t reasons = 0xFFFE;  // first value octet in the low byte; 0xFFFE when absent
    TX509GeneralNames cRLIssuer;
};
using TX509CRLDistPoints = std::vector<TX509DistributionPoint>;

int32_t ComposeExtension(const TX509Extension& Ext, TASN1Struct*& Node);
int32_t InterpretExtension(TASN1Struct* Node, TX509Extension& Ext);
// OIDOctets: the wanted identifier's encoded content octets.
int32_t InterpretExtensionWithID(TASN1Struct* Node, std::string_view OIDOctets, TX509Extension& Ext);
int32_t ExtractCertExtension(TASN1Struct* Cert, int32_t Index, TX509Extension& Ext);
int32_t ExtractCRLExtension(TASN1Struct* CRL, int32_t Index, TX509Extension& Ext);
int32_t FindCertExtension(TASN1Struct* Cert, std::string_view OID, TX509Extension& Ext);
// 8: Ext holds the identifier of a critical extension that is not handled
// (its value is released); 1: every extension passed; -1: malformed.
int32_t CheckCriticalExtensions(TASN1Struct* Cert, TX509Extension& Ext);
asn1::TKeyUsage ExtractKeyUsage(TASN1Struct* Cert);
void ExtractSubjectKeyIdentifier(TASN1Struct* Cert, std::string& KeyID);
void ExtractAuthorityKeyIdentifier(TASN1Struct* Cert, std::string& KeyID);
// -2: no basicConstraints; -1: an end entity; else the path length allowed
// below the certificate (2147483647: any).
int32_t ExtractBasicConstraints(TASN1Struct* Cert);
int32_t ExtractCRLDistributionPoints(TASN1Struct* Cert, TX509CRLDistPoints& Points);
bool MatchDNSAltName(TASN1Struct* Cert, std::string_view HostName);
bool MatchURIAltName(TASN1Struct* Cert, std::string_view URI);
bool MatchIPAltName(TASN1Struct* Cert, std::string_view Address);

// ---------------------------------------------------------------- algorithms and keys

class TX509AlgorithmIdentifier {
public:
    std::string Algorithm;      // dotted
    std::string AlgorithmName;  // registry name
    TASN1NodeRef Parameters;    // a copy; nil when absent
};

// Key families.
enum : int32_t { kfUnknown = 0, kfIF = 1, kfDL = 2, kfEC = 3 };

class TX509PublicKey {
public:
    TX509AlgorithmIdentifier AlgorithmIdentifier;
    // RSA, DH, DSA: the value decoded from the subjectPublicKey bits; EC: an
    // OCTET STRING holding the encoded point.
    TASN1NodeRef PublicKey;

    static TX509PublicKey CreateRSA(const pubkey::TIFPublicKey& Key, bool OAEP = false,
                                    std::optional<crypto::THashAlgorithm> Hash = std::nullopt,
                                    std::optional<crypto::THashAlgorithm> MGFHash = std::nullopt,
                                    std::string_view Label = {});
    static TX509PublicKey CreateDL(const pubkey::TDLPublicKeyRecord& Key, bool DSA);
    static TX509PublicKey CreateEC(const pubkey::TECPublicKeyRecord& Key);

    int32_t KeyFamily() const;
    // Assert the family (1, 2, 3) and extract into the record.
    int32_t GetRSAKey(pubkey::TIFPublicKey& Key) const;
    int32_t GetDLKey(pubkey::TDLPublicKeyRecord& Key) const;
    int32_t GetECKey(pubkey::TECPublicKeyRecord& Key) const;
};

int32_t KeyFamilyOf(std::string_view AlgorithmOID);

int32_t InterpretAlgorithmIdentifier(TASN1Struct* Node, TX509AlgorithmIdentifier& AlgId);
int32_t ExtractSignatureAlgorithm(TASN1Struct* Signed, TX509AlgorithmIdentifier& AlgId);
int32_t ExtractOuterSignatureAlgorithm(TASN1Struct* Signed, TX509AlgorithmIdentifier& AlgId);
// Kind 1: PKCS #1 v1.5, 2: RSASSA-PSS.
bool ExtractRSASignatureParams(const TX509AlgorithmIdentifier& AlgId, crypto::THashAlgorithm& Hash,
                               crypto::THashAlgorithm& MGFHash, int32_t& Kind);

int32_t LocateSubjectPublicKeyInfo(TASN1Struct* Cert, TASN1Struct*& Field);
int32_t InterpretSubjectPublicKeyInfo(TASN1Struct* Cert, TX509PublicKey& Key);
int32_t ExtractPublicKeyAlgorithm(TASN1Struct* Cert, std::string& OID);

void ComposeRSAPublicKeyInfo(const pubkey::TIFPublicKey& Key, TX509PublicKey& Info);
void ComposeOAEPPublicKeyInfo(const pubkey::TIFPublicKey& Key, std::optional<crypto::THashAlgorithm> Hash,
                              std::optional<crypto::THashAlgorithm> MGFHash, std::string_view Label,
                              TX509PublicKey& Info);
void ComposeDHPublicKeyInfo(const pubkey::TDLPublicKeyRecord& Key, TX509PublicKey& Info);
void ComposeDSAPublicKeyInfo(const pubkey::TDLPublicKeyRecord& Key, TX509PublicKey& Info);
void ComposeECPublicKeyInfo(const pubkey::TECPublicKeyRecord& Key, TX509PublicKey& Info);

int32_t ExtractRSAPublicKey(const TX509PublicKey& Info, pubkey::TIFPublicKey& Key, bool AllowOAEP);
int32_t ExtractDHPublicKey(const TX509PublicKey& Info, pubkey::TDLPublicKeyRecord& Key);
int32_t ExtractDSAPublicKey(const TX509PublicKey& Info, pubkey::TDLPublicKeyRecord& Key);
// The record's curve, when it has one, serves a key without parameters.
int32_t ExtractECPublicKey(const TX509PublicKey& Info, pubkey::TECPublicKeyRecord& Key);

int32_t ExtractCertRSAKey(TASN1Struct* Cert, pubkey::TIFPublicKey& Key, bool AllowOAEP);
int32_t ExtractCertDHKey(TASN1Struct* Cert, pubkey::TDLPublicKeyRecord& Key);
int32_t ExtractCertDLKey(TASN1Struct* Cert, pubkey::TDLPublicKeyRecord& Key);
int32_t ExtractCertECKey(TASN1Struct* Cert, pubkey::TECPublicKeyRecord& Key);
int32_t ExtractKeyStrength(TASN1Struct* Cert, int32_t& Bits);

bool IsIssuerOf(TASN1Struct* Cert, TASN1Struct* Issuer);
bool IsCRLIssuerOf(TASN1Struct* CRL, TASN1Struct* Cert);
bool VerifyCertSignature(TASN1Struct* Cert, TASN1Struct* Issuer);
bool VerifyIssuedBy(TASN1Struct* Cert, TASN1Struct* Issuer);
bool VerifyCRLSignature(TASN1Struct* Signed, TASN1Struct* Issuer, bool ReRaise = false);

// ---------------------------------------------------------------- revocation lists (X509BaseCrl.cpp)

// One entry of a revocation list. Extensions(i) refers into the list, which
// the adding and count setters may move.
class TX509RevokedCertificate {
public:
    std::string UserCertificate;  // serial number, unsigned big-endian
    double RevocationDate = 0;    // UTC

    int32_t ExtensionCount() const { return static_cast<int32_t>(FExtensions.size()); }
    TX509Extension& Extensions(int32_t i) { return FExtensions.at(static_cast<size_t>(i)); }
    const TX509Extension& Extensions(int32_t i) const { return FExtensions.at(static_cast<size_t>(i)); }
    TX509Extension& AddExtension() { return FExtensions.emplace_back(); }
    TX509Extension& AddExtension(const TX509Extension& Ext) { return FExtensions.emplace_back(Ext); }
    void SetExtensionCount(int32_t Count) { FExtensions.resize(static_cast<size_t>(std::max(Count, 0))); }
    // Each replaces the extension of its identifier or adds it, critical.
    void SetReason(uint8_t Code);
    void SetInvalidityDate(double Date);
    // An empty text removes the extension.
    void SetHoldInstruction(std::string_view OID);

private:
    TX509Extension& Replace(std::string_view OID, const char* Name);
    std::vector<TX509Extension> FExtensions;
};

class TX509RevokedCertificates {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TX509RevokedCertificate& Items(int32_t i) { return FItems.at(static_cast<size_t>(i)); }
    const TX509RevokedCertificate& Items(int32_t i) const { return FItems.at(static_cast<size_t>(i)); }
    TX509RevokedCertificate& Add() { return FItems.emplace_back(); }
    void SetCount(int32_t Count) { FItems.resize(static_cast<size_t>(std::max(Count, 0))); }

private:
    std::vector<TX509RevokedCertificate> FItems;
};

// ReasonFlags as 16 bits: the first value octet in the low byte.
constexpr uint16_t kAllReasons = 0xFFFE;

struct TX509issuingDistributionPoint {
    TX509DistributionPointName distributionPoint;  // kind -1 when absent
    bool onlyContainsUserCerts = false;
    bool onlyContainsCACerts = false;
    uint16_t onlySomeReasons = kAllReasons;
    bool indirectCRL = false;
    TX509issuingDistributionPoint() { distributionPoint.kind = -1; }
};
using TX509issuingDistributionPoints = std::vector<TX509issuingDistributionPoint>;

// 0 found, 1 the extensions ran out, 8 the list has none, -1 malformed.
int32_t FindCRLExtension(TASN1Struct* CRL, std::string_view OID, TX509Extension& Ext);
// The cRLNumber and deltaCRLIndicator values; -1 when absent or malformed.
// Numbers beyond 63 bits read as the largest int64_t.
int64_t ExtractCRLNumber(TASN1Struct* CRL);
int64_t ExtractDeltaCRLIndicator(TASN1Struct* CRL);
// Status of the search (8 when absent); -1 for a malformed value.
int32_t ExtractIssuingDistributionPoint(TASN1Struct* CRL, TX509issuingDistributionPoint& IDP);
// -1 the flags differ or A has a reason B lacks; 0 same reasons; 1 A's
// reasons are a proper subset of B's. Points of different names (or one
// named, one not) are -1: their lists cover different certificates.
int32_t CompareIssuingDistPoints(const TX509issuingDistributionPoint& A, const TX509issuingDistributionPoint& B);
// The certificate's distribution points that cover every reason of Mask.
int32_t ExtractDistPointsForReasons(TASN1Struct* Cert, uint16_t Mask, TX509issuingDistributionPoints& Points);
// The index of the certificate's entry in the list; -1 when none.
int32_t FindRevokedEntry(TASN1Struct* Cert, TASN1Struct* CRL);
// 1 the list has no entries (or none of that index), -1 malformed.
int32_t ExtractRevokedEntry(TASN1Struct* CRL, int32_t Index, TX509RevokedCertificate& Entry);
int32_t ExtractRevokedCertificates(TASN1Struct* CRL, TX509RevokedCertificates& List);
// An unsigned version 2 list (created when nil); raises "Not supported" for
// a relative distribution point name. Times are UTC; NextUpdate 0: none.
void ComposeCRL(TASN1Struct*& CRL, TASN1Struct* Issuer, const TX509RevokedCertificates& Entries,
                const TX509issuingDistributionPoint& IDP, int64_t BaseNumber, int64_t Number, double NextUpdate,
                double ThisUpdate);


}  // namespace x509

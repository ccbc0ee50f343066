// Queries that pick a certificate of the store: by algorithms and usages, a
// server certificate for a host, the answer to a TLS CertificateRequest, and
// the next serial number of a CA.
#include <algorithm>

#include "x509/TrustedCertificates.h"
#include "x509/TrustedCertificatesInternal.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace detail;
using namespace store;
using asn1::KeyUsageBit;

namespace {

// Each string is compared as stored with the dotted identifiers the extractors return, so the TLS
// type rules and the server-usage check key on these exact spellings.
const char* const kServerAuth = "1.3.6.1.5.5.7.3.1";
const char* const kRSA = "1.2.840.113549.1.1.1";
const char* const kDH = "1.2.840.10046.2.1";
const char* const kDSA = "1.2.840.10040.4.1";
const char* const kEC = "1.2.840.10045.2.1";
const char* const kMD5WithRSA = "1.2.840.113549.1.1.4";
const char* const kSHA1WithRSA = "1.2.840.113549.1.1.5";
const char* const kDSAWithSHA1 = "1.2.840.10040.4.3";
const char* const kECDSAWithSHA1 = "1.2.840.10045.4.1";

bool Listed(const std::vector<std::string>& List, const std::string& Item) {
    return std::find(List.begin(), List.end(), Item) != List.end();
}

// A reader that raises on a malformed certificate gives 0 here, so such a certificate passes only
// searches that ask for no key usage bits.
asn1::TKeyUsage KeyUsageOf(TASN1Struct* Cert) {
    return Guarded([&] { return ExtractKeyUsage(Cert); }, asn1::TKeyUsage(0));
}

// The extractor's result is not checked: the answer is whatever it left in oid, which starts
// empty.
std::string KeyAlgorithmOf(TASN1Struct* Cert) {
    std::string oid;
    ExtractPublicKeyAlgorithm(Cert, oid);
    return oid;
}

// The purposes of the extKeyUsage extension; false when there is none.
bool ExtKeyUsagesOf(TASN1Struct* Cert, std::vector<std::string>& Purposes) {
    // Cleared first, so a false answer never leaves purposes from an earlier call in the vector.
    Purposes.clear();
    TASN1NodeRef v = ExtensionValue(Cert, "2.5.29.37");
    if (!v || !IsUniversal(v.Get(), 16, true)) return false;
    // Items that are not OIDs are skipped, so a purpose list without any OID still answers true
    // with an empty vector.
    for (int32_t i = 0; i < CountOf(v.Get()); ++i)
        if (IsUniversal(ItemOf(v.Get(), i), 6, false)) Purposes.push_back(ItemOf(v.Get(), i)->ContentAsOID());
    return true;
}

// Does the key usage of Cert fit its key for a TLS server (serverAuth asked without a key usage)?
bool ServerUsageFitsKey(TASN1Struct* Cert) {
    // An RSA key needs digitalSignature or keyEncipherment, DH and EC keys need keyAgreement, and
    // DSA needs digitalSignature. Example: an RSA certificate with only keyAgreement fails. Any
    // other key algorithm always fails.
    asn1::TKeyUsage u = KeyUsageOf(Cert);
    std::string alg = KeyAlgorithmOf(Cert);
    if (alg == kRSA) return u & (KeyUsageBit(asn1::digitalSignature) | KeyUsageBit(asn1::keyEncipherment));
    if (alg == kDH || alg == kEC) return u & KeyUsageBit(asn1::keyAgreement);
    if (alg == kDSA) return u & KeyUsageBit(asn1::digitalSignature);
    return false;
}

// The TLS certificate types: the usage asked for, the key algorithm, and the
// signature algorithms a key-agreement certificate must be signed with.
struct TCertTypeRule {
    asn1::TKeyUsageItem Usage;
    const char* KeyAlgorithm;
    std::vector<const char*> Signatures;
};
// Code n picks rules[n-1]; codes outside 1..7 give nil, which callers skip. Example: code 3 asks
// for keyAgreement with a DH key signed with kMD5WithRSA or kSHA1WithRSA.
const TCertTypeRule* RuleOf(uint8_t Code) {
    static const TCertTypeRule rules[] = {
        {asn1::digitalSignature, kRSA, {}},
        {asn1::digitalSignature, kDSA, {}},
        {asn1::keyAgreement, kDH, {kMD5WithRSA, kSHA1WithRSA}},
        {asn1::keyAgreement, kDH, {kDSAWithSHA1}},
        {asn1::digitalSignature, kEC, {}},
        {asn1::keyAgreement, kEC, {kMD5WithRSA, kSHA1WithRSA}},
        {asn1::keyAgreement, kEC, {kECDSAWithSHA1}},
    };
    return Code >= 1 && Code <= 7 ? &rules[Code - 1] : nullptr;
}

// Unsigned big-endian octets without leading zeros ("" for zero).
std::string Magnitude(std::string_view Octets) {
    // Example: octets 00 00 05 become 05, and all zeros become the empty string.
    size_t p = Octets.find_first_not_of('\0');
    return p == std::string_view::npos ? std::string() : std::string(Octets.substr(p));
}
// Both sides are magnitudes without leading zeros, so the longer one is larger; equal lengths
// compare octet by octet as unsigned. Example: 01 00 is greater than FF.
bool LessOrEqual(const std::string& A, const std::string& B) {
    return A.size() != B.size() ? A.size() < B.size() : A <= B;
}
// Adds one with carry from the last octet. Example: 01 FF becomes 02 00, FF FF becomes 01 00 00,
// and the empty string becomes 01.
std::string PlusOne(std::string N) {
    for (size_t i = N.size(); i-- > 0;)
        if (++reinterpret_cast<uint8_t&>(N[i]) != 0) return N;
    return '\x01' + N;
}

// Big-endian, keeping only the low 24 bits of N.
void Put24(std::string& Out, size_t N) {
    Out += static_cast<char>((N >> 16) & 0xFF);
    Out += static_cast<char>((N >> 8) & 0xFF);
    Out += static_cast<char>(N & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------- by algorithms and usages

bool TX509TrustedCertificates::FindCertificate(const std::vector<std::string>& SignatureAlgorithms, bool Backward,
                                               TASN1Struct*& Slot, int32_t& Index,
                                               const std::vector<std::string>& ExtKeyUsages,
                                               asn1::TKeyUsage KeyUsage,
                                               const std::vector<std::string>& KeyAlgorithms) {
    // A certificate qualifies when it is valid now, is not revoked, has a listed key and signature
    // algorithm (an empty list accepts any), holds every bit of KeyUsage, and lists each wanted
    // extended purpose.
    auto qualifies = [&](TASN1Struct* C) {
        if (!CheckValidityNow(C, FHoursOffsetFromGMT) || IsRevoked(C)) return false;
        if (!KeyAlgorithms.empty() && !Listed(KeyAlgorithms, KeyAlgorithmOf(C))) return false;
        if (!SignatureAlgorithms.empty()) {
            TX509AlgorithmIdentifier alg;
            ExtractSignatureAlgorithm(C, alg);
            if (!Listed(SignatureAlgorithms, alg.Algorithm)) return false;
        }
        // A KeyUsage of 0 always passes this test.
        if ((KeyUsageOf(C) & KeyUsage) != KeyUsage) return false;
        if (ExtKeyUsages.empty()) return true;
        std::vector<std::string> purposes;
        if (!ExtKeyUsagesOf(C, purposes)) return false;
        for (const std::string& wanted : ExtKeyUsages) {
            auto it = std::find(purposes.begin(), purposes.end(), wanted);
            if (it == purposes.end()) return false;
            // Only when no key usage was asked for is serverAuth also checked against the key
            // algorithm's own usage bits.
            if (wanted == kServerAuth && KeyUsage == 0 && !ServerUsageFitsKey(C)) return false;
            purposes.erase(it);  // each purpose of the certificate serves one requirement
        }
        return true;
    };
    const int32_t count = CertCount();
    // Index is the inclusive start. A backward search from beyond the end starts at the last
    // entry. Example: with 5 certificates, Backward from 9 starts at 4.
    if (Backward ? Index < 0 : Index >= count) return false;
    for (int32_t i = Backward ? std::min(Index, count - 1) : std::max(Index, 0); Backward ? i >= 0 : i < count; Backward ? --i : ++i) {
        TASN1Struct* c = Certs(i);
        platform::Assert(c != nullptr, "Assertion failure", "TrustedCertificates");
        if (qualifies(c)) {
            Index = i;
            Slot = c;
            return true;
        }
    }
    // On failure Index is left just past the end in the search's direction, so calling again with
    // it returns false at once.
    Index = Backward ? -1 : count;
    Slot = nullptr;
    return false;
}

bool TX509TrustedCertificates::FindCertificateNoExtKeyUsage(const std::vector<std::string>& SignatureAlgorithms,
                                                            TASN1Struct*& Slot, int32_t& Index,
                                                            asn1::TKeyUsage KeyUsage,
                                                            const std::vector<std::string>& KeyAlgorithms) {
    // Always searches forward from Index, with no extended-purpose requirement.
    return FindCertificate(SignatureAlgorithms, false, Slot, Index, {}, KeyUsage, KeyAlgorithms);
}

bool TX509TrustedCertificates::FindServerCertificate(const std::vector<std::string>& SignatureAlgorithms,
                                                     TASN1Struct*& Slot, int32_t& Index, const std::string& HostName,
                                                     const std::string& IPAddress, const std::string& URI,
                                                     asn1::TKeyUsage KeyUsage,
                                                     const std::vector<std::string>& KeyAlgorithms) {
    // Each hit that fails a name check moves Index one past it and the search resumes there. An
    // empty HostName, IPAddress or URI is not checked.
    for (;;) {
        if (!FindCertificate(SignatureAlgorithms, false, Slot, Index, {kServerAuth}, KeyUsage, KeyAlgorithms))
            return false;
        if ((URI.empty() || MatchURIAltName(Slot, URI)) && (IPAddress.empty() || MatchIPAltName(Slot, IPAddress)) &&
            (HostName.empty() || MatchDNSAltName(Slot, HostName)))
            return true;
        ++Index;
    }
}

// ---------------------------------------------------------------- client certificate

bool TX509TrustedCertificates::SelectCertificateForRequest(std::string& Buffer, const TX501Names& CANames,
                                                           const TCertificateTypes& CertTypes, TASN1Struct*& Slot) {
    Slot = nullptr;
    // The union of the usages of the known certificate types. Unknown codes add nothing, and when
    // no code is known the request fails at once.
    asn1::TKeyUsage requested = 0;
    for (uint8_t code : CertTypes)
        if (const TCertTypeRule* r = RuleOf(code)) requested |= KeyUsageBit(r->Usage);
    if (!requested) return false;
    const asn1::TKeyUsage keyAgreementOnly = KeyUsageBit(asn1::keyAgreement);
    // The last entries are tried first.
    for (int32_t i = CertCount() - 1; i >= 0; --i) {
        TASN1Struct* c = Certs(i);
        if (!CheckValidityNow(c, FHoursOffsetFromGMT)) continue;
        asn1::TKeyUsage usage = KeyUsageOf(c);
        if (!(usage & requested)) continue;
        std::string keyAlg = KeyAlgorithmOf(c), sigAlg;
        // Only a certificate whose usage is exactly keyAgreement must also match one of a rule's
        // signature algorithms.
        if (usage == keyAgreementOnly) {
            TX509AlgorithmIdentifier alg;
            ExtractSignatureAlgorithm(c, alg);
            sigAlg = alg.Algorithm;
        }
        // Example: a DH certificate with only keyAgreement and signed with kSHA1WithRSA fits type
        // 3 but not type 4.
        bool fits = std::any_of(CertTypes.begin(), CertTypes.end(), [&](uint8_t code) {
            const TCertTypeRule* r = RuleOf(code);
            if (!r || keyAlg != r->KeyAlgorithm) return false;
            if (usage != keyAgreementOnly) return true;
            return r->Usage == asn1::keyAgreement &&
                   std::any_of(r->Signatures.begin(), r->Signatures.end(),
                               [&](const char* s) { return sigAlg == s; });
        });
        if (!fits) continue;
        // One of its issuers must be named by the request.
        std::vector<const void*> visited{c};
        // Climbs from issuer to issuer until none is found or one repeats. The certificate starts
        // in visited, so an issuer that is the certificate itself ends the walk.
        for (TASN1Struct *current = c, *issuer; FindIssuer(current, issuer);) {
            if (std::find(visited.begin(), visited.end(), issuer) != visited.end()) break;
            visited.push_back(issuer);
            TX501Name name;
            ExtractSubjectName(issuer, name, true, 13);
            // Buffer receives the TLS list of the chosen certificate, not of the matching issuer.
            // If the export fails, the walk goes on upward.
            if (std::any_of(CANames.begin(), CANames.end(), [&](const TX501Name& n) { return SameX501Name(name, n); }) &&
                ExportTLSCertificateList(Buffer, i)) {
                Slot = c;
                return true;
            }
            current = issuer;
        }
    }
    return false;
}

// ---------------------------------------------------------------- serial numbers

void TX509TrustedCertificates::HighestIssuedSerial(TASN1Struct* CACert, std::string& Serial) {
    // Stores records each store already asked, so stores that link to each other are each asked
    // once.
    std::vector<const void*> stores;
    HighestIssuedSerialIn(CACert, Serial, stores);
    // When CACert has issued nothing here or in linked stores, the answer is a single zero octet.
    if (Serial.empty()) Serial.assign(1, '\0');
}

void TX509TrustedCertificates::HighestIssuedSerialIn(TASN1Struct* CACert, std::string& Serial,
                                                     std::vector<const void*>& Stores) {
    std::string max;
    Stores.push_back(this);
    for (int32_t i = 0; i < CertCount(); ++i) {
        std::string serial;
        // Certificates whose serial cannot be read are skipped.
        if (!IsIssuerOf(Certs(i), CACert) || ExtractSerialNumber(Certs(i), serial) != E_OK) continue;
        serial = Magnitude(serial);
        // max always holds one more than the highest serial seen so far. Example: serials 00 FF
        // and 05 give 01 00.
        if (LessOrEqual(max, serial)) max = PlusOne(serial);
    }
    // The linked store's answer is already highest-plus-one, so it is taken as it stands when it
    // is not smaller.
    if (FTrustedCACertificates &&
        std::find(Stores.begin(), Stores.end(), FTrustedCACertificates) == Stores.end()) {
        std::string theirs;
        FTrustedCACertificates->HighestIssuedSerialIn(CACert, theirs, Stores);
        if (LessOrEqual(max, theirs)) max = theirs;
    }
    Serial = max;
}

// ---------------------------------------------------------------- TLS form

bool TX509TrustedCertificates::ExportTLSCertificateList(std::string& Buffer, int32_t Index) {
    // The certificate comes first, then each issuer found, until FindIssuer fails or an issuer
    // repeats.
    TASN1Struct* current = Certs(Index);
    if (!current) return false;
    std::string list;
    std::vector<const void*> visited{current};
    for (TASN1Struct* issuer;; current = issuer) {
        std::string der = current->ToDER();
        Put24(list, der.size());
        list += der;
        if (!FindIssuer(current, issuer) || std::find(visited.begin(), visited.end(), issuer) != visited.end())
            break;
        visited.push_back(issuer);
    }
    // The message header is one type octet, then a 24-bit body length (the list plus its own
    // 3-octet length), then the 24-bit list length and the entries. Example: one 1000-octet
    // certificate makes a 1003-octet list and a body length of 1006.
    Buffer.assign(1, '\x0B');
    Put24(Buffer, list.size() + 3);
    Put24(Buffer, list.size());
    Buffer += list;
    return true;
}

}  // namespace x509

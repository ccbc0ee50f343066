/*
 * Checks a server certificate for the client without any trusted store, and reads its public key
 * for the key exchange. Each entry point decodes the DER into a TCertNode, which frees the tree on
 * every exit. CheckServerCertificate runs its steps in a fixed order: it first records name
 * mismatches as warnings, then runs the extended-key-usage step (which may consult the Netscape
 * certificate type or the certificate version), and last checks the key-usage bit the key exchange
 * needs. Decoder exceptions become bad_certificate, or false for the key reader.
 */
#include "tls/TlsServerCertificate.h"

#include "asn1/Asn1.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "x509/X509Base.h"

namespace tls {

TCertNode::TCertNode(const std::string& Der) {
    if (Der.empty()) return;
    try {
        // ASN1DecodeDER returns a count that is zero or below when it fails. Any partial tree is
        // then freed, so P is either a whole certificate or nil. An empty Der skips decoding and
        // leaves P nil.
        if (asn1::ASN1DecodeDER(Der, P) <= 0 && P) asn1::ASN1FreeAndNil(P);
    } catch (const platform::Exception&) {
        if (P) asn1::ASN1FreeAndNil(P);
    }
}

TCertNode::~TCertNode() {
    if (P) asn1::ASN1FreeAndNil(P);
}

namespace {

constexpr int32_t kWrongIP = 0x1002E, kWrongURI = 0x2002E, kWrongDNS = 0x3002E;
constexpr int32_t kNoServerAuth = 0x4002A, kBadEKU = 0x5002A, kNotSSLServer = 0x6002A;
constexpr int32_t kWrongKeyUsage = 0x7002B;

constexpr const char* kExtKeyUsage = "2.5.29.37";
constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";
constexpr const char* kNetscapeSGC = "2.16.840.1.113730.4.1";
constexpr const char* kNetscapeCertType = "2.16.840.1.113730.1.1";

// The Netscape certificate type, when present, must name an SSL server.
bool NetscapeTypeAllows(asn1::TASN1Struct* Cert, bool ServerAuth) {
    x509::TX509Extension Ext;
    if (x509::FindCertExtension(Cert, kNetscapeCertType, Ext) != x509::E_OK) return ServerAuth;
    asn1::TASN1Struct* V = Ext.ExtnValue.Get();
    // The extension value must be a primitive BIT STRING. A missing value, a constructed value or
    // another tag is refused outright, not passed on as ServerAuth.
    if (!V || V->Constructed || V->EffectiveTag() != 3) return false;
    const std::string_view C = V->Contents();
    // Two content bytes are the unused-bits count plus exactly one byte of flags. The tested bit
    // must be set in that byte.
    return C.size() == 2 && (uint8_t(C[1]) & 0x40) != 0;
}

// A version 3 certificate: its TBS opens with [0] { INTEGER 2 }.
bool IsVersion3(asn1::TASN1Struct* Cert) {
    if (!Cert->Constructed || Cert->ItemCount() < 1) return false;
    asn1::TASN1Struct* Tbs = Cert->Item(0);
    if (!Tbs || !Tbs->Constructed || Tbs->ItemCount() < 1) return false;
    asn1::TASN1Struct* Tagged = Tbs->Item(0);
    if (!Tagged || Tagged->Cls != asn1::clsContextSpecific || Tagged->Tag != 0 || !Tagged->Constructed ||
        Tagged->ItemCount() != 1)
        return false;
    asn1::TASN1Struct* V = Tagged->Item(0);
    return V && !V->Constructed && V->Contents() == std::string_view("\x02", 1);
}

// -1 or the alert of the extended-key-usage step.
int32_t CheckExtendedKeyUsage(asn1::TASN1Struct* Cert, uint8_t VersionMinor) {
    x509::TX509Extension Ext;
    const int32_t Found = x509::FindCertExtension(Cert, kExtKeyUsage, Ext);
    int32_t Outcome = -1;
    if (Found == x509::E_OK) {
        asn1::TASN1Struct* V = Ext.ExtnValue.Get();
        if (!V || !V->Constructed || V->EffectiveTag() != 16) return kBadEKU;
        bool ServerAuth = false, SGC = false;
        // The scan stops at the first serverAuth purpose. An item that is not a primitive OID
        // makes the whole extension bad, but only if the scan reaches it before serverAuth.
        for (int32_t i = 0; i < V->ItemCount() && !ServerAuth; ++i) {
            asn1::TASN1Struct* Item = V->Item(i);
            if (!Item || Item->Constructed || Item->EffectiveTag() != 6) return kBadEKU;
            const std::string_view Raw = Item->Contents();
            const std::string Oid = asn1::OIDToDotted(Raw.data(), int32_t(Raw.size()));
            if (Oid == kServerAuth) ServerAuth = true;
            else if (Oid == kNetscapeSGC) SGC = true;
        }
        if (!ServerAuth && !SGC) return kNoServerAuth;
        // Even with serverAuth present, a Netscape type extension that omits the server bit
        // refuses the certificate. With only the SGC purpose there is an extra rule:
        // NetscapeTypeAllows gets ServerAuth false, so the certificate passes only if it also
        // carries a Netscape type naming a server.
        if (!NetscapeTypeAllows(Cert, ServerAuth)) return kNotSSLServer;
        return -1;
    }
    // Under TLS a version 3 certificate must say it serves TLS servers.
    if (VersionMinor >= verTls10 && (Found != x509::E_NOT_SUPPORTED || IsVersion3(Cert))) Outcome = alBadCertificate;
    return Outcome;
}

}  // namespace

bool ReadCertificateKey(const std::string& Der, TTLSPublicKey& Key) {
    TCertNode Cert(Der);
    if (!Cert.P) return false;
    try {
        x509::TX509PublicKey Info;
        if (x509::InterpretSubjectPublicKeyInfo(Cert.P, Info) != x509::E_OK) return false;
        // The x509 key family is mapped to the TLS key family. Any other family, or a failed
        // extraction, returns false, and Key.Family is then left unchanged.
        switch (Info.KeyFamily()) {
            case x509::kfIF:
                if (x509::ExtractRSAPublicKey(Info, Key.RSA, false) != x509::E_OK) return false;
                Key.Family = kfIF;
                return true;
            case x509::kfDL:
                if (Info.GetDLKey(Key.DL) != x509::E_OK) return false;
                Key.Family = kfDL;
                return true;
            case x509::kfEC:
                if (Info.GetECKey(Key.EC) != x509::E_OK) return false;
                Key.Family = kfEC;
                return true;
            default:
                return false;
        }
    } catch (const platform::Exception&) {
        return false;
    }
}

int32_t CheckServerCertificate(const std::string& Der, uint8_t Kx, uint8_t VersionMinor,
                               const TServerNameChecks& Names, std::vector<int32_t>& Warnings) {
    TCertNode Cert(Der);
    if (!Cert.P) return alBadCertificate;
    try {
        // Name mismatches are only appended. They are added before the fatal steps, so Warnings
        // can grow even when the result is a fatal alert.
        if (!Names.IPAddress.empty() && !x509::MatchIPAltName(Cert.P, Names.IPAddress)) Warnings.push_back(kWrongIP);
        if (!Names.URI.empty() && !x509::MatchURIAltName(Cert.P, Names.URI)) Warnings.push_back(kWrongURI);
        if (!Names.DNSName.empty() && !x509::MatchDNSAltName(Cert.P, Names.DNSName)) Warnings.push_back(kWrongDNS);
        if (int32_t A = CheckExtendedKeyUsage(Cert.P, VersionMinor); A >= 0) return A;
        const asn1::TKeyUsage Usage = x509::ExtractKeyUsage(Cert.P);
        asn1::TKeyUsageItem Needed = asn1::digitalSignature;
        // RSA exchanges encrypt the premaster secret to the certificate key and fixed DH/ECDH
        // agree with it, so each needs the matching bit. All other exchanges need digitalSignature
        // for the signed ServerKeyExchange.
        if (Kx == kxRSA || Kx == kxRSAExport || Kx == kxRSAExport1024) Needed = asn1::keyEncipherment;
        else if (Kx == kxDH || Kx == kxECDH) Needed = asn1::keyAgreement;
        if ((Usage & asn1::KeyUsageBit(Needed)) == 0) return kWrongKeyUsage;
    } catch (const platform::Exception&) {
        return alBadCertificate;
    }
    return -1;
}

}  // namespace tls

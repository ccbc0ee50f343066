// CRLs in the trusted store. Until the revocation-list module arrives the
// store takes no CRLs and no certificate counts as revoked.
#include "x509/TrustedCertificates.h"

namespace x509 {

int32_t TX509TrustedCertificates::AddCRL(TASN1Struct*, TCertStatusCode& Status) {
    Status = crcCANotTrusted;
    return -1;
}

bool TX509TrustedCertificates::IsRevoked(TASN1Struct*) { return false; }

bool TX509TrustedCertificates::FindRevocation(TASN1Struct*, TX509RevokedCertificate&) { return false; }

int32_t TX509TrustedCertificates::CollectCRLs(TASN1Struct*, TASN1NodeRef& List) {
    TASN1Struct* list = nullptr;
    asn1::ASN1NewNode(list, asn1::clsUniversal, true, 16);
    List = list;
    return 0;
}

bool TX509TrustedCertificates::RevokeCertificate(TASN1Struct*, uint8_t, TASN1Struct*, pubkey::IMPPrivateKey*, double,
                                                 double, const std::string&) {
    return false;
}

int32_t TX509TrustedCertificates::IndexOfCRL(TASN1Struct* CRL) {
    for (int32_t i = 0; i < CRLCount(); ++i)
        if (asn1::ASN1StructEquals(CRLs(i), CRL)) return i;
    return -1;
}

TASN1Struct* TX509TrustedCertificates::FindCRLIssuer(TASN1Struct* CRL) {
    for (int32_t i = 0; i < CertCount(); ++i)
        if (IsCRLIssuerOf(CRL, Certs(i))) return Certs(i);
    return nullptr;
}

}  // namespace x509

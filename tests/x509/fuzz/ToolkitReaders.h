/*
 * Runs every reader of the certificate toolkit over one decoded node, taking it in turn as a name,
 * a certificate, a CRL and an extension. Each result is thrown away, since only what escapes
 * matters. Most readers are called bare, so any exception they raise reaches the caller. Only the
 * four key-usage, key-identifier and basic-constraints readers are wrapped, and there just
 * EX509Base is swallowed. Node serves as both subject and issuer in the issuer and signature
 * checks.
 */
#pragma once
// Every reader of the certificate toolkit run over one decoded node, as the
// fuzz target and the bad-input tests do: nothing may escape but the
// readers' own EX509Base.
#include "x509/X509Base.h"

namespace x509test {

inline void RunToolkitReaders(asn1::TASN1Struct* Node) {
    using namespace x509;
    // Catches EX509Base only. Any other exception type still leaves RunToolkitReaders.
    auto guarded = [](auto&& f) {
        try {
            f();
        } catch (const EX509Base&) {
        }
    };
    TX501Name name;
    (void)InterpretName(Node, name, true, 13);
    (void)ExtractIssuerName(Node, name, false, 47);
    (void)ExtractSubjectName(Node, name, true, 13);
    (void)ExtractCRLIssuerName(Node, name);
    TX509GeneralNames names;
    (void)InterpretGeneralNames(Node, names);
    std::string s;
    (void)ExtractSerialNumber(Node, s);
    double a, b;
    (void)ExtractValidity(Node, a, b);
    (void)CheckValidityNow(Node, 0);
    TX509Extension ext;
    (void)InterpretExtension(Node, ext);
    for (int32_t i = 0; i < 4; ++i) {
        (void)ExtractCertExtension(Node, i, ext);
        (void)ExtractCRLExtension(Node, i, ext);
    }
    (void)CheckCriticalExtensions(Node, ext);
    guarded([&] { (void)ExtractKeyUsage(Node); });
    guarded([&] { ExtractSubjectKeyIdentifier(Node, s); });
    guarded([&] { ExtractAuthorityKeyIdentifier(Node, s); });
    guarded([&] { (void)ExtractBasicConstraints(Node); });
    TX509CRLDistPoints points;
    (void)ExtractCRLDistributionPoints(Node, points);
    (void)MatchDNSAltName(Node, "a.example");
    (void)MatchURIAltName(Node, "https://a.example/x");
    (void)MatchIPAltName(Node, "10.0.0.1");
    TX509AlgorithmIdentifier alg;
    // The RSA parameter reader gets an algorithm identifier only when extraction returned E_OK, so
    // it is never fed an unfilled alg.
    if (ExtractSignatureAlgorithm(Node, alg) == E_OK) {
        crypto::THashAlgorithm h, m;
        int32_t kind;
        (void)ExtractRSASignatureParams(alg, h, m, kind);
    }
    (void)ExtractOuterSignatureAlgorithm(Node, alg);
    TX509PublicKey key;
    (void)InterpretSubjectPublicKeyInfo(Node, key);
    (void)ExtractPublicKeyAlgorithm(Node, s);
    int32_t bits;
    (void)ExtractKeyStrength(Node, bits);
    (void)IsIssuerOf(Node, Node);
    (void)IsCRLIssuerOf(Node, Node);
    (void)VerifyCertSignature(Node, Node);
    (void)VerifyCRLSignature(Node, Node, false);
}

}  // namespace x509test

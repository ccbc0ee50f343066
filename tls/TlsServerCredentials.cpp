/*
 * Holds a server's certificate credentials and builds what its key exchange sends. Setup fills six
 * records from a certificate store, one row per record, pairing each certificate with its private
 * key and the issuer chain. Select maps a (kx, sig) pair to a record through
 * ServerCredentialRecord and returns a copy taken under the lock. ServerSuiteReady and
 * BuildServerKeyExchange share ExportRSAKeyBits and the identifier builders, so the readiness test
 * asks for exactly the ephemeral keys that building the message later fetches through
 * EphemeralKey.
 */
#include "tls/TlsServerCredentials.h"

#include <cstdio>

#include "asn1/Pkix.h"
#include "mpint/MpArith.h"
#include "mpint/MpECArith.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsServerCertificate.h"
#include "x509/TrustedCertificates.h"

namespace tls {

namespace {

bool IsEphemeralKx(uint8_t Kx) {
    return Kx == kxDHE || Kx == kxDHEExport || Kx == kxDHEExport1024 || Kx == kxECDHE;
}

// Returns the minimal big-endian bytes of X, sized from its most significant bit; for example, a
// 1024-bit value gives 128 bytes. A null X gives an empty string.
std::string Octets(mpint::PMPInteger X) {
    if (!X) return {};
    std::string S(size_t((mpint::MPMSB(X) + 7) / 8), '\0');
    mpint::MPIntToUBase256Buf(X, S.data(), uint32_t(S.size()));
    return S;
}

// Frees the generated point on every return path of the ECDHE branch.
struct TPointHolder {
    mpint::TECPoint P;
    ~TPointHolder() { mpint::ECDeallocPoint(P); }
};

// Named curves by size: P-192, P-224, P-256, P-384, P-521.
uint8_t CurveIDForBits(uint32_t Bits) {
    switch (Bits) {
        case 192: return 19;
        case 224: return 21;
        case 256: return 23;
        case 384: return 24;
        case 521: return 25;
        // An unlisted size gives 0, which BuildServerKeyExchange rejects.
        default: return 0;
    }
}

}  // namespace

int32_t ServerCredentialRecord(uint8_t Kx, uint8_t Sig) noexcept {
    // Fixed exchanges pick the record by the signature on the certificate: kxDH with sigDSS gives
    // scDHSignedDSS, and kxDH with sigECDSA gives -1.
    if (Kx == kxDH) return Sig == sigRSA ? scDHSignedRSA : Sig == sigDSS ? scDHSignedDSS : -1;
    if (Kx == kxECDH) return Sig == sigRSA ? scECDHSignedRSA : Sig == sigECDSA ? scECDH : -1;
    const bool Rsa = Kx == kxRSA || Kx == kxRSAExport || Kx == kxRSAExport1024;
    // RSA key transport and RSA-signed ephemeral exchanges share the RSA certificate; for example,
    // kxDHE with sigRSA gives scRSA.
    if (Sig == sigRSA && (Rsa || IsEphemeralKx(Kx))) return scRSA;
    if (Sig == sigDSS && IsEphemeralKx(Kx)) return scDSA;
    // Ephemeral exchanges signed by ECDSA take the EC key of the ECDH record.
    if (Sig == sigECDSA && IsEphemeralKx(Kx)) return scECDH;
    return -1;
}

bool TServerCredentials::Select(uint8_t Kx, uint8_t Sig, TServerCredential& Credential) const {
    const int32_t R = ServerCredentialRecord(Kx, Sig);
    if (R < 0) return false;
    std::lock_guard<std::mutex> G(FLock);
    // A record counts only when it has both a chain and a key. The copy is taken under the lock,
    // so the caller keeps a consistent chain and key even if Set or Setup replaces the record
    // afterwards.
    if (!FRecords[R].Present()) return false;
    Credential = FRecords[R];
    return true;
}

bool TServerCredentials::Get(int32_t Index, TServerCredential& Credential) const {
    if (Index < 0 || Index >= scCount) return false;
    std::lock_guard<std::mutex> G(FLock);
    if (!FRecords[Index].Present()) return false;
    Credential = FRecords[Index];
    return true;
}

void TServerCredentials::Set(int32_t Record, std::vector<std::string> Chain, std::shared_ptr<TTLSPrivateKey> Key) {
    // An out-of-range record is ignored silently.
    if (Record < 0 || Record >= scCount) return;
    std::lock_guard<std::mutex> G(FLock);
    FRecords[Record].Chain = std::move(Chain);
    FRecords[Record].Key = std::move(Key);
}

namespace {

const std::vector<std::string> kRSASignatures = {"1.2.840.113549.1.1.2",  "1.2.840.113549.1.1.4",
                                                 "1.2.840.113549.1.1.5",  "1.2.840.113549.1.1.11",
                                                 "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13"};

// What the certificate of each record must be.
struct TRecordRow {
    int32_t Record;
    const char* KeyAlgorithm;
    // Algorithm identifiers are compared as dotted strings.
    std::vector<std::string> Signatures;  // empty: any
    asn1::TKeyUsage Usage;
    uint8_t Family;
};

// The deepest chain sent.
constexpr int kMaxChain = 10;

}  // namespace

void TServerCredentials::Setup(x509::TX509TrustedCertificates& Store, const TPrivateKeyFor& KeyFor) {
    using asn1::KeyUsageBit;
    const TRecordRow Rows[] = {
        {scRSA, "1.2.840.113549.1.1.1", kRSASignatures,
         asn1::TKeyUsage(KeyUsageBit(asn1::digitalSignature) | KeyUsageBit(asn1::keyEncipherment)), kfIF},
        {scDHSignedRSA, "1.2.840.10046.2.1", kRSASignatures, KeyUsageBit(asn1::keyAgreement), kfDL},
        {scECDHSignedRSA, "1.2.840.10045.2.1", kRSASignatures, KeyUsageBit(asn1::keyAgreement), kfEC},
        {scDHSignedDSS, "1.2.840.10046.2.1", {"1.2.840.10040.4.3"}, KeyUsageBit(asn1::keyAgreement), kfDL},
        {scDSA, "1.2.840.10040.4.1", {}, KeyUsageBit(asn1::digitalSignature), kfDL},
        {scECDH, "1.2.840.10045.2.1", {"1.2.840.10045.4.1"}, KeyUsageBit(asn1::keyAgreement), kfEC},
    };
    // Every row ends by storing Found, even when it is empty. A rerun of Setup therefore clears
    // any record that no longer has a certificate. Because the lock is taken per row, a concurrent
    // Select can see some records already updated and others not.
    for (const TRecordRow& Row : Rows) {
        TServerCredential Found;
        asn1::TASN1Struct* Slot = nullptr;
        // Index walks the store's matches in order; the first candidate that passes every check
        // ends the scan.
        for (int32_t Index = 0;
             Store.FindCertificateNoExtKeyUsage(Row.Signatures, Slot, Index, Row.Usage, {Row.KeyAlgorithm}); ++Index) {
            const std::string Der = Slot->ToDER();
            std::shared_ptr<TTLSPrivateKey> Key = KeyFor ? KeyFor(Der) : nullptr;
            // A missing KeyFor, no key, or a key of another family skips to the next candidate.
            if (!Key || Key->Family != Row.Family) continue;
            if (Row.Record == scRSA) {
                TTLSPublicKey Public;
                mpint::PMPInteger N = Key->RSA.N ? mpint::MPCopy(Key->RSA.N) : nullptr;
                // When the private key has no modulus, it is rebuilt as P*Q. Without a modulus or
                // primes, N stays null and the candidate is skipped.
                if (!N && Key->RSA.P && Key->RSA.Q) mpint::MPMul2(Key->RSA.P, Key->RSA.Q, N);
                // An RSA certificate is taken only when its modulus equals the private key's
                // modulus.
                const bool Same = N && ReadCertificateKey(Der, Public) && Public.Family == kfIF && Public.RSA.N &&
                                  mpint::MPCompare(Public.RSA.N, N) == 0;
                mpint::MPDealloc(N);
                if (!Same) continue;
            }
            Found.Chain = {Der};
            Found.Key = std::move(Key);
            // The issuers the store knows, up to a self-signed one.
            asn1::TASN1Struct* Cert = Slot;
            asn1::TASN1Struct* Issuer = nullptr;
            // The walk stops at a self-signed certificate (its issuer is itself), when the
            // issuer's DER repeats the last entry, or at kMaxChain entries. Without these checks a
            // loop in the store would never end.
            while (int(Found.Chain.size()) < kMaxChain && Store.FindIssuer(Cert, Issuer) && Issuer && Issuer != Cert) {
                const std::string IssuerDer = Issuer->ToDER();
                if (IssuerDer == Found.Chain.back()) break;
                Found.Chain.push_back(IssuerDer);
                Cert = Issuer;
            }
            break;
        }
        std::lock_guard<std::mutex> G(FLock);
        FRecords[Row.Record] = std::move(Found);
    }
}

std::string EphemeralRSAKeyName(uint32_t Bits) { return "RSA key " + std::to_string(Bits); }

std::string EphemeralDHKeyName(uint32_t PBits, uint32_t QBits) {
    return "DH key " + std::to_string(PBits) + " " + std::to_string(QBits);
}

uint32_t ECDHCurveBitsForBulk(uint8_t Bulk) noexcept {
    switch (Bulk) {
        case bcDES: return 192;
        case bcRC4_128: case bc3DES: return 224;
        case bcAES128: case bcAES128CTR: case bcTwoFish128: case bcTwoFish128CTR: case bcBlowFish128:
        case bcBlowFish128CTR:
            return 256;
        case bcAES192: case bcAES192CTR: case bcTwoFish192: case bcTwoFish192CTR: return 384;
        // AES-256 and any unlisted cipher fall through to the largest curve.
        default: return 521;
    }
}

namespace {

std::string EphemeralDHKeyNameFor(const TServerCredentials& Credentials, uint8_t Kx) {
    // Export suites always use the 1024/160 key, whatever DHKeySize and DHQSize are set to.
    return (Kx == kxDHEExport || Kx == kxDHEExport1024) ? EphemeralDHKeyName(1024, 160)
                                                        : EphemeralDHKeyName(Credentials.DHKeySize, Credentials.DHQSize);
}

// The ephemeral RSA key size an export exchange needs with this certificate
// key, or 0 when the certificate's own key is short enough.
uint32_t ExportRSAKeyBits(const TServerCredential& Own, uint8_t Kx) {
    // For example, a 2048-bit certificate key under kxRSAExport needs the stored key "RSA key
    // 512". A 512-bit certificate key needs none, and a non-RSA key or no key also gives 0.
    const uint32_t Limit = Kx == kxRSAExport ? 512 : 1024;
    if (!Own.Key || Own.Key->Family != kfIF) return 0;
    return pubkey::IFPrivateKeyBits(Own.Key->RSA) <= Limit ? 0 : Limit;
}

}  // namespace

bool ServerSuiteReady(const TServerCredentials& Credentials, uint8_t Kx, uint8_t Sig) {
    TServerCredential Own;
    // Anonymous suites skip the record, so Own stays empty and export RSA then needs no ephemeral
    // key.
    if (Sig != sigAnon && !Credentials.Select(Kx, Sig, Own)) return false;
    auto Have = [&](const std::string& Identifier, uint8_t Family) {
        TTLSPrivateKey Key;
        const bool Ok = Credentials.EphemeralKey && Credentials.EphemeralKey(Identifier, Key) && Key.Family == Family;
        pubkey::IFDeallocPrivateKey(Key.RSA);  // the rest goes with the key
        return Ok;
    };
    switch (Kx) {
        case kxRSAExport:
        case kxRSAExport1024: {
            const uint32_t Bits = ExportRSAKeyBits(Own, Kx);
            // An export suite is ready when the certificate key is short enough, or when the
            // temporary RSA key of the limit's size is stored.
            return Bits == 0 || Have(EphemeralRSAKeyName(Bits), kfIF);
        }
        case kxDH:
            // Fixed DH with a certificate uses the certificate's key. Only anonymous DH needs a
            // stored ephemeral DH key.
            if (Sig != sigAnon) return true;
            [[fallthrough]];
        case kxDHE:
        case kxDHEExport:
        case kxDHEExport1024: return Have(EphemeralDHKeyNameFor(Credentials, Kx), kfDL);
        // ECDHE keys are generated per handshake, so they never wait on a generator.
        default: return true;
    }
}

bool BuildServerKeyExchange(const TServerCredentials& Credentials, const TServerCredential& Own, uint8_t Kx,
                            uint8_t Sig, const SecurityParameters& Params, TSecret& Message,
                            TTLSPrivateKey& Ephemeral) {
    // Message is cleared and Ephemeral set to kfNone first. A suite that sends no message, or an
    // early false return, therefore leaves Message empty and signals that the certificate key
    // serves.
    Message.clear();
    Ephemeral.Family = kfNone;
    TInternalServerKeyExchange Ske;
    Ske.KeyExchange = Kx;
    auto Stored = [&](const std::string& Identifier, uint8_t Family) {
        return Credentials.EphemeralKey && Credentials.EphemeralKey(Identifier, Ephemeral) &&
               Ephemeral.Family == Family;
    };
    auto Sign = [&]() {
        if (Sig == sigAnon) {
            // An anonymous exchange carries no signature at all.
            const std::string P = EncodeServerKeyExchangeParams(Ske);
            Message = EncodeHandshake(htServerKeyExchange, reinterpret_cast<const uint8_t*>(P.data()), int32_t(P.size()));
            return true;
        }
        if (!Own.Key) return false;
        // The signed form needs the certificate's private key and the randoms in Params. Any alert
        // from signing turns into false.
        return SignServerKeyExchange(Ske, Sig, *Own.Key, Params, Message) == alNone;
    };
    switch (Kx) {
        case kxRSAExport:
        case kxRSAExport1024: {
            // A certificate key short enough for export is used as it is.
            const uint32_t Limit = ExportRSAKeyBits(Own, Kx);
            if (Limit == 0) return true;
            // An export ServerKeyExchange must be RSA-signed and carry both the modulus and the
            // exponent of the temporary key.
            if (Sig != sigRSA || !Stored(EphemeralRSAKeyName(Limit), kfIF) || !Ephemeral.RSA.N || !Ephemeral.RSA.E)
                return false;
            Ske.RSAModulus = Octets(Ephemeral.RSA.N);
            Ske.RSAExponent = Octets(Ephemeral.RSA.E);
            return Sign();
        }
        case kxDH:
            if (Sig != sigAnon) return true;
            [[fallthrough]];
        case kxDHE:
        case kxDHEExport:
        case kxDHEExport1024: {
            if (!Stored(EphemeralDHKeyNameFor(Credentials, Kx), kfDL) || !Ephemeral.DL.Domain.P || !Ephemeral.DL.Domain.G || !Ephemeral.DL.X)
                return false;
            mpint::PMPInteger Y = nullptr;
            // The server's public value is Ys = g^X mod p, computed from the stored private
            // exponent. P and G are sent with it so that the client can compute the same group.
            mpint::MPExpMod(Ephemeral.DL.Domain.G, Ephemeral.DL.X, Ephemeral.DL.Domain.P, Y);
            Ske.DHP = Octets(Ephemeral.DL.Domain.P);
            Ske.DHG = Octets(Ephemeral.DL.Domain.G);
            Ske.DHYs = Octets(Y);
            mpint::MPDealloc(Y);
            return Sign();
        }
        case kxECDH:
            if (Sig != sigAnon) return true;
            [[fallthrough]];
        case kxECDHE: {
            // A set ECDHKeySize takes precedence over the bulk cipher; for example, AES-128 with
            // no size set gives 256 bits.
            const uint32_t Bits = Credentials.ECDHKeySize ? Credentials.ECDHKeySize
                                                          : ECDHCurveBitsForBulk(Params.BulkCipher);
            const uint8_t CurveID = CurveIDForBits(Bits);
            mpint::TECCurve Curve;
            if (CurveID == 0 || !TlsNamedCurve(CurveID, Curve)) {
                // The curve is freed on failure as well, since TlsNamedCurve may have filled part
                // of it.
                mpint::ECDeallocCurve(Curve);
                return false;
            }
            TPointHolder W;
            pubkey::ECGenerateKeyPair(Curve, Ephemeral.EC, W.P);
            mpint::ECDeallocCurve(Curve);
            // The fresh private key stays in Ephemeral for the ClientKeyExchange. The curve copy
            // is freed because the key keeps its own curve, which TlsEncodePoint reads.
            Ephemeral.Family = kfEC;
            Ske.CurveType = 3;
            Ske.CurveID = CurveID;
            Ske.PublicPoint = TlsEncodePoint(W.P, Ephemeral.EC.Curve, false);
            return Sign();
        }
        default:
            // Other exchanges (RSA key transport, fixed DH/ECDH with a certificate) send no
            // ServerKeyExchange.
            return true;
    }
}

}  // namespace tls

// Keys, stand-in certificates and a byte pump for the server tests: libcrypto
// makes the RSA and DSA keys once per program; each test builds its own
// credentials from them (integer records must not outlive the test).
#pragma once
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mpint/MpArith.h"
#include "tests/tls/TlsTestKeys.h"
#include "mpint/MpECArith.h"
#include "pubkey/MpEC.h"
#include "tls/TlsLayer.h"
#include "tls/TlsServerCertificate.h"
#include "tls/TlsServerCredentials.h"

namespace servertest {

using namespace tls;

using tlstest::FromBN;
using TRsaKey = tlstest::TRsa;

// A DSA key; its domain and values serve as a DH key as well.
struct TDsaKey {
    DSA* D = DSA_new();
    TDsaKey() {
        DSA_generate_parameters_ex(D, 1024, nullptr, 0, nullptr, nullptr, nullptr);
        DSA_generate_key(D);
    }
    ~TDsaKey() { DSA_free(D); }
    void Domain(pubkey::TDLDomain& Dom) const {
        Dom.P = FromBN(DSA_get0_p(D));
        Dom.Q = FromBN(DSA_get0_q(D));
        Dom.G = FromBN(DSA_get0_g(D));
    }
    void Public(TTLSPublicKey& K) const {
        K.Family = kfDL;
        Domain(K.DL.Domain);
        K.DL.Y = FromBN(DSA_get0_pub_key(D));
    }
    void Private(TTLSPrivateKey& K) const {
        K.Family = kfDL;
        Domain(K.DL.Domain);
        K.DL.X = FromBN(DSA_get0_priv_key(D));
    }
};

inline const TRsaKey& Rsa1024() {
    static TRsaKey K(1024);
    return K;
}
inline const TRsaKey& Rsa512() {
    static TRsaKey K(512);
    return K;
}
inline const TDsaKey& Dsa() {
    static TDsaKey K;
    return K;
}
inline const TDsaKey& DhEphemeral() {
    static TDsaKey K;
    return K;
}

// A real certificate (DER, made by libcrypto) of a client key that may take
// part in a fixed exchange, with that key as the engine's private key record.
struct TFixedClientCertificate {
    std::string Der;
    uint8_t Family = kfNone;
    std::string CurveOID;             // EC
    std::vector<uint8_t> Secret;  // EC scalar or DH exponent, big-endian (no integer outlives a test)
    void Private(TTLSPrivateKey& K) const {
        K.Family = Family;
        mpint::PMPInteger& X = Family == kfEC ? K.EC.S : K.DL.X;
        mpint::UBase256ToMPInt(X, Secret.data(), uint32_t(Secret.size()));
        if (Family == kfEC)
            pubkey::ECCurveFromOID(CurveOID, K.EC.Curve);
        else
            Dsa().Domain(K.DL.Domain);
    }
};

inline std::vector<uint8_t> Octets(const BIGNUM* B) {
    std::vector<uint8_t> S(size_t(BN_num_bytes(B)));
    BN_bn2bin(B, S.data());
    return S;
}

// A certificate of Subject signed by Signer; KeyUsage "" leaves the
// extension out (every usage allowed).
inline std::string MakeCertificate(EVP_PKEY* Subject, EVP_PKEY* Signer, const std::string& KeyUsage) {
    X509* X = X509_new();
    X509_set_version(X, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(X), 7);
    X509_gmtime_adj(X509_getm_notBefore(X), -60);
    X509_gmtime_adj(X509_getm_notAfter(X), 86400);
    X509_NAME* Name = X509_get_subject_name(X);
    X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fixed client"), -1,
                               -1, 0);
    X509_set_issuer_name(X, Name);
    X509_set_pubkey(X, Subject);
    auto Add = [X](int Nid, const char* Value) {
        X509_EXTENSION* E = X509V3_EXT_conf_nid(nullptr, nullptr, Nid, Value);
        X509_add_ext(X, E, -1);
        X509_EXTENSION_free(E);
    };
    Add(NID_basic_constraints, "CA:FALSE");
    if (!KeyUsage.empty()) Add(NID_key_usage, KeyUsage.c_str());
    X509_sign(X, Signer, EVP_sha1());
    unsigned char* Out = nullptr;
    const int L = i2d_X509(X, &Out);
    std::string Der(reinterpret_cast<const char*>(Out), size_t(L > 0 ? L : 0));
    OPENSSL_free(Out);
    X509_free(X);
    return Der;
}

// An EC client certificate on a named curve (Nid, OID), self-signed.
inline void MakeEcClientCertificate(int Nid, const char* OID, const std::string& KeyUsage,
                                    TFixedClientCertificate& C) {
    EC_KEY* E = EC_KEY_new_by_curve_name(Nid);
    EC_KEY_set_asn1_flag(E, OPENSSL_EC_NAMED_CURVE);
    EC_KEY_generate_key(E);
    C.Family = kfEC;
    C.CurveOID = OID;
    C.Secret = Octets(EC_KEY_get0_private_key(E));
    EVP_PKEY* P = EVP_PKEY_new();
    EVP_PKEY_assign_EC_KEY(P, E);
    C.Der = MakeCertificate(P, P, KeyUsage);
    EVP_PKEY_free(P);
}

// A DH client certificate with a key of its own in the domain of the kit's
// DH certificate, signed by the kit's RSA key.
inline void MakeDhClientCertificate(const std::string& KeyUsage, TFixedClientCertificate& C) {
    DH* D = DSA_dup_DH(Dsa().D);
    DH_generate_key(D);
    C.Family = kfDL;
    C.Secret = Octets(DH_get0_priv_key(D));
    EVP_PKEY* P = EVP_PKEY_new();
    EVP_PKEY_assign(P, EVP_PKEY_DHX, D);
    EVP_PKEY* Signer = EVP_PKEY_new();
    EVP_PKEY_set1_RSA(Signer, Rsa1024().R);
    C.Der = MakeCertificate(P, Signer, KeyUsage);
    EVP_PKEY_free(Signer);
    EVP_PKEY_free(P);
}

// The client certificates of the fixed-exchange tests, made once per program.
struct TFixedClientCertificates {
    TFixedClientCertificate EcAgree, EcSignOnly, EcOtherCurve, EcNoUsage, DhAgree;
    TFixedClientCertificates() {
        MakeEcClientCertificate(NID_X9_62_prime256v1, "1.2.840.10045.3.1.7", "critical,keyAgreement", EcAgree);
        MakeEcClientCertificate(NID_X9_62_prime256v1, "1.2.840.10045.3.1.7", "critical,digitalSignature", EcSignOnly);
        MakeEcClientCertificate(NID_secp384r1, "1.3.132.0.34", "keyAgreement,digitalSignature", EcOtherCurve);
        MakeEcClientCertificate(NID_X9_62_prime256v1, "1.2.840.10045.3.1.7", "", EcNoUsage);
        MakeDhClientCertificate("keyAgreement", DhAgree);
    }
};
inline const TFixedClientCertificates& FixedClientCertificates() {
    static const TFixedClientCertificates C;
    return C;
}

// The private key of a PEM file (RSA or DSA) into the engine's key record;
// false when the file holds neither.
inline bool ReadPemKey(const std::string& Path, TTLSPrivateKey& Key) {
    FILE* F = std::fopen(Path.c_str(), "r");
    if (!F) return false;
    EVP_PKEY* P = PEM_read_PrivateKey(F, nullptr, nullptr, nullptr);
    std::fclose(F);
    if (!P) return false;
    if (RSA* R = EVP_PKEY_get1_RSA(P)) {
        tlstest::RsaPrivate(R, Key);
        RSA_free(R);
    } else if (DSA* D = EVP_PKEY_get1_DSA(P)) {
        Key.Family = kfDL;
        Key.DL.Domain.P = FromBN(DSA_get0_p(D));
        Key.DL.Domain.Q = FromBN(DSA_get0_q(D));
        Key.DL.Domain.G = FromBN(DSA_get0_g(D));
        Key.DL.X = FromBN(DSA_get0_priv_key(D));
        DSA_free(D);
    }
    EVP_PKEY_free(P);
    return Key.Family != kfNone;
}

inline std::shared_ptr<TTLSPrivateKey> LoadPemKey(const std::string& Path) {
    auto Key = std::make_shared<TTLSPrivateKey>();
    ReadPemKey(Path, *Key);
    return Key;
}

// The server's side of one test: every credential record over stand-in
// certificates ("rsa-cert", "dsa-cert", "dh-cert", "ec-cert"), the ephemeral
// keys "RSA key 512" and "DH key 1024 160", and a session cache.
struct TServerKit {
    std::shared_ptr<TServerCredentials> Credentials = std::make_shared<TServerCredentials>();
    std::shared_ptr<TTLSPrivateKey> EcKey = std::make_shared<TTLSPrivateKey>();
    pubkey::TECPublicKeyRecord EcPublic;
    std::map<std::string, TSecret> Sessions;
    int EphemeralAsked = 0;

    TServerKit() {
        auto RsaKey = std::make_shared<TTLSPrivateKey>();
        Rsa1024().Private(*RsaKey);
        auto DsaKey = std::make_shared<TTLSPrivateKey>();
        Dsa().Private(*DsaKey);
        EcKey->Family = kfEC;
        mpint::TECCurve Curve;
        pubkey::ECCurveFromOID("1.2.840.10045.3.1.7", Curve);
        pubkey::ECGenerateKeyPair(Curve, EcKey->EC, EcPublic.W);
        mpint::ECCopyCurve(Curve, EcPublic.Curve);
        mpint::ECDeallocCurve(Curve);
        Credentials->Set(scRSA, {"rsa-cert"}, RsaKey);
        Credentials->Set(scDSA, {"dsa-cert"}, DsaKey);
        Credentials->Set(scDHSignedRSA, {"dh-cert"}, DsaKey);
        Credentials->Set(scDHSignedDSS, {"dh-cert"}, DsaKey);
        Credentials->Set(scECDHSignedRSA, {"ec-cert"}, EcKey);
        Credentials->Set(scECDH, {"ec-cert"}, EcKey);
        Credentials->EphemeralKey = [this](const std::string& Id, TTLSPrivateKey& Key) {
            ++EphemeralAsked;
            if (Id == "RSA key 512") {
                Rsa512().Private(Key);
                return true;
            }
            if (Id == "DH key 1024 160") {
                DhEphemeral().Private(Key);
                return true;
            }
            return false;
        };
    }
    ~TServerKit() { pubkey::ECDeallocPublicKey(EcPublic); }

    // The client's view of the stand-in certificates.
    TCertificateKeyReader Reader() {
        return [this](const std::string& Der, TTLSPublicKey& Key) {
            if (Der == "rsa-cert") Rsa1024().Public(Key);
            else if (Der == "dsa-cert" || Der == "dh-cert") Dsa().Public(Key);
            else if (Der == "ec-cert") {
                Key.Family = kfEC;
                mpint::ECCopyCurve(EcPublic.Curve, Key.EC.Curve);
                mpint::ECCopyPoint(EcPublic.W, Key.EC.W);
            } else
                return ReadCertificateKey(Der, Key);  // a real certificate
            return true;
        };
    }

    void Configure(TTLS_ContentLayer& Server, const TCipherSuites& Accepted) {
        Server.CipherSuites = Accepted;
        Server.ServerCredentials = Credentials;
        Server.OnResumeSession = [this](const std::string& Id, TSecret& Master) {
            auto It = Sessions.find(Id);
            if (It == Sessions.end()) return false;
            Master = It->second;
            return true;
        };
    }
    void Remember(const TTLS_ContentLayer& Server) {
        const uint8_t* M = Server.SecurityParams().MasterSecret;
        Sessions[Server.SessionID] = TSecret(M, M + 48);
    }
};

// Moves bytes between a client and a server until both have finished their
// handshakes or one has stopped. The client starts.
// FromClient, when given, collects every byte the client sent.
inline bool Pump(TTLS_ContentLayer& Client, TTLS_ContentLayer& Server, TSecret* LastFromServer = nullptr,
                 TSecret* FromClient = nullptr) {
    TSecret ToServer, ToClient, Data;
    Client.Connect(ToServer);
    for (int Round = 0; Round < 16; ++Round) {
        if (FromClient) FromClient->insert(FromClient->end(), ToServer.begin(), ToServer.end());
        if (!ToServer.empty()) {
            TSecret Out;
            Server.Decode(ToServer.data(), int32_t(ToServer.size()), Data, Out);
            ToServer.clear();
            ToClient.insert(ToClient.end(), Out.begin(), Out.end());
            if (LastFromServer) *LastFromServer = Out;
        }
        if (!ToClient.empty()) {
            TSecret Out;
            Client.Decode(ToClient.data(), int32_t(ToClient.size()), Data, Out);
            ToClient.clear();
            ToServer = Out;
        }
        if (Client.HandshakeComplete() && Server.HandshakeComplete()) return true;
        if (!Client.Active || !Server.Active) break;
        if (ToServer.empty() && ToClient.empty()) break;
    }
    return false;
}

inline TSecret MasterOf(const TTLS_ContentLayer& C) {
    const uint8_t* M = C.SecurityParams().MasterSecret;
    return TSecret(M, M + 48);
}

// Application data one way, through the protected records.
inline std::string Carry(TTLS_ContentLayer& From, TTLS_ContentLayer& To, const std::string& Text) {
    TSecret Wire, Data, Out;
    From.Encode(reinterpret_cast<const uint8_t*>(Text.data()), int32_t(Text.size()), Wire);
    To.Decode(Wire.data(), int32_t(Wire.size()), Data, Out);
    return std::string(Data.begin(), Data.end());
}

// The types of the handshake messages in the plaintext records of a wire
// stream, up to its first ChangeCipherSpec.
inline std::vector<uint8_t> PlainHandshakeTypes(const TSecret& Wire) {
    THandshakeAssembler Assembler;
    for (size_t Pos = 0; Pos + 5 <= Wire.size() && Wire[Pos] != ctChangeCipherSpec;) {
        const size_t L = size_t(Wire[Pos + 3] << 8 | Wire[Pos + 4]);
        if (Wire[Pos] == ctHandshake && Pos + 5 + L <= Wire.size()) Assembler.Feed(Wire.data() + Pos + 5, int32_t(L));
        Pos += 5 + L;
    }
    std::vector<uint8_t> Types;
    for (TSecret M; Assembler.Next(M);) Types.push_back(M[0]);
    return Types;
}

}  // namespace servertest

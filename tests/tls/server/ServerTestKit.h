// Keys, stand-in certificates and a byte pump for the server tests: libcrypto
// makes the RSA and DSA keys once per program; each test builds its own
// credentials from them (integer records must not outlive the test).
#pragma once
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mpint/MpArith.h"
#include "tests/tls/TlsTestKeys.h"
#include "mpint/MpECArith.h"
#include "pubkey/MpEC.h"
#include "tls/TlsLayer.h"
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
                return false;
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
inline bool Pump(TTLS_ContentLayer& Client, TTLS_ContentLayer& Server, TSecret* LastFromServer = nullptr) {
    TSecret ToServer, ToClient, Data;
    Client.Connect(ToServer);
    for (int Round = 0; Round < 16; ++Round) {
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

}  // namespace servertest

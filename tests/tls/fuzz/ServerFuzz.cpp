// Received bytes through the server's connection object, starting with the
// client's hello: the input arrives in pieces whose size the first byte
// picks. The server accepts RSA suites over a stand-in certificate with a
// small RSA key made at start-up, an anonymous ECDH suite, and a fixed-ECDH
// suite over an EC key on P-256 whose client certificates are read as
// received (so a certificate can stand in for the exchange value), so the
// handshake can reach the key exchange and the Finished check (randoms from
// a fixed source).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pubkey/MpEC.h"
#include "tests/tls/fuzz/FuzzStartup.h"
#include "tls/TlsLayer.h"
#include "tls/TlsServerCredentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static tlsfuzz::TStartup Startup;
    static struct TKey {
        std::shared_ptr<tls::TServerCredentials> Credentials = std::make_shared<tls::TServerCredentials>();
        TKey() {
            auto Key = std::make_shared<tls::TTLSPrivateKey>();
            Key->Family = tls::kfIF;
            pubkey::TIFPublicKey Public;
            pubkey::IFGenerateKey(512, 1, false, true, Public, Key->RSA);
            Credentials->Set(tls::scRSA, {"leaf"}, Key);
            auto Ec = std::make_shared<tls::TTLSPrivateKey>();
            Ec->Family = tls::kfEC;
            mpint::TECCurve Curve;
            mpint::TECPoint W;
            pubkey::ECCurveFromOID("1.2.840.10045.3.1.7", Curve);
            pubkey::ECGenerateKeyPair(Curve, Ec->EC, W);
            mpint::ECDeallocPoint(W);
            mpint::ECDeallocCurve(Curve);
            Credentials->Set(tls::scECDH, {"ec-leaf"}, Ec);
        }
    } Started;
    if (Size < 1) return 0;
    tlsfuzz::State = 1;
    const size_t Piece = 1 + Data[0] * 13u;
    ++Data;
    --Size;
    tls::TTLS_ContentLayer S(true);
    S.CipherSuites = {{0, 0x2F}, {0, 0x0A}, {0, 0x05}, {0, 0x57}, {0, 0x4B}};
    S.ServerCredentials = Started.Credentials;
    S.RequestClientCertificate = true;
    S.CANames = {std::string("\x30\x00", 2)};
    tls::TSecret Out, AppData;
    for (size_t Pos = 0; Pos < Size && S.Active; Pos += Piece) {
        const size_t N = Size - Pos < Piece ? Size - Pos : Piece;
        S.Decode(Data + Pos, int32_t(N), AppData, Out);
        if (Out.size() > (1u << 20)) Out.clear();
    }
    return 0;
}

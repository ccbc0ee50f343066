// Received bytes through the client's connection object, the entry point
// the socket feeds: a ClientHello is sent, then the input arrives as the
// server's answer in pieces whose size the first byte picks. The server's
// certificate "leaf" carries a fixed RSA key, so the handshake can reach the
// key exchange and the Finished check (the premaster secret's padding draws
// from the process's random generator, hello randoms from a fixed source).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/tls/fuzz/FuzzStartup.h"
#include "tls/TlsLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static tlsfuzz::TStartup Started;
    if (Size < 1) return 0;
    tlsfuzz::State = 1;
    const size_t Piece = 1 + Data[0] * 13u;
    ++Data;
    --Size;
    tls::TTLS_ContentLayer C(false);
    C.CipherSuites = {{0, 0x2F}, {0, 0x33}, {0, 0x0A}, {0, 0x05}, {0, 0x16}};
    C.CheckCertificateUsage = false;  // stand-in certificates
    C.CertificateKeyReader = [](const std::string& Der, tls::TTLSPublicKey& Key) {
        if (Der != "leaf") return false;
        Key.Family = tls::kfIF;
        mpint::HexStrToMPInt(Key.RSA.N, "C5" + std::string(252, '3') + "7B");
        Key.RSA.E = mpint::MPIntFromInt(65537);
        return true;
    };
    tls::TSecret Out, AppData;
    C.Connect(Out);
    for (size_t Pos = 0; Pos < Size && C.Active; Pos += Piece) {
        const size_t N = Size - Pos < Piece ? Size - Pos : Piece;
        C.Decode(Data + Pos, int32_t(N), AppData, Out);
        if (Out.size() > (1u << 20)) Out.clear();
    }
    return 0;
}

// Received bytes through the client's connection object, the entry point
// the socket feeds: a ClientHello is sent, then the input arrives as the
// server's answer in pieces whose size the first byte picks. The server's
// certificate "leaf" carries a fixed RSA key, so the handshake can reach the
// key exchange and the Finished check (the premaster secret's padding draws
// from the process's random generator, hello randoms from a fixed source).
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/RandomHook.h"
#include "mpint/MpArith.h"
#include "crypto/SecUtils.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"
#include "tls/TlsLayer.h"

namespace {

uint32_t State = 1;

void FixedRandom(void* Buf, int32_t Bits) {
    auto* P = static_cast<uint8_t*>(Buf);
    for (int32_t i = 0; i < (Bits + 7) / 8; ++i) {
        State = State * 1103515245u + 12345u;
        P[i] = uint8_t(State >> 16) | 1;
    }
}

void FixedMPRandom(void* Buf, uint32_t Bits) { FixedRandom(Buf, int32_t(Bits)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            platform::SetMainThread();
            crypto::RegisterStartup(List);
            mpint::RegisterStartup(List);
            List.Initialize();
            platform::PumpUntilSettled(30000);
            crypto::RandomHook = &FixedRandom;
            mpint::MPRandomSource = &FixedMPRandom;
        }
        ~TStarted() { List.Finalize(); }
    } Started;
    if (Size < 1) return 0;
    State = 1;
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

// Received handshake bytes through message framing and every message
// decoder: the first input byte picks the key exchange that a
// ServerKeyExchange is read for and the size of the pieces the rest arrive in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsHandshakeMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t Kx = Data[0] % 10;
    const int32_t Piece = 1 + (Data[0] >> 4) * 97;
    Data += 1;
    Size -= 1;
    tls::THandshakeAssembler Assembler;
    size_t Pos = 0;
    while (Pos < Size) {
        const int32_t N = int32_t(Size - Pos < size_t(Piece) ? Size - Pos : size_t(Piece));
        if (Assembler.Feed(Data + Pos, N) >= 0) break;
        Pos += size_t(N);
        tls::TSecret M;
        while (Assembler.Next(M)) {
            const uint8_t* B = M.data() + 4;
            const int32_t L = int32_t(M.size()) - 4;
            tls::TInternalClientHello Hello;
            tls::TInternalServerKeyExchange Ske;
            tls::TInternalCertificateRequest Request;
            std::vector<std::string> Chain;
            std::string V;
            switch (M[0]) {
                case tls::htClientHello: tls::DecodeClientHello(B, L, Hello); break;
                case tls::htServerHello: tls::DecodeServerHello(B, L, Hello); break;
                case tls::htCertificate:
                    if (tls::DecodeCertificateList(B, L, Chain) < 0) {
                        // A list read back is written to the same bytes.
                        const tls::TSecret Again = tls::EncodeCertificateList(Chain);
                        if (Again.size() != M.size()) __builtin_trap();
                    }
                    break;
                case tls::htServerKeyExchange:
                    // Written back it is no longer, except that an unsigned
                    // one read without its two zero bytes gets them again.
                    if (tls::DecodeServerKeyExchange(Kx, B, L, Ske) < 0 &&
                        tls::EncodeServerKeyExchange(Ske).size() >
                            M.size() + (Ske.Signature.empty() ? 2 : 0))
                        __builtin_trap();
                    break;
                case tls::htCertificateRequest: tls::DecodeCertificateRequest(B, L, Request); break;
                case tls::htCertificateVerify: tls::DecodeVector16(B, L, V); break;
                case tls::htClientKeyExchange: tls::DecodeVector8(B, L, V); break;
                default: break;
            }
        }
    }
    if (Size >= 2 && (Data[0] & 0x80)) {
        tls::TInternalClientHello Hello;
        tls::DecodeSSLv2ClientHello(Data, int32_t(Size), Hello);
    }
    return 0;
}

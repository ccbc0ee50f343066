// Our server behind a loopback listener, for server_rss.sh and the server
// row of bench_tls: the internal server with its certificate and key
// imported from a PKCS#12 file, serving one connection after another. Every Step connections it prints
// "connections N rss KB sessions M" (its resident set and the master secrets
// its key ring holds).
// Usage: tls_rss_server <file.p12> <password> <port> <step>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "asn1/Asn1.h"
#include "bench/common/BenchGeneric.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"
#include "tls/SslCorvex.h"
#include "tls/TlsInternalServer.h"

namespace {

long RssKB() {
    std::ifstream F("/proc/self/statm");
    long Pages = 0, Resident = 0;
    F >> Pages >> Resident;
    return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One connection under Key until the peer closes it or stalls for 5 s.
void Serve(tls::TCustomTLSInternalServer& Server, int Fd, uint32_t Key) {
    uint8_t Buffer[1 << 14];
    tls::TSecret Out, Data;
    // A peer that stalls is given up by the receive time-out (one call per
    // read, where a poll before each would be two).
    const timeval Stall{5, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Stall, sizeof Stall);
    for (;;) {
        const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
        if (N <= 0) break;
        Out.clear();
        Data.clear();
        int32_t Alert = 0;
        try {
            Server.TLSDecodeData(Key, Buffer, int32_t(N), Alert, Out, Data);
        } catch (const platform::Exception& E) {
            // An alert raised by the server: the connection is over.
            if (std::getenv("TLS_RSS_VERBOSE")) std::fprintf(stderr, "%s\n", E.what());
        }
        if (!Out.empty()) (void)!::send(Fd, Out.data(), Out.size(), MSG_NOSIGNAL);
        if (Alert != 0 && Alert != -1) break;
    }
    int32_t Ignored = 0;
    try {
        Server.TLSClose(Key, nullptr, Ignored);
    } catch (const platform::Exception&) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    // MARAVEL_GENERIC=1: our portable paths only, as bench_tls runs it.
    bench::ApplyProcessorChoice(argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <file.p12> <password> <port> <step>\n", argv[0]);
        return 2;
    }
    platform::SetMainThread();
    platform::TStartupList Startup;
    // The plug-in's list brings the ciphers, integers and key-ring modules.
    asn1::RegisterStartup(Startup);
    tls::RegisterTlsPluginStartup(Startup);
    Startup.Initialize();
    platform::PumpUntilSettled(30000);
    const long Step = std::max(1L, std::atol(argv[4]));
    {
        // The internal server itself (its own certificate and key straight
        // from the file; the simple server's key ring keeps no plain keys).
        tls::TCustomTLSInternalServer Server;
        Server.SetClientOrServer(tls::cosServerSide);
        const std::string Pass = argv[2];
        const std::u16string Wide(Pass.begin(), Pass.end());
        Server.ImportFromPKCS12(argv[1], crypto::TSecretKey::CreateBMPStr(Wide.c_str(), int32_t(Wide.size())).Get());
        tls::TTLSOptions& O = Server.Options();
        O.BeginUpdate();
        O.SetPreference(tls::TTLSOptions::poBulkCipherAES128, tls::prPrefer);
        O.SetPreference(tls::TTLSOptions::poBulkCipherAES256, tls::prAllowed);
        // As the plug-in sets a server up: RSA signatures and key transport.
        O.SetPreference(tls::TTLSOptions::poSignatureRSA, tls::prPrefer);
        O.SetPreference(tls::TTLSOptions::poKeyAgreementRSA, tls::prAllowed);
        O.SetRequestClientCertificate(false);
        O.SetRequireClientCertificate(false);
        O.EndUpdate();
        Server.UpdateTLSOptions();
        Server.ApplyTLSOptions();

        const int L = ::socket(AF_INET, SOCK_STREAM, 0);
        int One = 1;
        ::setsockopt(L, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(uint16_t(std::atoi(argv[3])));
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(L, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(L, 64) != 0) {
            std::perror("listen");
            return 1;
        }
        std::printf("listening\n");
        std::fflush(stdout);
        uint32_t Key = 0;
        for (long Count = 1;; ++Count) {
            const int Fd = ::accept(L, nullptr, nullptr);
            if (Fd < 0) break;
            Serve(Server, Fd, ++Key);
            ::close(Fd);
            if (Count % Step == 0) {
                std::printf("connections %ld rss %ld KB sessions %zu\n", Count, RssKB(),
                            Server.CorvexII().Ring().MasterSecretCount());
                std::fflush(stdout);
            }
        }
        ::close(L);
    }
    Startup.Finalize();
    return 0;
}

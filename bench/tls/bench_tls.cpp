// The TLS client against `openssl s_server` at TLS 1.0, beside libssl's own
// client in the same process and run: full handshakes per second (RSA-2048,
// AES128-SHA) and a 100 MB download over AES128-SHA and DHE-RSA-AES256-SHA;
// and the client's CPU per full handshake the way the program pays it (the
// socket plug-in with its fresh internal server per connection, checking
// the server's chain against a trusted bundle) for AES128-SHA (`client-rsa`)
// and DHE-RSA-AES128-SHA (`client-dhe`, a 2048-bit group), each against one
// s_server that speaks only that suite. The s_servers run in processes of
// their own, so this process's CPU time is the client's.
// The server side (`server`): full handshakes served per second by our
// internal server (tls_rss_server of this build, the same RSA-2048 key from
// a PKCS#12 file) and by s_server (AES128-SHA, TLS 1.0), each driven by
// `openssl s_time -new` in turns, with each server's CPU per handshake.
// Prints the summary table `row ours peer ratio`.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <time.h>
#include <unistd.h>

#include "asn1/Asn1.h"
#include "bench/common/BenchGeneric.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/MainThreadQueue.h"
#include "net/kestblock.h"
#include "platform/Startup.h"
#include "tests/tls/PeerTransport.h"
#include "tls/SslCorvex.h"

using namespace tlspeer;

namespace {

std::string Dir;
int Port = 0;
constexpr size_t kBulk = 100u << 20;
const std::string kGet = "GET /bulk.bin HTTP/1.0\r\n\r\n";

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// ------------------------------------------------------------ ours

bool OursHandshake(const tls::TCipherSuite Suite) {
    tls::TTLS_ContentLayer C(false);
    C.CipherSuites = {Suite};
    TSocket S;
    if (!S.Connect(Port) || !Handshake(C, S)) return false;
    tls::TSecret Out;
    C.Close(Out);
    S.Send(Out);
    return true;
}

size_t OursDownload(const tls::TCipherSuite Suite) {
    tls::TTLS_ContentLayer C(false);
    C.CipherSuites = {Suite};
    TSocket S;
    if (!S.Connect(Port) || !Handshake(C, S)) return 0;
    tls::TSecret Out, Data;
    C.Encode(reinterpret_cast<const uint8_t*>(kGet.data()), int32_t(kGet.size()), Out);
    S.Send(Out);
    size_t Got = 0;
    std::vector<uint8_t> Buffer(1 << 17);
    while (C.Active) {
        const int N = S.Recv(Buffer.data(), int(Buffer.size()));
        if (N <= 0) break;
        Out.clear(), Data.clear();
        C.Decode(Buffer.data(), N, Data, Out);
        Got += Data.size();
    }
    return Got;
}

// A full handshake through the socket plug-in, as every request of the
// program makes it: verification on, the bundle as the trusted certificates.
std::string Bundle;

bool PluginHandshake(int ToPort) {
    net::TTCPBlockSocket S;
    S.TlsPlugin->VerifyCert = true;
    S.TlsPlugin->TrustCertificate = Bundle;
    S.Connect("127.0.0.1", std::to_string(ToPort));
    if (S.LastError != 0) return false;
    bool Ok = false;
    try {
        Ok = S.TlsPlugin->Connect();
    } catch (const platform::Exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
    }
    if (!Ok) std::fprintf(stderr, "plug-in handshake: %s\n", S.TlsPlugin->LastErrorDesc.c_str());
    S.Close();
    return Ok;
}

// ------------------------------------------------------------ libssl

SSL_CTX* PeerContext(const char* Cipher) {
    SSL_CTX* Ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(Ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(Ctx, TLS1_VERSION);
    SSL_CTX_set_cipher_list(Ctx, (std::string(Cipher) + ":@SECLEVEL=0").c_str());
    SSL_CTX_set_session_cache_mode(Ctx, SSL_SESS_CACHE_OFF);
    return Ctx;
}

bool PeerHandshakeTo(SSL_CTX* Ctx, int ToPort) {
    TSocket S;
    if (!S.Connect(ToPort)) return false;
    SSL* Ssl = SSL_new(Ctx);
    SSL_set_fd(Ssl, S.Fd);
    const bool Ok = SSL_connect(Ssl) == 1;
    if (Ok) SSL_shutdown(Ssl);
    SSL_free(Ssl);
    return Ok;
}

bool PeerHandshake(SSL_CTX* Ctx) { return PeerHandshakeTo(Ctx, Port); }

size_t PeerDownload(SSL_CTX* Ctx) {
    TSocket S;
    if (!S.Connect(Port)) return 0;
    SSL* Ssl = SSL_new(Ctx);
    SSL_set_fd(Ssl, S.Fd);
    size_t Got = 0;
    if (SSL_connect(Ssl) == 1 && SSL_write(Ssl, kGet.data(), int(kGet.size())) > 0) {
        std::vector<char> Buffer(1 << 17);
        for (int N; (N = SSL_read(Ssl, Buffer.data(), int(Buffer.size()))) > 0;) Got += size_t(N);
    }
    SSL_free(Ssl);
    return Got;
}

// ------------------------------------------------------------ runs

std::map<std::string, double> Best;  // per second: handshakes or bytes

void Keep(const std::string& Key, double V) { Best[Key] = std::max(Best[Key], V); }

double CpuNow() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

// The client's CPU per full handshake (kept as handshakes per CPU second).
void BM_ClientCpu(benchmark::State& State, bool Ours, const char* Row, const char* Cipher, const int* ToPort) {
    // libssl checks the server's chain against the same root, as ours does.
    SSL_CTX* Ctx = PeerContext(Cipher);
    SSL_CTX_load_verify_locations(Ctx, (Dir + "/root.pem").c_str(), nullptr);
    SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER, nullptr);
    for (auto _ : State) {
        const double T0 = Now(), C0 = CpuNow();
        int Done = 0;
        while (Now() - T0 < 1.5) {
            if (!(Ours ? PluginHandshake(*ToPort) : PeerHandshakeTo(Ctx, *ToPort))) {
                State.SkipWithError("handshake failed");
                break;
            }
            ++Done;
        }
        const double Cpu = CpuNow() - C0;
        State.SetIterationTime(Now() - T0);
        if (Done > 0 && Cpu > 0) Keep(std::string(Row) + (Ours ? " ours" : " peer"), Done / Cpu);
    }
    SSL_CTX_free(Ctx);
}

void BM_Handshake(benchmark::State& State, bool Ours) {
    SSL_CTX* Ctx = PeerContext("AES128-SHA");
    for (auto _ : State) {
        const double T0 = Now();
        int Done = 0;
        while (Now() - T0 < 1.0) {
            if (!(Ours ? OursHandshake({0, 0x2F}) : PeerHandshake(Ctx))) {
                State.SkipWithError("handshake failed");
                break;
            }
            ++Done;
        }
        const double T = Now() - T0;
        State.SetIterationTime(T);
        Keep(std::string("handshake") + (Ours ? " ours" : " peer"), Done / T);
    }
    SSL_CTX_free(Ctx);
}

void BM_Bulk(benchmark::State& State, bool Ours, tls::TCipherSuite Suite, const char* Cipher) {
    SSL_CTX* Ctx = PeerContext(Cipher);
    for (auto _ : State) {
        const double T0 = Now();
        const size_t Got = Ours ? OursDownload(Suite) : PeerDownload(Ctx);
        const double T = Now() - T0;
        State.SetIterationTime(T);
        if (Got < kBulk) State.SkipWithError("short download");
        Keep(std::string(Cipher) + (Ours ? " ours" : " peer"), double(Got) / T);
    }
    State.SetBytesProcessed(int64_t(State.iterations() * kBulk));
    SSL_CTX_free(Ctx);
}

// ------------------------------------------------------------ server side

// User plus system CPU seconds of process Pid so far.
double ProcessCpu(pid_t Pid) {
    std::ifstream F("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    std::getline(F, Line);
    // The fields after the command name, which is in parentheses.
    const size_t Close = Line.rfind(')');
    if (Close == std::string::npos) return 0;
    std::istringstream In(Line.substr(Close + 2));
    std::string Field;
    unsigned long long User = 0, System = 0;
    for (int I = 3; I <= 15 && In >> Field; ++I) {
        if (I == 14) User = std::stoull(Field);
        if (I == 15) System = std::stoull(Field);
    }
    return double(User + System) / double(::sysconf(_SC_CLK_TCK));
}

struct TServed {
    double PerSecond = 0;  // full handshakes per wall-clock second
    double CpuMs = 0;      // the server's CPU per handshake
};

// `openssl s_time -new` against the server at ToPort for Seconds: the full
// handshakes it made, per second of the run, and the server's CPU for each.
// s_time has no option for a server without the renegotiation extension:
// the configuration file Dir/s_time.cnf allows one.
TServed Serve(pid_t Server, int ToPort, int Seconds) {
    const std::string Command = "OPENSSL_CONF=" + Dir + "/s_time.cnf openssl s_time -connect 127.0.0.1:" +
                                std::to_string(ToPort) + " -new -time " + std::to_string(Seconds) +
                                " -cipher AES128-SHA:@SECLEVEL=0 -tls1 2>&1";
    const double T0 = Now(), C0 = ProcessCpu(Server);
    FILE* Out = ::popen(Command.c_str(), "r");
    if (!Out) return {};
    long Count = -1;
    char Line[512];
    // "N connections in Xs; ...": the first count is the new sessions'.
    while (std::fgets(Line, sizeof Line, Out))
        if (long N = 0; Count < 0 && std::sscanf(Line, "%ld connections in", &N) == 1) Count = N;
    ::pclose(Out);
    const double T = Now() - T0, Cpu = ProcessCpu(Server) - C0;
    if (Count <= 0) return {};
    return {double(Count) / T, 1e3 * Cpu / double(Count)};
}

// Our server and s_server in turns: a warm-up each (our server's store of
// master secrets fills up, as it would under steady load), then rounds of
// two seconds; the best round of each is kept.
void BM_Served(benchmark::State& State, pid_t Ours, int OursPort, pid_t Peer, int PeerPort) {
    for (auto _ : State) {
        const double T0 = Now();
        Serve(Ours, OursPort, 2);
        Serve(Peer, PeerPort, 1);
        for (int Round = 0; Round < 2; ++Round)
            for (const bool Our : {true, false}) {
                const TServed S = Our ? Serve(Ours, OursPort, 2) : Serve(Peer, PeerPort, 2);
                if (S.PerSecond <= 0) {
                    State.SkipWithError("s_time made no handshake");
                    return;
                }
                const std::string Side = Our ? " ours" : " peer";
                Keep("server" + Side, S.PerSecond);
                // The least CPU per handshake, kept as its inverse.
                if (S.CpuMs > 0) Keep("server cpu" + Side, 1e3 / S.CpuMs);
            }
        State.SetIterationTime(Now() - T0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A generic run holds the s_servers, s_time and our server (they inherit
    // the environment) to the base instruction set too.
    bench::ApplyProcessorChoice(argv);
    if (!HaveProgram("openssl")) {
        std::fprintf(stderr, "bench_tls needs the openssl command\n");
        return 1;
    }
    platform::SetMainThread();
    platform::TStartupList Startup;
    crypto::RegisterStartup(Startup);
    mpint::RegisterStartup(Startup);
    asn1::RegisterStartup(Startup);
    tls::RegisterTlsPluginStartup(Startup);
    net::RegisterStartup(Startup);
    Startup.Initialize();
    platform::PumpUntilSettled(30000);
    char Template[] = "/tmp/bench_tls_XXXXXX";
    Dir = ::mkdtemp(Template);
    std::system(("cd " + Dir +
                 // A root (the trusted bundle of the plug-in rows) and the server's certificate under it.
                 " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 -subj /CN=Root"
                 " -addext basicConstraints=critical,CA:true >/dev/null 2>&1"
                 " && openssl req -new -newkey rsa:2048 -nodes -keyout k.pem -out c.csr -subj /CN=localhost"
                 " >/dev/null 2>&1"
                 " && printf 'extendedKeyUsage=serverAuth\\nkeyUsage=digitalSignature,keyEncipherment\\n"
                 "subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > leaf.ext"
                 " && openssl x509 -req -in c.csr -CA root.pem -CAkey root.key -set_serial 2 -days 2"
                 " -extfile leaf.ext -out leaf.pem >/dev/null 2>&1 && cat leaf.pem root.pem > c.pem"
                 " && openssl crl2pkcs7 -nocrl -certfile root.pem -outform DER -out bundle.p7b"
                 // The same key and chain for our server.
                 " && openssl pkcs12 -export -legacy -inkey k.pem -in c.pem -passout pass:bench -out server.p12"
                 " && printf 'openssl_conf = conf\\n[conf]\\nssl_conf = ssl\\n[ssl]\\nsystem_default = sys\\n"
                 "[sys]\\nOptions = UnsafeLegacyServerConnect\\nCipherString = AES128-SHA:@SECLEVEL=0\\n'"
                 " > s_time.cnf"
                 " && head -c " + std::to_string(kBulk) + " /dev/urandom > bulk.bin")
                    .c_str());
    Bundle = ReadFile(Dir + "/bundle.p7b");
    Port = FreePort();
    TServerProcess Server;
    if (!Server.Start("sh -c 'cd " + Dir + " && exec openssl s_server -tls1 -cipher ALL:@SECLEVEL=0 -no_ticket "
                      "-quiet -WWW -cert c.pem -key k.pem -accept 127.0.0.1:" + std::to_string(Port) + "'",
                      Port, Dir + "/s_server.log")) {
        std::fprintf(stderr, "openssl s_server did not start\n");
        return 1;
    }
    // One s_server per client row, speaking only the row's suite.
    static int RsaPort = FreePort();
    TServerProcess RsaServer;
    static int DhePort = FreePort();
    TServerProcess DheServer;
    for (auto [P, Srv, Cipher] : {std::tuple{&RsaPort, &RsaServer, "AES128-SHA"},
                                  std::tuple{&DhePort, &DheServer, "DHE-RSA-AES128-SHA"}}) {
        if (!Srv->Start("sh -c 'cd " + Dir + " && exec openssl s_server -tls1 -cipher " + Cipher +
                            ":@SECLEVEL=0 -no_ticket -quiet -www -cert c.pem -key k.pem -accept 127.0.0.1:" +
                            std::to_string(*P) + "'",
                        *P, Dir + "/s_server_" + Cipher + ".log")) {
            std::fprintf(stderr, "openssl s_server did not start\n");
            return 1;
        }
    }
    // Our server on the same key and chain as the s_servers, beside the
    // s_server of the client-rsa row (AES128-SHA only).
    // BENCH_TLS_SERVER names another build's server, to compare two builds.
    const char* OtherServer = std::getenv("BENCH_TLS_SERVER");
    const std::string OurServerPath =
        OtherServer && *OtherServer
            ? std::string(OtherServer)
            : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tls_rss_server").string();
    static int OurServerPort = FreePort();
    TServerProcess OurServer;
    if (!OurServer.Start(OurServerPath + " " + Dir + "/server.p12 bench " + std::to_string(OurServerPort) +
                             " 1000000000",
                         OurServerPort, Dir + "/our_server.log")) {
        std::fprintf(stderr, "%s did not start\n", OurServerPath.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("server/ours+s_server", BM_Served, OurServer.Pid, OurServerPort, RsaServer.Pid,
                                 RsaPort)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("client-rsa/ours", BM_ClientCpu, true, "client-rsa", "AES128-SHA", &RsaPort)
        ->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark("client-rsa/libssl", BM_ClientCpu, false, "client-rsa", "AES128-SHA", &RsaPort)
        ->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark("client-dhe/ours", BM_ClientCpu, true, "client-dhe", "DHE-RSA-AES128-SHA", &DhePort)
        ->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark("client-dhe/libssl", BM_ClientCpu, false, "client-dhe", "DHE-RSA-AES128-SHA",
                                 &DhePort)
        ->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark("handshake/ours", BM_Handshake, true)->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark("handshake/libssl", BM_Handshake, false)->UseManualTime()->Iterations(3);
    const struct {
        tls::TCipherSuite Suite;
        const char* Name;
    } Bulk[] = {{{0, 0x2F}, "AES128-SHA"}, {{0, 0x39}, "DHE-RSA-AES256-SHA"}};
    for (const auto& B : Bulk) {
        benchmark::RegisterBenchmark((std::string("bulk/ours/") + B.Name).c_str(), BM_Bulk, true, B.Suite, B.Name)
            ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("bulk/libssl/") + B.Name).c_str(), BM_Bulk, false, B.Suite, B.Name)
            ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Server.Stop();
    RsaServer.Stop();
    DheServer.Stop();
    OurServer.Stop();
    std::filesystem::remove_all(Dir);
    Startup.Finalize();

    std::printf("\npaths: %s", bench::ProcessorChoiceLabel());
    std::printf("\n%-10s %14s %14s %8s\n", "row", "ours", "peer", "ratio");
    const double Ho = Best["handshake ours"], Hp = Best["handshake peer"];
    std::printf("%-10s %11.1f /s %11.1f /s %8.2f\n", "handshake", Ho, Hp, Hp > 0 ? Ho / Hp : 0);
    // Full handshakes served per second; below it each server's CPU per
    // handshake (ratio = s_server's CPU / ours).
    const double So = Best["server ours"], Sp = Best["server peer"];
    std::printf("%-10s %11.1f /s %11.1f /s %8.2f\n", "server", So, Sp, Sp > 0 ? So / Sp : 0);
    const double Co = Best["server cpu ours"], Cp = Best["server cpu peer"];
    std::printf("  %-20s %7.3f ms %10.3f ms %6.2f\n", "server CPU", Co > 0 ? 1e3 / Co : 0, Cp > 0 ? 1e3 / Cp : 0,
                Cp > 0 ? Co / Cp : 0);
    // Client CPU per handshake: ratio = libssl's CPU / ours (above 1: ours is cheaper).
    for (const char* Row : {"client-rsa", "client-dhe"}) {
        const double O = Best[std::string(Row) + " ours"], P = Best[std::string(Row) + " peer"];
        std::printf("%-10s %11.3f ms %11.3f ms %8.2f\n", Row, O > 0 ? 1e3 / O : 0, P > 0 ? 1e3 / P : 0,
                    P > 0 ? O / P : 0);
    }
    // bulk: the lower of the two suites' ratios, each shown below it.
    double Worst = 1e9;
    for (const auto& B : Bulk) {
        const double O = Best[std::string(B.Name) + " ours"], P = Best[std::string(B.Name) + " peer"];
        Worst = std::min(Worst, P > 0 ? O / P : 0);
    }
    std::printf("%-10s %14s %14s %8.2f\n", "bulk", "", "", Worst);
    for (const auto& B : Bulk) {
        const double O = Best[std::string(B.Name) + " ours"], P = Best[std::string(B.Name) + " peer"];
        std::printf("  %-20s %7.1f MB/s %7.1f MB/s %6.2f\n", B.Name, O / 1e6, P / 1e6, P > 0 ? O / P : 0);
    }
    return 0;
}

#pragma once
// Peers of the HTTPS tests: openssl s_server with the stand-in's chain (or a
// chain made at test time), serving files of a folder (-WWW) or holding a
// connection open without a word after the handshake; nginx serving a folder
// over TLS; generated files too big to hold twice, known by their digest.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/kestblock.h"
#include "crypto/SecUtils.h"
#include "tests/net/NetTestUtil.h"
#include "tests/net/NginxPeer.h"

namespace httpstest {

inline std::string StandinDir() { return MARAVEL_SOURCE_DIR "/data/standin"; }

inline bool HaveOpenSsl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

inline std::string ReadFile(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

// A server certificate and key made by openssl: self-signed for Subject with
// the extensions given (each an -addext value).
inline bool MakeCertificate(const nettest::TempDir& Dir, const std::string& Name, const std::string& Subject,
                            const std::vector<std::string>& Extensions) {
    std::string Cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout '" + Dir.File(Name + ".key") +
                      "' -out '" + Dir.File(Name + ".pem") + "' -subj '" + Subject + "'";
    for (const std::string& E : Extensions) Cmd += " -addext '" + E + "'";
    Cmd += " >/dev/null 2>&1";
    if (std::system(Cmd.c_str()) != 0) return false;
    return std::system(("openssl x509 -in '" + Dir.File(Name + ".pem") + "' -outform DER -out '" +
                        Dir.File(Name + ".der") + "' 2>/dev/null")
                           .c_str()) == 0;
}

// Writes Size pseudo-random bytes to Path a piece at a time, handing each
// piece to Piece as well. The bytes depend on Size only.
template <class TPiece>
void WriteFile(const std::string& Path, size_t Size, TPiece&& Piece) {
    std::ofstream Out(Path, std::ios::binary);
    std::vector<uint64_t> Words(1 << 17);  // 1 MiB
    uint64_t X = 0x9E3779B97F4A7C15ull ^ Size;
    for (size_t Done = 0; Done < Size;) {
        for (uint64_t& W : Words) {
            X ^= X << 13, X ^= X >> 7, X ^= X << 17;
            W = X;
        }
        const size_t N = std::min(Size - Done, Words.size() * sizeof(uint64_t));
        const char* P = reinterpret_cast<const char*>(Words.data());
        Out.write(P, std::streamsize(N));
        Piece(P, N);
        Done += N;
    }
}

inline std::string DigestHex(crypto::TSHA1& H) {
    char D[20];
    H.Done(D);
    return nettest::Hex(std::string(D, sizeof D));
}
inline std::string Sha1Hex(std::string_view Bytes) {
    crypto::TSHA1 H(Bytes.data(), int64_t(Bytes.size()));
    return DigestHex(H);
}

// A file of Size pseudo-random bytes at Path; their SHA-1 in hex.
inline std::string AddDigestedFile(const std::string& Path, size_t Size) {
    crypto::TSHA1 H;
    WriteFile(Path, Size, [&](const char* P, size_t N) { H.HashData(P, int64_t(N)); });
    return DigestHex(H);
}

// openssl s_server at TLS 1.0 on a free port. With Www it serves the files of
// its folder; without, it answers the handshake and then stays silent.
class TlsServer {
public:
    TlsServer(const std::string& Cert, const std::string& Key, const std::string& Chain, bool Www,
              const std::string& Cipher = "ALL:@SECLEVEL=0")
        : FPort(nettest::FreePort()) {
        std::string Cmd = "cd '" + FDir.Path() + "' && exec openssl s_server -quiet -tls1 -accept " +
                          std::to_string(FPort) + " -cipher '" + Cipher + "' -cert '" + Cert + "' -key '" + Key + "'";
        if (!Chain.empty()) Cmd += " -cert_chain '" + Chain + "'";
        // -rev answers only what the client sends: a peer that says nothing
        // after the handshake. Either way openssl is the child itself (exec),
        // so stopping the child stops the server.
        Cmd += Www ? " -WWW" : " -rev";
        FProc = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", Cmd},
                                                        FDir.File("server.log"));
        FReady = nettest::WaitForPort(FPort, 10000);
    }
    // The stand-in's own chain.
    static std::unique_ptr<TlsServer> Standin(bool Www, const std::string& Cipher = "ALL:@SECLEVEL=0") {
        return std::make_unique<TlsServer>(StandinDir() + "/server.pem", StandinDir() + "/server.key",
                                           StandinDir() + "/intermediate-ca.pem", Www, Cipher);
    }
    bool Ready() const { return FReady; }
    int Port() const { return FPort; }
    std::string PortText() const { return std::to_string(FPort); }
    const nettest::TempDir& Dir() const { return FDir; }
    // A file of Size pseudo-random bytes in the served folder; its bytes.
    std::string AddFile(const std::string& Name, size_t Size) const {
        std::string Bytes;
        WriteFile(FDir.File(Name), Size, [&](const char* P, size_t N) { Bytes.append(P, N); });
        return Bytes;
    }
    // The same for files too big to hold twice: their SHA-1 in hex.
    std::string AddLargeFile(const std::string& Name, size_t Size) const { return AddDigestedFile(FDir.File(Name), Size); }

private:
    nettest::TempDir FDir;
    int FPort;
    std::unique_ptr<nettest::ChildProcess> FProc;
    bool FReady = false;
};

// For its lifetime, connections to every host but 127.0.0.1 go to the local
// server on Port (the names the client asks for stay as they are).
class LocalRedirect {
public:
    explicit LocalRedirect(int Port) {
        net::SetConnectRedirect([Port](const std::string& Host, const std::string&, std::string& ToHost,
                                       std::string& ToPort) {
            if (Host == "127.0.0.1") return false;
            ToHost = "127.0.0.1";
            ToPort = std::to_string(Port);
            return true;
        });
    }
    ~LocalRedirect() { net::SetConnectRedirect({}); }
    LocalRedirect(const LocalRedirect&) = delete;
    LocalRedirect& operator=(const LocalRedirect&) = delete;
};

// nginx serving the files of its folder over TLS 1.0 with the stand-in's
// chain, AES128-SHA only: HTTP/1.1 with kept connections, where openssl
// s_server -WWW answers HTTP/1.0 and closes.
class TlsNginx : public nettest::NginxServer {
public:
    TlsNginx()
        : nettest::NginxServer(" ssl", "application/octet-stream bin;",
                               "  ssl_protocols TLSv1;\n  ssl_ciphers 'AES128-SHA:@SECLEVEL=0';\n"
                               "  ssl_certificate " + StandinDir() + "/server-chain.pem;\n"
                               "  ssl_certificate_key " + StandinDir() + "/server.key;\n") {}
};

}  // namespace httpstest

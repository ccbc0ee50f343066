#pragma once
// A byte transport for tests against real peers: a blocking TCP socket to
// 127.0.0.1 with a receive time-out, a server process started by the test
// (killed by its pid), and a client handshake driven over the socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/net/NetTestUtil.h"
#include "tls/TlsLayer.h"

namespace tlspeer {

inline bool HaveProgram(const std::string& Name) {
    return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string ReadFile(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

using nettest::FreePort;

// A socket listening on 127.0.0.1 at a port of the system's choice (Port);
// -1 when none could be made.
inline int ListenOnLoopback(int& Port) {
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int One = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(Fd, 8) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L) != 0) {
        ::close(Fd);
        return -1;
    }
    Port = ntohs(A.sin_port);
    return Fd;
}

class TSocket {
public:
    TSocket() = default;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    ~TSocket() { Close(); }
    bool Connect(int Port) {
        Close();
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(uint16_t(Port));
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int One = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
        return ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    }
    bool Send(const tls::TSecret& Bytes) {
        size_t Done = 0;
        while (Done < Bytes.size()) {
            const ssize_t N = ::send(Fd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
            if (N <= 0) return false;
            Done += size_t(N);
        }
        return true;
    }
    // Bytes received, 0 at the peer's end, -1 on error or time-out.
    int Recv(uint8_t* Buffer, int Size, int TimeoutMs = 5000) {
        pollfd P{Fd, POLLIN, 0};
        if (::poll(&P, 1, TimeoutMs) <= 0) return -1;
        return int(::recv(Fd, Buffer, size_t(Size), 0));
    }
    void Close() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
    int Fd = -1;
};

// Runs Command through sh, exec'd so the pid is the program's, with its
// output in Log and its input from StdinFd (/dev/null when -1); the child
// closes CloseInChild (the other end of a pipe).
inline pid_t Spawn(const std::string& Command, const std::string& Log, int StdinFd = -1, int CloseInChild = -1) {
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        if (CloseInChild >= 0) ::close(CloseInChild);
        ::dup2(StdinFd >= 0 ? StdinFd : ::open("/dev/null", O_RDONLY), 0);
        const int Out = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(Out, 1);
        ::dup2(Out, 2);
        ::execl("/bin/sh", "sh", "-c", ("exec " + Command).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return Pid;
}

// A server process; its output goes to Log. Killed by its own pid.
class TServerProcess {
public:
    TServerProcess() = default;
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;
    ~TServerProcess() { Stop(); }
    // Runs Command (through sh, exec'd so the pid is the server's) and waits
    // until Port accepts connections.
    bool Start(const std::string& Command, int Port, const std::string& Log, bool StdinPipe = false) {
        int In[2] = {-1, -1};
        if (StdinPipe && ::pipe(In) != 0) return false;
        Pid = Spawn(Command, Log, In[0], In[1]);
        if (StdinPipe) {
            ::close(In[0]);
            Stdin = In[1];
        }
        if (nettest::WaitForPort(Port, 5000)) return true;
        Stop();
        return false;
    }
    void Write(const std::string& Text) {
        if (Stdin >= 0) (void)!::write(Stdin, Text.data(), Text.size());
    }
    void Stop() {
        if (Stdin >= 0) ::close(Stdin);
        Stdin = -1;
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
        Pid = -1;
    }
    pid_t Pid = -1;
    int Stdin = -1;
};

// Runs the client handshake of C over S; false on an alert, a closed socket
// or a time-out.
inline bool Handshake(tls::TTLS_ContentLayer& C, TSocket& S) {
    tls::TSecret Out, Data;
    C.Connect(Out);
    if (!S.Send(Out)) return false;
    uint8_t Buffer[1 << 16];
    while (C.Active && !C.HandshakeComplete()) {
        const int N = S.Recv(Buffer, sizeof Buffer);
        if (N <= 0) return false;
        Out.clear();
        C.Decode(Buffer, N, Data, Out);
        if (!Out.empty() && !S.Send(Out)) return false;
    }
    return C.Active && C.HandshakeComplete();
}

// Sends Request and collects application data until Until appears (or the
// peer ends the connection).
inline std::string Exchange(tls::TTLS_ContentLayer& C, TSocket& S, const std::string& Request,
                            const std::string& Until) {
    tls::TSecret Out, Data;
    C.Encode(reinterpret_cast<const uint8_t*>(Request.data()), int32_t(Request.size()), Out);
    if (!S.Send(Out)) return {};
    std::string Got;
    uint8_t Buffer[1 << 16];
    while (C.Active && Got.find(Until) == std::string::npos) {
        const int N = S.Recv(Buffer, sizeof Buffer);
        if (N <= 0) break;
        Out.clear(), Data.clear();
        C.Decode(Buffer, N, Data, Out);
        Got.append(Data.begin(), Data.end());
        if (!Out.empty()) S.Send(Out);
    }
    return Got;
}

inline std::string Hex(const uint8_t* P, size_t N) {
    return nettest::Hex(std::string(reinterpret_cast<const char*>(P), N));
}

// The master secret the key log holds for a client random (hex), or "".
inline std::string KeyLogMaster(const std::string& Log, const uint8_t* ClientRandom) {
    const std::string Key = "CLIENT_RANDOM " + Hex(ClientRandom, 32) + " ";
    const size_t At = Log.find(Key);
    if (At == std::string::npos) return {};
    std::string M = Log.substr(At + Key.size(), 96);
    for (char& Ch : M) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
    return M;
}

}  // namespace tlspeer

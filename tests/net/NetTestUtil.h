/*
 * Runs the servers that socket tests talk to and gives them small I/O helpers. HttpPeer picks a
 * port with FreePort, starts a Python script on it through ChildProcess with output logged into a
 * TempDir, then waits with WaitForPort until the port accepts connections. ScriptedPeer instead
 * listens inside the test process and serves a single connection on a thread with a
 * caller-supplied script; that script typically uses SendAll, SendBytewise and ReadAll.
 * Destructors stop every child process and join every thread, so a failing test leaves nothing
 * running.
 */
#pragma once
// Helpers of the socket tests: free ports, child processes that are always
// stopped, temporary folders, and a raw listening socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

// Lower-case hex of the bytes of s.
inline std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        // High nibble first, so byte 65 (0x41) becomes "41" and the result is always twice the
        // input length.
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// MARAVEL_SOURCE_DIR must be a string-literal macro, because it is joined to the suffix by literal
// concatenation.
inline std::string SourceDir() { return MARAVEL_SOURCE_DIR "/tests/net"; }

// A port that nothing listens on right now.
inline int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0 from value-initialisation, which makes bind let the kernel choose a port
    // that getsockname then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(s);
    // The socket is closed before returning, so the port is free for the caller only at this
    // moment and nothing reserves it.
    return ntohs(a.sin_port);
}

// True only if a blocking connect succeeds; the connection is closed at once, so the server sees a
// connect followed by a close. host must be a numeric address for inet_pton.
inline bool CanConnect(const char* host, int port, int family = AF_INET) {
    int s = ::socket(family, SOCK_STREAM, 0);
    bool ok;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a.sin_addr);
        ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host, &a.sin6_addr);
        ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ::close(s);
    return ok;
}

// Tries every 20 ms until the deadline, so the default 10000 ms allows at most about 500 attempts;
// false means the port never accepted.
inline bool WaitForPort(int port, int ms = 10000, const char* host = "127.0.0.1", int family = AF_INET) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (CanConnect(host, port, family)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/maravel-net-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array
        // rather than a literal pointer.
        FPath = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        // Errors are swallowed through ec so a destructor never throws.
        std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    // The temporary stream truncates the file and is closed at the end of the statement, so the
    // text is flushed before any later Read.
    void Write(const std::string& name, const std::string& text) const { std::ofstream(File(name)) << text; }
    // A missing file yields an empty string.
    std::string Read(const std::string& name) const {
        std::ifstream f(File(name));
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    std::string FPath;
};

// A child process, stopped (and waited for) when the object goes.
class ChildProcess {
public:
    // The child becomes its own process-group leader and appends stdout and stderr to logFile.
    // execv does no PATH search, so argv[0] must be a full path; exit code 127 marks a failed
    // exec. If fork fails, FPid is negative and Running and Stop do nothing.
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
        FPid = ::fork();
        if (FPid == 0) {
            ::setpgid(0, 0);
            int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() { Stop(); }
    bool Running() {
        if (FPid <= 0) return false;
        int st;
        // WNOHANG makes waitpid return 0 while the child is still alive.
        return ::waitpid(FPid, &st, WNOHANG) == 0;
    }
    // Sends SIGTERM, then waits up to 100 × 10 ms (about one second) before SIGKILL and a blocking
    // wait. FPid is reset so the destructor's second call is a no-op.
    void Stop() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int st;
            if (::waitpid(FPid, &st, WNOHANG) != 0) {
                FPid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(FPid, SIGKILL);
        int st;
        ::waitpid(FPid, &st, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
};

// A loopback listener that accepts one connection and runs a script on it.
class ScriptedPeer {
public:
    using TScript = std::function<void(int fd)>;
    // Listens before the thread starts, so a client may connect as soon as the constructor
    // returns.
    explicit ScriptedPeer(TScript script, bool ipv6 = false) {
        FListen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t l = sizeof a;
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &l);
            FPort = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t l = sizeof a;
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &l);
            FPort = ntohs(a.sin_port);
        }
        ::listen(FListen, 4);
        // Self-pipe: the destructor writes to FStop[1] to wake poll. If pipe fails, poll ignores
        // the negative fd and waits on the listener alone.
        if (::pipe(FStop) != 0) FStop[0] = FStop[1] = -1;
        FThread = std::thread([this, script] {
            // A connection that is already queued is always served, even when
            // the peer is being destroyed: a client that connected, sent and
            // closed before this thread ran must still be read.
            for (;;) {
                pollfd fds[2] = {{FListen, POLLIN, 0}, {FStop[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                // The listener is tested before the stop pipe, so a queued connection wins when
                // both are ready.
                if (fds[0].revents & POLLIN) break;
                if (fds[1].revents) return;
            }
            int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0) return;
            // A script that waits for a client which never closes must not
            // hold the test for ever.
            timeval tv{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            // The script must not close fd; it is closed here once the script returns.
            script(fd);
            ::close(fd);
        });
    }
    ~ScriptedPeer() {
        // Waking the thread before join; join still blocks for as long as a running script takes.
        if (FStop[1] >= 0) (void)::write(FStop[1], "x", 1);
        if (FThread.joinable()) FThread.join();
        ::close(FListen);
        if (FStop[0] >= 0) ::close(FStop[0]);
        if (FStop[1] >= 0) ::close(FStop[1]);
    }
    // Copying is deleted because the thread captures this.
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    std::string Port() const { return std::to_string(FPort); }

private:
    int FListen = -1;
    int FStop[2] = {-1, -1};
    int FPort = 0;
    std::thread FThread;
};

// Makes a single send call and discards its result. MSG_NOSIGNAL avoids SIGPIPE when the peer has
// already closed.
inline void SendAll(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// Sends s one byte per send, with a pause after each, so that each arrives
// in a read of its own.
inline void SendBytewise(int fd, const std::string& s) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : s) {
        SendAll(fd, std::string(1, c));
        Pause(1);
    }
}
// Reads until the peer closes (or at most a while).
inline std::string ReadAll(int fd) {
    std::string r;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 means the peer closed. A negative value includes the receive timeout ScriptedPeer
        // sets, which is the "while" above.
        if (n <= 0) break;
        r.append(buf, static_cast<size_t>(n));
    }
    return r;
}

// The scripted HTTP peer on a free loopback port.
class HttpPeer {
public:
    // FDir is declared before FProc, so it is built first and destroyed last: the child is stopped
    // before its log folder is removed. Ready reports whether the port accepted within 10 s.
    explicit HttpPeer(bool ipv6 = false) : FPort(FreePort()) {
        std::vector<std::string> argv{"/usr/bin/python3", SourceDir() + "/http_peer.py", std::to_string(FPort)};
        if (ipv6) argv.push_back("6");
        FProc = std::make_unique<ChildProcess>(argv, FDir.File("http.log"));
        FReady = ipv6 ? WaitForPort(FPort, 10000, "::1", AF_INET6) : WaitForPort(FPort);
    }
    bool Ready() const { return FReady; }
    int Port() const { return FPort; }
    std::string PortText() const { return std::to_string(FPort); }
    // Always an IPv4 loopback URL, even for a peer started with ipv6.
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + PortText() + path; }

private:
    TempDir FDir;
    int FPort;
    std::unique_ptr<ChildProcess> FProc;
    bool FReady = false;
};

}  // namespace nettest

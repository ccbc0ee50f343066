// Fuzz target of the client's readers of what a server or proxy sends: the
// HTTP answer (status line, header lines, bodies by length, chunked or until
// the end, cookies), SOCKS 5 and SOCKS 4 replies, and the answer to CONNECT.
//
// The first byte picks the exchange and how the peer ends; the rest is what
// the peer sends. The socket's connect is handed one end of a local socket
// pair whose other end already holds the answer, so every read goes through
// the same calls as over the network, and nothing ever waits: the peer's end
// is shut down (an orderly close) or closed with the request unread (a
// reset) once the client has sent its first bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/kestblock.h"
#include "net/kestcode.h"
#include "net/kesthttp.h"
#include "platform/Startup.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

int ClientEnd = -1;
int PeerEnd = -1;

// The connect slot: the new handle becomes the client's end of the pair.
int32_t PairConnect(net::TSocket s, const net::TVarSin*, int32_t) {
    if (ClientEnd < 0 || ::dup2(ClientEnd, s) < 0) return -1;
    ::close(ClientEnd);
    ClientEnd = -1;
    return 0;
}

struct TStartup {
    platform::TStartupList List;
    TStartup() {
        net::RegisterStartup(List);
        List.Initialize();
        net::SocketSlots.pconnect = &PairConnect;
    }
    ~TStartup() { List.Finalize(); }
};

enum TMode : uint8_t { mGet10, mGet11, mHead, mExpect, mSocks5, mSocks4, mTunnel, mSmallBounds };

// The peer's end after the client's first send: a reset closes it with the
// request unread.
void WatchSends(net::TBlockSocket& s, bool reset) {
    if (!reset) return;
    s.OnStatus = [](net::TBlockSocket*, net::THookSocketReason reason, const std::string&) {
        if (reason == net::THookSocketReason::HR_WriteCount && PeerEnd >= 0) {
            ::close(PeerEnd);
            PeerEnd = -1;
        }
    };
}

void RunHttp(TMode mode, bool reset, const std::string& answer) {
    net::THTTPSend h;
    h.Timeout = 200;  // nothing waits; a fault that would wait shows as slow inputs
    if (mode != mGet10) h.Protocol = "1.1";
    if (mode == mSmallBounds) {
        h.MaxBodySize = 64;
        h.MaxHeaderLineLength = 48;
        h.MaxHeaderBlockSize = 256;
        h.MaxCookies = 2;
        h.MaxCookieSize = 16;
    }
    h.Cookies().push_back("kept=1");
    std::string method = mode == mHead ? "HEAD" : "GET";
    if (mode == mExpect) {
        method = "POST";
        h.Status100 = true;
        net::WriteTextToStream(h.Document(), "a=1&b=2");
        h.MimeType = "application/x-www-form-urlencoded";
    }
    WatchSends(h.Sock(), reset);
    const bool ok = h.PerformRequest(method, "http://127.0.0.1/page?x=1");
    // An answer without status line keeps its first line with CR LF, where
    // it may have ended in CR or LF alone: one byte more at the most.
    Check(h.Document().Size() <= static_cast<int64_t>(answer.size()) + 1, "a body larger than the answer");
    Check(h.Document().Position() == 0, "the document is not at its start");
    Check(h.Cookies().size() <= static_cast<size_t>(std::max(h.MaxCookies, 1)), "cookie jar over its bound");
    // The result code is read as the status line writes it, sign and all:
    // callers judge the page, not the code.
    if (ok) {
        Check(h.Sock().LastError == 0, "success with a socket error");
    } else {
        Check(h.Sock().LastError != 0 || h.ResultCode() == 500, "failure without a cause");
        Check(h.ConnectedHost.empty(), "a failed request keeps its connection");
        Check(h.Document().Size() == 0, "a failed request hands back part of its answer");
    }
}

void RunProxy(TMode mode, uint8_t options, bool reset) {
    net::TTCPBlockSocket s;
    if (mode == mTunnel) {
        s.HTTPTunnelIP = "127.0.0.1";
        s.HTTPTunnelPort = "8080";
        s.HTTPTunnelTimeout = 200;
        if (options & 1) {
            s.HTTPTunnelUser = "user";
            s.HTTPTunnelPass = "pass";
        }
    } else {
        s.SocksIP = "127.0.0.1";
        s.SocksTimeout = 200;
        s.SocksType = mode == mSocks4 ? net::TSocksType::ST_Socks4 : net::TSocksType::ST_Socks5;
        if (options & 1) {
            s.SocksUsername = "user";
            s.SocksPassword = "pass";
        }
    }
    WatchSends(s, reset);
    s.Connect(options & 2 ? "10.1.2.3" : "example.test", "443");
    if (mode == mTunnel) {
        Check(s.LastError != 0 || s.TunnelActive, "success without an open tunnel");
        Check(s.LastError != 0 || s.LineBuffer.empty(), "bytes after the proxy's answer left for the tunnel");
    } else if (s.LastError == 0) {
        Check(s.SocksReplyCode == 0 || s.SocksReplyCode == 90, "a refusal taken as success");
        Check(s.SocksReplyHost.size() <= 255, "reply host longer than its length byte allows");
        (void)s.LocalAddress();
        (void)s.LocalPort();
    }
}

}  // namespace

// Bytes the answers give meaning to, for the replay driver to insert.
std::string_view FuzzDriverSpecialBytes() { return "\r\n: ;,0159afHTP/\x05\x00"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TStartup started;
    if (size < 1) return 0;
    const TMode mode = static_cast<TMode>(data[0] & 7);
    const bool reset = (data[0] & 8) != 0;
    const uint8_t options = static_cast<uint8_t>(data[0] >> 4);
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    ClientEnd = pair[0];
    PeerEnd = pair[1];
    int room = 1 << 20;  // the whole answer goes in before the client reads
    ::setsockopt(PeerEnd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    size_t sent = 0;
    while (sent < answer.size()) {
        // What does not fit is left out (never at the sizes the fuzzer uses).
        const ssize_t n = ::send(PeerEnd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (!reset) ::shutdown(PeerEnd, SHUT_WR);

    if (mode == mSocks5 || mode == mSocks4 || mode == mTunnel)
        RunProxy(mode, options, reset);
    else
        RunHttp(mode, reset, answer);

    if (ClientEnd >= 0) ::close(ClientEnd);
    if (PeerEnd >= 0) ::close(PeerEnd);
    ClientEnd = PeerEnd = -1;
    return 0;
}

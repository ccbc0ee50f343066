// What reading a peer's lines costs in memory: every allocation of the
// reading thread is counted while a proxy (or a server) floods header lines.
// The allocation functions of this executable are replaced for the count
// (CountingNew.cpp), so these tests have an executable of their own.
#include <gtest/gtest.h>

#include "net/kesthttp.h"
#include "tests/net/NetTestUtil.h"
#include "tests/net/alloc/CountingNew.h"

namespace {

using nettest::TAllocationCount;

// The cost of what, on this thread.
template <class F>
TAllocationCount Measure(F&& what) {
    nettest::StartAllocationCount();
    what();
    return nettest::StopAllocationCount();
}

// A peer that reads the request head, answers with Head and then with header
// lines of about 100 bytes each, 2 MiB of them, more than any reader takes.
nettest::ScriptedPeer::TScript Flood(const std::string& head) {
    return [head](int fd) {
        std::string request;
        char c;
        while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request += c;
        nettest::SendAll(fd, head);
        std::string batch;
        for (int i = 0; i < 20000; ++i) {
            batch += "X-H" + std::to_string(i) + ": " + std::string(100, 'z') + "\r\n";
            if (batch.size() > 60000) {
                if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) return;
                batch.clear();
            }
        }
        nettest::SendAll(fd, batch);
    };
}

}  // namespace

TEST(LineFloods, TheAnswerToConnectIsReadInPlaceAsHeaderLinesAre) {
    // The proxy's answer to CONNECT, bounded at 1 MiB.
    TAllocationCount tunnel;
    {
        nettest::ScriptedPeer proxy(Flood("HTTP/1.0 200 Connection established\r\n"));
        net::TTCPBlockSocket s;
        s.HTTPTunnelIP = "127.0.0.1";
        s.HTTPTunnelPort = proxy.Port();
        s.HTTPTunnelTimeout = 5000;
        tunnel = Measure([&] { s.Connect("example.test", "443"); });
        EXPECT_EQ(s.LastError, 10055) << s.LastErrorDesc;
    }
    // The same flood of header lines after a server's status line, bounded
    // at 1 MiB as well.
    TAllocationCount header;
    {
        nettest::ScriptedPeer server(Flood("HTTP/1.1 200 OK\r\n"));
        net::THTTPSend h;
        h.Timeout = 5000;
        header = Measure([&] { EXPECT_FALSE(h.PerformRequest("GET", "http://127.0.0.1:" + server.Port() + "/")); });
        EXPECT_EQ(h.Sock().LastError, 10055) << h.Sock().LastErrorDesc;
    }
    std::printf("allocations while reading 1 MiB of flooded lines: CONNECT answer %lld bytes in %lld calls, "
                "HTTP header block %lld bytes in %lld calls\n",
                tunnel.Bytes, tunnel.Calls, header.Bytes, header.Calls);
    // A copy per byte taken (the lines, the packets they come in) and some
    // room: nothing that grows with the bytes still buffered behind a line.
    EXPECT_LT(tunnel.Bytes, 8ll << 20);
    EXPECT_LT(tunnel.Bytes, 2 * header.Bytes + (1ll << 20));
}

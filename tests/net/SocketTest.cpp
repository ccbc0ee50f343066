// The socket interface layer and the block socket against loopback peers
// scripted in the test.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "NetTestUtil.h"
#include "net/kestblock.h"

using namespace net;
using nettest::ScriptedPeer;
using nettest::SendAll;
using nettest::Pause;
using nettest::ReadAll;

namespace {

// Milliseconds from t0 to now on the steady clock, which changes of the system time do not move.
long ElapsedMs(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

// ---- Socket interface ----------------------------------------------------------------

TEST(SocketInterface, LoadsCountAndUnloadsOnlyAtZero) {
    // The library is reference counted; the count 1 comes from the start-up, and every test must
    // leave it at 1.
    ASSERT_EQ(SocketLibraryRefCount(), 1);  // loaded by the start-up
    ASSERT_NE(SocketSlots.psocket, nullptr);
    // Each load adds one and each unload takes one away; at 1 the slots stay filled.
    EXPECT_TRUE(LoadSocketLibrary(""));
    EXPECT_EQ(SocketLibraryRefCount(), 2);
    EXPECT_TRUE(UnloadSocketLibrary());
    EXPECT_EQ(SocketLibraryRefCount(), 1);
    EXPECT_TRUE(AddrInfoInLibrary);
}

TEST(SocketInterface, ALibraryThatCannotBeLoadedFailsAndOneWithoutAddressCallsUsesTheAddOn) {
    // Take the start-up's load back for the duration of the test.
    ASSERT_EQ(SocketLibraryRefCount(), 1);
    // This drops the start-up's load, taking the count to 0.
    UnloadSocketLibrary();
    EXPECT_TRUE(UnloadSocketLibrary());  // at 0 it stays 0
    EXPECT_EQ(SocketLibraryRefCount(), 0);
    // A library that does not exist fails and leaves the count unchanged.
    EXPECT_FALSE(LoadSocketLibrary("libno-such-socket-library.so.9"));
    EXPECT_EQ(SocketLibraryRefCount(), 0);

    // The maths library exports none of the socket calls.
    ASSERT_TRUE(LoadSocketLibrary("libm.so.6"));
    EXPECT_EQ(SocketSlots.psocket, nullptr);
    EXPECT_EQ(SocketSlots.pconnect, nullptr);
    // getaddrinfo is not in the loaded library, yet its slot is filled, from the IPv6 add-on.
    EXPECT_FALSE(AddrInfoInLibrary);
    EXPECT_TRUE(AddrInfoInIPv6Library);
    EXPECT_NE(SocketSlots.pgetaddrinfo, nullptr);
    UnloadSocketLibrary();

    // Restores the count of 1 that the start-up left, for the tests that follow.
    ASSERT_TRUE(LoadSocketLibrary(""));
    EXPECT_TRUE(AddrInfoInLibrary);
    EXPECT_NE(SocketSlots.psocket, nullptr);
}

TEST(SocketInterface, SocketSetsHoldAtMost64Handles) {
    TFdSet set;
    FdSetClear(set);
    // 70 handles go in but the set keeps only the first 64; the rest are dropped, not written past
    // the array.
    for (int i = 0; i < 70; ++i) FdSetAdd(i, set);
    EXPECT_EQ(set.fd_count, 64u);
    EXPECT_EQ(set.fd_array[63], 63);
    // pWSAFDIsSet searches the held handles: 10 is among them, 65 was never kept.
    EXPECT_TRUE(SocketSlots.pWSAFDIsSet(10, &set));
    EXPECT_FALSE(SocketSlots.pWSAFDIsSet(65, &set));
    TVarSin a{};
    a.AddressFamily = WS_AF_INET;
    // 16 and 28 are the sizes of the IPv4 and IPv6 socket addresses; the size follows the
    // interface's family numbers only.
    EXPECT_EQ(SocketAddressSize(a), 16);
    a.AddressFamily = WS_AF_INET6;
    EXPECT_EQ(SocketAddressSize(a), 28);
    a.AddressFamily = 10;  // the host's own number for IPv6 is not the interface's
    EXPECT_EQ(SocketAddressSize(a), 0);
}

TEST(SocketInterface, SystemErrorsMapToSocketErrorNumbers) {
    struct Case { int e; int32_t code; };
    const Case cases[] = {
        {0, 0},          {EINTR, 10004},        {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {ENOTSOCK, 10038},
        {EADDRINUSE, 10048}, {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {EPIPE, 10054},  {ENOBUFS, 10055},
        {ENOTCONN, 10057}, {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065}, {EBADF, 10009},
    };
    // EPIPE gives 10054 like ECONNRESET, so a write to a closed peer reads as a reset.
    for (const auto& c : cases) EXPECT_EQ(MapSystemError(c.e), c.code) << "errno " << c.e;
    // Resolver errors map into a range of their own, from 11001 on.
    EXPECT_EQ(MapAddrInfoError(EAI_NONAME), 11001);
    EXPECT_EQ(MapAddrInfoError(EAI_AGAIN), 11002);
}

TEST(SocketInterface, TimeOutOptionsAreMillisecondsAndReadBackTheSame) {
    TSocket s = SocketSlots.psocket(WS_AF_INET, WS_SOCK_STREAM, WS_IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    int32_t ms = 1500;
    // The layer takes the time-out as a 4-byte count of milliseconds and converts it to the
    // timeval the system wants: 1500 becomes 1 s and 500000 µs.
    ASSERT_EQ(SocketSlots.psetsockopt(s, WS_SOL_SOCKET, WS_SO_RCVTIMEO, &ms, 4), 0);
    timeval tv{};
    socklen_t tl = sizeof tv;
    ::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &tl);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500000);
    int32_t back = 0, len = 4;
    // Reading back through the layer turns the timeval into milliseconds again.
    ASSERT_EQ(SocketSlots.pgetsockopt(s, WS_SOL_SOCKET, WS_SO_RCVTIMEO, &back, &len), 0);
    EXPECT_EQ(back, 1500);
    // An option number the layer does not know fails with SOCKET_ERROR and leaves WSAENOPROTOOPT
    // as the last error.
    EXPECT_EQ(SocketSlots.psetsockopt(s, WS_SOL_SOCKET, 0x7777, &ms, 4), SOCKET_ERROR);
    EXPECT_EQ(SocketSlots.pWSAGetLastError(), WSAENOPROTOOPT);
    SocketSlots.pclosesocket(s);
}

// ---- Block socket ------------------------------------------------------------------------

TEST(BlockSocket, ErrorTextsAndUnknownNumbers) {
    // Code 0 means no error and has no text.
    EXPECT_EQ(TBlockSocket::GetErrorDesc(0), "");
    EXPECT_EQ(TBlockSocket::GetErrorDesc(10054), "Connection reset by peer");
    EXPECT_EQ(TBlockSocket::GetErrorDesc(10091), "Network subsystem is unusable");
    EXPECT_EQ(TBlockSocket::GetErrorDesc(11004), "Valid name, no data record of requested type");
    // A number without a text of its own still gets a description naming it.
    EXPECT_EQ(TBlockSocket::GetErrorDesc(12345), "Other Winsock error (12345)");
}

TEST(BlockSocket, RefusedConnectReportsByValueOrRaisesWhenAsked) {
    // Nothing listens on the port FreePort returned, so the connect is refused.
    const std::string port = std::to_string(nettest::FreePort());
    std::vector<std::pair<THookSocketReason, std::string>> seen;
    TTCPBlockSocket quiet;
    quiet.OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string& v) { seen.emplace_back(r, v); };
    // By default a failure is reported only in LastError, LastErrorDesc and the status hook, never
    // thrown.
    EXPECT_NO_THROW(quiet.Connect("127.0.0.1", port));
    EXPECT_EQ(quiet.LastError, 10061);
    EXPECT_EQ(quiet.LastErrorDesc, "Connection refused");
    bool sawError = false;
    // Each HR_Error report overwrites the flag, so the last one must carry "code,text" for the
    // check to pass.
    for (auto& [r, v] : seen)
        if (r == THookSocketReason::HR_Error) sawError = v == "10061,Connection refused";
    EXPECT_TRUE(sawError);

    TTCPBlockSocket loud;
    // With RaiseExcept set, the same failure throws EKestrinError carrying the code and the text.
    loud.RaiseExcept = true;
    try {
        loud.Connect("127.0.0.1", port);
        FAIL() << "no exception";
    } catch (const EKestrinError& e) {
        EXPECT_EQ(e.ErrorCode, 10061);
        EXPECT_EQ(e.ErrorMessage, "Connection refused");
        EXPECT_STREQ(e.what(), "Kestrin TCP/IP Socket error 10061: Connection refused");
    }
}

TEST(BlockSocket, ConnectReportsEachStepAndReadsBothAddresses) {
    ScriptedPeer peer([](int fd) { ReadAll(fd); });
    std::vector<THookSocketReason> reasons;
    TTCPBlockSocket s;
    s.OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) { reasons.push_back(r); };
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_EQ(s.LastError, 0);
    // The reports must be exactly these four in this order, with no others in between.
    std::vector<THookSocketReason> expected{THookSocketReason::HR_ResolvingBegin, THookSocketReason::HR_ResolvingEnd,
                                            THookSocketReason::HR_SocketCreate, THookSocketReason::HR_Connect};
    EXPECT_EQ(reasons, expected);
    EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
    // peer.Port() is text here, so the number is converted for the comparison.
    EXPECT_EQ(std::to_string(s.RemotePort()), peer.Port());
    EXPECT_EQ(s.LocalAddress(), "127.0.0.1");
    EXPECT_GT(s.LocalPort(), 0);
    EXPECT_FALSE(s.UsesIPv6);
}

TEST(BlockSocket, ConnectsOverIPv6) {
    // The second argument makes the peer listen on IPv6, which connecting to ::1 needs.
    ScriptedPeer peer([](int fd) { SendAll(fd, "six\r\n"); }, true);
    TTCPBlockSocket s;
    s.Connect("::1", peer.Port());
    ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
    EXPECT_TRUE(s.UsesIPv6);
    EXPECT_EQ(s.RemoteAddress(), "::1");
    EXPECT_EQ(s.ReceiveLine(2000), "six");
}

TEST(BlockSocket, BindingToAnyAddressAndPortZeroMakesNoHandle) {
    int reports = 0;
    TTCPBlockSocket s;
    s.OnStatus = [&](TBlockSocket*, THookSocketReason, const std::string&) { ++reports; };
    // Binding to the any address with port 0 asks for nothing, so no handle is made and nothing is
    // reported.
    s.Bind("0.0.0.0", "0");
    EXPECT_EQ(s.Handle, INVALID_SOCKET);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(s.LastError, 0);
}

TEST(BlockSocket, LinesEndWithAnyBreakAndASplitPairIsNotTakenTwice) {
    // The packets split a CR LF across a pause and also send LF CR; with conversion each pair must
    // end one line and never leave an empty line between.
    ScriptedPeer peer([](int fd) {
        SendAll(fd, "a\r");
        Pause(100);
        SendAll(fd, "\nb\r\n");
        Pause(100);
        SendAll(fd, "c\n\rd\ne\r\n");
        ReadAll(fd);
    });
    TTCPBlockSocket s;
    s.ConvertLineEnd = true;
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_EQ(s.LastError, 0);
    std::vector<std::string> lines;
    // Exactly five reads: an empty line from a split pair would shift the lines and fail the
    // comparison.
    for (int i = 0; i < 5; ++i) lines.push_back(s.ReceiveLine(2000));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(s.LastError, 0);
}

TEST(BlockSocket, WithoutConversionOnlyTheExactTerminatorEndsALine) {
    ScriptedPeer peer([](int fd) {
        SendAll(fd, "one\ntwo\r");
        Pause(50);
        SendAll(fd, "\nrest");
        ReadAll(fd);
    });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    // A lone LF stays inside the line; the CR and LF that came in separate packets still end it.
    EXPECT_EQ(s.ReceiveLine(2000), "one\ntwo");
    // ReceiveUntil returns what comes before the terminator "st" and takes the terminator out of
    // the stream.
    EXPECT_EQ(s.ReceiveUntil(2000, "st"), "re");
    // An empty terminator returns at once with nothing.
    EXPECT_EQ(s.ReceiveUntil(2000, ""), "");
}

TEST(BlockSocket, ALineLongerThanTheLimitFailsAndKeepsItsBytes) {
    ScriptedPeer peer([](int fd) {
        SendAll(fd, "0123456789A");
        ReadAll(fd);
    });
    TTCPBlockSocket s;
    // MaxLineLength limits the bytes gathered while no line end is found; 11 bytes without one
    // exceed 10.
    s.MaxLineLength = 10;
    s.Connect("127.0.0.1", peer.Port());
    EXPECT_EQ(s.ReceiveLine(2000), "");
    EXPECT_EQ(s.LastError, 10055);
    // The bytes stay in LineBuffer, so a later read still gets them.
    EXPECT_EQ(s.LineBuffer, "0123456789A");
}

TEST(BlockSocket, AShortLineAndMoreInOnePacketIsStillDelivered) {
    ScriptedPeer peer([](int fd) {
        SendAll(fd, "ok\r\n0123456789ABCDEF");
        ReadAll(fd);
    });
    TTCPBlockSocket s;
    // The 16 bytes after "ok\r\n" are over the limit but stay buffered, because a line end was
    // found within the limit.
    s.MaxLineLength = 10;
    s.Connect("127.0.0.1", peer.Port());
    EXPECT_EQ(s.ReceiveLine(2000), "ok");
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(s.LineBuffer, "0123456789ABCDEF");
}

TEST(BlockSocket, APacketComesFromTheLineBufferFirst) {
    // A socket without a handle shows that buffered bytes are served without a read from the
    // network.
    TBlockSocket s;  // no handle: the network is not touched
    s.LineBuffer = "kept";
    EXPECT_EQ(s.ReceivePacket(0), "kept");
    EXPECT_EQ(s.LastError, 0);
    EXPECT_TRUE(s.LineBuffer.empty());
    s.LineBuffer = "xy";
    EXPECT_EQ(s.ReceiveByte(0), 'x');
    EXPECT_EQ(s.LineBuffer, "y");
}

TEST(BlockSocket, APeerThatClosesGivesConnectionReset) {
    // The peer closes as soon as it has accepted, without sending anything.
    ScriptedPeer peer([](int) {});
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_EQ(s.LastError, 0);
    // The pause lets the close arrive before the read.
    Pause(100);
    char buf[16];
    EXPECT_EQ(s.ReceiveBuffer(buf, sizeof buf), 0);
    EXPECT_EQ(s.LastError, 10054);
    EXPECT_EQ(s.LastErrorDesc, "Connection reset by peer");
    // A later packet read reports the same error instead of waiting.
    EXPECT_EQ(s.ReceivePacket(1000), "");
    EXPECT_EQ(s.LastError, 10054);
}

TEST(BlockSocket, AnOrderlyCloseIsToldFromAReset) {
    // Both report 10054; only the close is the end of the peer's stream.
    for (bool reset : {false, true}) {
        for (bool waiting : {false, true}) {  // found by a wait for a packet, or by a plain receive
            SCOPED_TRACE(std::string(reset ? "reset" : "close") + (waiting ? ", packet" : ", receive"));
            ScriptedPeer peer([&](int fd) {
                SendAll(fd, "data");
                Pause(100);
                if (reset) {
                    // A linger time of 0 makes the close send a reset instead of an orderly end.
                    linger l{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                }
            });
            TTCPBlockSocket s;
            s.Connect("127.0.0.1", peer.Port());
            ASSERT_EQ(s.LastError, 0);
            EXPECT_EQ(s.ReceivePacket(1000), "data");
            // Waits until the peer's close or reset has arrived.
            Pause(300);
            char buf[16];
            if (waiting)
                EXPECT_EQ(s.ReceivePacket(1000), "");
            else
                EXPECT_EQ(s.ReceiveBuffer(buf, sizeof buf), 0);
            EXPECT_EQ(s.LastError, 10054);
            // EndOfStream tells the two apart although LastError is the same.
            EXPECT_EQ(s.EndOfStream, !reset);
        }
    }
}

TEST(BlockSocket, ASilentPeerTimesOutWithinTheTimeout) {
    ScriptedPeer peer([](int fd) { ReadAll(fd); });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReceiveLine(300), "");
    EXPECT_EQ(s.LastError, 10060);
    long ms = ElapsedMs(t0);
    // At least 250 of the 300 ms leaves room for a coarse timer.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 5000);  // a time-out that was not applied would wait for ever
    // After the time-out, waiting and peeking also give nothing: PeekByte returns 0 and LastError
    // stays 10060.
    EXPECT_FALSE(s.WaitReadable(50));
    EXPECT_EQ(s.PeekByte(50), 0);
    EXPECT_EQ(s.LastError, 10060);
    s.Close();
}

TEST(BlockSocket, InterruptWakesABlockedReadAndStopsLaterConnects) {
    ScriptedPeer peer([](int fd) { ReadAll(fd); });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_EQ(s.LastError, 0);
    // A second thread calls Interrupt 200 ms into a read that would otherwise wait 10 s.
    std::thread stopper([&] {
        Pause(200);
        s.Interrupt();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReceiveLine(10000), "");
    EXPECT_NE(s.LastError, 0);
    EXPECT_LT(ElapsedMs(t0), 5000);
    stopper.join();
    s.Close();
    // Interrupt stays in effect after Close: a new Connect to the same live peer fails too.
    s.Connect("127.0.0.1", peer.Port());
    EXPECT_NE(s.LastError, 0);
}

TEST(BlockSocket, InterruptNeverTouchesAHandleNumberReusedAfterClose) {
    ScriptedPeer peer([](int fd) { ReadAll(fd); });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_EQ(s.LastError, 0);
    // The lowest free descriptor number goes to the next open, so the socketpair made right after
    // the close gets this number.
    const int old = static_cast<int>(s.Handle);
    int pair[2] = {-1, -1};
    s.OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) {
        // Runs once, at the close report; the first run sets pair[0].
        if (r != THookSocketReason::HR_SocketClose || pair[0] >= 0) return;
        // The number is free: another part of the process takes it at once,
        // while another thread stops the request that just closed it.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // join makes the other thread's Interrupt finish inside the hook, after the number has
        // been taken again.
        std::thread([&] { s.Interrupt(); }).join();
    };
    s.Close();
    ASSERT_TRUE(pair[0] == old || pair[1] == old) << "the handle number was not reused";
    // The pair still carries a byte, so Interrupt neither shut down nor closed the descriptor that
    // now has the old number.
    EXPECT_EQ(::send(pair[0], "x", 1, MSG_NOSIGNAL), 1);
    char c = 0;
    EXPECT_EQ(::recv(pair[1], &c, 1, MSG_DONTWAIT), 1);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(BlockSocket, TheTimeOutAppliesPerPacketOnlyWhenAskedTo) {
    // Runs with the time-out per packet and then for the whole read: each 100 ms gap fits in 800
    // ms, the 1.6 s total does not.
    for (bool perPacket : {true, false}) {
        // The line takes at least 1.6 s to arrive, in pieces 0.1 s apart; the
        // peer starts only when asked, so the whole line falls inside the read.
        ScriptedPeer peer([](int fd) {
            char go;
            if (::recv(fd, &go, 1, 0) != 1) return;
            for (int i = 0; i < 16; ++i) {
                SendAll(fd, "x");
                Pause(100);
            }
            SendAll(fd, "\r\n");
            ReadAll(fd);
        });
        TTCPBlockSocket s;
        s.InterPacketTimeout = perPacket;
        s.Connect("127.0.0.1", peer.Port());
        s.SendByte('g');
        std::string line = s.ReceiveLine(800);
        if (perPacket) {
            EXPECT_EQ(line, std::string(16, 'x'));
            EXPECT_EQ(s.LastError, 0);
        } else {
            EXPECT_EQ(line, "");
            EXPECT_EQ(s.LastError, 10060);
        }
    }
}

TEST(BlockSocket, FixedSizeReadsTakeExactlyWhatWasAskedAndKeepTheRest) {
    ScriptedPeer peer([](int fd) {
        SendAll(fd, "abc");
        Pause(50);
        SendAll(fd, "defgh");
        // 42 as four bytes, least significant first, then a length-prefixed "xyz": the length 3 in
        // the same order, then the text.
        SendAll(fd, std::string("\x2A\x00\x00\x00", 4) + std::string("\x03\x00\x00\x00xyz", 7));
        ReadAll(fd);
    });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    // Five bytes span the first two packets; "fgh" is what was kept back.
    EXPECT_EQ(s.ReceiveBufferAsText(5, 2000), "abcde");
    EXPECT_EQ(s.ReceiveBufferAsText(3, 2000), "fgh");
    EXPECT_EQ(s.ReceiveInt32(2000), 42);
    EXPECT_EQ(s.ReceiveLengthPrefixed(2000), "xyz");
    // A count of 0 returns at once.
    EXPECT_EQ(s.ReceiveBufferAsText(0, 10), "");
}

TEST(BlockSocket, SentNumbersAndStreamsArriveInOrder) {
    std::string got;
    {
        ScriptedPeer peer([&](int fd) { got = ReadAll(fd); });
        TTCPBlockSocket s;
        s.Connect("127.0.0.1", peer.Port());
        // Numbers go least significant first: 0x01020304 as 04 03 02 01, and "hi" after its length
        // as 02 00 00 00.
        s.SendInt32(0x01020304);
        s.SendLengthPrefixed("hi");
        s.SendByte('!');
        TMemoryStream m;
        WriteTextToStream(m, "0123456789");
        // Only the part from position 7 is sent, "789", after its size 3 written most significant
        // first.
        m.SetPosition(7);
        s.SendStreamWithBigEndianSize(m);
        // Pieces of at most 3 bytes still arrive in order, as one text.
        s.SendMaxChunk = 3;
        s.SendText("chunked-text");
        EXPECT_EQ(s.LastError, 0);
        // Closing ends the peer's ReadAll, so got holds everything once the scope ends.
        s.Close();
    }
    EXPECT_EQ(got, std::string("\x04\x03\x02\x01\x02\x00\x00\x00hi!\x00\x00\x00\x03", 15) + "789chunked-text");
}

namespace {
// A stream that says it holds more than a 32-bit size can carry; reads give
// zeros.
class THugeStream : public TStream {
public:
    // Reports Count bytes read at any position, all zeros; only the size Seek reports matters to
    // the test.
    int32_t Read(void* Buffer, int32_t Count) override {
        std::memset(Buffer, 0, static_cast<size_t>(Count));
        FPos += Count;
        return Count;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        // From the end, the stream is 3 << 30 bytes, 3221225472, more than the largest signed
        // 32-bit number, 2147483647.
        FPos = Origin == TSeekOrigin::soBeginning ? Offset
               : Origin == TSeekOrigin::soEnd    ? (int64_t(3) << 30) + Offset
                                                 : FPos + Offset;
        return FPos;
    }

private:
    int64_t FPos = 0;
};
}  // namespace

TEST(BlockSocket, StreamsWithTheirSizeGoRoundTripAndDamagedOnesFail) {
    // Round trip: what one socket sends with its size the other receives the
    // same, whole or one byte per read, from the stream's position on.
    std::string data;
    // 70000 bytes of a pattern that, since 31 is odd, runs through every byte value.
    for (int i = 0; i < 70000; ++i) data += static_cast<char>(i * 31 + 7);
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte per send" : "whole");
        // The bytewise case uses only the first 300 bytes.
        const std::string sent = bytewise ? data.substr(0, 300) : data;
        std::string onWire;
        ScriptedPeer peer([&](int fd) {
            std::string got;
            char buf[65536];
            // The peer reads the 4-byte size and the bytes from position 5 on, sent.size() - 5 of
            // them, then echoes all of it back.
            while (got.size() < 4 + sent.size() - 5) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            onWire = got;
            if (bytewise)
                nettest::SendBytewise(fd, got);
            else
                SendAll(fd, got);
        });
        TTCPBlockSocket s;
        s.Connect("127.0.0.1", peer.Port());
        ASSERT_EQ(s.LastError, 0);
        TMemoryStream out, in;
        WriteTextToStream(out, sent);
        out.SetPosition(5);
        s.SendMaxChunk = 1000;
        s.SendStreamWithSize(out);
        EXPECT_EQ(s.LastError, 0);
        // Receiving reads the size first and then exactly that many bytes into in.
        s.ReceiveStreamWithSize(in, 2000);
        EXPECT_EQ(s.LastError, 0);
        EXPECT_EQ(in.DataString(), sent.substr(5));
        const uint32_t n = static_cast<uint32_t>(sent.size() - 5);  // least significant byte first
        // For the whole data 69995 bytes go, so the size bytes are 6B 11 01 00; for the 300-byte
        // case 295 go, so 27 01 00 00.
        const std::string size{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
        EXPECT_EQ(nettest::Hex(onWire.substr(0, 4)), nettest::Hex(size));
    }

    // Damaged or cut short: a clear error, never a stream taken as whole.
    struct Case {
        const char* what;
        std::string wire;
        int32_t error;
    };
    const Case cases[] = {
        {"size cut short", std::string("\x05\x00", 2), 10054},
        {"data cut short", std::string("\x0a\x00\x00\x00" "abcd", 8), 10054},
        {"a size near 2 GiB with little data", std::string("\xff\xff\xff\x7f" "abc", 7), 10054},
        {"a negative size", std::string("\xfb\xff\xff\xff" "abcde", 9), 10022},
    };
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bigEndian ? ", big-endian size" : ""));
            std::string wire = c.wire;
            // For the big-endian reader the four size bytes are reversed so they carry the same
            // value; the two-byte case has no full size to reverse.
            if (bigEndian && wire.size() >= 4) std::reverse(wire.begin(), wire.begin() + 4);
            ScriptedPeer peer([&](int fd) { SendAll(fd, wire); });
            TTCPBlockSocket s;
            s.Connect("127.0.0.1", peer.Port());
            TMemoryStream in;
            if (bigEndian)
                s.ReceiveStreamWithBigEndianSize(in, 2000);
            else
                s.ReceiveStreamWithSize(in, 2000);
            EXPECT_EQ(s.LastError, c.error);
            EXPECT_FALSE(s.LastErrorDesc.empty());
            // A failed receive leaves the target stream empty, never partly filled.
            EXPECT_EQ(in.Size(), 0);
        }
    }

    // A stream larger than its size can say is refused before anything goes.
    std::string got = "untouched";
    {
        ScriptedPeer peer([&](int fd) { got = ReadAll(fd); });
        TTCPBlockSocket s;
        s.Connect("127.0.0.1", peer.Port());
        THugeStream huge;
        // The size check comes before anything is sent: both calls give 10040 and the peer reads
        // nothing.
        s.SendStreamWithSize(huge);
        EXPECT_EQ(s.LastError, 10040);
        s.SendStreamWithBigEndianSize(huge);
        EXPECT_EQ(s.LastError, 10040);
        s.Close();
    }
    EXPECT_EQ(got, "");
}

TEST(BlockSocket, SendingToAClosedPeerFailsWithoutASignal) {
    // The peer shuts both directions down, so the socket turns readable with the end of the
    // stream.
    ScriptedPeer peer([](int fd) { ::shutdown(fd, SHUT_RDWR); });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    // The peer's end arrives as the socket turning readable; the loopback
    // buffers then take a few megabytes before the refusal shows, so keep
    // sending until it does.
    ASSERT_TRUE(s.WaitReadable(10000));
    std::string block(65536, 'z');
    int32_t err = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The loop ends at the first error or after 10 s.
    while (err == 0 && ElapsedMs(t0) < 10000) {
        s.SendText(block);
        err = s.LastError;
    }
    EXPECT_TRUE(err == 10054 || err == 10053) << err;  // still alive: no SIGPIPE
}

TEST(BlockSocket, TheStopFlagStopsTheNextOperation) {
    ScriptedPeer peer([](int fd) { ReadAll(fd); });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    s.StopFlag = true;
    // A set StopFlag makes the next operation fail at once with 10053 and clears the flag.
    EXPECT_EQ(s.SendBuffer("x", 1), 0);
    EXPECT_EQ(s.LastError, 10053);
    EXPECT_FALSE(s.StopFlag);
    s.SendText("y");
    // With the flag cleared, the following send goes through.
    EXPECT_EQ(s.LastError, 0);
}

TEST(BlockSocket, QueuedOptionsApplyToTheNextHandle) {
    ScriptedPeer peer([](int fd) { ReadAll(fd); });
    TTCPBlockSocket s;
    // Without a handle the options are queued, one entry each.
    s.SetReceiveTimeout(2500);
    s.SetSendBufferSize(32768);
    EXPECT_EQ(s.QueuedOptions.size(), 2u);
    // Connect applies the queue to the new handle and empties it: 2500 ms reads back as 2 s and
    // 500000 µs.
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_EQ(s.LastError, 0);
    EXPECT_TRUE(s.QueuedOptions.empty());
    timeval tv{};
    socklen_t tl = sizeof tv;
    ::getsockopt(s.Handle, SOL_SOCKET, SO_RCVTIMEO, &tv, &tl);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
    s.SetSendTimeout(700);  // a handle exists: applied at once
    EXPECT_TRUE(s.QueuedOptions.empty());
    ::getsockopt(s.Handle, SOL_SOCKET, SO_SNDTIMEO, &tv, &tl);
    // 700 ms is 0 s and 700000 µs.
    EXPECT_EQ(tv.tv_usec, 700000);
}

TEST(BlockSocket, WaitingWorksForHandlesAbove1023) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // Raises the soft limit towards 1200 when it is below 1100, as far as the hard limit allows.
    if (rl.rlim_cur < 1100) {
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1200);
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 1100) GTEST_SKIP() << "cannot open 1100 descriptors here";
    std::vector<int> filler;
    // With 1050 extra descriptors open, the socket's handle gets a number above 1023, beyond the
    // 1024 numbers a select() fd_set has room for.
    for (int i = 0; i < 1050; ++i) filler.push_back(::open("/dev/null", O_RDONLY));
    {
        ScriptedPeer peer([](int fd) {
            // The 100 ms pause makes ReceiveLine wait on the handle before any data arrives.
            Pause(100);
            SendAll(fd, "late\r\n");
            ReadAll(fd);
        });
        TTCPBlockSocket s;
        s.Connect("127.0.0.1", peer.Port());
        ASSERT_EQ(s.LastError, 0);
        EXPECT_GT(s.Handle, 1023);
        EXPECT_EQ(s.ReceiveLine(3000), "late");
    }
    // Closing the fillers gives the descriptors back for the tests that follow.
    for (int fd : filler) ::close(fd);
}

TEST(BlockSocket, ResolvesNamesInTheOrderOfPreference) {
    TTCPBlockSocket s;
    // By default localhost resolves to IPv4 first.
    TVarSin a = s.ResolveAddress("localhost", "80");
    EXPECT_EQ(s.LastError, 0);
    EXPECT_EQ(a.AddressFamily, WS_AF_INET);
    EXPECT_EQ(s.ResolveAddress("::1", "80").AddressFamily, WS_AF_INET6);
    // A literal address resolves to itself.
    EXPECT_EQ(s.ResolveName("127.0.0.1"), "127.0.0.1");
    s.SetFamily(TSocketFamily::SF_IP6);
    EXPECT_EQ(s.ResolveAddress("::1", "80").AddressFamily, WS_AF_INET6);
    // The unknown name fails with a non-zero LastError.
    s.ResolveAddress("no-such-host.invalid", "80");
    EXPECT_NE(s.LastError, 0);

    // Preferring IPv6, a name still resolves when it has IPv4 addresses only.
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET6;
    // Asks the system resolver whether localhost has an IPv6 address here, since that decides the
    // family expected below.
    bool hasSix = ::getaddrinfo("localhost", nullptr, &hints, &found) == 0;
    if (found) ::freeaddrinfo(found);
    TTCPBlockSocket six;
    six.PreferIP4 = false;
    TVarSin b = six.ResolveAddress("localhost", "80");
    EXPECT_EQ(six.LastError, 0);
    EXPECT_EQ(b.AddressFamily, hasSix ? WS_AF_INET6 : WS_AF_INET);
    EXPECT_EQ(s.LookupPort("http"), 80);
    EXPECT_EQ(s.LookupPort("8081"), 8081);
    EXPECT_EQ(s.ResolveName("127.0.0.1"), "0.0.0.0");  // only IPv6 answers count now
    std::vector<std::string> list;
    s.SetFamily(TSocketFamily::SF_IP4);
    s.LookupAddresses("no-such-host.invalid", list);
    EXPECT_EQ(list, std::vector<std::string>{"0.0.0.0"});
}

namespace {
// The two overrides make the block socket create UDP datagram handles.
class TUdpSocket : public TBlockSocket {
public:
    int32_t SocketTypeCode() override { return WS_SOCK_DGRAM; }
    int32_t ProtocolCode() override { return WS_IPPROTO_UDP; }
};
}  // namespace

TEST(BlockSocket, DatagramsGoToTheConnectedAddressAndTellTheSender) {
    TUdpSocket rx, tx;
    rx.Bind("127.0.0.1", "0");
    ASSERT_EQ(rx.LastError, 0);
    // Connect on a datagram socket only fixes the destination; no packet goes out.
    tx.Connect("127.0.0.1", std::to_string(rx.LocalPort()));
    ASSERT_EQ(tx.LastError, 0);
    EXPECT_EQ(tx.SendDatagram("ping", 4), 4);
    ASSERT_TRUE(rx.WaitReadable(2000));
    char buf[16];
    // ReceiveDatagram returns the datagram's length and records its sender as the remote address,
    // here tx's local port.
    EXPECT_EQ(rx.ReceiveDatagram(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(rx.RemotePort(), tx.LocalPort());
}

TEST(BlockSocket, TheReadFilterMayShortenWhatArrives) {
    ScriptedPeer peer([](int fd) {
        SendAll(fd, "secret-data");
        ReadAll(fd);
    });
    TTCPBlockSocket s;
    // The filter turns the 11 received bytes into 12; the result is cut back to the count read,
    // dropping the last byte.
    s.OnReadFilter = [](TBlockSocket*, std::string& v) { v = "X" + v; };  // longer: cut to the count
    std::string monitored;
    // The monitor sees the bytes as they came off the network, before the filter.
    s.OnMonitor = [&](TBlockSocket*, bool writing, const void* b, int32_t n) {
        if (!writing) monitored.append(static_cast<const char*>(b), static_cast<size_t>(n));
    };
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_TRUE(s.WaitReadable(2000));
    // The pause lets all eleven bytes arrive, so one packet read takes them.
    Pause(50);
    std::string p = s.ReceivePacket(1000);
    EXPECT_EQ(p, "Xsecret-dat");
    EXPECT_EQ(monitored, "secret-data");
}

// ---- Connect redirect ----------------------------------------------------------------------

TEST(ConnectRedirect, SendsADirectConnectElsewhereUntilRemoved) {
    ScriptedPeer peer([](int fd) {
        SendAll(fd, "redirected\r\n");
        ReadAll(fd);
    });
    std::vector<std::string> asked;
    // The hook sees a direct connect's host and port before resolving; returning true with toHost
    // and toPort set connects there instead, false leaves the target as it is.
    SetConnectRedirect([&](const std::string& host, const std::string& port, std::string& toHost, std::string& toPort) {
        asked.push_back(host + ":" + port);
        if (host != "service.example.test") return false;
        toHost = "127.0.0.1";
        toPort = peer.Port();
        return true;
    });
    TTCPBlockSocket s;
    s.Connect("service.example.test", "443");
    // Removed at once, since the hook is process-wide and holds references to this test's locals.
    SetConnectRedirect(nullptr);
    ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
    EXPECT_EQ(s.ReceiveLine(2000), "redirected");
    // The hook was called once, with the name and port as given.
    EXPECT_EQ(asked, std::vector<std::string>{"service.example.test:443"});

    TTCPBlockSocket after;
    after.Connect("service.example.test", "443");
    EXPECT_NE(after.LastError, 0);  // no redirect any more: the name does not resolve
}

TEST(ConnectRedirect, CanBeReplacedWhileOtherThreadsConnect) {
    std::atomic<bool> stop{false};
    // Keeps swapping the process-wide hook between one that never redirects and none, while the
    // main thread connects.
    std::thread setter([&] {
        while (!stop) {
            SetConnectRedirect([](const std::string&, const std::string&, std::string&, std::string&) { return false; });
            SetConnectRedirect(nullptr);
        }
    });
    const std::string port = std::to_string(nettest::FreePort());
    for (int i = 0; i < 50; ++i) {
        TTCPBlockSocket s;
        s.Connect("127.0.0.1", port);
        // Whichever hook a connect sees, the target stays the same, so every attempt is refused.
        EXPECT_EQ(s.LastError, 10061);
    }
    stop = true;
    setter.join();
    // Leaves no hook behind for later tests.
    SetConnectRedirect(nullptr);
}

TEST(BlockSocket, ABandwidthLimitWaitsBetweenPieces) {
    std::string got;
    std::vector<std::string> waits;
    {
        ScriptedPeer peer([&](int fd) { got = ReadAll(fd); });
        TTCPBlockSocket s;
        s.OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string& v) {
            if (r == THookSocketReason::HR_Wait) waits.push_back(v);
        };
        s.Connect("127.0.0.1", peer.Port());
        // 10000 bytes per second: 6000 bytes go in three pieces, with a wait of up to 200 ms
        // before each one after the first.
        s.MaxSendBandwidth = 10000;  // 2000-byte pieces take 200 ms each
        s.SendMaxChunk = 2000;
        s.SendText(std::string(6000, 'b'));
        EXPECT_EQ(s.LastError, 0);
        s.OnStatus = nullptr;
        s.Close();
    }
    EXPECT_EQ(got.size(), 6000u);
    ASSERT_EQ(waits.size(), 2u);  // before the second and the third piece
    for (const auto& w : waits) {
        EXPECT_GT(std::stoi(w), 0);
        // Each report's value is the wait in milliseconds, at most one piece's 200 ms.
        EXPECT_LE(std::stoi(w), 200);
    }
}

TEST(SocksReply, AddressesOfEveryKindAreDecodedAndShortRepliesGiveNone) {
    struct Case { TSocksType type; std::string reply, host, port; };
    // A SOCKS 5 reply with address type 4: sixteen address bytes, fifteen zeros and 01 for ::1,
    // then port 01 BB, 443; 22 bytes in all.
    const std::string six = std::string("\x05\x00\x00\x04", 4) + std::string(15, '\0') + "\x01" + "\x01\xBB";
    const Case cases[] = {
        {TSocksType::ST_Socks4, std::string("\x00\x5A\x1F\x90\x0A\x00\x00\x07", 8), "10.0.0.7", "8080"},
        {TSocksType::ST_Socks4, std::string("\x00\x5A\x1F", 3), "", "0"},
        {TSocksType::ST_Socks5, std::string("\x05\x00\x00\x01\xC0\xA8\x01\x02\x00\x50", 10), "192.168.1.2", "80"},
        {TSocksType::ST_Socks5, std::string("\x05\x00\x00\x03\x07proxy.x\x10\xE1", 14), "proxy.x", "4321"},
        {TSocksType::ST_Socks5, std::string("\x05\x00\x00\x03\x07proxy", 10), "", "0"},
        {TSocksType::ST_Socks5, six, "::1", "443"},
        {TSocksType::ST_Socks5, six.substr(0, 21), "", "0"},
        {TSocksType::ST_Socks5, std::string("\x05\x00\x00\x09\x00\x00", 6), "", "0"},
    };
    for (const auto& c : cases) {
        TSocksBlockSocket s;
        s.SocksType = c.type;
        // A stale value shows that the decoder clears the host when the reply is too short or of
        // an unknown type.
        s.SocksReplyHost = "stale";
        s.DecodeSocksAddress(c.reply);
        EXPECT_EQ(s.SocksReplyHost, c.host);
        EXPECT_EQ(s.SocksReplyPort, c.port);
    }
}

TEST(BlockSocket, AReceiveTimeOutOfTheHandleIsReportedAsATimeOut) {
    ScriptedPeer peer([](int fd) { ReadAll(fd); });
    TTCPBlockSocket s;
    // 150 ms is set on the handle itself, so the system's recv gives up, not a wait in the socket.
    s.SetReceiveTimeout(150);
    s.Connect("127.0.0.1", peer.Port());
    char buf[8];
    EXPECT_EQ(s.ReceiveBuffer(buf, sizeof buf), 0);
    // The expiry of that time-out is reported as 10060, the time-out, not as "would block".
    EXPECT_EQ(s.LastError, 10060);
    EXPECT_EQ(s.LastErrorDesc, "Connection timed out");
    // A socket the caller made non-blocking says "would block" instead.
    uint32_t on = 1;
    // FIONBIO on makes recv return at once when no data is there.
    ASSERT_EQ(SocketSlots.pioctlsocket(s.Handle, WS_FIONBIO, &on), 0);
    EXPECT_EQ(s.ReceiveBuffer(buf, sizeof buf), 0);
    EXPECT_EQ(s.LastError, 10035);
}

#pragma once
// Blocking sockets: the base socket with resolution, buffers, lines, packets
// and time-outs; the SOCKS client; the TLS plug-in interface; and the TCP
// socket with HTTP tunnel and TLS that the HTTP client uses. Failures are
// reported by value (LastError, LastErrorDesc, the status hook); an exception
// is raised only when RaiseExcept is set. The proxy handshakes (SOCKS and
// the CONNECT tunnel) are implemented in kestproxy.cpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "net/kestsock.h"
#include "net/kestutil.h"
#include "platform/Exceptions.h"
#include "platform/SecureBytes.h"
#include "platform/Startup.h"

namespace net {

// ---- Bytes received ahead ------------------------------------------------------

// The bytes received but not yet taken by a line, packet or fixed-size read.
// Taking bytes from the front advances a start offset instead of moving the
// rest, and a packet handed over whole becomes the buffer without a copy, so
// a stream of small reads out of large packets costs one copy per byte.
class TLineBuffer {
public:
    TLineBuffer() = default;
    TLineBuffer(const std::string& s) : FData(s) {}
    TLineBuffer& operator=(std::string s) {
        FData = std::move(s);
        FStart = 0;
        return *this;
    }
    bool empty() const { return FStart >= FData.size(); }
    size_t size() const { return FData.size() - FStart; }
    const char* data() const { return FData.data() + FStart; }
    char operator[](size_t i) const { return FData[FStart + i]; }
    void clear() {
        FData.clear();
        FStart = 0;
    }
    // Drops the first n bytes.
    void Consume(size_t n) {
        FStart += n;
        if (FStart >= FData.size()) clear();
    }
    // All the bytes, leaving the buffer empty.
    std::string Take() {
        std::string r = FStart == 0 ? std::move(FData) : FData.substr(FStart);
        clear();
        return r;
    }
    // Puts the bytes of s from From on in front of what the buffer holds.
    void Prepend(std::string&& s, size_t From) {
        if (From >= s.size()) return;
        if (empty()) {
            FData = std::move(s);
            FStart = From;
        } else {
            s.erase(0, From);
            s.append(data(), size());
            FData = std::move(s);
            FStart = 0;
        }
    }
    std::string str() const { return FData.substr(FStart); }
    friend bool operator==(const TLineBuffer& a, std::string_view b) {
        return std::string_view(a.data(), a.size()) == b;
    }
    friend std::ostream& operator<<(std::ostream& o, const TLineBuffer& b) {
        return o << std::string_view(b.data(), b.size());
    }

private:
    std::string FData;
    size_t FStart = 0;
};

// ---- Errors and hooks ----------------------------------------------------------

class EKestrinError : public platform::Exception {
public:
    // Message "Kestrin TCP/IP Socket error <code>: <text>".
    EKestrinError(int32_t ErrorCode, const std::string& ErrorMessage);
    // An error with a message of its own (used at start-up).
    EKestrinError(int32_t ErrorCode, const std::string& ErrorMessage, const std::string& Message);
    int32_t ErrorCode;
    std::string ErrorMessage;
};

enum class THookSocketReason {
    HR_ResolvingBegin,
    HR_ResolvingEnd,
    HR_SocketCreate,
    HR_SocketClose,
    HR_Bind,
    HR_Connect,
    HR_CanRead,
    HR_CanWrite,
    HR_Listen,
    HR_Accept,
    HR_ReadCount,
    HR_WriteCount,
    HR_Wait,
    HR_Error
};

class TBlockSocket;
using THookSocketStatus = std::function<void(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value)>;
using THookDataFilter = std::function<void(TBlockSocket* Sender, std::string& Value)>;
using THookCreateSocket = std::function<void(TBlockSocket* Sender)>;
using THookMonitor = std::function<void(TBlockSocket* Sender, bool Writing, const void* Buffer, int32_t Len)>;

enum class TSocketFamily { SF_Any, SF_IP4, SF_IP6 };

// A socket option waiting for its handle.
struct TKestOption {
    uint8_t Kind = 0;     // 1 receive buffer, 2 send buffer, 4 receive time-out, 5 send time-out
    bool Enabled = false;
    int32_t Value = 0;
};

// ---- Process-wide connect redirect ------------------------------------------------

// Asked before a direct TCP connect to a target: returning true makes the
// socket connect to toHost:toPort instead, while everything above the socket
// (Host header, cookies, TLS server name) keeps the original name.
using TConnectRedirect =
    std::function<bool(const std::string& host, const std::string& port, std::string& toHost, std::string& toPort)>;
// Installs the redirect (an empty one means none). Thread-safe.
void SetConnectRedirect(TConnectRedirect redirect);

// ---- Start-up ------------------------------------------------------------------------

// Adds "sockets": loads the socket interface at start-up, releases it at
// shut-down.
void RegisterStartup(platform::TStartupList& list);

// ---- TBlockSocket ----------------------------------------------------------------------

class TBlockSocket {
public:
    TBlockSocket();
    virtual ~TBlockSocket();
    TBlockSocket(const TBlockSocket&) = delete;
    TBlockSocket& operator=(const TBlockSocket&) = delete;

    // Hooks.
    THookSocketStatus OnStatus;
    THookDataFilter OnReadFilter;
    THookCreateSocket OnCreateSocket;
    THookMonitor OnMonitor;

    TVarSin LocalAddr{};
    TVarSin RemoteAddr{};
    int32_t Tag = 0;
    TLineBuffer LineBuffer;
    bool RaiseExcept = false;
    bool NonBlocking = false;
    int32_t MaxLineLength = 0;
    int32_t MaxSendBandwidth = 0;
    uint32_t NextSendTick = 0;
    int32_t MaxRecvBandwidth = 0;
    uint32_t NextRecvTick = 0;
    bool ConvertLineEnd = false;
    bool LastWasCR = false;
    bool LastWasLF = false;
    TSocketFamily Family = TSocketFamily::SF_Any;
    TSocketFamily SavedFamily = TSocketFamily::SF_Any;
    bool UsesIPv6 = false;
    bool PreferIP4 = true;
    std::vector<TKestOption> QueuedOptions;
    bool InterPacketTimeout = true;
    TFdSet ReadSet{};
    int32_t SendMaxChunk = 65535;
    std::atomic<bool> StopFlag{false};
    TSocket Handle = INVALID_SOCKET;
    int32_t LastError = 0;
    std::string LastErrorDesc;
    // Whether the last 10054 of a receive was the peer's orderly close (the
    // end of its stream) rather than a reset: both report 10054, but only
    // the first ends a body that runs until the close.
    bool EndOfStream = false;
    // A time (DeadlineClock milliseconds) by which every name lookup, connect
    // and wait for data of this socket ends, failing with 10060 once it has
    // passed, whatever the operation's own time-out; 0 means none.
    int64_t Deadline = 0;

    // Milliseconds of a steady clock, the scale of Deadline.
    static int64_t DeadlineClock();
    // Bounds a wait of Timeout ms (-1: without limit) by the deadline; false
    // when the deadline has passed.
    bool WithinDeadline(int32_t& Timeout) const;
    // May be called from any thread: stops what the socket is doing and
    // everything it would do later (its handle is shut down, a new handle is
    // shut down as soon as it is made). Closing and this call exclude each
    // other, so a handle number that another part of the process reuses
    // after the close is never touched.
    void Interrupt();
    bool Interrupted() const { return FInterrupted.load(); }

    // Sets both receive and send limits (bytes per second, 0 = none).
    void SetMaxBandwidth(int32_t Value) { MaxSendBandwidth = Value; MaxRecvBandwidth = Value; }

    // Virtual operations.
    virtual void SetFamily(TSocketFamily Value);
    virtual bool AttachHandle(TSocket Value);
    virtual void Close();
    virtual void Abort();
    virtual void Connect(const std::string& Host, const std::string& Port);
    virtual int32_t SendBuffer(const void* Buffer, int32_t Length);
    virtual void SendByte(uint8_t Data);
    virtual void SendText(const std::string& Data);
    virtual void SendInt32(int32_t Data);
    virtual void SendLengthPrefixed(const std::string& Data);
    virtual void SendStreamRaw(TStream& Stream);
    virtual void SendStreamWithSize(TStream& Stream);
    virtual void SendStreamWithBigEndianSize(TStream& Stream);
    virtual int32_t ReceiveBuffer(void* Buffer, int32_t Length);
    virtual int32_t ReceiveBufferTimed(void* Buffer, int32_t Length, int32_t Timeout);
    virtual std::string ReceiveBufferAsText(int32_t Length, int32_t Timeout);
    virtual uint8_t ReceiveByte(int32_t Timeout);
    virtual int32_t ReceiveInt32(int32_t Timeout);
    virtual std::string ReceiveLine(int32_t Timeout);
    virtual std::string ReceiveUntil(int32_t Timeout, const std::string& Terminator);
    virtual std::string ReceivePacket(int32_t Timeout);
    virtual std::string ReceiveLengthPrefixed(int32_t Timeout);
    virtual void ReceiveStreamRaw(TStream& Stream, int32_t Timeout);
    virtual void ReceiveStreamWithSize(TStream& Stream, int32_t Timeout);
    virtual void ReceiveStreamWithBigEndianSize(TStream& Stream, int32_t Timeout);
    virtual int32_t PeekBuffer(void* Buffer, int32_t Length);
    virtual uint8_t PeekByte(int32_t Timeout);
    virtual int32_t PendingByteCount();
    virtual std::string LocalAddress();
    virtual std::string RemoteAddress();
    virtual int32_t LocalPort();
    virtual int32_t RemotePort();
    virtual bool WaitReadable(int32_t Timeout);
    virtual bool WaitReadableOrBuffered(int32_t Timeout);
    virtual bool WaitWritable(int32_t Timeout);
    virtual int32_t SendDatagram(const void* Buffer, int32_t Length);
    virtual int32_t ReceiveDatagram(void* Buffer, int32_t Length);
    virtual int32_t SocketTypeCode();
    virtual int32_t ProtocolCode();

    // Other operations.
    void Bind(const std::string& Host, const std::string& Port);
    TVarSin ResolveAddress(const std::string& Host, const std::string& Port);
    void CreateHandle(const TVarSin& Address);
    void ThrottleBandwidth(int32_t Length, int32_t Max, uint32_t& Next);
    bool CheckStopFlag();
    void CheckResult(int32_t Result);
    void RaiseIfError();
    // Fails with Code and a text of its own in place of the code's usual one
    // (a refusal that says what the peer did wrong); reported, and raised
    // when RaiseExcept is set, as RaiseIfError does.
    void FailWith(int32_t Code, const std::string& Text);
    void DrainInput();
    void ReceiveStreamOfSize(TStream& Stream, int32_t Timeout, int64_t Size);
    void LookupAddresses(const std::string& Name, std::vector<std::string>& List);
    std::string ResolveName(const std::string& Name);
    uint16_t LookupPort(const std::string& Port);
    std::string LookupHostName(const std::string& Address);
    void SetSendTimeout(int32_t Milliseconds);
    void SetReceiveTimeout(int32_t Milliseconds);
    void SetSendBufferSize(int32_t Bytes);
    void SetReceiveBufferSize(int32_t Bytes);
    void QueueOption(const TKestOption& Option);
    std::string LocalHostName();
    TVarSin ResolveIPv6Text(const std::string& Text);
    std::string IPv6AddressText(const TVarSin& Address);
    bool UsesAddrInfo();
    // Reads LocalAddr and RemoteAddr from the handle.
    void ReadAddresses();
    // Numeric text and port of a socket address.
    std::string AddressText(const TVarSin& Address);
    int32_t AddressPort(const TVarSin& Address);
    // Every address of Host, in the order ResolveAddress prefers them (the
    // first is the one it gives); empty with LastError set when none.
    std::vector<TVarSin> ResolveAddressList(const std::string& Host, const std::string& Port);

    static std::string GetErrorDesc(int32_t Code);

    void ReportStatus(THookSocketReason Reason, const std::string& Value);
    void DoReadFilter(void* Buffer, int32_t& Length);
    void DoCreateSocket();
    void DoMonitor(bool Writing, const void* Buffer, int32_t Length);

protected:
    // ReceivePacket taking at most Max bytes from the socket.
    std::string ReceivePacketUpTo(int32_t Timeout, int32_t Max);
    bool ResolveWithAddrInfo(const std::string& Host, const std::string& Port, int32_t AddrFamily, TVarSin& Address);
    // Every address getaddrinfo gives for one family, bounded by the deadline.
    bool ResolveAllWithAddrInfo(const std::string& Host, const std::string& Port, int32_t AddrFamily,
                                std::vector<TVarSin>& Addresses);
    void ApplyOption(const TKestOption& Option);
    // Connects the handle to Address within the deadline; sets LastError.
    void ConnectHandle(const TVarSin& Address);
    // Sets Handle under the lock that Interrupt takes.
    void SetHandle(TSocket Value);

private:
    mutable std::mutex FHandleLock;
    std::atomic<bool> FInterrupted{false};
};

// ---- SOCKS client ---------------------------------------------------------------------

enum class TSocksType { ST_Socks5, ST_Socks4 };

class TSocksBlockSocket : public TBlockSocket {
public:
    TSocksBlockSocket();

    std::string SocksIP;
    std::string SocksPort = "1080";
    int32_t SocksTimeout = 60000;
    std::string SocksUsername;
    platform::TSecureBytes SocksPassword;  // wiped when replaced or released
    bool UsingSocks = false;
    bool SocksResolver = true;
    int32_t SocksReplyCode = 0;
    std::string SocksReplyHost;
    std::string SocksReplyPort;
    std::string SocksLocalHost;
    std::string SocksLocalPort;
    std::string SocksRemoteHost;
    std::string SocksRemotePort;
    TSocksType SocksType = TSocksType::ST_Socks5;

    bool NegotiateMethod();
    bool SendSocksRequest(uint8_t Command, const std::string& Host, const std::string& Port);
    bool ReadSocksReply();
    // The address part of a request; empty when Host (or the user name, for
    // SOCKS 4) cannot be carried (longer than 255 bytes or holding a zero byte).
    std::string EncodeSocksAddress(const std::string& Host, const std::string& Port);
    void DecodeSocksAddress(const std::string& Reply);
};

// ---- TLS plug-in interface ------------------------------------------------------------

enum class TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_SSHv2 };

class TTCPBlockSocket;

class TCustomSSL {
public:
    explicit TCustomSSL(TTCPBlockSocket* Owner);
    virtual ~TCustomSSL() = default;
    TCustomSSL(const TCustomSSL&) = delete;
    TCustomSSL& operator=(const TCustomSSL&) = delete;

    TTCPBlockSocket* Socket;  // not owned
    bool SSLEnabled = false;
    int32_t LastError = 0;
    std::string LastErrorDesc;

    TSSLType SSLType = TSSLType::LT_all;
    std::string KeyPassword;
    std::string Ciphers;
    std::string CertificateFile;
    std::string PrivateKeyFile;
    std::string Certificate;
    std::string PrivateKey;
    std::string PFX;
    std::string PFXfile;
    std::string CertCA;
    std::string CertCAFile;
    std::string TrustCertificate;
    std::string TrustCertificateFile;
    bool VerifyCert = false;
    // The longest a session waits for its peer in one read or write, ms.
    int32_t Timeout = 60000;
    std::string Username;
    std::string Password;
    std::string SSHChannelType;
    std::string SSHChannelArg1;
    std::string SSHChannelArg2;

    virtual void Assign(const TCustomSSL& Source);
    virtual std::string LibraryVersion();
    virtual std::string LibraryName();
    virtual bool Connect();
    virtual bool Accept();
    virtual bool Shutdown();
    virtual bool CloseBothWays();
    virtual int32_t SendBuffer(const void* Buffer, int32_t Length);
    virtual int32_t ReceiveBuffer(void* Buffer, int32_t Length);
    virtual int32_t PendingByteCount();
    virtual std::string ProtocolVersion();
    virtual std::string PeerSubject();
    virtual std::string PeerIssuer();
    virtual std::string PeerCommonName();
    virtual std::string PeerFingerprint();
    virtual std::string PeerCertificateText();
    virtual std::string CipherName();
    virtual int32_t CipherBits();
    virtual int32_t CipherAlgorithmBits();
    virtual int32_t VerifyResult();

protected:
    // What the default operations do: LastError -1, "SLL is not implemented!".
    void NotImplemented();
};

// The plug-in that offers no TLS.
class TSSLNone : public TCustomSSL {
public:
    using TCustomSSL::TCustomSSL;
    std::string LibraryVersion() override;
    std::string LibraryName() override;
};

// A plug-in class: makes a plug-in for its owner socket.
using TSSLClass = std::unique_ptr<TCustomSSL> (*)(TTCPBlockSocket* Owner);

template <class T>
std::unique_ptr<TCustomSSL> MakeTlsPlugin(TTCPBlockSocket* Owner) {
    return std::make_unique<T>(Owner);
}

// The class every new TTCPBlockSocket makes its plug-in from; TSSLNone until
// a TLS module puts its own class here at start-up.
extern std::atomic<TSSLClass> TlsPluginClass;

// ---- TTCPBlockSocket -----------------------------------------------------------------

class TTCPBlockSocket : public TSocksBlockSocket {
public:
    TTCPBlockSocket();
    explicit TTCPBlockSocket(TSSLClass PluginClass);  // CreateWithPlugin
    ~TTCPBlockSocket() override;

    std::unique_ptr<TCustomSSL> TlsPlugin;
    std::string HTTPTunnelIP;
    std::string HTTPTunnelPort;
    bool TunnelActive = false;
    std::string TunnelTargetHost;
    std::string TunnelTargetPort;
    std::string HTTPTunnelUser;
    platform::TSecureBytes HTTPTunnelPass;  // wiped when replaced or released
    int32_t HTTPTunnelTimeout = 30000;
    // The host the last Connect was asked for, before any proxy, tunnel or
    // redirect: the name a TLS session verifies the server's certificate for.
    std::string TargetHost;
    // Whether a direct connect asks the process-wide connect redirect. The
    // HTTP client clears it while it connects to a plain HTTP proxy.
    bool UseConnectRedirect = true;

    void Close() override;
    void Connect(const std::string& Host, const std::string& Port) override;
    int32_t SendBuffer(const void* Buffer, int32_t Length) override;
    int32_t ReceiveBuffer(void* Buffer, int32_t Length) override;
    int32_t PendingByteCount() override;
    std::string LocalAddress() override;
    std::string RemoteAddress() override;
    int32_t LocalPort() override;
    int32_t RemotePort() override;
    int32_t SocketTypeCode() override;
    int32_t ProtocolCode() override;
    virtual void Listen();

    void ConnectViaSocks(const std::string& Host, const std::string& Port);
    void ConnectViaTunnel(const std::string& Host, const std::string& Port);
    void StartTls();
};

}  // namespace net

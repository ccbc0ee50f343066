/*
 * Provides blocking sockets over socket functions bound at run time through SocketSlots.
 * TBlockSocket resolves names, creates a handle (applying the options queued before it existed),
 * binds, and connects, optionally within a Deadline. It sends in throttled chunks and receives
 * through LineBuffer, which holds bytes read ahead of the caller. Every call records its outcome
 * in LastError, reports it through OnStatus, and throws only when RaiseExcept is set.
 * TTCPBlockSocket adds the stream socket type, routes sends and receives through a TLS plug-in
 * once that is enabled, and sends Connect through SOCKS, a tunnel or a process-wide redirect.
 * FHandleLock keeps Interrupt from another thread in step with handle changes.
 */
#include "net/kestblock.h"

#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Clock.h"


namespace net {

// ---- Errors ---------------------------------------------------------------------

namespace {
// For example, code 10061 with text "Connection refused" gives "Kestrin TCP/IP Socket error 10061:
// Connection refused".
std::string FormatSocketError(int32_t code, const std::string& text) {
    return "Kestrin TCP/IP Socket error " + std::to_string(code) + ": " + text;
}
}  // namespace

// The message is built from the code and the text, while ErrorCode and ErrorMessage keep the two
// parts apart for callers.
EKestrinError::EKestrinError(int32_t Code, const std::string& Text)
    : platform::Exception(FormatSocketError(Code, Text)), ErrorCode(Code), ErrorMessage(Text) {}

// The message is used exactly as given; the start-up failure below passes the same text as both
// the text and the message.
EKestrinError::EKestrinError(int32_t Code, const std::string& Text, const std::string& Message)
    : platform::Exception(Message), ErrorCode(Code), ErrorMessage(Text) {}

// ---- Connect redirect -------------------------------------------------------------

namespace {
// The lock and the slot are function-local statics, so they exist on first use whatever the order
// of static initialisation. The slot is read and written only under this lock.
std::mutex& RedirectLock() {
    static std::mutex m;
    return m;
}
TConnectRedirect& RedirectSlot() {
    static TConnectRedirect r;
    return r;
}
// A copy taken under the lock is returned, so the caller runs the redirect without holding the
// lock, and a concurrent SetConnectRedirect cannot change it mid-call.
TConnectRedirect CurrentRedirect() {
    std::lock_guard<std::mutex> g(RedirectLock());
    return RedirectSlot();
}
}  // namespace

// Applies to every socket in the process, but TTCPBlockSocket::Connect consults it only when its
// UseConnectRedirect is set.
void SetConnectRedirect(TConnectRedirect redirect) {
    std::lock_guard<std::mutex> g(RedirectLock());
    RedirectSlot() = std::move(redirect);
}

// ---- Start-up ---------------------------------------------------------------------

void RegisterStartup(platform::TStartupList& list) {
    // The start step loads the library and then starts it, requesting version 0x0202. The stop
    // step runs in reverse order: cleanup first, then unload.
    list.Add(
        "sockets",
        [] {
            if (!LoadSocketLibrary(DefaultSocketLibraryName)) {
                const std::string msg = "Error loading Socket interface (ws2_32.dll)!";
                throw EKestrinError(0, msg, msg);
            }
            TWSAData data;
            if (SocketSlots.pWSAStartup) SocketSlots.pWSAStartup(0x0202, &data);
        },
        [] {
            if (SocketSlots.pWSACleanup) SocketSlots.pWSACleanup();
            UnloadSocketLibrary();
        });
}

// ---- TBlockSocket ---------------------------------------------------------------------

namespace {
// RaiseIfError treats these two codes as no failure: it neither reports nor throws them, although
// LastError keeps them.
const int32_t kWouldBlock = WSAEWOULDBLOCK;
const int32_t kInProgress = WSAEINPROGRESS;

// Accepts only one to ten plain decimal digits with a value up to 0x7FFFFFFF. "8080" gives 8080,
// while "", "-1", "80a" and "4294967296" give def. Ten digits always fit in the 64-bit
// accumulator, so the range test comes after the loop.
int32_t DecimalOr(const std::string& s, int32_t def) {
    if (s.empty() || s.size() > 10) return def;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return def;
        v = v * 10 + (c - '0');
    }
    return v > 0x7FFFFFFF ? def : static_cast<int32_t>(v);
}
}  // namespace

// ReadSet holds at most the current handle. CreateHandle and AttachHandle refill it, and WaitOn
// selects on a copy of it.
TBlockSocket::TBlockSocket() { FdSetClear(ReadSet); }

// The qualified call closes through the base class only, and queued options not yet applied are
// dropped.
TBlockSocket::~TBlockSocket() {
    TBlockSocket::Close();
    QueuedOptions.clear();
}

// Code 0 gives an empty text, so LastErrorDesc is empty after a success. Codes not listed show
// their number in the text.
std::string TBlockSocket::GetErrorDesc(int32_t Code) {
    switch (Code) {
        case 0: return std::string();
        case 10004: return "Interrupted system call";
        case 10009: return "Bad file number";
        case 10013: return "Permission denied";
        case 10014: return "Bad address";
        case 10022: return "Invalid argument";
        case 10024: return "Too many open files";
        case 10035: return "Operation would block";
        case 10036: return "Operation now in progress";
        case 10037: return "Operation already in progress";
        case 10038: return "Socket operation on nonsocket";
        case 10039: return "Destination address required";
        case 10040: return "Message too long";
        case 10041: return "Protocol wrong type for Socket";
        case 10042: return "Protocol not available";
        case 10043: return "Protocol not supported";
        case 10044: return "Socket not supported";
        case 10045: return "Operation not supported on Socket";
        case 10046: return "Protocol family not supported";
        case 10047: return "Address family not supported";
        case 10048: return "Address already in use";
        case 10049: return "Can't assign requested address";
        case 10050: return "Network is down";
        case 10051: return "Network is unreachable";
        case 10052: return "Network dropped connection on reset";
        case 10053: return "Software caused connection abort";
        case 10054: return "Connection reset by peer";
        case 10055: return "No Buffer space available";
        case 10056: return "Socket is already connected";
        case 10057: return "Socket is not connected";
        case 10058: return "Can't send after Socket shutdown";
        case 10059: return "Too many references:can't splice";
        case 10060: return "Connection timed out";
        case 10061: return "Connection refused";
        case 10062: return "Too many levels of symbolic links";
        case 10063: return "File name is too long";
        case 10064: return "Host is down";
        case 10065: return "No route to host";
        case 10066: return "Directory is not empty";
        case 10067: return "Too many processes";
        case 10068: return "Too many users";
        case 10069: return "Disk quota exceeded";
        case 10070: return "Stale NFS file handle";
        case 10071: return "Too many levels of remote in path";
        case 10091: return "Network subsystem is unusable";
        case 10092: return "Winsock DLL cannot support this application";
        case 10093: return "Winsock not initialized";
        case 10101: return "Disconnect";
        case 11001: return "Host not found";
        case 11002: return "Non authoritative - host not found";
        case 11003: return "Non recoverable error";
        case 11004: return "Valid name, no data record of requested type";
        default: return "Other Winsock error (" + std::to_string(Code) + ")";
    }
}

// Every status report passes through here, and nothing happens while no hook is set.
void TBlockSocket::ReportStatus(THookSocketReason Reason, const std::string& Value) {
    if (OnStatus) OnStatus(this, Reason, Value);
}

// The filter may change the bytes, but Buffer holds only Length bytes. For 10 bytes in, a 15-byte
// result keeps its first 10; a 4-byte result sets Length to 4.
void TBlockSocket::DoReadFilter(void* Buffer, int32_t& Length) {
    if (!OnReadFilter || Length < 1) return;
    std::string s(static_cast<const char*>(Buffer), static_cast<size_t>(Length));
    OnReadFilter(this, s);
    if (s.size() > static_cast<size_t>(Length)) s.resize(static_cast<size_t>(Length));
    std::memcpy(Buffer, s.data(), s.size());
    Length = static_cast<int32_t>(s.size());
}

void TBlockSocket::DoCreateSocket() {
    if (OnCreateSocket) OnCreateSocket(this);
}

void TBlockSocket::DoMonitor(bool Writing, const void* Buffer, int32_t Length) {
    if (OnMonitor) OnMonitor(this, Writing, Buffer, Length);
}

// The system's error is read only for SOCKET_ERROR; without a bound error function,
// WSANOTINITIALISED stands in. The description is cleared first so a success leaves no stale text.
void TBlockSocket::CheckResult(int32_t Result) {
    LastErrorDesc.clear();
    if (Result == SOCKET_ERROR) {
        LastError = SocketSlots.pWSAGetLastError ? SocketSlots.pWSAGetLastError() : WSANOTINITIALISED;
        LastErrorDesc = GetErrorDesc(LastError);
    } else {
        LastError = 0;
    }
}

// The description is refreshed from LastError even when nothing is raised, so callers that set
// LastError directly get matching text.
void TBlockSocket::RaiseIfError() {
    LastErrorDesc = GetErrorDesc(LastError);
    if (LastError != 0 && LastError != kWouldBlock && LastError != kInProgress) {
        ReportStatus(THookSocketReason::HR_Error, std::to_string(LastError) + "," + LastErrorDesc);
        if (RaiseExcept) throw EKestrinError(LastError, LastErrorDesc);
    }
}

// For failures that have no system code behind them: the given code and text are stored and
// reported like a socket error.
void TBlockSocket::FailWith(int32_t Code, const std::string& Text) {
    LastError = Code;
    LastErrorDesc = Text;
    ReportStatus(THookSocketReason::HR_Error, std::to_string(LastError) + "," + LastErrorDesc);
    if (RaiseExcept) throw EKestrinError(LastError, LastErrorDesc);
}

// exchange clears the flag, so one Interrupt aborts one operation. The abort then goes through the
// usual report-and-throw path as WSAECONNABORTED.
bool TBlockSocket::CheckStopFlag() {
    if (!StopFlag.exchange(false)) return false;
    LastError = WSAECONNABORTED;
    RaiseIfError();
    return true;
}

// Next holds the tick before which the next piece may not start, and the signed difference
// survives tick wrap-around. With Max 1000 bytes per second and Length 500, Next becomes now + 500
// ms. The product is formed in 64 bits so large lengths do not overflow.
void TBlockSocket::ThrottleBandwidth(int32_t Length, int32_t Max, uint32_t& Next) {
    if (Max <= 0) return;
    uint32_t now = GetTick();
    int32_t ahead = static_cast<int32_t>(Next - now);
    if (ahead > 0) {
        ReportStatus(THookSocketReason::HR_Wait, std::to_string(ahead));
        platform::Sleep(static_cast<uint32_t>(ahead));
    }
    Next = GetTick() + static_cast<uint32_t>(static_cast<int64_t>(Length) * 1000 / Max);
}

// Abort puts Family back to this value each time the socket closes.
void TBlockSocket::SetFamily(TSocketFamily Value) {
    Family = Value;
    SavedFamily = Value;
}

void TBlockSocket::ReadAddresses() {
    GetLocalSocketAddress(Handle, LocalAddr);
    GetPeerSocketAddress(Handle, RemoteAddr);
}

// Adopts a handle made elsewhere, filling both addresses from it. Returns whether the peer is
// IPv6.
bool TBlockSocket::AttachHandle(TSocket Value) {
    SetHandle(Value);
    FdSetClear(ReadSet);
    FdSetAdd(Handle, ReadSet);
    ReadAddresses();
    UsesIPv6 = RemoteAddr.AddressFamily == WS_AF_INET6;
    return UsesIPv6;
}

void TBlockSocket::Close() { Abort(); }

// After the locked part, the family is restored, the error is cleared and HR_SocketClose is
// reported, even when no handle was open.
void TBlockSocket::Abort() {
    {
        // Under the lock: Interrupt never sees the number of a closed handle.
        std::lock_guard<std::mutex> g(FHandleLock);
        if (Handle != INVALID_SOCKET && SocketSlots.pclosesocket) SocketSlots.pclosesocket(Handle);
        Handle = INVALID_SOCKET;
    }
    Family = SavedFamily;
    LastError = 0;
    ReportStatus(THookSocketReason::HR_SocketClose, std::string());
}

// When Interrupt came first, a handle set later is shut down at once, so a socket created after
// the interrupt cannot block either.
void TBlockSocket::SetHandle(TSocket Value) {
    std::lock_guard<std::mutex> g(FHandleLock);
    Handle = Value;
    if (FInterrupted && Handle != INVALID_SOCKET && SocketSlots.pshutdown) SocketSlots.pshutdown(Handle, WS_SD_BOTH);
}

// Callable from another thread. Shutting the handle down wakes calls blocked on it, and StopFlag
// makes the next send or receive fail with WSAECONNABORTED.
void TBlockSocket::Interrupt() {
    std::lock_guard<std::mutex> g(FHandleLock);
    FInterrupted = true;
    StopFlag = true;
    if (Handle != INVALID_SOCKET && SocketSlots.pshutdown) SocketSlots.pshutdown(Handle, WS_SD_BOTH);
}

// Milliseconds of a steady clock, so changes to the wall clock never move a Deadline. Deadline is
// compared against this value.
int64_t TBlockSocket::DeadlineClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A Deadline of 0 means no deadline. Otherwise Timeout, including -1 for no limit, is cut to the
// time left: with 300 ms left, 1000 becomes 300 and 100 stays 100. Returns false once the time is
// gone.
bool TBlockSocket::WithinDeadline(int32_t& Timeout) const {
    if (Deadline == 0) return true;
    const int64_t left = Deadline - DeadlineClock();
    if (left <= 0) return false;
    if (Timeout < 0 || Timeout > left) Timeout = static_cast<int32_t>(std::min<int64_t>(left, 0x7FFFFFFF));
    return true;
}

// The addrinfo path is used when the library has it, or for IPv6 sockets when the IPv6 library
// does.
bool TBlockSocket::UsesAddrInfo() {
    return AddrInfoInLibrary || (Family == TSocketFamily::SF_IP6 && AddrInfoInIPv6Library);
}

bool TBlockSocket::ResolveWithAddrInfo(const std::string& Host, const std::string& Port, int32_t AddrFamily,
                                       TVarSin& Address) {
    // On success the list is never empty, because Run turns an empty success into WSANO_DATA.
    std::vector<TVarSin> all;
    if (!ResolveAllWithAddrInfo(Host, Port, AddrFamily, all)) return false;
    Address = all.front();
    return true;
}

namespace {

// One getaddrinfo call, kept alive by whoever still needs it: a lookup that
// outlives its deadline finishes on its own thread and is then dropped.
struct TLookup {
    // The Has flags let Run pass a null pointer instead of an empty string for an absent node or
    // service.
    std::string Node, Service;
    bool HasNode = false, HasService = false;
    TAddrInfo Hints{};
    // The calls as bound when the look-up began: a look-up that outlives its
    // request does not read the slots again.
    decltype(TSocketSlots::pgetaddrinfo) GetAddrInfo = SocketSlots.pgetaddrinfo;
    decltype(TSocketSlots::pfreeaddrinfo) FreeAddrInfo = SocketSlots.pfreeaddrinfo;
    // Finished, Result and Addresses are written by Run and read by the waiter only under this
    // lock.
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int32_t Result = 0;
    std::vector<TVarSin> Addresses;

    // Copies each result into a TVarSin, cut to its size, and frees the list with the function
    // bound when the look-up was made.
    void Run() {
        TAddrInfo* list = nullptr;
        int32_t rc = GetAddrInfo(HasNode ? Node.c_str() : nullptr, HasService ? Service.c_str() : nullptr, &Hints, &list);
        std::vector<TVarSin> found;
        for (TAddrInfo* p = rc == 0 ? list : nullptr; p; p = p->ai_next) {
            TVarSin a{};
            std::memcpy(&a, p->ai_addr, std::min<size_t>(p->ai_addrlen, sizeof a));
            found.push_back(a);
        }
        if (list) FreeAddrInfo(list);
        if (rc == 0 && found.empty()) rc = WSANO_DATA;
        // Publishing under the lock and notifying wakes a waiter that is still there. A waiter
        // that gave up is gone, and the shared pointer keeps this object alive for the thread.
        std::lock_guard<std::mutex> g(Lock);
        Result = rc;
        Addresses.swap(found);
        Finished = true;
        Done.notify_all();
    }
};

}  // namespace

bool TBlockSocket::ResolveAllWithAddrInfo(const std::string& Host, const std::string& Port, int32_t AddrFamily,
                                          std::vector<TVarSin>& Addresses) {
    Addresses.clear();
    auto lookup = std::make_shared<TLookup>();
    TAddrInfo& hints = lookup->Hints;
    hints.ai_family = AddrFamily;
    hints.ai_socktype = SocketTypeCode();
    hints.ai_protocol = ProtocolCode();
    bool hasNode = true;
    bool hasService = !Port.empty();
    // The any-address names become no node with the passive flag, which gives the wildcard address
    // for binding. The loopback names become no node without it, which gives loopback.
    if (Host == "0.0.0.0" || Host == "::0") {
        hasNode = false;
        hints.ai_flags = WS_AI_PASSIVE;
    } else if (Host == "127.0.0.1" || Host == "::1") {
        hasNode = false;
    }
    // A raw socket has no type, protocol or port to match, so all three are left unspecified.
    if (hints.ai_socktype == WS_SOCK_RAW) {
        hints.ai_socktype = 0;
        hints.ai_protocol = 0;
        hasService = false;
    }
    lookup->Node = Host;
    lookup->HasNode = hasNode;
    lookup->Service = hasService ? Port : std::string(!hasNode ? "0" : "");
    lookup->HasService = hasService || !hasNode;
    int32_t wait = -1;
    // Numeric text or no node never reaches a name server, and without a deadline there is nothing
    // to bound, so the look-up runs inline.
    if (Deadline == 0 || !hasNode || IsIPv4Text(Host) || IsIPv6Text(Host)) {
        lookup->Run();  // numbers and no deadline: answered at once
    } else if (!WithinDeadline(wait)) {
        LastError = WSAETIMEDOUT;
        return false;
    } else {
        // A name server that does not answer must not hold the request past
        // its deadline: the lookup runs on a thread of its own.
        std::thread([lookup] { lookup->Run(); }).detach();
        std::unique_lock<std::mutex> l(lookup->Lock);
        // The wait is bounded by the time left. On timeout the thread carries on and its answer is
        // simply never read.
        if (!lookup->Done.wait_for(l, std::chrono::milliseconds(wait), [&] { return lookup->Finished; })) {
            LastError = WSAETIMEDOUT;
            return false;
        }
    }
    // Also taken on the inline path, where Run has already finished; the result is read the same
    // way on both paths.
    std::lock_guard<std::mutex> g(lookup->Lock);
    LastError = lookup->Result;
    Addresses = lookup->Addresses;
    return LastError == 0;
}

// Returns a zeroed record when the list is empty; LastError then says why.
TVarSin TBlockSocket::ResolveAddress(const std::string& Host, const std::string& Port) {
    std::vector<TVarSin> list = ResolveAddressList(Host, Port);
    TVarSin sin;
    std::memset(&sin, 0, sizeof sin);
    if (!list.empty()) sin = list.front();
    return sin;
}

std::vector<TVarSin> TBlockSocket::ResolveAddressList(const std::string& Host, const std::string& Port) {
    ReportStatus(THookSocketReason::HR_ResolvingBegin, Host + ":" + Port);
    LastError = 0;
    std::vector<TVarSin> result;
    TVarSin sin;
    std::memset(&sin, 0, sizeof sin);
    if (UsesAddrInfo()) {
        int32_t first, second = -1;
        // The family is fixed by an open handle, then by an explicit Family, then by the host's
        // text form. Only a name with no preference gets both families, in PreferIP4 order.
        if (Handle != INVALID_SOCKET) {
            first = UsesIPv6 ? WS_AF_INET6 : WS_AF_INET;
        } else if (Family == TSocketFamily::SF_IP4) {
            first = WS_AF_INET;
        } else if (Family == TSocketFamily::SF_IP6) {
            first = WS_AF_INET6;
        } else if (IsIPv4Text(Host)) {
            first = WS_AF_INET;
        } else if (IsIPv6Text(Host)) {
            first = WS_AF_INET6;
        } else {
            first = PreferIP4 ? WS_AF_INET : WS_AF_INET6;
            second = PreferIP4 ? WS_AF_INET6 : WS_AF_INET;
        }
        // The preferred family's addresses first; the other family's follow,
        // so that a connect can go on to them when the first ones refuse.
        std::vector<TVarSin> a, b;
        bool ok = ResolveAllWithAddrInfo(Host, Port, first, a);
        int32_t err = LastError;
        // The second family is skipped only when the first timed out under a deadline, since no
        // time is left. When both fail, the second one's error is reported.
        if (second >= 0 && !(ok == false && err == WSAETIMEDOUT && Deadline != 0)) {
            bool okB = ResolveAllWithAddrInfo(Host, Port, second, b);
            if (!ok) err = LastError;
            ok = ok || okB;
        }
        // Success when either family gave addresses; the preferred family's addresses stay in
        // front.
        LastError = ok ? 0 : err;
        if (ok) {
            result = a;
            result.insert(result.end(), b.begin(), b.end());
        }
    } else {
        // The legacy lookups return pointers into shared storage, so they run under the library
        // lock while the results are copied.
        platform::TLockGuard g(SocketLibraryLock());
        sin.IPv4.sin_family = WS_AF_INET;
        ::protoent* pe = SocketSlots.pgetprotobynumber ? SocketSlots.pgetprotobynumber(ProtocolCode()) : nullptr;
        const char* protoName = pe ? pe->p_name : nullptr;
        ::servent* se = SocketSlots.pgetservbyname && protoName ? SocketSlots.pgetservbyname(Port.c_str(), protoName)
                                                                  : nullptr;
        // The service entry's port is already in network order, so it is stored as it is.
        // Otherwise the decimal text is converted, and text that does not parse gives port 0.
        if (se) {
            sin.IPv4.sin_port = static_cast<uint16_t>(se->s_port);
        } else {
            sin.IPv4.sin_port = SocketSlots.phtons(static_cast<uint16_t>(DecimalOr(Port, 0)));
        }
        // inet_addr returns 0xFFFFFFFF both for this address and for failure, so the broadcast
        // address is filled in directly.
        if (Host == "255.255.255.255") {
            std::memset(sin.IPv4.sin_addr, 0xFF, 4);
        } else {
            uint32_t a = SocketSlots.pinet_addr(Host.c_str());
            if (a != 0xFFFFFFFFu) {
                std::memcpy(sin.IPv4.sin_addr, &a, 4);
            } else {
                ::hostent* he = SocketSlots.pgethostbyname(Host.c_str());
                // Only a 4-byte first address is copied. On failure the entry still goes into the
                // result with a zero address, and LastError tells the caller.
                if (he && he->h_addr_list && he->h_addr_list[0] && he->h_length == 4)
                    std::memcpy(sin.IPv4.sin_addr, he->h_addr_list[0], 4);
                LastError = he ? 0 : SocketSlots.pWSAGetLastError();
            }
        }
        result.push_back(sin);
    }
    ReportStatus(THookSocketReason::HR_ResolvingEnd, Host + ":" + Port);
    return result;
}

// Only kinds 1, 2, 4 and 5 set an option, as a 4-byte value; any other kind is ignored.
void TBlockSocket::ApplyOption(const TKestOption& Option) {
    int32_t name;
    switch (Option.Kind) {
        case 1: name = WS_SO_RCVBUF; break;
        case 2: name = WS_SO_SNDBUF; break;
        case 4: name = WS_SO_RCVTIMEO; break;
        case 5: name = WS_SO_SNDTIMEO; break;
        default: return;
    }
    int32_t v = Option.Value;
    SocketSlots.psetsockopt(Handle, WS_SOL_SOCKET, name, &v, 4);
}

// Options set before a handle exists wait in QueuedOptions until CreateHandle applies them.
void TBlockSocket::QueueOption(const TKestOption& Option) {
    if (Handle != INVALID_SOCKET)
        ApplyOption(Option);
    else
        QueuedOptions.push_back(Option);
}

// The kind numbers here are the ones ApplyOption maps.
void TBlockSocket::SetSendTimeout(int32_t Milliseconds) { QueueOption(TKestOption{5, true, Milliseconds}); }
void TBlockSocket::SetReceiveTimeout(int32_t Milliseconds) { QueueOption(TKestOption{4, true, Milliseconds}); }
void TBlockSocket::SetSendBufferSize(int32_t Bytes) { QueueOption(TKestOption{2, true, Bytes}); }
void TBlockSocket::SetReceiveBufferSize(int32_t Bytes) { QueueOption(TKestOption{1, true, Bytes}); }

// The stop flag and the error are reset even when a handle already exists, and then nothing else
// is done.
void TBlockSocket::CreateHandle(const TVarSin& Address) {
    StopFlag = false;
    LastError = 0;
    if (Handle != INVALID_SOCKET) return;
    LineBuffer.clear();
    UsesIPv6 = Address.AddressFamily == WS_AF_INET6;
    SetHandle(SocketSlots.psocket(Address.AddressFamily, SocketTypeCode(), ProtocolCode()));
    if (Handle == INVALID_SOCKET) LastError = SocketSlots.pWSAGetLastError();
    FdSetClear(ReadSet);
    if (Handle != INVALID_SOCKET) FdSetAdd(Handle, ReadSet);
    RaiseIfError();
    if (Handle == INVALID_SOCKET) return;
    ReportStatus(THookSocketReason::HR_SocketCreate, UsesIPv6 ? "IPv6" : "IPv4");
    // Swapping empties the queue first, so each queued option is applied once. OnCreateSocket runs
    // after them and sees the options in force.
    std::vector<TKestOption> queued;
    queued.swap(QueuedOptions);
    for (const auto& o : queued) ApplyOption(o);
    DoCreateSocket();
}

void TBlockSocket::Bind(const std::string& Host, const std::string& Port) {
    LastError = 0;
    // Binding to the any-address and port 0 with no handle has nothing to do. No handle is made,
    // so a later Connect still picks the family from its target.
    if (Handle == INVALID_SOCKET && Family == TSocketFamily::SF_Any && Host == "0.0.0.0" && Port == "0") return;
    TVarSin sin = ResolveAddress(Host, Port);
    // A resolve error skips creating and binding; RaiseIfError below reports it.
    if (LastError == 0) {
        if (Handle == INVALID_SOCKET) CreateHandle(sin);
        if (Handle != INVALID_SOCKET) {
            CheckResult(BindTo(Handle, sin));
            GetLocalSocketAddress(Handle, LocalAddr);
        }
        LineBuffer.clear();
    }
    RaiseIfError();
    ReportStatus(THookSocketReason::HR_Bind, Host + ":" + Port);
}

void TBlockSocket::ConnectHandle(const TVarSin& Address) {
    LastError = 0;
    if (Interrupted()) {
        LastError = WSAECONNABORTED;
        return;
    }
    int32_t wait = -1;
    // Without a deadline, the connect simply blocks.
    if (Deadline == 0) {
        CheckResult(ConnectTo(Handle, Address));
        return;
    }
    if (!WithinDeadline(wait)) {
        LastError = WSAETIMEDOUT;
        return;
    }
    // Within the deadline: the connect goes on in the background while the
    // handle is waited for.
    uint32_t on = 1, off = 0;
    // The handle is non-blocking only while connecting, and blocking mode is restored below
    // whatever the outcome.
    SocketSlots.pioctlsocket(Handle, WS_FIONBIO, &on);
    CheckResult(ConnectTo(Handle, Address));
    // In-progress is the normal answer in non-blocking mode. Writable means the connect is
    // finished, and SO_ERROR tells whether it succeeded.
    if (LastError == WSAEINPROGRESS || LastError == WSAEWOULDBLOCK) {
        LastError = 0;
        if (!WaitWritable(wait)) {
            // A select that ran out of time leaves LastError at 0, so the timeout is recorded
            // here; a select error keeps its own code.
            if (LastError == 0) LastError = WSAETIMEDOUT;
        } else {
            int32_t err = 0, len = 4;
            if (SocketSlots.pgetsockopt(Handle, WS_SOL_SOCKET, WS_SO_ERROR, &err, &len) != 0)
                err = SocketSlots.pWSAGetLastError();
            LastError = err;
        }
    }
    SocketSlots.pioctlsocket(Handle, WS_FIONBIO, &off);
}

void TBlockSocket::Connect(const std::string& Host, const std::string& Port) {
    std::vector<TVarSin> list = ResolveAddressList(Host, Port);
    if (LastError == 0) {
        // A handle made here may be dropped for the next address when one
        // refuses (a name with IPv4 and IPv6 addresses, or several of one
        // kind); a handle that existed before (bound) stays with its family.
        const bool fresh = Handle == INVALID_SOCKET;
        for (size_t i = 0; i < list.size(); ++i) {
            if (Handle == INVALID_SOCKET) CreateHandle(list[i]);
            if (Handle != INVALID_SOCKET && LastError == 0) {
                ConnectHandle(list[i]);
                if (LastError == 0) {
                    ReadAddresses();
                    break;
                }
            }
            int32_t unused = -1;
            // The loop stops for a handle that existed before, the last address, an interrupt, or
            // a spent deadline. Otherwise the failed handle is closed, with LastError kept across
            // Abort, which clears it. For [IPv6 a, IPv4 b] with a refused, b gets a new IPv4
            // handle.
            if (!fresh || i + 1 == list.size() || Interrupted() || !WithinDeadline(unused)) break;
            const int32_t err = LastError;
            Abort();
            LastError = err;
        }
        // A new connection starts with no read-ahead bytes and no pending line-break state.
        LineBuffer.clear();
        LastWasCR = false;
        LastWasLF = false;
    }
    RaiseIfError();
    ReportStatus(THookSocketReason::HR_Connect, Host + ":" + Port);
}

// Sends in pieces of at most the chunk size, each one throttled. A partial send advances pos, so
// the rest goes out in the next round. Length 150000 with chunk 65535 gives 65535, 65535 and
// 18930. The first error stops the loop, and the bytes sent so far are returned.
int32_t TBlockSocket::SendBuffer(const void* Buffer, int32_t Length) {
    if (CheckStopFlag()) return 0;
    LastError = 0;
    DoMonitor(true, Buffer, Length);
    int32_t chunk = SendMaxChunk > 0 ? SendMaxChunk : 65535;
    int32_t pos = 0, result = 0;
    while (pos < Length) {
        int32_t piece = std::min(chunk, Length - pos);
        ThrottleBandwidth(piece, MaxSendBandwidth, NextSendTick);
        int32_t r = SendRaw(Handle, static_cast<const char*>(Buffer) + pos, piece, 0);
        CheckResult(r);
        if (LastError != 0) break;
        pos += r;
        result += r;
        ReportStatus(THookSocketReason::HR_WriteCount, std::to_string(r));
    }
    RaiseIfError();
    return result;
}

void TBlockSocket::SendByte(uint8_t Data) { SendBuffer(&Data, 1); }

void TBlockSocket::SendText(const std::string& Data) {
    // Clamped to the int32 range; a longer string sends only its first 0x7FFFFFFF bytes.
    SendBuffer(Data.data(), static_cast<int32_t>(std::min<size_t>(Data.size(), 0x7FFFFFFF)));
}

void TBlockSocket::SendInt32(int32_t Data) {
    uint8_t b[4];
    // Least significant byte first: 0x01020304 goes out as 04 03 02 01, the order ReceiveInt32
    // reads.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(Data) >> (8 * i));
    SendBuffer(b, 4);
}

void TBlockSocket::SendLengthPrefixed(const std::string& Data) {
    SendInt32(static_cast<int32_t>(Data.size()));
    // A failed length skips the body, so the peer never sees a body without its length.
    if (LastError == 0) SendText(Data);
}

// Sends from the stream's current position until Read returns 0 or less, with one SendText per
// chunk, and stops at the first send error.
void TBlockSocket::SendStreamRaw(TStream& Stream) {
    int32_t chunk = SendMaxChunk > 0 ? SendMaxChunk : 65535;
    std::string buf;
    for (;;) {
        buf.resize(static_cast<size_t>(chunk));
        int32_t n = Stream.Read(buf.data(), chunk);
        if (n <= 0) break;
        buf.resize(static_cast<size_t>(n));
        SendText(buf);
        if (LastError != 0) break;
    }
}

namespace {
// What is left of Stream, when a 32-bit size can say it; else -1 with
// 10040 reported, and nothing is sent.
int64_t SizeToSend(TBlockSocket& S, TStream& Stream) {
    // For a 5000-byte stream at position 1000 this is 4000.
    const int64_t left = Stream.Size() - Stream.Position();
    if (left < 0 || left > 0x7FFFFFFF) {
        S.LastError = WSAEMSGSIZE;
        S.RaiseIfError();
        return -1;
    }
    return left;
}

// A received size that no sender of these streams writes: refused with 10022.
bool SizeReceived(TBlockSocket& S, int32_t Size) {
    // ReceiveInt32 reads the size as signed, and a big-endian size of 2^31 or more becomes
    // negative after the cast; both are caught here.
    if (Size >= 0) return true;
    S.LastError = WSAEINVAL;
    S.RaiseIfError();
    return false;
}
}  // namespace

void TBlockSocket::SendStreamWithSize(TStream& Stream) {
    const int64_t left = SizeToSend(*this, Stream);
    if (left < 0) return;
    // The size goes little-endian first, and the body only if the size went out.
    SendInt32(static_cast<int32_t>(left));
    if (LastError == 0) SendStreamRaw(Stream);
}

void TBlockSocket::SendStreamWithBigEndianSize(TStream& Stream) {
    const int64_t size = SizeToSend(*this, Stream);
    if (size < 0) return;
    const uint32_t left = static_cast<uint32_t>(size);
    // Most significant byte first: 4000 (0x00000FA0) goes out as 00 0F A0 preceded by 00.
    uint8_t b[4] = {uint8_t(left >> 24), uint8_t(left >> 16), uint8_t(left >> 8), uint8_t(left)};
    SendBuffer(b, 4);
    if (LastError == 0) SendStreamRaw(Stream);
}

int32_t TBlockSocket::ReceiveBuffer(void* Buffer, int32_t Length) {
    if (CheckStopFlag()) return 0;
    // A zero-byte read is not passed to the system, where a 0 result would look like the peer
    // closing.
    if (Length <= 0) {
        LastError = 0;
        return 0;
    }
    ThrottleBandwidth(Length, MaxRecvBandwidth, NextRecvTick);
    int32_t r = RecvRaw(Handle, Buffer, Length, 0);
    // A 0 result is the peer's orderly close. It is reported as WSAECONNRESET, with EndOfStream
    // set so callers can tell it from a reset.
    EndOfStream = r == 0;
    if (r == 0)
        LastError = WSAECONNRESET;
    else
        CheckResult(r);
    if (r < 0) r = 0;
    RaiseIfError();
    ReportStatus(THookSocketReason::HR_ReadCount, std::to_string(r));
    // The monitor sees the received bytes before the read filter can change them.
    DoMonitor(false, Buffer, r);
    DoReadFilter(Buffer, r);
    return r;
}

// Takes whatever is available, bounded only by the int32 range.
std::string TBlockSocket::ReceivePacket(int32_t Timeout) { return ReceivePacketUpTo(Timeout, 0x7FFFFFFF); }

namespace {
// How many bytes can be received now, waiting up to Timeout for the first;
// where none come, LastError says whether time ran out or the peer left.
int32_t AwaitPending(TBlockSocket& S, int32_t Timeout) {
    // Past the deadline nothing more is taken, not even what is waiting.
    if (!S.WithinDeadline(Timeout)) {
        S.LastError = WSAETIMEDOUT;
        return 0;
    }
    // Bytes already queued are taken without waiting; select runs only when none are.
    int32_t n = S.PendingByteCount();
    if (n < 1) {
        if (!S.WaitReadable(Timeout)) {
            if (S.LastError == 0) S.LastError = WSAETIMEDOUT;
        } else {
            n = S.PendingByteCount();
            if (n < 1) {
                // Readable with nothing to read: the peer has gone. A peek
                // tells its orderly close (nothing more, ever) from a reset
                // (an error); both report 10054.
                char b;
                const int32_t r = RecvRaw(S.Handle, &b, 1, WS_MSG_PEEK);
                // Returns 0 with LastError still 0, so the caller reads nothing this round and is
                // free to try again.
                if (r > 0) return 0;  // bytes arrived meanwhile: the next wait takes them
                S.EndOfStream = r == 0;
                S.LastError = WSAECONNRESET;
            }
        }
    }
    return n;
}
}  // namespace

std::string TBlockSocket::ReceivePacketUpTo(int32_t Timeout, int32_t Max) {
    LastError = 0;
    std::string result;
    // Read-ahead bytes are handed out before the socket is read again, so no byte is ever returned
    // out of order.
    if (!LineBuffer.empty()) {
        result = LineBuffer.Take();
    } else {
        std::this_thread::yield();
        int32_t n = AwaitPending(*this, Timeout);
        // Max bounds only a read from the socket; the rest stays queued in the system.
        if (n > Max) n = Max;
        if (n > 0 && LastError == 0) {
            result.resize(static_cast<size_t>(n));
            int32_t got = ReceiveBuffer(result.data(), n);
            // On error the result is emptied even when some bytes were received.
            result.resize(LastError == 0 ? static_cast<size_t>(got) : 0);
        }
    }
    RaiseIfError();
    return result;
}

// Fills exactly Length bytes unless an error or timeout comes first, and returns the count so far
// either way. Unless InterPacketTimeout is set, each round's time is taken off Timeout: with 1000
// ms and a first round of 400 ms, the next waits at most 600.
int32_t TBlockSocket::ReceiveBufferTimed(void* Buffer, int32_t Length, int32_t Timeout) {
    LastError = 0;
    int32_t count = 0;
    if (Length <= 0) return 0;
    char* out = static_cast<char*>(Buffer);
    for (;;) {
        uint32_t t0 = GetTick();
        if (!LineBuffer.empty()) {
            // Bytes already received come first.
            size_t fit = std::min<size_t>(LineBuffer.size(), static_cast<size_t>(Length - count));
            std::memcpy(out + count, LineBuffer.data(), fit);
            LineBuffer.Consume(fit);
            count += static_cast<int32_t>(fit);
        } else {
            // One packet, received straight into the caller's buffer: what is
            // readable now, or what arrives within Timeout. Once something is
            // readable a receive does not block, so it may ask for all the room
            // left; only what fits is taken, so nothing is left over.
            int32_t n = AwaitPending(*this, Timeout);
            if (LastError == 0 && n > 0) {
                int32_t got = ReceiveBuffer(out + count, Length - count);
                if (LastError == 0) count += got;
            }
            if (LastError != 0) RaiseIfError();
        }
        // On error the count of bytes already copied is still returned.
        if (LastError != 0 || count >= Length) return count;
        if (!InterPacketTimeout && Timeout >= 0) {
            Timeout -= static_cast<int32_t>(TickDifference(t0, GetTick()));
            if (Timeout < 1) {
                LastError = WSAETIMEDOUT;
                RaiseIfError();
                return count;
            }
        }
    }
}

// Any error returns an empty string, and bytes received before it are dropped.
std::string TBlockSocket::ReceiveBufferAsText(int32_t Length, int32_t Timeout) {
    if (Length < 1) return std::string();
    std::string s(static_cast<size_t>(Length), '\0');
    int32_t n = ReceiveBufferTimed(s.data(), Length, Timeout);
    if (LastError != 0) return std::string();
    s.resize(static_cast<size_t>(n));
    return s;
}

uint8_t TBlockSocket::ReceiveByte(int32_t Timeout) {
    // A whole packet is read into LineBuffer and only its first byte taken; the rest serves later
    // reads.
    if (LineBuffer.empty()) LineBuffer = ReceivePacket(Timeout);
    // 0 is returned both on error and for a real zero byte; only LastError tells them apart.
    if (LastError != 0 || LineBuffer.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(LineBuffer[0]);
    LineBuffer.Consume(1);
    return b;
}

int32_t TBlockSocket::ReceiveInt32(int32_t Timeout) {
    std::string s = ReceiveBufferAsText(4, Timeout);
    if (LastError != 0 || s.size() < 4) return 0;
    uint32_t v = 0;
    // Bytes 04 03 02 01 give 0x01020304, the order SendInt32 writes.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

// With ConvertLineEnd this accepts CR LF, LF CR, or a lone CR or LF as a line end.
std::string TBlockSocket::ReceiveLine(int32_t Timeout) { return ReceiveUntil(Timeout, "\r\n"); }

std::string TBlockSocket::ReceiveUntil(int32_t Timeout, const std::string& Terminator) {
    LastError = 0;
    if (Terminator.empty()) return std::string();
    const bool convert = ConvertLineEnd && Terminator == "\r\n";
    // The fast path runs only when no line break is pending from the last line, because then the
    // buffer's first byte may have to be dropped, and the loop's first round handles that.
    if (convert && !LastWasCR && !LastWasLF) {
        // A whole line already received, the byte after its break included:
        // taken from the buffer in place, without a round through a packet.
        const std::string_view buffered(LineBuffer.data(), LineBuffer.size());
        const size_t at = buffered.find_first_of("\r\n");
        // The byte after the break must already be buffered to tell a pair from a lone break. For
        // "ab\r\nc" the result is "ab" and 4 bytes are consumed; for "ab\rc" only 3 are, with
        // LastWasCR set.
        if (at != std::string_view::npos && at + 1 < buffered.size()) {
            const char next = LineBuffer[at + 1];
            // Only two different characters make a pair, so "\r\r" is two line ends.
            const bool pair = (next == '\r' || next == '\n') && next != LineBuffer[at];
            LastWasCR = !pair && LineBuffer[at] == '\r';
            LastWasLF = !pair && LineBuffer[at] == '\n';
            std::string result(buffered.substr(0, at));
            LineBuffer.Consume(at + (pair ? 2 : 1));
            RaiseIfError();
            return result;
        }
    } else if (!convert) {
        // The same for any other terminator (the answer to CONNECT is read up
        // to LF): a flood of lines costs one copy per byte, not one copy of
        // everything buffered per line.
        const std::string_view buffered(LineBuffer.data(), LineBuffer.size());
        const size_t at = buffered.find(Terminator);
        if (at != std::string_view::npos) {
            std::string result(buffered.substr(0, at));
            LineBuffer.Consume(at + Terminator.size());
            RaiseIfError();
            return result;
        }
    }
    std::string acc;
    size_t termPos = std::string::npos, termLen = 0;
    // A CR that is the last byte received so far: whether it ends the line
    // alone or with an LF is known only from the next byte, so the line waits
    // for it (a CR LF split between two reads is one line end, never a line
    // end and a stray LF).
    size_t pendingCR = std::string::npos;
    auto acceptPendingCR = [&]() {
        termPos = pendingCR;
        termLen = 1;
        LastWasCR = true;
        LastError = 0;
    };
    bool first = true;
    for (;;) {
        uint32_t t0 = GetTick();
        // For a plain terminator, the last Terminator.size()-1 bytes of what came before are
        // searched again, so a terminator split across packets is found. With "\r\n\r\n" this
        // means the last 3 bytes.
        size_t searchFrom = acc.empty() ? 0 : acc.size() - (convert ? 0 : std::min(acc.size(), Terminator.size() - 1));
        if (pendingCR != std::string::npos) searchFrom = pendingCR;
        // What follows the line stays buffered for the next reads, which take
        // it from there without moving it.
        std::string packet = ReceivePacketUpTo(Timeout, 65536);
        if (acc.empty())
            acc = std::move(packet);
        else
            acc += packet;
        if (LastError != 0) {
            // The peer ended (or went quiet) right after a CR: that ends the line.
            if (pendingCR != std::string::npos) acceptPendingCR();
            break;
        }
        if (convert) {
            // In the first round, the partner of a lone break that ended the previous line is
            // dropped: after a lone CR, a leading LF goes.
            if (first) {
                if (LastWasCR && !acc.empty() && acc[0] == '\n') acc.erase(0, 1);
                if (LastWasLF && !acc.empty() && acc[0] == '\r') acc.erase(0, 1);
                LastWasCR = LastWasLF = false;
                searchFrom = 0;
            }
            pendingCR = std::string::npos;
            std::string brk;
            // p is used as a one-based position, with 0 for none, relative to searchFrom.
            int32_t p = FindLineBreak(searchFrom ? acc.substr(searchFrom) : acc, brk);
            if (p > 0) {
                const size_t at = searchFrom + static_cast<size_t>(p) - 1;
                if (brk == "\r" && at + 1 == acc.size()) {
                    pendingCR = at;
                } else {
                    termPos = at;
                    termLen = brk.size();
                    // A lone LF may be the first half of an LF CR pair whose CR
                    // comes with the next read: the next line drops it.
                    LastWasCR = brk == "\r";
                    LastWasLF = brk == "\n";
                }
            }
        } else {
            termPos = acc.find(Terminator, searchFrom);
            termLen = Terminator.size();
        }
        first = false;
        if (termPos != std::string::npos) break;
        // The limit is not applied while a CR waits, since that byte already ends the line. A
        // MaxLineLength of 0 means no limit.
        if (pendingCR == std::string::npos && MaxLineLength != 0 && acc.size() > static_cast<size_t>(MaxLineLength)) {
            LastError = WSAENOBUFS;
            break;
        }
        // The same time budget as ReceiveBufferTimed. A CR waiting at the timeout ends the line
        // instead of failing it.
        if (!InterPacketTimeout && Timeout >= 0) {
            Timeout -= static_cast<int32_t>(TickDifference(t0, GetTick()));
            if (Timeout < 1) {
                if (pendingCR != std::string::npos)
                    acceptPendingCR();
                else
                    LastError = WSAETIMEDOUT;
                break;
            }
        }
    }
    std::string result;
    // The bytes after the terminator go back to LineBuffer. With no terminator everything goes
    // back, so nothing is lost and the result is empty.
    if (termPos != std::string::npos) {
        result = acc.substr(0, termPos);
        LineBuffer.Prepend(std::move(acc), termPos + termLen);
    } else {
        LineBuffer.Prepend(std::move(acc), 0);
    }
    RaiseIfError();
    return result;
}

std::string TBlockSocket::ReceiveLengthPrefixed(int32_t Timeout) {
    int32_t n = ReceiveInt32(Timeout);
    if (LastError != 0) return std::string();
    // A length of 0 or below gives an empty string with no read.
    return ReceiveBufferAsText(n, Timeout);
}

// Reads until the first error, usually 10054 when the peer closes; the last packet read is written
// too.
void TBlockSocket::ReceiveStreamRaw(TStream& Stream, int32_t Timeout) {
    for (;;) {
        std::string s = ReceivePacket(Timeout);
        WriteTextToStream(Stream, s);
        if (LastError != 0) break;
    }
}

// Pieces use the send chunk size: 100000 bytes with chunk 65535 arrive as 65535 and 34465.
void TBlockSocket::ReceiveStreamOfSize(TStream& Stream, int32_t Timeout, int64_t Size) {
    int32_t chunk = SendMaxChunk > 0 ? SendMaxChunk : 65535;
    if (Size <= 0) return;
    auto* memory = dynamic_cast<TMemoryStream*>(&Stream);
    int64_t left = Size;
    while (left > 0) {
        int32_t piece = static_cast<int32_t>(std::min<int64_t>(chunk, left));
        if (memory) {
            // Straight into the memory stream: the piece is kept only when
            // it arrived whole.
            int64_t at = memory->Position();
            // The piece is received straight into the stream's memory. When it arrives short, the
            // stream is cut back to where that piece began.
            char* dst = memory->ReservePiece(piece);
            int32_t n = ReceiveBufferTimed(dst, piece, Timeout);
            if (LastError != 0 || n != piece) {
                memory->SetSize(at);
                return;
            }
        } else {
            std::string s = ReceiveBufferAsText(piece, Timeout);
            if (LastError != 0) return;
            WriteTextToStream(Stream, s);
        }
        left -= piece;
    }
}

void TBlockSocket::ReceiveStreamWithSize(TStream& Stream, int32_t Timeout) {
    int32_t n = ReceiveInt32(Timeout);
    if (LastError == 0 && SizeReceived(*this, n)) ReceiveStreamOfSize(Stream, Timeout, n);
}

void TBlockSocket::ReceiveStreamWithBigEndianSize(TStream& Stream, int32_t Timeout) {
    std::string s = ReceiveBufferAsText(4, Timeout);
    if (LastError != 0 || s.size() < 4) return;
    uint32_t n = 0;
    // Most significant byte first; 00 00 0F A0 gives 4000.
    for (char c : s) n = (n << 8) | static_cast<uint8_t>(c);
    if (SizeReceived(*this, static_cast<int32_t>(n))) ReceiveStreamOfSize(Stream, Timeout, static_cast<int32_t>(n));
}

int32_t TBlockSocket::PeekBuffer(void* Buffer, int32_t Length) {
    // Peeked bytes stay queued for the next receive.
    int32_t r = RecvRaw(Handle, Buffer, Length, WS_MSG_PEEK);
    CheckResult(r);
    RaiseIfError();
    return r < 0 ? 0 : r;
}

// Returns 0 on timeout or error; LastError tells these from a real zero byte.
uint8_t TBlockSocket::PeekByte(int32_t Timeout) {
    uint8_t b = 0;
    if (WaitReadable(Timeout)) {
        PeekBuffer(&b, 1);
    } else {
        if (LastError == 0) LastError = WSAETIMEDOUT;
        RaiseIfError();
    }
    return b;
}

int32_t TBlockSocket::PendingByteCount() {
    uint32_t n = 0;
    // Reports 0 with no handle or when the query fails, and clamps the count to the int32 range.
    if (Handle == INVALID_SOCKET || SocketSlots.pioctlsocket(Handle, WS_FIONREAD, &n) != 0) return 0;
    return static_cast<int32_t>(std::min<uint32_t>(n, 0x7FFFFFFF));
}

std::string TBlockSocket::AddressText(const TVarSin& Address) {
    // An address not yet filled in (no handle, or not bound) is the any-address.
    if (SocketAddressSize(Address) == 0) return "0.0.0.0";
    // Gives numeric text for either family when getnameinfo is bound, or an empty string when it
    // fails. Without it, only the IPv4 part is formatted.
    if (SocketSlots.pgetnameinfo) {
        char host[64] = {0};
        if (SocketSlots.pgetnameinfo(&Address, SocketAddressSize(Address), host, sizeof host, nullptr, 0,
                                     WS_NI_NUMERICHOST) == 0)
            return host;
        return std::string();
    }
    uint32_t a;
    std::memcpy(&a, Address.IPv4.sin_addr, 4);
    const char* t = SocketSlots.pinet_ntoa(a);
    return t ? t : "";
}

int32_t TBlockSocket::AddressPort(const TVarSin& Address) {
    if (SocketAddressSize(Address) == 0) return 0;
    return SocketSlots.pntohs(Address.IPv4.sin_port);  // the port sits at the same place in both records
}

std::string TBlockSocket::LocalAddress() { return AddressText(LocalAddr); }
std::string TBlockSocket::RemoteAddress() { return AddressText(RemoteAddr); }
int32_t TBlockSocket::LocalPort() { return AddressPort(LocalAddr); }
int32_t TBlockSocket::RemotePort() { return AddressPort(RemoteAddr); }

namespace {
bool WaitOn(TBlockSocket& s, int32_t Timeout, bool read) {
    if (!s.WithinDeadline(Timeout)) {
        s.LastError = WSAETIMEDOUT;
        s.RaiseIfError();
        return false;
    }
    // select changes the set it is given, so it works on a copy.
    TFdSet set = s.ReadSet;
    TTimeVal tv{};
    const TTimeVal* ptv = nullptr;
    // -1 waits with no limit, unless WithinDeadline has already replaced it. Other negative values
    // become 0, a poll. 2500 ms becomes 2 s and 500000 µs.
    if (Timeout != -1) {
        if (Timeout < 0) Timeout = 0;
        tv.tv_sec = Timeout / 1000;
        tv.tv_usec = (Timeout % 1000) * 1000;
        ptv = &tv;
    }
    int32_t r = read ? SocketSlots.pselect(0, &set, nullptr, nullptr, ptv)
                     : SocketSlots.pselect(0, nullptr, &set, nullptr, ptv);
    s.CheckResult(r);
    // A result of 0 means time ran out: LastError stays 0 and the answer is false.
    bool ok = s.LastError == 0 && r > 0;
    s.RaiseIfError();
    return ok;
}
}  // namespace

bool TBlockSocket::WaitReadable(int32_t Timeout) {
    bool ok = WaitOn(*this, Timeout, true);
    if (ok) ReportStatus(THookSocketReason::HR_CanRead, std::string());
    return ok;
}

bool TBlockSocket::WaitReadableOrBuffered(int32_t Timeout) {
    // Read-ahead bytes count as readable without asking the system.
    if (!LineBuffer.empty()) return true;
    return WaitReadable(Timeout);
}

bool TBlockSocket::WaitWritable(int32_t Timeout) {
    bool ok = WaitOn(*this, Timeout, false);
    if (ok) ReportStatus(THookSocketReason::HR_CanWrite, std::string());
    return ok;
}

int32_t TBlockSocket::SendDatagram(const void* Buffer, int32_t Length) {
    if (CheckStopFlag()) return 0;
    DoMonitor(true, Buffer, Length);
    ThrottleBandwidth(Length, MaxSendBandwidth, NextSendTick);
    // One datagram to RemoteAddr, with no chunking.
    int32_t r = SendToRaw(Handle, Buffer, Length, 0, RemoteAddr);
    CheckResult(r);
    RaiseIfError();
    if (r < 0) r = 0;
    ReportStatus(THookSocketReason::HR_WriteCount, std::to_string(r));
    return r;
}

int32_t TBlockSocket::ReceiveDatagram(void* Buffer, int32_t Length) {
    if (CheckStopFlag()) return 0;
    ThrottleBandwidth(Length, MaxRecvBandwidth, NextRecvTick);
    // RemoteAddr is overwritten with the sender of the datagram.
    int32_t r = RecvFromRaw(Handle, Buffer, Length, 0, RemoteAddr);
    CheckResult(r);
    RaiseIfError();
    if (r < 0) r = 0;
    ReportStatus(THookSocketReason::HR_ReadCount, std::to_string(r));
    DoMonitor(false, Buffer, r);
    return r;
}

// The base class asks for no particular type or protocol; TTCPBlockSocket overrides both.
int32_t TBlockSocket::SocketTypeCode() { return 0; }
int32_t TBlockSocket::ProtocolCode() { return 0; }

void TBlockSocket::DrainInput() {
    // A peer that keeps sending must not hold the close up: at most this many
    // bytes are read and dropped.
    const size_t kMaxDrain = 1 << 20;
    size_t drained = 0;
    // The short sleep gives bytes already on their way time to arrive.
    platform::Sleep(1);
    // Errors are swallowed because this runs while closing. Afterwards the buffer is emptied and
    // LastError cleared, whatever happened.
    try {
        while (drained < kMaxDrain && (!LineBuffer.empty() || PendingByteCount() > 0)) {
            std::string s = ReceivePacket(0);
            if (s.empty()) break;
            drained += s.size();
        }
    } catch (...) {
    }
    LineBuffer.clear();
    LastError = 0;
}

void TBlockSocket::LookupAddresses(const std::string& Name, std::vector<std::string>& List) {
    List.clear();
    if (UsesAddrInfo()) {
        TAddrInfo hints{};
        hints.ai_family = WS_AF_UNSPEC;
        hints.ai_socktype = SocketTypeCode();
        hints.ai_protocol = ProtocolCode();
        TAddrInfo* list = nullptr;
        if (SocketSlots.pgetaddrinfo(Name.c_str(), nullptr, &hints, &list) == 0) {
            for (TAddrInfo* p = list; p; p = p->ai_next) {
                if (Family == TSocketFamily::SF_IP6 && p->ai_family == WS_AF_INET) continue;
                if (Family == TSocketFamily::SF_IP4 && p->ai_family == WS_AF_INET6) continue;
                char host[64] = {0}, serv[16] = {0};
                if (SocketSlots.pgetnameinfo(p->ai_addr, static_cast<int32_t>(p->ai_addrlen), host, sizeof host, serv,
                                             sizeof serv, WS_NI_NUMERICHOST | WS_NI_NUMERICSERV) == 0) {
                    if (std::find(List.begin(), List.end(), host) == List.end()) List.push_back(host);
                }
            }
        }
        if (list) SocketSlots.pfreeaddrinfo(list);
    } else if (SocketSlots.pinet_addr(Name.c_str()) != 0xFFFFFFFFu) {
        List.push_back(Name);
    } else {
        platform::TLockGuard g(SocketLibraryLock());
        ::hostent* he = SocketSlots.pgethostbyname(Name.c_str());
        if (he && he->h_length == 4)
            for (char** a = he->h_addr_list; a && *a; ++a) {
                const auto* b = reinterpret_cast<const uint8_t*>(*a);
                char t[20];
                // Each 4-byte address becomes dotted decimal text.
                std::snprintf(t, sizeof t, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
                List.push_back(t);
            }
    }
    if (List.empty()) List.push_back("0.0.0.0");
}

std::string TBlockSocket::ResolveName(const std::string& Name) {
    std::vector<std::string> l;
    LookupAddresses(Name, l);
    // LookupAddresses never leaves the list empty, so in practice this is its first entry.
    return l.empty() ? "0.0.0.0" : l[0];
}

uint16_t TBlockSocket::LookupPort(const std::string& Port) {
    if (UsesAddrInfo()) {
        TAddrInfo hints{};
        hints.ai_family = WS_AF_UNSPEC;
        hints.ai_socktype = SocketTypeCode();
        hints.ai_protocol = ProtocolCode();
        hints.ai_flags = WS_AI_PASSIVE;
        TAddrInfo* list = nullptr;
        uint16_t port = 0;
        // The passive hints let the service be looked up with no host. An empty port gives 0.
        if (!Port.empty() && SocketSlots.pgetaddrinfo(nullptr, Port.c_str(), &hints, &list) == 0 && list)
            port = SocketSlots.pntohs(list->ai_addr->IPv4.sin_port);
        if (list) SocketSlots.pfreeaddrinfo(list);
        return port;
    }
    platform::TLockGuard g(SocketLibraryLock());
    ::protoent* pe = SocketSlots.pgetprotobynumber(ProtocolCode());
    const char* protoName = pe ? pe->p_name : nullptr;
    ::servent* se = protoName ? SocketSlots.pgetservbyname(Port.c_str(), protoName) : nullptr;
    if (se) {
        return SocketSlots.pntohs(static_cast<uint16_t>(se->s_port));
    }
    // Decimal text that does not parse gives port 0.
    return static_cast<uint16_t>(DecimalOr(Port, 0));
}

std::string TBlockSocket::LookupHostName(const std::string& Address) {
    if (UsesAddrInfo()) {
        TAddrInfo hints{};
        hints.ai_socktype = SocketTypeCode();
        hints.ai_protocol = ProtocolCode();
        TAddrInfo* list = nullptr;
        std::string result = Address;
        if (SocketSlots.pgetaddrinfo(Address.c_str(), nullptr, &hints, &list) == 0 && list) {
            char host[1025] = {0}, serv[32] = {0};
            // Without the numeric-host flag, getnameinfo returns a name where it finds one; when
            // the lookup fails, the input is returned.
            if (SocketSlots.pgetnameinfo(list->ai_addr, static_cast<int32_t>(list->ai_addrlen), host, sizeof host,
                                         serv, sizeof serv, WS_NI_NUMERICSERV) == 0)
                result = host;
        }
        if (list) SocketSlots.pfreeaddrinfo(list);
        return result;
    }
    // The legacy path resolves a name to IPv4 text first, then looks that address up in reverse.
    std::string a = IsIPv4Text(Address) ? Address : ResolveName(Address);
    uint32_t ip = SocketSlots.pinet_addr(a.c_str());
    if (ip == 0xFFFFFFFFu) return Address;
    platform::TLockGuard g(SocketLibraryLock());
    ::hostent* he = SocketSlots.pgethostbyaddr(&ip, 4, WS_AF_INET);
    return he && he->h_name ? std::string(he->h_name) : Address;
}

std::string TBlockSocket::LocalHostName() {
    std::string s = GetHostNameText();
    // An empty host name gives the loopback text.
    return s.empty() ? "127.0.0.1" : s;
}

TVarSin TBlockSocket::ResolveIPv6Text(const std::string& Text) {
    TVarSin r{};
    if (!SocketSlots.pgetaddrinfo) return r;
    TAddrInfo hints{};
    hints.ai_family = WS_AF_INET6;
    // Numeric IPv6 text only: no name server is asked, and anything else gives a zeroed record.
    hints.ai_flags = WS_AI_NUMERICHOST;
    TAddrInfo* list = nullptr;
    if (SocketSlots.pgetaddrinfo(Text.c_str(), nullptr, &hints, &list) == 0 && list &&
        list->ai_family == WS_AF_INET6)
        std::memcpy(&r, list->ai_addr, sizeof r);
    if (list) SocketSlots.pfreeaddrinfo(list);
    return r;
}

std::string TBlockSocket::IPv6AddressText(const TVarSin& Address) {
    if (!SocketSlots.pgetnameinfo) return std::string();
    char host[64] = {0}, serv[16] = {0};
    if (SocketSlots.pgetnameinfo(&Address, SocketAddressSize(Address), host, sizeof host, serv, sizeof serv,
                                 WS_NI_NUMERICHOST | WS_NI_NUMERICSERV) != 0)
        return std::string();
    return host;
}

// ---- TLS plug-in interface ----------------------------------------------------------------

std::atomic<TSSLClass> TlsPluginClass{&MakeTlsPlugin<TSSLNone>};

// The plug-in keeps a pointer to the socket it serves.
TCustomSSL::TCustomSSL(TTCPBlockSocket* Owner) : Socket(Owner) {}

// Every operation of the base plug-in fails this way, and TTCPBlockSocket turns the nonzero
// LastError into WSASYSNOTREADY.
void TCustomSSL::NotImplemented() {
    LastError = -1;
    LastErrorDesc = "SLL is not implemented!";
}

// Copies the settings only, not the state of a session.
void TCustomSSL::Assign(const TCustomSSL& Source) {
    Username = Source.Username;
    Password = Source.Password;
    VerifyCert = Source.VerifyCert;
    Timeout = Source.Timeout;
    SSLType = Source.SSLType;
    KeyPassword = Source.KeyPassword;
    Ciphers = Source.Ciphers;
    CertificateFile = Source.CertificateFile;
    PrivateKeyFile = Source.PrivateKeyFile;
    CertCAFile = Source.CertCAFile;
    CertCA = Source.CertCA;
    TrustCertificate = Source.TrustCertificate;
    TrustCertificateFile = Source.TrustCertificateFile;
    Certificate = Source.Certificate;
    PrivateKey = Source.PrivateKey;
    PFX = Source.PFX;
    PFXfile = Source.PFXfile;
}

std::string TCustomSSL::LibraryVersion() { return std::string(); }
std::string TCustomSSL::LibraryName() { return std::string(); }
bool TCustomSSL::Connect() { NotImplemented(); return false; }
bool TCustomSSL::Accept() { NotImplemented(); return false; }
bool TCustomSSL::Shutdown() { NotImplemented(); return false; }
bool TCustomSSL::CloseBothWays() { NotImplemented(); return false; }
int32_t TCustomSSL::SendBuffer(const void*, int32_t) { NotImplemented(); return -1; }
int32_t TCustomSSL::ReceiveBuffer(void*, int32_t) { NotImplemented(); return -1; }
int32_t TCustomSSL::PendingByteCount() { NotImplemented(); return 0; }
std::string TCustomSSL::ProtocolVersion() { return std::string(); }
std::string TCustomSSL::PeerSubject() { return std::string(); }
std::string TCustomSSL::PeerIssuer() { return std::string(); }
std::string TCustomSSL::PeerCommonName() { return std::string(); }
std::string TCustomSSL::PeerFingerprint() { return std::string(); }
std::string TCustomSSL::PeerCertificateText() { return std::string(); }
std::string TCustomSSL::CipherName() { return std::string(); }
int32_t TCustomSSL::CipherBits() { return 0; }
int32_t TCustomSSL::CipherAlgorithmBits() { return 0; }
int32_t TCustomSSL::VerifyResult() { return 1; }

std::string TSSLNone::LibraryVersion() { return "Without SSL support"; }
std::string TSSLNone::LibraryName() { return "ssl_none"; }

// ---- TTCPBlockSocket ------------------------------------------------------------------------

TTCPBlockSocket::TTCPBlockSocket() : TTCPBlockSocket(TlsPluginClass.load()) {}

TTCPBlockSocket::TTCPBlockSocket(TSSLClass PluginClass) {
    // A null plug-in class falls back to the plug-in without TLS.
    TlsPlugin = PluginClass ? PluginClass(this) : MakeTlsPlugin<TSSLNone>(this);
}

TTCPBlockSocket::~TTCPBlockSocket() {
    // Close runs while the plug-in still exists, so a TLS shutdown can still go through it.
    Close();
    TlsPlugin.reset();
}

int32_t TTCPBlockSocket::SocketTypeCode() { return WS_SOCK_STREAM; }
int32_t TTCPBlockSocket::ProtocolCode() { return WS_IPPROTO_TCP; }

// The order is: close TLS first, then shut the sending side so the peer sees the end, drain what
// the peer still sends, and only then close the handle.
void TTCPBlockSocket::Close() {
    if (TlsPlugin && TlsPlugin->SSLEnabled) TlsPlugin->Shutdown();
    if (Handle != INVALID_SOCKET) {
        SocketSlots.pshutdown(Handle, WS_SD_SEND);
        DrainInput();
    }
    TBlockSocket::Close();
}

// SOCKS takes precedence over the HTTP tunnel, and the redirect applies only to a direct connect.
// A redirect that answers false leaves host and port unchanged.
void TTCPBlockSocket::Connect(const std::string& Host, const std::string& Port) {
    TargetHost = Host;
    if (!SocksIP.empty()) {
        ConnectViaSocks(Host, Port);
    } else if (!HTTPTunnelIP.empty()) {
        ConnectViaTunnel(Host, Port);
    } else {
        std::string toHost = Host, toPort = Port;
        if (UseConnectRedirect) {
            TConnectRedirect redirect = CurrentRedirect();
            std::string h, p;
            if (redirect && redirect(Host, Port, h, p)) {
                toHost = h;
                toPort = p;
            }
        }
        TBlockSocket::Connect(toHost, toPort);
    }
}

void TTCPBlockSocket::StartTls() {
    // Bytes that arrived before TLS is in force would be read ahead of the
    // session's own: whoever sent them is not the peer the handshake checks.
    if (!LineBuffer.empty()) {
        FailWith(WSASYSNOTREADY, "Bytes received in the clear before TLS started");
        return;
    }
    LastError = 0;
    // Any plug-in failure is reported as WSASYSNOTREADY.
    if (!TlsPlugin->Connect()) LastError = WSASYSNOTREADY;
    RaiseIfError();
}

// The same chunking and throttling as the plain send. Any plug-in error or non-positive write ends
// it with WSASYSNOTREADY, and the count sent so far is returned.
int32_t TTCPBlockSocket::SendBuffer(const void* Buffer, int32_t Length) {
    if (!TlsPlugin->SSLEnabled) return TBlockSocket::SendBuffer(Buffer, Length);
    int32_t result = 0;
    if (CheckStopFlag()) return 0;
    LastError = 0;
    DoMonitor(true, Buffer, Length);
    int32_t chunk = SendMaxChunk > 0 ? SendMaxChunk : 65535;
    int32_t pos = 0;
    while (pos < Length) {
        int32_t piece = std::min(chunk, Length - pos);
        ThrottleBandwidth(piece, MaxSendBandwidth, NextSendTick);
        int32_t r = TlsPlugin->SendBuffer(static_cast<const char*>(Buffer) + pos, piece);
        if (TlsPlugin->LastError != 0 || r <= 0) {
            LastError = WSASYSNOTREADY;
            break;
        }
        result += r;
        pos += r;
        ReportStatus(THookSocketReason::HR_WriteCount, std::to_string(r));
    }
    RaiseIfError();
    return result;
}

int32_t TTCPBlockSocket::ReceiveBuffer(void* Buffer, int32_t Length) {
    if (!TlsPlugin->SSLEnabled) return TBlockSocket::ReceiveBuffer(Buffer, Length);
    if (CheckStopFlag()) return 0;
    LastError = 0;
    int32_t r = TlsPlugin->ReceiveBuffer(Buffer, Length);
    if (TlsPlugin->LastError != 0) LastError = WSASYSNOTREADY;
    if (r < 0) r = 0;
    // The count is clamped to 0 .. Length whatever the plug-in returns, so the monitor and the
    // filter never see more than the buffer holds.
    if (r > Length) r = Length;
    RaiseIfError();
    ReportStatus(THookSocketReason::HR_ReadCount, std::to_string(r));
    DoMonitor(false, Buffer, r);
    DoReadFilter(Buffer, r);
    return r;
}

int32_t TTCPBlockSocket::PendingByteCount() {
    int32_t n = 0;
    if (TlsPlugin && TlsPlugin->SSLEnabled) n = TlsPlugin->PendingByteCount();
    // Decrypted bytes held by the plug-in come first. Otherwise the raw count is used, so an
    // encrypted record still waiting shows the socket as readable.
    if (n <= 0) n = TBlockSocket::PendingByteCount();
    return n;
}

std::string TTCPBlockSocket::LocalAddress() {
    return UsingSocks ? SocksLocalHost : TBlockSocket::LocalAddress();
}

int32_t TTCPBlockSocket::LocalPort() {
    // Non-numeric port text from the proxy gives 0.
    return UsingSocks ? DecimalOr(SocksLocalPort, 0) : TBlockSocket::LocalPort();
}

std::string TTCPBlockSocket::RemoteAddress() {
    if (UsingSocks) return SocksRemoteHost;
    if (TunnelActive) return TunnelTargetHost;
    return TBlockSocket::RemoteAddress();
}

int32_t TTCPBlockSocket::RemotePort() {
    if (UsingSocks) return LookupPort(SocksRemotePort);
    if (TunnelActive) return DecimalOr(TunnelTargetPort, 0);
    return TBlockSocket::RemotePort();
}

void TTCPBlockSocket::Listen() {
    if (SocksIP.empty()) {
        // Requests the largest backlog the int32 type allows.
        CheckResult(SocketSlots.plisten(Handle, 0x7FFFFFFF));
        ReadAddresses();
    } else {
        std::string local = LocalAddress();
        if (local == "0.0.0.0") local = LocalHostName();
        std::string port = std::to_string(LocalPort());
        TBlockSocket::Connect(SocksIP, SocksPort);
        if (LastError == 0) {
            // The proxy connection is made first; then the method, request 2 for the local address
            // and the reply follow in order, each only if the one before succeeded.
            bool ok = NegotiateMethod() && SendSocksRequest(2, local, port) && ReadSocksReply();
            if (!ok && LastError == 0) LastError = WSANO_RECOVERY;
            // A proxy that answers with the any-address is taken to listen on its own address.
            SocksLocalHost = SocksReplyHost == "0.0.0.0" ? SocksIP : SocksReplyHost;
            SocksLocalPort = SocksReplyPort;
            SocksRemoteHost.clear();
            SocksRemotePort.clear();
        }
    }
    RaiseIfError();
    ReportStatus(THookSocketReason::HR_Listen, std::string());
}

}  // namespace net

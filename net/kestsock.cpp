/*
 * Presents a socket interface with its own address layout, flags, option numbers and error codes,
 * on top of POSIX sockets loaded at run time. LoadSocketLibrary opens the system library under a
 * shared lock and reference count, resolves each native call into N with Bind, then BindSlots
 * fills SocketSlots with the ws_ wrappers whose native calls were found and leaves the rest null.
 * The wrappers convert arguments with ToNative, NativeOption or NativeMsgFlags, convert results
 * back with FromNative and ReturnAddress, and store failures with SetError in a thread-local code
 * that ws_WSAGetLastError reads. Helpers such as BindTo and SendRaw call through SocketSlots
 * directly, so they need a loaded library whose matching slot was bound.
 */
#include "net/kestsock.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <link.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace net {

// The 38 entry points of the interface, as text.
const char* const SocketEntryPointNames[38] = {
    "WSAIoctl",      "__WSAFDIsSet",     "closesocket",   "ioctlsocket",   "WSAGetLastError", "WSAStartup",
    "WSACleanup",    "accept",           "bind",          "connect",       "getpeername",     "getsockname",
    "getsockopt",    "htonl",            "htons",         "inet_addr",     "inet_ntoa",       "listen",
    "ntohl",         "ntohs",            "recv",          "recvfrom",      "select",          "send",
    "sendto",        "setsockopt",       "shutdown",      "socket",        "gethostbyaddr",   "gethostbyname",
    "getprotobyname", "getprotobynumber", "getservbyname", "getservbyport", "gethostname",     "getaddrinfo",
    "freeaddrinfo",  "getnameinfo"};

// The table of interface entry points; BindSlots rewrites all of it on each first load.
TSocketSlots SocketSlots;
// True when getaddrinfo, freeaddrinfo and getnameinfo all came from the main library; both flags
// are reset at each first load.
bool AddrInfoInLibrary = false;
// True when those three calls were bound only after falling back to IPv6LibraryName.
bool AddrInfoInIPv6Library = false;
const char* const IPv6LibraryName = "libc.so.6";
const char* const DefaultSocketLibraryName = "libc.so.6";

namespace {

// Handles from dlopen, kept until the reference count drops back to zero; they and RefCount are
// changed only under SocketLibraryLock.
void* SocketLibraryHandle = nullptr;
void* IPv6LibraryHandle = nullptr;
// Successful LoadSocketLibrary calls not yet matched by UnloadSocketLibrary.
int32_t RefCount = 0;

// Per thread, so a failure on one thread never changes the code another thread reads through
// ws_WSAGetLastError.
thread_local int32_t LastSocketError = 0;

// The POSIX calls the slots stand on, taken from the loaded library.
struct TNative {
    int (*close)(int) = nullptr;
    int (*ioctl)(int, unsigned long, ...) = nullptr;
    int (*fcntl)(int, int, ...) = nullptr;
    int (*accept)(int, sockaddr*, socklen_t*) = nullptr;
    int (*bind)(int, const sockaddr*, socklen_t) = nullptr;
    int (*connect)(int, const sockaddr*, socklen_t) = nullptr;
    int (*getpeername)(int, sockaddr*, socklen_t*) = nullptr;
    int (*getsockname)(int, sockaddr*, socklen_t*) = nullptr;
    int (*getsockopt)(int, int, int, void*, socklen_t*) = nullptr;
    int (*setsockopt)(int, int, int, const void*, socklen_t) = nullptr;
    uint32_t (*htonl)(uint32_t) = nullptr;
    uint16_t (*htons)(uint16_t) = nullptr;
    uint32_t (*ntohl)(uint32_t) = nullptr;
    uint16_t (*ntohs)(uint16_t) = nullptr;
    in_addr_t (*inet_addr)(const char*) = nullptr;
    char* (*inet_ntoa)(in_addr) = nullptr;
    int (*listen)(int, int) = nullptr;
    ssize_t (*recv)(int, void*, size_t, int) = nullptr;
    ssize_t (*recvfrom)(int, void*, size_t, int, sockaddr*, socklen_t*) = nullptr;
    int (*poll)(pollfd*, nfds_t, int) = nullptr;
    ssize_t (*send)(int, const void*, size_t, int) = nullptr;
    ssize_t (*sendto)(int, const void*, size_t, int, const sockaddr*, socklen_t) = nullptr;
    int (*shutdown)(int, int) = nullptr;
    int (*socket)(int, int, int) = nullptr;
    hostent* (*gethostbyaddr)(const void*, socklen_t, int) = nullptr;
    hostent* (*gethostbyname)(const char*) = nullptr;
    protoent* (*getprotobyname)(const char*) = nullptr;
    protoent* (*getprotobynumber)(int) = nullptr;
    servent* (*getservbyname)(const char*, const char*) = nullptr;
    servent* (*getservbyport)(int, const char*) = nullptr;
    int (*gethostname)(char*, size_t) = nullptr;
    int (*getaddrinfo)(const char*, const char*, const addrinfo*, addrinfo**) = nullptr;
    void (*freeaddrinfo)(addrinfo*) = nullptr;
    int (*getnameinfo)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) = nullptr;
};
// The single set of native calls; a member stays null when its symbol is missing or belongs to
// another object.
TNative N;

// Takes a symbol only when the library itself defines it (dlsym alone would
// also find it in the libraries that one depends on).
template <class F>
void Bind(void* lib, F& slot, const char* name) {
    // Cleared first, so any early return leaves the slot null rather than holding a pointer from
    // an earlier load.
    slot = nullptr;
    void* sym = dlsym(lib, name);
    if (!sym) return;
    link_map* map = nullptr;
    Dl_info info{};
    // dlinfo gives the library's link map and dladdr gives the object that actually holds the
    // symbol; if either lookup fails, the slot stays null.
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || !map || !dladdr(sym, &info)) return;
    // The symbol is kept only when the base of its object equals the load address in the library's
    // link map, that is, when it was found in the library itself.
    if (reinterpret_cast<uintptr_t>(info.dli_fbase) != static_cast<uintptr_t>(map->l_addr)) return;
    slot = reinterpret_cast<F>(sym);
}

void SetError(int32_t code) { LastSocketError = code; }
// Maps the current errno, so callers must reach it before any other call can change errno.
int32_t FailErrno() {
    SetError(MapSystemError(errno));
    return SOCKET_ERROR;
}

// A transfer on a blocking socket that ends with "would block" ran out of its
// send or receive time-out: that is a time-out, as the interface reports it.
int32_t FailTransfer(int s) {
    // errno is saved before fcntl runs, because that call could overwrite it.
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) {
        int flags = N.fcntl ? N.fcntl(s, F_GETFL) : -1;
        // On a non-blocking socket, or when the flags can't be read, "would block" stays
        // WSAEWOULDBLOCK through MapSystemError.
        if (flags >= 0 && !(flags & O_NONBLOCK)) {
            SetError(WSAETIMEDOUT);
            return SOCKET_ERROR;
        }
    }
    SetError(MapSystemError(e));
    return SOCKET_ERROR;
}

// ---- Address conversion ----

int NativeFamily(int f) {
    // Gives -1 for any family the interface doesn't name; callers treat that as unsupported.
    switch (f) {
        case WS_AF_INET: return AF_INET;
        case WS_AF_INET6: return AF_INET6;
        case WS_AF_UNSPEC: return AF_UNSPEC;
        default: return -1;
    }
}
uint16_t InterfaceFamily(int f) {
    switch (f) {
        case AF_INET: return WS_AF_INET;
        case AF_INET6: return WS_AF_INET6;
        // Unknown families give 0xFFFF, but ws_getaddrinfo only passes AF_INET and AF_INET6.
        default: return static_cast<uint16_t>(0xFFFF);
    }
}

// Copies an interface address into a native one; false for an unknown family
// or a length too short for it.
bool ToNative(const TVarSin* a, int32_t len, sockaddr_storage& out, socklen_t& outLen) {
    // Zeroed first, so fields the interface doesn't carry, such as sin_zero, stay zero.
    std::memset(&out, 0, sizeof out);
    if (!a) return false;
    // 16 and 28 are the interface sizes of an IPv4 and an IPv6 address; for example, a length of
    // 20 with the IPv6 family gives false.
    if (a->AddressFamily == WS_AF_INET && len >= 16) {
        sockaddr_in& s = reinterpret_cast<sockaddr_in&>(out);
        s.sin_family = AF_INET;
        // Port and address are already in network order, so they are copied byte for byte.
        s.sin_port = a->IPv4.sin_port;
        std::memcpy(&s.sin_addr, a->IPv4.sin_addr, 4);
        outLen = sizeof(sockaddr_in);
        return true;
    }
    if (a->AddressFamily == WS_AF_INET6 && len >= 28) {
        sockaddr_in6& s = reinterpret_cast<sockaddr_in6&>(out);
        s.sin6_family = AF_INET6;
        s.sin6_port = a->IPv6.sin6_port;
        s.sin6_flowinfo = a->IPv6.sin6_flowinfo;
        std::memcpy(&s.sin6_addr, a->IPv6.sin6_addr, 16);
        s.sin6_scope_id = a->IPv6.sin6_scope_id;
        outLen = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Copies a native address into an interface one (28 bytes); its size.
int32_t FromNative(const sockaddr* s, TVarSin& out) {
    // Zeroed first, so the unused tail of the union and any padding are zero.
    std::memset(&out, 0, sizeof out);
    if (s->sa_family == AF_INET) {
        const sockaddr_in& a = reinterpret_cast<const sockaddr_in&>(*s);
        out.IPv4.sin_family = WS_AF_INET;
        out.IPv4.sin_port = a.sin_port;
        std::memcpy(out.IPv4.sin_addr, &a.sin_addr, 4);
        return 16;
    }
    if (s->sa_family == AF_INET6) {
        const sockaddr_in6& a = reinterpret_cast<const sockaddr_in6&>(*s);
        out.IPv6.sin6_family = WS_AF_INET6;
        out.IPv6.sin6_port = a.sin6_port;
        out.IPv6.sin6_flowinfo = a.sin6_flowinfo;
        std::memcpy(out.IPv6.sin6_addr, &a.sin6_addr, 16);
        out.IPv6.sin6_scope_id = a.sin6_scope_id;
        return 28;
    }
    // Any other family gives 0 and leaves out all zero.
    return 0;
}

// Stores a native address into the caller's buffer of *len bytes.
void ReturnAddress(const sockaddr* s, TVarSin* addr, int32_t* len) {
    // With a null buffer or length pointer, the address is dropped silently.
    if (!addr || !len) return;
    TVarSin tmp;
    int32_t size = FromNative(s, tmp);
    // Copies no more than the caller has room for but reports the full size; for example, *len 16
    // with an IPv6 peer copies 16 bytes and sets *len to 28.
    int32_t n = *len < size ? *len : size;
    if (n > 0) std::memcpy(addr, &tmp, static_cast<size_t>(n));
    *len = size;
}

// ---- The slots ----

int32_t ws_WSAIoctl(TSocket, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*, void*, void*) {
    // No control codes are supported, so every call fails.
    SetError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

int32_t ws_WSAFDIsSet(TSocket s, TFdSet* set) {
    if (!set) return 0;
    // fd_count is clamped to the array size, so a bad count can't read past fd_array.
    uint32_t n = set->fd_count < FD_SETSIZE_WS ? set->fd_count : FD_SETSIZE_WS;
    for (uint32_t i = 0; i < n; ++i)
        if (set->fd_array[i] == s) return 1;
    return 0;
}

int32_t ws_closesocket(TSocket s) { return N.close(s) == 0 ? 0 : FailErrno(); }

int32_t ws_ioctlsocket(TSocket s, uint32_t cmd, uint32_t* arg) {
    if (!arg) {
        SetError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // FIONREAD gives the bytes waiting to be read; a negative count from the system is reported as
    // 0.
    if (cmd == WS_FIONREAD) {
        int v = 0;
        if (N.ioctl(s, FIONREAD, &v) != 0) return FailErrno();
        *arg = static_cast<uint32_t>(v < 0 ? 0 : v);
        return 0;
    }
    if (cmd == WS_FIONBIO) {
        // FIONBIO: a nonzero *arg sets O_NONBLOCK and zero clears it; other file flags are kept
        // because they are read first.
        int flags = N.fcntl(s, F_GETFL);
        if (flags < 0) return FailErrno();
        flags = *arg ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (N.fcntl(s, F_SETFL, flags) != 0) return FailErrno();
        return 0;
    }
    // Any other command fails with WSAEINVAL.
    SetError(WSAEINVAL);
    return SOCKET_ERROR;
}

int32_t ws_WSAGetLastError() { return LastSocketError; }

int32_t ws_WSAStartup(uint16_t version, TWSAData* data) {
    // Only the low byte of version is checked: 0 is refused and returned directly without setting
    // the thread's code, and any other value is accepted; the reply always reports 0x0202.
    if ((version & 0xFF) < 1) return WSAVERNOTSUPPORTED;
    if (data) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = 0x0202;
        data->wHighVersion = 0x0202;
        std::strcpy(data->szDescription, "POSIX sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    return 0;
}

// Nothing to release here; loading and unloading go through the reference count.
int32_t ws_WSACleanup() { return 0; }

TSocket ws_accept(TSocket s, TVarSin* addr, int32_t* len) {
    sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    int r;
    // Retried while a signal interrupts the wait.
    do r = N.accept(s, reinterpret_cast<sockaddr*>(&ss), &sl);
    while (r < 0 && errno == EINTR);
    if (r < 0) return FailErrno();
    // The new socket gets close-on-exec like those made by ws_socket; a failure of this call is
    // ignored.
    N.fcntl(r, F_SETFD, FD_CLOEXEC);
    // addr and len may be null, and then the peer address is not returned.
    ReturnAddress(reinterpret_cast<sockaddr*>(&ss), addr, len);
    return r;
}

int32_t ws_bind(TSocket s, const TVarSin* addr, int32_t len) {
    sockaddr_storage ss;
    socklen_t sl;
    // A null address reports WSAEFAULT; a non-null one with an unknown family or too short a
    // length reports WSAEAFNOSUPPORT.
    if (!ToNative(addr, len, ss, sl)) {
        SetError(addr ? WSAEAFNOSUPPORT : WSAEFAULT);
        return SOCKET_ERROR;
    }
    return N.bind(s, reinterpret_cast<sockaddr*>(&ss), sl) == 0 ? 0 : FailErrno();
}

int32_t ws_connect(TSocket s, const TVarSin* addr, int32_t len) {
    sockaddr_storage ss;
    socklen_t sl;
    if (!ToNative(addr, len, ss, sl)) {
        SetError(addr ? WSAEAFNOSUPPORT : WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (N.connect(s, reinterpret_cast<sockaddr*>(&ss), sl) == 0) return 0;
    // Any failure other than EINTR, including EINPROGRESS on a non-blocking socket, is returned
    // mapped.
    if (errno != EINTR) return FailErrno();
    // Interrupted: the connection goes on in the background; wait for it.
    pollfd p{s, POLLOUT, 0};
    int r;
    // Waits with no time limit until the socket becomes writable, which poll reports once the
    // connect has finished, whether it succeeded or failed.
    do r = N.poll(&p, 1, -1);
    while (r < 0 && errno == EINTR);
    int err = 0;
    socklen_t el = sizeof err;
    // SO_ERROR holds the outcome of the finished connect: 0 for success, otherwise the system
    // error.
    if (r < 0 || N.getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el) != 0) return FailErrno();
    if (err) {
        SetError(MapSystemError(err));
        return SOCKET_ERROR;
    }
    return 0;
}

// Asks the system for one of a socket's addresses (its own or its peer's).
int32_t QueryAddress(int (*Query)(int, sockaddr*, socklen_t*), TSocket s, TVarSin* addr, int32_t* len) {
    sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    // sl starts at the size of sockaddr_storage, so an address of any family fits.
    if (Query(s, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) return FailErrno();
    ReturnAddress(reinterpret_cast<sockaddr*>(&ss), addr, len);
    return 0;
}

int32_t ws_getpeername(TSocket s, TVarSin* addr, int32_t* len) { return QueryAddress(N.getpeername, s, addr, len); }

int32_t ws_getsockname(TSocket s, TVarSin* addr, int32_t* len) { return QueryAddress(N.getsockname, s, addr, len); }

// Level and option name of the interface as the system's; false when unknown.
bool NativeOption(int32_t level, int32_t name, int& nl, int& nn) {
    // Only the socket level is translated; any other level goes through unchanged.
    if (level != WS_SOL_SOCKET) {
        nl = level;  // protocol levels (6 TCP, 17 UDP) and their options are the same
        nn = name;
        return true;
    }
    nl = SOL_SOCKET;
    switch (name) {
        case WS_SO_REUSEADDR: nn = SO_REUSEADDR; return true;
        case WS_SO_BROADCAST: nn = SO_BROADCAST; return true;
        case WS_SO_SNDBUF: nn = SO_SNDBUF; return true;
        case WS_SO_RCVBUF: nn = SO_RCVBUF; return true;
        case WS_SO_SNDTIMEO: nn = SO_SNDTIMEO; return true;
        case WS_SO_RCVTIMEO: nn = SO_RCVTIMEO; return true;
        case WS_SO_ERROR: nn = SO_ERROR; return true;
        // Interface option 8 is passed on as SO_KEEPALIVE.
        case 8: nn = SO_KEEPALIVE; return true;
        default: return false;
    }
}

int32_t ws_getsockopt(TSocket s, int32_t level, int32_t name, void* value, int32_t* len) {
    int nl, nn;
    if (!NativeOption(level, name, nl, nn)) {
        SetError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    // Every option is returned as 4 bytes, so a smaller buffer fails with WSAEFAULT.
    if (!value || !len || *len < 4) {
        SetError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (nl == SOL_SOCKET && (nn == SO_SNDTIMEO || nn == SO_RCVTIMEO)) {
        timeval tv{};
        socklen_t tl = sizeof tv;
        if (N.getsockopt(s, nl, nn, &tv, &tl) != 0) return FailErrno();
        // Time-outs come back in milliseconds; for example, 2 s and 500000 µs give 2500.
        uint32_t ms = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(value, &ms, 4);
        *len = 4;
        return 0;
    }
    int v = 0;
    socklen_t vl = sizeof v;
    if (N.getsockopt(s, nl, nn, &v, &vl) != 0) return FailErrno();
    // A pending socket error is returned as an interface code, and 0 stays 0.
    if (nl == SOL_SOCKET && nn == SO_ERROR) v = v ? MapSystemError(v) : 0;
    std::memcpy(value, &v, 4);
    *len = 4;
    return 0;
}

int32_t ws_setsockopt(TSocket s, int32_t level, int32_t name, const void* value, int32_t len) {
    int nl, nn;
    if (!NativeOption(level, name, nl, nn)) {
        SetError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    // Values shorter than 4 bytes are accepted and read from their first len bytes, with the upper
    // bytes left zero; for example, a 1-byte value of 1 turns on a boolean option.
    if (!value || len < 1) {
        SetError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    int32_t v = 0;
    std::memcpy(&v, value, len < 4 ? static_cast<size_t>(len) : 4);
    if (nl == SOL_SOCKET && (nn == SO_SNDTIMEO || nn == SO_RCVTIMEO)) {
        // Milliseconds here; the system takes seconds and microseconds.
        uint32_t ms = static_cast<uint32_t>(v);
        timeval tv{};
        // For example, 2500 ms becomes 2 s and 500000 µs; 0 passes a zero time-out to the system.
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        return N.setsockopt(s, nl, nn, &tv, sizeof tv) == 0 ? 0 : FailErrno();
    }
    int iv = v;
    return N.setsockopt(s, nl, nn, &iv, sizeof iv) == 0 ? 0 : FailErrno();
}

// The parenthesised names call through N and never any library macro of the same name.
uint32_t ws_htonl(uint32_t v) { return (N.htonl)(v); }
uint16_t ws_htons(uint16_t v) { return (N.htons)(v); }
uint32_t ws_ntohl(uint32_t v) { return (N.ntohl)(v); }
uint16_t ws_ntohs(uint16_t v) { return (N.ntohs)(v); }
// Null text gives INADDR_NONE without calling the system.
uint32_t ws_inet_addr(const char* text) { return text ? N.inet_addr(text) : INADDR_NONE; }
// addr is taken as already in network order; the returned text lives in the library's static
// buffer.
char* ws_inet_ntoa(uint32_t addr) {
    in_addr a;
    a.s_addr = addr;
    return N.inet_ntoa(a);
}
int32_t ws_listen(TSocket s, int32_t backlog) { return N.listen(s, backlog) == 0 ? 0 : FailErrno(); }

// Bits 1 and 4 of the interface flags become MSG_OOB and MSG_DONTROUTE, and WS_MSG_PEEK becomes
// MSG_PEEK; all other bits are dropped.
int NativeMsgFlags(int32_t flags) {
    int f = 0;
    if (flags & 1) f |= MSG_OOB;
    if (flags & WS_MSG_PEEK) f |= MSG_PEEK;
    if (flags & 4) f |= MSG_DONTROUTE;
    return f;
}

int32_t ws_recv(TSocket s, void* buf, int32_t len, int32_t flags) {
    // A negative length is refused rather than turned into a huge size_t.
    if (len < 0) {
        SetError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    ssize_t r;
    do r = N.recv(s, buf, static_cast<size_t>(len), NativeMsgFlags(flags));
    while (r < 0 && errno == EINTR);
    // 0 means the peer closed in order; failures go through FailTransfer, so an expired receive
    // time-out shows as WSAETIMEDOUT.
    return r < 0 ? FailTransfer(s) : static_cast<int32_t>(r);
}

int32_t ws_recvfrom(TSocket s, void* buf, int32_t len, int32_t flags, TVarSin* from, int32_t* fromLen) {
    if (len < 0) {
        SetError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    ssize_t r;
    do r = N.recvfrom(s, buf, static_cast<size_t>(len), NativeMsgFlags(flags), reinterpret_cast<sockaddr*>(&ss), &sl);
    while (r < 0 && errno == EINTR);
    if (r < 0) return FailTransfer(s);
    // The sender's address is returned only when the system reported one.
    if (sl > 0) ReturnAddress(reinterpret_cast<sockaddr*>(&ss), from, fromLen);
    return static_cast<int32_t>(r);
}

// The first argument is ignored; readiness comes from poll over the sockets listed in the three
// sets.
int32_t ws_select(int32_t, TFdSet* readSet, TFdSet* writeSet, TFdSet* exceptSet, const TTimeVal* timeout) {
    std::vector<pollfd> fds;
    // Collects each socket once; a socket in several sets gets a single pollfd with the union of
    // its events.
    auto add = [&](TFdSet* set, short ev) {
        if (!set) return;
        uint32_t n = set->fd_count < FD_SETSIZE_WS ? set->fd_count : FD_SETSIZE_WS;
        for (uint32_t i = 0; i < n; ++i) {
            bool found = false;
            for (auto& p : fds)
                if (p.fd == set->fd_array[i]) {
                    p.events |= ev;
                    found = true;
                }
            if (!found) fds.push_back(pollfd{set->fd_array[i], ev, 0});
        }
    };
    add(readSet, POLLIN);
    add(writeSet, POLLOUT);
    // POLLPRI marks the exceptional condition, out-of-band data.
    add(exceptSet, POLLPRI);
    int64_t waitMs = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
            SetError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        // Rounds microseconds up, so a nonzero timeout never becomes an immediate return; for
        // example, 1 s and 1500 µs give 1000 + 2 = 1002 ms. No timeout leaves waitMs at -1, which
        // means wait forever.
        waitMs = int64_t(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    }
    // The deadline is fixed before the loop, so a retry after EINTR waits only for the time that
    // is left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    int r;
    for (;;) {
        int ms = -1;
        if (waitMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            // Clamped to the range 0 to INT_MAX because poll takes an int; -1 stays when there is
            // no timeout.
            ms = left < 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        }
        r = N.poll(fds.data(), fds.size(), ms);
        // Only EINTR retries; any result or any other error ends the wait.
        if (r >= 0 || errno != EINTR) break;
    }
    if (r < 0) return FailErrno();
    for (auto& p : fds)
        if (p.revents & POLLNVAL) {
            SetError(WSAENOTSOCK);
            return SOCKET_ERROR;
        }
    int32_t count = 0;
    // Rebuilds each set in place with only its ready sockets, in their original order.
    auto keep = [&](TFdSet* set, short mask) {
        if (!set) return;
        TFdSet out{};
        uint32_t n = set->fd_count < FD_SETSIZE_WS ? set->fd_count : FD_SETSIZE_WS;
        for (uint32_t i = 0; i < n; ++i)
            for (auto& p : fds)
                if (p.fd == set->fd_array[i] && (p.revents & mask)) {
                    out.fd_array[out.fd_count++] = p.fd;
                    // count is kept per set, so a socket that is both readable and writable counts
                    // twice.
                    ++count;
                    break;
                }
        *set = out;
    };
    // Hang-up and error count as readable and writable, so a later read or write reports the
    // condition.
    keep(readSet, POLLIN | POLLHUP | POLLERR);
    keep(writeSet, POLLOUT | POLLHUP | POLLERR);
    keep(exceptSet, POLLPRI);
    return count;
}

int32_t ws_send(TSocket s, const void* buf, int32_t len, int32_t flags) {
    if (len < 0) {
        SetError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    ssize_t r;
    // MSG_NOSIGNAL: a closed peer gives an error, never SIGPIPE.
    do r = N.send(s, buf, static_cast<size_t>(len), NativeMsgFlags(flags) | MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r < 0 ? FailTransfer(s) : static_cast<int32_t>(r);
}

int32_t ws_sendto(TSocket s, const void* buf, int32_t len, int32_t flags, const TVarSin* to, int32_t toLen) {
    sockaddr_storage ss;
    socklen_t sl;
    // The length is checked before the address, so a negative length reports WSAEINVAL even when
    // the address is bad.
    if (len < 0) {
        SetError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    if (!ToNative(to, toLen, ss, sl)) {
        SetError(to ? WSAEAFNOSUPPORT : WSAEFAULT);
        return SOCKET_ERROR;
    }
    ssize_t r;
    do r = N.sendto(s, buf, static_cast<size_t>(len), NativeMsgFlags(flags) | MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&ss), sl);
    while (r < 0 && errno == EINTR);
    return r < 0 ? FailTransfer(s) : static_cast<int32_t>(r);
}

int32_t ws_shutdown(TSocket s, int32_t how) {
    // Any value other than receive or send shuts down both directions.
    int h = how == WS_SD_RECEIVE ? SHUT_RD : how == WS_SD_SEND ? SHUT_WR : SHUT_RDWR;
    return N.shutdown(s, h) == 0 ? 0 : FailErrno();
}

TSocket ws_socket(int32_t family, int32_t type, int32_t protocol) {
    int f = NativeFamily(family);
    // AF_UNSPEC can't create a socket, so it is refused like an unknown family.
    if (f < 0 || f == AF_UNSPEC) {
        SetError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the socket out of programs started with exec.
    int r = N.socket(f, type | SOCK_CLOEXEC, protocol);
    return r < 0 ? FailErrno() : r;
}

hostent* ws_gethostbyaddr(const void* addr, int32_t len, int32_t family) {
    // An unknown family is passed on as -1; any failure reports WSAHOST_NOT_FOUND.
    int f = NativeFamily(family);
    hostent* h = N.gethostbyaddr(addr, static_cast<socklen_t>(len), f);
    if (!h) SetError(WSAHOST_NOT_FOUND);
    return h;
}
hostent* ws_gethostbyname(const char* name) {
    hostent* h = N.gethostbyname(name);
    // h_errno, set by the resolver, picks the interface code; anything not listed reports
    // WSAHOST_NOT_FOUND.
    if (!h) SetError(h_errno == TRY_AGAIN ? WSATRY_AGAIN : h_errno == NO_RECOVERY ? WSANO_RECOVERY
                                                        : h_errno == NO_DATA     ? WSANO_DATA
                                                                                 : WSAHOST_NOT_FOUND);
    return h;
}
// These four return the library's entries unchanged and set no error code on failure.
protoent* ws_getprotobyname(const char* name) { return N.getprotobyname(name); }
protoent* ws_getprotobynumber(int32_t p) { return N.getprotobynumber(p); }
servent* ws_getservbyname(const char* name, const char* proto) { return N.getservbyname(name, proto); }
servent* ws_getservbyport(int32_t port, const char* proto) { return N.getservbyport(port, proto); }
int32_t ws_gethostname(char* name, int32_t len) {
    if (!name || len < 1) {
        SetError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // len is passed as the whole buffer size; GetHostNameText shows how termination is ensured.
    return N.gethostname(name, static_cast<size_t>(len)) == 0 ? 0 : FailErrno();
}

int32_t ws_getaddrinfo(const char* node, const char* service, const TAddrInfo* hints, TAddrInfo** result) {
    // Returned directly, without setting the thread's error code.
    if (!result) return WSAEINVAL;
    *result = nullptr;
    // The native hints start zeroed, so fields the interface doesn't pass stay zero; without
    // hints, null is passed and the system's defaults apply.
    addrinfo h{};
    if (hints) {
        int f = NativeFamily(hints->ai_family);
        if (f < 0) {
            SetError(WSAEAFNOSUPPORT);
            return WSAEAFNOSUPPORT;
        }
        h.ai_family = f;
        h.ai_socktype = hints->ai_socktype;
        h.ai_protocol = hints->ai_protocol;
        // Only the passive, canonical-name and numeric-host flags are passed on; any others are
        // dropped.
        int fl = 0;
        if (hints->ai_flags & WS_AI_PASSIVE) fl |= AI_PASSIVE;
        if (hints->ai_flags & WS_AI_CANONNAME) fl |= AI_CANONNAME;
        if (hints->ai_flags & WS_AI_NUMERICHOST) fl |= AI_NUMERICHOST;
        h.ai_flags = fl;
    }
    addrinfo* list = nullptr;
    int rc = N.getaddrinfo(node, service, hints ? &h : nullptr, &list);
    if (rc != 0) {
        int32_t code = MapAddrInfoError(rc);
        SetError(code);
        return code;
    }
    // tail points at the link to fill next, so entries keep the system's order without walking the
    // list again.
    TAddrInfo** tail = result;
    for (addrinfo* p = list; p; p = p->ai_next) {
        // Entries of other families, or those without an address, are skipped.
        if (!p->ai_addr || (p->ai_family != AF_INET && p->ai_family != AF_INET6)) continue;
        auto* e = new TAddrInfo{};
        // Each entry gets the caller's hint flags, not the flags from the native entry.
        e->ai_flags = hints ? hints->ai_flags : 0;
        e->ai_family = InterfaceFamily(p->ai_family);
        e->ai_socktype = p->ai_socktype;
        e->ai_protocol = p->ai_protocol;
        // Each entry owns its address, made with new, and its canonical name, made with strdup;
        // ws_freeaddrinfo releases them with delete and free.
        e->ai_addr = new TVarSin;
        e->ai_addrlen = static_cast<size_t>(FromNative(p->ai_addr, *e->ai_addr));
        if (p->ai_canonname) e->ai_canonname = strdup(p->ai_canonname);
        *tail = e;
        tail = &e->ai_next;
    }
    // The native list is released here, and nothing returned points into it.
    N.freeaddrinfo(list);
    // A list where every entry was skipped, such as one with only non-IP results, counts as no
    // data.
    if (!*result) {
        SetError(WSANO_DATA);
        return WSANO_DATA;
    }
    return 0;
}

void ws_freeaddrinfo(TAddrInfo* list) {
    // A null list is accepted and does nothing.
    while (list) {
        TAddrInfo* next = list->ai_next;
        delete list->ai_addr;
        std::free(list->ai_canonname);
        delete list;
        list = next;
    }
}

int32_t ws_getnameinfo(const TVarSin* addr, int32_t addrLen, char* host, uint32_t hostLen, char* serv,
                       uint32_t servLen, int32_t flags) {
    sockaddr_storage ss;
    socklen_t sl;
    // The length must cover the family's size, as ToNative checks; here a null address also
    // reports WSAEAFNOSUPPORT.
    if (!ToNative(addr, addrLen, ss, sl)) {
        SetError(WSAEAFNOSUPPORT);
        return WSAEAFNOSUPPORT;
    }
    int f = 0;
    if (flags & WS_NI_NOFQDN) f |= NI_NOFQDN;
    if (flags & WS_NI_NUMERICHOST) f |= NI_NUMERICHOST;
    if (flags & WS_NI_NAMEREQD) f |= NI_NAMEREQD;
    if (flags & WS_NI_NUMERICSERV) f |= NI_NUMERICSERV;
    if (flags & WS_NI_DGRAM) f |= NI_DGRAM;
    // A null buffer is passed with length 0, so the system skips that part.
    int rc = N.getnameinfo(reinterpret_cast<sockaddr*>(&ss), sl, host, host ? hostLen : 0, serv, serv ? servLen : 0, f);
    if (rc != 0) {
        int32_t code = MapAddrInfoError(rc);
        SetError(code);
        return code;
    }
    return 0;
}

void BindAddrInfoSlots() {
    TSocketSlots& S = SocketSlots;
    // ws_getaddrinfo itself calls freeaddrinfo, so it needs both native calls.
    S.pgetaddrinfo = N.getaddrinfo && N.freeaddrinfo ? ws_getaddrinfo : nullptr;
    S.pfreeaddrinfo = N.freeaddrinfo ? ws_freeaddrinfo : nullptr;
    S.pgetnameinfo = N.getnameinfo ? ws_getnameinfo : nullptr;
}

// All three must be bound for the addrinfo calls to count as available.
bool AddrInfoSlotsBound() {
    return SocketSlots.pgetaddrinfo && SocketSlots.pfreeaddrinfo && SocketSlots.pgetnameinfo;
}

// Binds every slot whose native calls were found.
void BindSlots() {
    TSocketSlots& S = SocketSlots;
    // Reset first, so a slot from an earlier load doesn't survive when this library lacks the
    // call.
    S = TSocketSlots{};
    // The five wrappers that use no native call are always set.
    S.pWSAIoctl = ws_WSAIoctl;
    S.pWSAFDIsSet = ws_WSAFDIsSet;
    if (N.close) S.pclosesocket = ws_closesocket;
    // Every other slot is set only when all the native calls its wrapper uses are present.
    if (N.ioctl && N.fcntl) S.pioctlsocket = ws_ioctlsocket;
    S.pWSAGetLastError = ws_WSAGetLastError;
    S.pWSAStartup = ws_WSAStartup;
    S.pWSACleanup = ws_WSACleanup;
    if (N.accept && N.fcntl) S.paccept = ws_accept;
    if (N.bind) S.pbind = ws_bind;
    if (N.connect && N.poll && N.getsockopt) S.pconnect = ws_connect;
    if (N.getpeername) S.pgetpeername = ws_getpeername;
    if (N.getsockname) S.pgetsockname = ws_getsockname;
    if (N.getsockopt) S.pgetsockopt = ws_getsockopt;
    if (N.htonl) S.phtonl = ws_htonl;
    if (N.htons) S.phtons = ws_htons;
    if (N.inet_addr) S.pinet_addr = ws_inet_addr;
    if (N.inet_ntoa) S.pinet_ntoa = ws_inet_ntoa;
    if (N.listen) S.plisten = ws_listen;
    if (N.ntohl) S.pntohl = ws_ntohl;
    if (N.ntohs) S.pntohs = ws_ntohs;
    if (N.recv) S.precv = ws_recv;
    if (N.recvfrom) S.precvfrom = ws_recvfrom;
    if (N.poll) S.pselect = ws_select;
    if (N.send) S.psend = ws_send;
    if (N.sendto) S.psendto = ws_sendto;
    if (N.setsockopt) S.psetsockopt = ws_setsockopt;
    if (N.shutdown) S.pshutdown = ws_shutdown;
    if (N.socket) S.psocket = ws_socket;
    if (N.gethostbyaddr) S.pgethostbyaddr = ws_gethostbyaddr;
    if (N.gethostbyname) S.pgethostbyname = ws_gethostbyname;
    if (N.getprotobyname) S.pgetprotobyname = ws_getprotobyname;
    if (N.getprotobynumber) S.pgetprotobynumber = ws_getprotobynumber;
    if (N.getservbyname) S.pgetservbyname = ws_getservbyname;
    if (N.getservbyport) S.pgetservbyport = ws_getservbyport;
    if (N.gethostname) S.pgethostname = ws_gethostname;
    BindAddrInfoSlots();
}

}  // namespace

// A function-local static, so the lock exists before its first use whatever the order of static
// initialisation.
platform::TCriticalSection& SocketLibraryLock() {
    static platform::TCriticalSection lock;
    return lock;
}

int32_t SocketLibraryRefCount() {
    // Read under the lock, so it never sees a count in the middle of a load or unload.
    platform::TLockGuard g(SocketLibraryLock());
    return RefCount;
}

bool LoadSocketLibrary(const std::string& Name) {
    platform::TLockGuard g(SocketLibraryLock());
    // Only the first load opens and binds; later calls just count.
    if (RefCount == 0) {
        AddrInfoInLibrary = false;
        AddrInfoInIPv6Library = false;
        // An empty name picks DefaultSocketLibraryName; RTLD_NOW resolves all symbols at once, and
        // RTLD_LOCAL keeps the library's symbols out of global lookup.
        void* lib = dlopen(Name.empty() ? DefaultSocketLibraryName : Name.c_str(), RTLD_NOW | RTLD_LOCAL);
        // On failure the count is unchanged, so no unload should follow.
        if (!lib) return false;
        SocketLibraryHandle = lib;
        // Reset so that a reload never keeps pointers into a library closed earlier.
        N = TNative{};
        Bind(lib, N.close, "close");
        Bind(lib, N.ioctl, "ioctl");
        Bind(lib, N.fcntl, "fcntl");
        Bind(lib, N.accept, "accept");
        Bind(lib, N.bind, "bind");
        Bind(lib, N.connect, "connect");
        Bind(lib, N.getpeername, "getpeername");
        Bind(lib, N.getsockname, "getsockname");
        Bind(lib, N.getsockopt, "getsockopt");
        Bind(lib, N.setsockopt, "setsockopt");
        Bind(lib, N.htonl, "htonl");
        Bind(lib, N.htons, "htons");
        Bind(lib, N.ntohl, "ntohl");
        Bind(lib, N.ntohs, "ntohs");
        Bind(lib, N.inet_addr, "inet_addr");
        Bind(lib, N.inet_ntoa, "inet_ntoa");
        Bind(lib, N.listen, "listen");
        Bind(lib, N.recv, "recv");
        Bind(lib, N.recvfrom, "recvfrom");
        Bind(lib, N.poll, "poll");
        Bind(lib, N.send, "send");
        Bind(lib, N.sendto, "sendto");
        Bind(lib, N.shutdown, "shutdown");
        Bind(lib, N.socket, "socket");
        Bind(lib, N.gethostbyaddr, "gethostbyaddr");
        Bind(lib, N.gethostbyname, "gethostbyname");
        Bind(lib, N.getprotobyname, "getprotobyname");
        Bind(lib, N.getprotobynumber, "getprotobynumber");
        Bind(lib, N.getservbyname, "getservbyname");
        Bind(lib, N.getservbyport, "getservbyport");
        Bind(lib, N.gethostname, "gethostname");
        Bind(lib, N.getaddrinfo, "getaddrinfo");
        Bind(lib, N.freeaddrinfo, "freeaddrinfo");
        Bind(lib, N.getnameinfo, "getnameinfo");
        BindSlots();
        AddrInfoInLibrary = AddrInfoSlotsBound();
        // When any of the three addrinfo calls is missing, all three are sought in
        // IPv6LibraryName.
        if (!AddrInfoInLibrary) {
            void* six = dlopen(IPv6LibraryName, RTLD_NOW | RTLD_LOCAL);
            if (six) {
                IPv6LibraryHandle = six;
                // Only the three addrinfo calls are rebound; the rest of N stays from the first
                // library.
                Bind(six, N.getaddrinfo, "getaddrinfo");
                Bind(six, N.freeaddrinfo, "freeaddrinfo");
                Bind(six, N.getnameinfo, "getnameinfo");
                BindAddrInfoSlots();
                AddrInfoInIPv6Library = AddrInfoSlotsBound();
            }
        }
    }
    // Counted on every success, whether or not this call did the loading.
    ++RefCount;
    return true;
}

bool UnloadSocketLibrary() {
    platform::TLockGuard g(SocketLibraryLock());
    // Extra unloads never drive the count below zero.
    if (RefCount > 0) --RefCount;
    // Once the count is zero, both handles are closed and cleared, so the next load opens them
    // again.
    if (RefCount == 0) {
        if (IPv6LibraryHandle) dlclose(IPv6LibraryHandle);
        if (SocketLibraryHandle) dlclose(SocketLibraryHandle);
        IPv6LibraryHandle = nullptr;
        SocketLibraryHandle = nullptr;
    }
    return true;
}

// The sizes match ToNative's minimums; an unknown family gives 0, which bind, connect and sendto
// reject.
int32_t SocketAddressSize(const TVarSin& Address) {
    if (Address.AddressFamily == WS_AF_INET) return 16;
    if (Address.AddressFamily == WS_AF_INET6) return 28;
    return 0;
}

// Only the count is reset; readers clamp to fd_count, so old entries are never seen.
void FdSetClear(TFdSet& Set) { Set.fd_count = 0; }

void FdSetAdd(TSocket Handle, TFdSet& Set) {
    // A full set drops the handle silently.
    if (Set.fd_count < FD_SETSIZE_WS) Set.fd_array[Set.fd_count++] = Handle;
}

int32_t BindTo(TSocket Handle, const TVarSin& Address) {
    return SocketSlots.pbind(Handle, &Address, SocketAddressSize(Address));
}

int32_t ConnectTo(TSocket Handle, const TVarSin& Address) {
    return SocketSlots.pconnect(Handle, &Address, SocketAddressSize(Address));
}

int32_t GetLocalSocketAddress(TSocket Handle, TVarSin& Address) {
    std::memset(&Address, 0, sizeof Address);
    // 28 is the largest size FromNative writes, so any IPv4 or IPv6 address fits.
    int32_t len = 28;
    return SocketSlots.pgetsockname(Handle, &Address, &len);
}

int32_t GetPeerSocketAddress(TSocket Handle, TVarSin& Address) {
    std::memset(&Address, 0, sizeof Address);
    int32_t len = 28;
    return SocketSlots.pgetpeername(Handle, &Address, &len);
}

std::string GetHostNameText() {
    char buf[256] = {0};
    // Passing 255 keeps the last byte for a terminator, written below in case a truncated name
    // lacks one; a failure gives an empty string.
    if (SocketSlots.pgethostname(buf, 255) != 0) return std::string();
    buf[255] = 0;
    return std::string(buf);
}

int32_t SendRaw(TSocket Handle, const void* Buffer, int32_t Length, int32_t Flags) {
    return SocketSlots.psend(Handle, Buffer, Length, Flags);
}

int32_t RecvRaw(TSocket Handle, void* Buffer, int32_t Length, int32_t Flags) {
    return SocketSlots.precv(Handle, Buffer, Length, Flags);
}

int32_t SendToRaw(TSocket Handle, const void* Buffer, int32_t Length, int32_t Flags, const TVarSin& Address) {
    return SocketSlots.psendto(Handle, Buffer, Length, Flags, &Address, SocketAddressSize(Address));
}

int32_t RecvFromRaw(TSocket Handle, void* Buffer, int32_t Length, int32_t Flags, TVarSin& Address) {
    // len is discarded after the call; Address holds whatever family the sender used.
    int32_t len = 28;
    return SocketSlots.precvfrom(Handle, Buffer, Length, Flags, &Address, &len);
}

// Errors with no counterpart in the list map to WSANO_RECOVERY, and 0 stays 0.
int32_t MapSystemError(int e) {
    switch (e) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES: case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
        // Where EAGAIN equals EWOULDBLOCK, a second label would not compile, so this one is added
        // only when they differ.
        case EAGAIN:
#endif
        case EWOULDBLOCK: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEINPROGRESS;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return WSAECONNABORTED;
        // A broken pipe is reported as a reset connection.
        case ECONNRESET: case EPIPE: return WSAECONNRESET;
        case ENOBUFS: case ENOMEM: return WSAENOBUFS;
        case EISCONN: return 10056;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETOOMANYREFS: return 10059;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ELOOP: return 10062;
        case ENAMETOOLONG: return 10063;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        case ENOTEMPTY: return 10066;
        case EUSERS: return 10068;
        case EDQUOT: return 10069;
        case ESTALE: return 10070;
        case EREMOTE: return 10071;
        default: return WSANO_RECOVERY;
    }
}

// Converts the result codes of getaddrinfo and getnameinfo into interface codes.
int32_t MapAddrInfoError(int c) {
    switch (c) {
        case 0: return 0;
        case EAI_NONAME: return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
        // These codes exist only on some systems, hence the guards.
        case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
        case EAI_FAMILY: return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE: return 10044;
        case EAI_SERVICE: return WSATYPE_NOT_FOUND;
        case EAI_MEMORY: return WSAENOBUFS;
        case EAI_BADFLAGS: return WSAEINVAL;
        // EAI_SYSTEM means errno holds the cause, so this must run before anything changes errno.
        case EAI_SYSTEM: return MapSystemError(errno);
        default: return WSANO_RECOVERY;
    }
}

}  // namespace net

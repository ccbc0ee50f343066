#pragma once
// The socket interface, bound at run time. The library named at load time
// (the C library by default) is opened once per process with a reference
// count, and 38 entry points with the classic socket-interface semantics are
// bound into process-wide slots: error numbers in the 10000 range, address
// families 2 (IPv4) and 23 (IPv6), option constants of level 65535 with
// millisecond time-outs, and socket sets of a count and 64 handles. Each slot
// is a thin layer over the POSIX call it stands for; waiting is done with
// poll(), so handles above 1023 work, and no send raises SIGPIPE.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Lock.h"

struct hostent;
struct servent;
struct protoent;

namespace net {

using TSocket = int32_t;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int32_t SOCKET_ERROR = -1;

// Constants of the interface (not the host system's values).
constexpr uint16_t WS_AF_UNSPEC = 0;
constexpr uint16_t WS_AF_INET = 2;
constexpr uint16_t WS_AF_INET6 = 23;
constexpr int32_t WS_SOCK_STREAM = 1;
constexpr int32_t WS_SOCK_DGRAM = 2;
constexpr int32_t WS_SOCK_RAW = 3;
constexpr int32_t WS_IPPROTO_TCP = 6;
constexpr int32_t WS_IPPROTO_UDP = 17;
constexpr int32_t WS_SOL_SOCKET = 65535;
constexpr int32_t WS_SO_REUSEADDR = 4;
constexpr int32_t WS_SO_BROADCAST = 32;
constexpr int32_t WS_SO_SNDBUF = 4097;
constexpr int32_t WS_SO_RCVBUF = 4098;
constexpr int32_t WS_SO_SNDTIMEO = 4101;
constexpr int32_t WS_SO_RCVTIMEO = 4102;
constexpr int32_t WS_SO_ERROR = 4103;
constexpr int32_t WS_MSG_PEEK = 2;
constexpr uint32_t WS_FIONREAD = 1074030207u;
constexpr uint32_t WS_FIONBIO = 0x8004667Eu;
constexpr int32_t WS_SD_RECEIVE = 0;
constexpr int32_t WS_SD_SEND = 1;
constexpr int32_t WS_SD_BOTH = 2;
constexpr int32_t WS_AI_PASSIVE = 1;
constexpr int32_t WS_AI_CANONNAME = 2;
constexpr int32_t WS_AI_NUMERICHOST = 4;
constexpr int32_t WS_NI_NOFQDN = 1;
constexpr int32_t WS_NI_NUMERICHOST = 2;
constexpr int32_t WS_NI_NAMEREQD = 4;
constexpr int32_t WS_NI_NUMERICSERV = 8;
constexpr int32_t WS_NI_DGRAM = 16;
constexpr int32_t FD_SETSIZE_WS = 64;

// Socket error numbers.
constexpr int32_t WSAEINTR = 10004;
constexpr int32_t WSAEBADF = 10009;
constexpr int32_t WSAEACCES = 10013;
constexpr int32_t WSAEFAULT = 10014;
constexpr int32_t WSAEINVAL = 10022;
constexpr int32_t WSAEMFILE = 10024;
constexpr int32_t WSAEWOULDBLOCK = 10035;
constexpr int32_t WSAEINPROGRESS = 10036;
constexpr int32_t WSAEALREADY = 10037;
constexpr int32_t WSAENOTSOCK = 10038;
constexpr int32_t WSAEMSGSIZE = 10040;
constexpr int32_t WSAENOPROTOOPT = 10042;
constexpr int32_t WSAEOPNOTSUPP = 10045;
constexpr int32_t WSAEAFNOSUPPORT = 10047;
constexpr int32_t WSAEADDRINUSE = 10048;
constexpr int32_t WSAECONNABORTED = 10053;
constexpr int32_t WSAECONNRESET = 10054;
constexpr int32_t WSAENOBUFS = 10055;
constexpr int32_t WSAENOTCONN = 10057;
constexpr int32_t WSAESHUTDOWN = 10058;
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;
constexpr int32_t WSAEHOSTUNREACH = 10065;
constexpr int32_t WSASYSNOTREADY = 10091;
constexpr int32_t WSAVERNOTSUPPORTED = 10092;
constexpr int32_t WSANOTINITIALISED = 10093;
constexpr int32_t WSATYPE_NOT_FOUND = 10109;
constexpr int32_t WSAHOST_NOT_FOUND = 11001;
constexpr int32_t WSATRY_AGAIN = 11002;
constexpr int32_t WSANO_RECOVERY = 11003;
constexpr int32_t WSANO_DATA = 11004;

// Socket addresses, laid out as the interface's records.
struct TSockAddrIn {
    uint16_t sin_family;
    uint16_t sin_port;   // network order
    uint8_t sin_addr[4];
    uint8_t sin_zero[8];
};
struct TSockAddrIn6 {
    uint16_t sin6_family;
    uint16_t sin6_port;  // network order
    uint32_t sin6_flowinfo;
    uint8_t sin6_addr[16];
    uint32_t sin6_scope_id;
};
// Room for an address of either family (28 bytes).
union TVarSin {
    uint16_t AddressFamily;
    TSockAddrIn IPv4;
    TSockAddrIn6 IPv6;
    uint8_t Raw[28];
};
static_assert(sizeof(TSockAddrIn) == 16 && sizeof(TSockAddrIn6) == 28 && sizeof(TVarSin) == 28);

struct TFdSet {
    uint32_t fd_count;
    TSocket fd_array[FD_SETSIZE_WS];
};
struct TTimeVal {
    int32_t tv_sec;
    int32_t tv_usec;
};
struct TWSAData {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};
// Address-information record of the interface (its own layout and
// constants); lists come from pgetaddrinfo and go back to pfreeaddrinfo.
struct TAddrInfo {
    int32_t ai_flags;
    int32_t ai_family;
    int32_t ai_socktype;
    int32_t ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    TVarSin* ai_addr;
    TAddrInfo* ai_next;
};

// The 38 entry-point slots, in binding order. An entry point that the loaded
// library cannot provide leaves its slot empty.
struct TSocketSlots {
    int32_t (*pWSAIoctl)(TSocket s, uint32_t code, void* inBuf, uint32_t inLen, void* outBuf, uint32_t outLen,
                         uint32_t* bytesReturned, void* overlapped, void* completion) = nullptr;
    int32_t (*pWSAFDIsSet)(TSocket s, TFdSet* set) = nullptr;  // bound as "__WSAFDIsSet"
    int32_t (*pclosesocket)(TSocket s) = nullptr;
    int32_t (*pioctlsocket)(TSocket s, uint32_t cmd, uint32_t* arg) = nullptr;
    int32_t (*pWSAGetLastError)() = nullptr;
    int32_t (*pWSAStartup)(uint16_t version, TWSAData* data) = nullptr;
    int32_t (*pWSACleanup)() = nullptr;
    TSocket (*paccept)(TSocket s, TVarSin* addr, int32_t* addrLen) = nullptr;
    int32_t (*pbind)(TSocket s, const TVarSin* addr, int32_t addrLen) = nullptr;
    int32_t (*pconnect)(TSocket s, const TVarSin* addr, int32_t addrLen) = nullptr;
    int32_t (*pgetpeername)(TSocket s, TVarSin* addr, int32_t* addrLen) = nullptr;
    int32_t (*pgetsockname)(TSocket s, TVarSin* addr, int32_t* addrLen) = nullptr;
    int32_t (*pgetsockopt)(TSocket s, int32_t level, int32_t name, void* value, int32_t* len) = nullptr;
    uint32_t (*phtonl)(uint32_t v) = nullptr;
    uint16_t (*phtons)(uint16_t v) = nullptr;
    uint32_t (*pinet_addr)(const char* text) = nullptr;
    char* (*pinet_ntoa)(uint32_t addr) = nullptr;
    int32_t (*plisten)(TSocket s, int32_t backlog) = nullptr;
    uint32_t (*pntohl)(uint32_t v) = nullptr;
    uint16_t (*pntohs)(uint16_t v) = nullptr;
    int32_t (*precv)(TSocket s, void* buf, int32_t len, int32_t flags) = nullptr;
    int32_t (*precvfrom)(TSocket s, void* buf, int32_t len, int32_t flags, TVarSin* from, int32_t* fromLen) = nullptr;
    int32_t (*pselect)(int32_t nfds, TFdSet* readSet, TFdSet* writeSet, TFdSet* exceptSet,
                       const TTimeVal* timeout) = nullptr;
    int32_t (*psend)(TSocket s, const void* buf, int32_t len, int32_t flags) = nullptr;
    int32_t (*psendto)(TSocket s, const void* buf, int32_t len, int32_t flags, const TVarSin* to,
                       int32_t toLen) = nullptr;
    int32_t (*psetsockopt)(TSocket s, int32_t level, int32_t name, const void* value, int32_t len) = nullptr;
    int32_t (*pshutdown)(TSocket s, int32_t how) = nullptr;
    TSocket (*psocket)(int32_t family, int32_t type, int32_t protocol) = nullptr;
    ::hostent* (*pgethostbyaddr)(const void* addr, int32_t len, int32_t family) = nullptr;
    ::hostent* (*pgethostbyname)(const char* name) = nullptr;
    ::protoent* (*pgetprotobyname)(const char* name) = nullptr;
    ::protoent* (*pgetprotobynumber)(int32_t proto) = nullptr;
    ::servent* (*pgetservbyname)(const char* name, const char* proto) = nullptr;
    ::servent* (*pgetservbyport)(int32_t port, const char* proto) = nullptr;
    int32_t (*pgethostname)(char* name, int32_t len) = nullptr;
    int32_t (*pgetaddrinfo)(const char* node, const char* service, const TAddrInfo* hints,
                            TAddrInfo** result) = nullptr;
    void (*pfreeaddrinfo)(TAddrInfo* list) = nullptr;
    int32_t (*pgetnameinfo)(const TVarSin* addr, int32_t addrLen, char* host, uint32_t hostLen, char* serv,
                            uint32_t servLen, int32_t flags) = nullptr;
};

// Binding order of the slots, by entry-point name.
extern const char* const SocketEntryPointNames[38];

// Process-wide state. Written only while the load count goes from 0 to 1.
extern TSocketSlots SocketSlots;
extern bool AddrInfoInLibrary;
extern bool AddrInfoInIPv6Library;
// The add-on library tried for the address-information calls when the main
// one lacks them.
extern const char* const IPv6LibraryName;
// The library loaded for an empty name.
extern const char* const DefaultSocketLibraryName;

// The socket library's one process-wide lock (re-entrant).
platform::TCriticalSection& SocketLibraryLock();
int32_t SocketLibraryRefCount();

// Loads the interface (an empty Name means the default library); true when
// it is or already was loaded.
bool LoadSocketLibrary(const std::string& Name = std::string());
// Gives one load back; frees the libraries at 0. Always true.
bool UnloadSocketLibrary();

// 16 for family 2, 28 for family 23, 0 otherwise.
int32_t SocketAddressSize(const TVarSin& Address);
void FdSetClear(TFdSet& Set);
void FdSetAdd(TSocket Handle, TFdSet& Set);
int32_t BindTo(TSocket Handle, const TVarSin& Address);
int32_t ConnectTo(TSocket Handle, const TVarSin& Address);
int32_t GetLocalSocketAddress(TSocket Handle, TVarSin& Address);
int32_t GetPeerSocketAddress(TSocket Handle, TVarSin& Address);
std::string GetHostNameText();
int32_t SendRaw(TSocket Handle, const void* Buffer, int32_t Length, int32_t Flags);
int32_t RecvRaw(TSocket Handle, void* Buffer, int32_t Length, int32_t Flags);
int32_t SendToRaw(TSocket Handle, const void* Buffer, int32_t Length, int32_t Flags, const TVarSin& Address);
int32_t RecvFromRaw(TSocket Handle, void* Buffer, int32_t Length, int32_t Flags, TVarSin& Address);

// Maps a POSIX error number (errno) to the interface's error number.
int32_t MapSystemError(int Errno);
// Maps a getaddrinfo/getnameinfo result code to the interface's error number.
int32_t MapAddrInfoError(int Code);

}  // namespace net

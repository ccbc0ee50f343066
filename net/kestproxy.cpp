// The proxy handshakes of the sockets: the SOCKS 4, 4a and 5 client (method
// negotiation, requests and replies, addresses in both directions) and the
// connects through a SOCKS server or an HTTP proxy's CONNECT tunnel. The
// classes are declared in kestblock.h.
#include <cstring>
#include <string>

#include "net/kestblock.h"
#include "net/kestcode.h"
#include "net/kestutil.h"

namespace net {

// ---- SOCKS client -------------------------------------------------------------------------

TSocksBlockSocket::TSocksBlockSocket() = default;

// Sets UsingSocks only after the proxy has accepted a method, so every early return leaves it
// false. SOCKS 4 has no method negotiation and succeeds at once.
bool TSocksBlockSocket::NegotiateMethod() {
    UsingSocks = false;
    if (SocksType == TSocksType::ST_Socks4) {
        UsingSocks = true;
        return true;
    }
    // Lengths travel in one byte: longer credentials cannot be sent.
    if (SocksUsername.size() > 255 || SocksPassword.size() > 255) return false;
    // Without a username, the greeting offers only the no-authentication method. With one, it
    // offers username/password as well as no-authentication.
    if (SocksUsername.empty())
        SendText(std::string("\x05\x01\x00", 3));
    else
        SendText(std::string("\x05\x02\x02\x00", 4));
    if (LastError != 0) return false;
    std::string r = ReceiveBufferAsText(2, SocksTimeout);
    // The server's choice comes back as two bytes: the version, which must be 5, and the chosen
    // method.
    if (r.size() < 2 || r[0] != '\x05') return false;
    // The username/password exchange runs only when the server picked it and a username is set. If
    // the server picks it but no username is set, the check below rejects it because the choice is
    // not 0.
    if (r[1] == '\x02' && !SocksUsername.empty()) {
        // The password goes into wiping memory, so its copy in the request is erased once the
        // request is released.
        platform::TSecureBytes auth;
        auth.push_back('\x01');
        auth.push_back(static_cast<char>(SocksUsername.size()));
        auth += SocksUsername;
        auth.push_back(static_cast<char>(SocksPassword.size()));
        auth += SocksPassword.view();
        SendBuffer(auth.data(), static_cast<int32_t>(auth.size()));
        if (LastError != 0) return false;
        r = ReceiveBufferAsText(2, SocksTimeout);
        // The second byte of the answer is the status, and only 0 accepts the credentials.
        if (r.size() < 2 || r[1] != '\x00') return false;
    } else if (r[1] != '\x00') {
        return false;
    }
    UsingSocks = true;
    return true;
}

std::string TSocksBlockSocket::EncodeSocksAddress(const std::string& HostIn, const std::string& Port) {
    // With SocksResolver set, the name goes to the proxy as text. Otherwise it is resolved here
    // and sent as an address.
    std::string Host = SocksResolver ? HostIn : ResolveName(HostIn);
    std::string r;
    uint16_t port = LookupPort(Port);
    if (SocksType == TSocksType::ST_Socks4) {
        // Zero-terminated fields: a zero byte inside would cut them short.
        if (SocksUsername.find('\0') != std::string::npos || Host.find('\0') != std::string::npos ||
            SocksUsername.size() > 255 || Host.size() > 255)
            return std::string();
        r = EncodeUInt16BE(port);
        if (IsIPv4Text(Host)) {
            r += IPv4TextToBytes(Host);
            r += SocksUsername;
            r += '\0';
        } else {
            // For a name, the address field is 0.0.0.1. The name follows after the username's
            // terminating zero, for the proxy to resolve (SOCKS 4a).
            r += std::string("\x00\x00\x00\x01", 4);
            r += SocksUsername;
            r += '\0';
            r += Host;
            r += '\0';
        }
        return r;
    }
    if (IsIPv4Text(Host)) {
        r = '\x01';
        r += IPv4TextToBytes(Host);
    } else if (IsIPv6Text(Host)) {
        TVarSin a = ResolveIPv6Text(Host);
        // Text that looks like IPv6 but does not resolve to an IPv6 address yields the empty
        // failure string.
        if (a.AddressFamily != WS_AF_INET6) return std::string();
        r = '\x04';
        r.append(reinterpret_cast<const char*>(a.IPv6.sin6_addr), 16);
    } else {
        // A name's length travels in one byte. Example: "example.org" becomes 03 0B followed by
        // the 11 name bytes, then the port.
        if (Host.empty() || Host.size() > 255) return std::string();
        r = '\x03';
        r += static_cast<char>(Host.size());
        r += Host;
    }
    r += EncodeUInt16BE(port);
    return r;
}

bool TSocksBlockSocket::SendSocksRequest(uint8_t Command, const std::string& Host, const std::string& Port) {
    std::string addr = EncodeSocksAddress(Host, Port);
    if (addr.empty()) return false;
    std::string req;
    if (SocksType == TSocksType::ST_Socks4) {
        req += '\x04';
        req += static_cast<char>(Command);
    } else {
        req += '\x05';
        req += static_cast<char>(Command);
        // SOCKS 5 puts a reserved zero byte between the command and the address type.
        req += '\x00';
    }
    req += addr;
    SendText(req);
    return LastError == 0;
}

bool TSocksBlockSocket::ReadSocksReply() {
    SocksReplyHost.clear();
    SocksReplyPort.clear();
    SocksReplyCode = -1;
    std::string reply;
    if (SocksType == TSocksType::ST_Socks4) {
        // A SOCKS 4 reply is always 8 bytes and starts with a zero byte.
        reply = ReceiveBufferAsText(8, SocksTimeout);
        if (LastError != 0 || reply.size() < 8 || reply[0] != '\x00') return false;
        SocksReplyCode = static_cast<uint8_t>(reply[1]);
    } else {
        reply = ReceiveBufferAsText(4, SocksTimeout);
        if (LastError != 0 || reply.size() < 4 || reply[0] != '\x05') return false;
        // A SOCKS 5 reply has 4 fixed bytes, and the fourth gives the address type. The type
        // decides how many more bytes to read before the 2-byte port.
        switch (reply[3]) {
            case '\x01': reply += ReceiveBufferAsText(4, SocksTimeout); break;
            case '\x03': {
                std::string n = ReceiveBufferAsText(1, SocksTimeout);
                if (LastError != 0 || n.empty()) return false;
                reply += n;
                // The length byte is read as unsigned, so a name of up to 255 bytes is requested
                // in full.
                reply += ReceiveBufferAsText(static_cast<uint8_t>(n[0]), SocksTimeout);
                break;
            }
            case '\x04': reply += ReceiveBufferAsText(16, SocksTimeout); break;
            default: return false;
        }
        if (LastError != 0) return false;
        reply += ReceiveBufferAsText(2, SocksTimeout);
        if (LastError != 0) return false;
        SocksReplyCode = static_cast<uint8_t>(reply[1]);
    }
    // Only codes 0 and 90 count as success. Any other code stays in SocksReplyCode for the caller,
    // and the address is left cleared.
    if (SocksReplyCode != 0 && SocksReplyCode != 90) return false;
    DecodeSocksAddress(reply);
    return true;
}

void TSocksBlockSocket::DecodeSocksAddress(const std::string& Reply) {
    SocksReplyPort = "0";
    SocksReplyHost.clear();
    // The lambda indexes from 1, and DecodeUInt16BE takes the same 1-based positions. Example: the
    // SOCKS 4 port occupies bytes 3 and 4.
    auto b = [&](size_t i) { return static_cast<uint8_t>(Reply[i - 1]); };  // 1-based
    auto dotted = [&](size_t from) {
        return std::to_string(b(from)) + "." + std::to_string(b(from + 1)) + "." + std::to_string(b(from + 2)) +
               "." + std::to_string(b(from + 3));
    };
    if (SocksType == TSocksType::ST_Socks4) {
        if (Reply.size() < 8) return;
        SocksReplyPort = std::to_string(DecodeUInt16BE(Reply, 3));
        SocksReplyHost = dotted(5);
        return;
    }
    if (Reply.size() < 4) return;
    switch (b(4)) {
        case 1:
            if (Reply.size() < 10) return;
            SocksReplyHost = dotted(5);
            SocksReplyPort = std::to_string(DecodeUInt16BE(Reply, 9));
            return;
        case 3: {
            if (Reply.size() < 5) return;
            size_t n = b(5);
            // For a name of n bytes, the reply needs 4 fixed bytes, the length byte, the name and
            // the port. Example: n = 11 needs 18 bytes, with the port at position 17 (n + 6).
            if (Reply.size() < n + 7) return;
            SocksReplyHost = Reply.substr(5, n);
            SocksReplyPort = std::to_string(DecodeUInt16BE(Reply, static_cast<int32_t>(n + 6)));
            return;
        }
        case 4: {
            // The 4 fixed bytes, 16 address bytes and 2 port bytes make 22, with the port starting
            // at position 21.
            if (Reply.size() < 22) return;
            TVarSin a{};
            a.IPv6.sin6_family = WS_AF_INET6;
            std::memcpy(a.IPv6.sin6_addr, Reply.data() + 4, 16);
            SocksReplyHost = IPv6AddressText(a);
            SocksReplyPort = std::to_string(DecodeUInt16BE(Reply, 21));
            return;
        }
        default: return;
    }
}

// ---- Connecting through a proxy ---------------------------------------------------------

void TTCPBlockSocket::ConnectViaSocks(const std::string& Host, const std::string& Port) {
    TBlockSocket::Connect(SocksIP, SocksPort);
    if (LastError == 0) {
        bool ok = NegotiateMethod() && SendSocksRequest(1, Host, Port) && ReadSocksReply();
        // A handshake that fails without a socket error gets WSASYSNOTREADY, so RaiseIfError below
        // still raises.
        if (!ok && LastError == 0) LastError = WSASYSNOTREADY;
        // The reply address is copied even when the handshake failed. In that case it may be empty
        // or stale.
        SocksLocalHost = SocksReplyHost;
        SocksLocalPort = SocksReplyPort;
        SocksRemoteHost = Host;
        SocksRemotePort = Port;
    }
    RaiseIfError();
    ReportStatus(THookSocketReason::HR_Connect, Host + ":" + Port);
}

void TTCPBlockSocket::ConnectViaTunnel(const std::string& HostIn, const std::string& PortIn) {
    // Turns the port into its number, so a service name becomes, say, 443 in the CONNECT line.
    std::string port = std::to_string(LookupPort(PortIn));
    TBlockSocket::Connect(HTTPTunnelIP, HTTPTunnelPort);
    // A failed connect to the proxy returns here with LastError set, before any request is built.
    if (LastError != 0) return;
    TunnelActive = false;
    std::string host = IsIPv6Text(HostIn) ? "[" + HostIn + "]" : HostIn;
    // The request may hold Basic credentials, so it is built in wiping memory.
    platform::TSecureBytes req("CONNECT " + host + ":" + port + " HTTP/1.0\r\n");
    if (!HTTPTunnelUser.empty()) {
        req += "Proxy-Authorization: Basic ";
        req += BasicCredentials(HTTPTunnelUser, HTTPTunnelPass.view()).view();
        req += "\r\n";
    }
    req += "\r\n";
    SendBuffer(req.data(), static_cast<int32_t>(req.size()));
    if (LastError == 0) {
        // The proxy's answer is bounded: lines of at most 64 KiB, 1 MiB in all.
        int32_t savedMax = MaxLineLength;
        MaxLineLength = 65536;
        size_t total = 0;
        // Reads answer lines until the empty line. The total counts each line plus its newline,
        // which bounds a proxy that never stops sending.
        for (bool first = true;; first = false) {
            std::string line = ReceiveUntil(HTTPTunnelTimeout, "\n");
            if (LastError != 0) break;
            total += line.size() + 1;
            // Only the first line is the status line; a header line that looks
            // like one opens nothing.
            if (first && line.size() > 11 && line.compare(0, 5, "HTTP/") == 0) TunnelActive = line[9] == '2';
            // The terminator is stripped, so the blank line of a CRLF answer arrives as a lone
            // "\r".
            if (line.empty() || line == "\r") break;
            if (total > (1u << 20)) {
                LastError = WSAENOBUFS;
                break;
            }
        }
        // MaxLineLength is restored on every path out of the loop, including errors.
        MaxLineLength = savedMax;
    }
    // The tunnel carries the target's bytes only from the end of the
    // proxy's answer on, and a TLS server says nothing before the client's
    // hello: bytes already received past the answer's empty line come from
    // the proxy (or from someone on the cleartext way to it), so the tunnel
    // is refused rather than have them read as the target's.
    const bool sentMore = LastError == 0 && TunnelActive && !LineBuffer.empty();
    // A non-2xx answer becomes an error only when no socket error was already recorded.
    if (LastError == 0 && !TunnelActive) LastError = WSASYSNOTREADY;
    // The target is recorded even when the tunnel failed.
    TunnelTargetHost = host;
    TunnelTargetPort = port;
    if (sentMore) {
        TunnelActive = false;
        LineBuffer.clear();
        const std::string proxy = IsIPv6Text(HTTPTunnelIP) ? "[" + HTTPTunnelIP + "]" : HTTPTunnelIP;
        FailWith(WSASYSNOTREADY, "Proxy " + proxy + ":" + HTTPTunnelPort + " sent bytes after its answer to CONNECT");
        return;
    }
    // Raises for any error left from the connect, the exchange or a refused status.
    RaiseIfError();
}

}  // namespace net

#include "net/kesthttp.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "net/kestcode.h"

namespace net {

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= s.size()) return false;
        char a = s[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

// Removes leading and trailing characters of codes 0 to 32.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<uint8_t>(s[b]) <= 32) ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

// A plain decimal number that fits in 32 bits (signed); false otherwise.
bool ParseDecimal(const std::string& s, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

namespace {
constexpr int64_t MapFrom = int64_t(1) << 20;
constexpr int64_t HugePage = int64_t(2) << 20;
}  // namespace

TBodyStream::~TBodyStream() {
    if (FMapped && FMemory) munmap(FMemory, static_cast<size_t>(FCapacity));
    if (FMapped) FMemory = nullptr;  // the base frees only a block of its own
}

char* TBodyStream::Realloc(int64_t& NewCapacity) {
    if (!FMapped && NewCapacity < MapFrom) return TMemoryStream::Realloc(NewCapacity);
    if (NewCapacity <= 0) {
        if (FMapped && FMemory) munmap(FMemory, static_cast<size_t>(FCapacity));
        FMapped = false;
        NewCapacity = 0;
        return nullptr;
    }
    // Whole pages; past the first huge page, whole huge pages.
    const int64_t unit = NewCapacity >= HugePage ? HugePage : 4096;
    NewCapacity = (NewCapacity + unit - 1) / unit * unit;
    if (FMapped && NewCapacity == FCapacity) return FMemory;
    void* p;
    if (FMapped) {
        p = mremap(FMemory, static_cast<size_t>(FCapacity), static_cast<size_t>(NewCapacity), MREMAP_MAYMOVE);
    } else {
        p = mmap(nullptr, static_cast<size_t>(NewCapacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            if (FSize > 0) std::memcpy(p, FMemory, static_cast<size_t>(std::min(FSize, NewCapacity)));
            std::free(FMemory);
        }
    }
    if (p == MAP_FAILED) throw platform::EStreamError("Out of memory while expanding memory stream");
    FMapped = true;
    madvise(p, static_cast<size_t>(NewCapacity), MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

THTTPSend::THTTPSend() {
    FSock = std::make_unique<TTCPBlockSocket>();
    FSock->ConvertLineEnd = true;
    // No fixed socket buffer sizes: a fixed size switches off the system's
    // automatic sizing and halves the throughput of large answers.
    Timeout = 90000;
    TargetPort = "80";
    ResetResponse();
}

THTTPSend::~THTTPSend() { FSock.reset(); }

void THTTPSend::ResetResponse() {
    RangeStart = 0;
    RangeEnd = 0;
    ClearDocument();
    FHeaders.clear();
    MimeType = "text/html";
}

void THTTPSend::ClearDocument() {
    // The document may hold the form just sent, pass phrases and all, or
    // the part of an answer that came before a failure.
    platform::SecureZero(FDocument.Memory(), static_cast<size_t>(FDocument.Size()));
    FDocument.Clear();
}

void THTTPSend::ParseStatusLine(const std::string& Line) {
    std::string rest = Trim(SplitAfter(Line, " "));
    std::string code = Trim(SplitBefore(rest, " "));
    int64_t v = 0;
    FResultCode = ParseDecimal(code, v) ? static_cast<int32_t>(v) : 0;
    FResultString = rest.find(' ') == std::string::npos ? std::string() : Trim(SplitAfter(rest, " "));
}

bool THTTPSend::BodyTooLarge() {
    TTCPBlockSocket& s = *FSock;
    FBodyTooLarge = true;
    s.LastError = WSAENOBUFS;
    s.LastErrorDesc = "Answer body larger than " + std::to_string(std::min<int64_t>(MaxBodySize, 0x7FFFFFFF)) + " bytes";
    return false;
}

bool THTTPSend::ReadBodyUntilClose() {
    TTCPBlockSocket& s = *FSock;
    // Sizes of this client are 32-bit, whatever the caller allows.
    const int64_t limit = std::min<int64_t>(MaxBodySize, 0x7FFFFFFF);
    for (;;) {
        std::string packet = s.ReceivePacket(Timeout);
        if (FDocument.Size() + static_cast<int64_t>(packet.size()) > limit) return BodyTooLarge();
        WriteTextToStream(FDocument, packet);
        if (s.LastError != 0) break;
    }
    // Only the peer's orderly close ends such a body; a reset, or a pause
    // longer than the time-out, leaves it cut short.
    if (s.LastError == WSAECONNRESET && s.EndOfStream) {
        s.LastError = 0;
        s.LastErrorDesc.clear();
        return true;
    }
    return false;
}

bool THTTPSend::ReadBodyOfLength(int64_t N) {
    if (N < 1) return true;
    TTCPBlockSocket& s = *FSock;
    if (N > std::min<int64_t>(MaxBodySize, 0x7FFFFFFF) - FDocument.Size()) return BodyTooLarge();
    FDownloadSize = static_cast<int32_t>(N);
    // Room for a whole body of known length at once (its pages are touched
    // only as data arrives). A chunk that does not fit doubles the room, so
    // a chunked body is moved a few times in all rather than once per chunk.
    const int64_t need = FDocument.Size() + N;
    if (need > FDocument.Capacity() && N <= (int64_t(256) << 20))
        FDocument.Reserve(FDocument.Size() == 0 ? N : std::max(need, 2 * FDocument.Capacity()));
    s.ReceiveStreamOfSize(FDocument, Timeout, N);
    FDocument.Seek(0, TSeekOrigin::soEnd);
    return s.LastError == 0;
}

bool THTTPSend::ReadBodyChunked() {
    TTCPBlockSocket& s = *FSock;
    int32_t savedMax = s.MaxLineLength;
    s.MaxLineLength = MaxHeaderLineLength;
    bool ok = false;
    // What the server did wrong, when it was the framing.
    const char* refusal = nullptr;
    for (;;) {
        std::string line;
        int32_t emptyLines = 0;
        do {
            line = s.ReceiveLine(Timeout);
        } while (line.empty() && s.LastError == 0 && ++emptyLines < 64);
        if (s.LastError != 0) break;
        if (line.empty()) {
            refusal = "Answer with empty lines in place of a chunk size";
            break;
        }
        std::string size = Trim(SplitBefore(Trim(SplitBefore(line, " ")), ";"));
        // The size must be hexadecimal and fit a body held in memory (leading
        // zeros say nothing of the size).
        if (size.empty() || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            refusal = "Answer with a malformed chunk size";
            break;
        }
        size.erase(0, std::min(size.find_first_not_of('0'), size.size() - 1));
        if (size.size() > 8) {
            refusal = "Answer with a chunk size too large to hold";
            break;
        }
        int64_t n = 0;
        for (char c : size) n = n * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (n == 0) {
            // The trailer ends the body: its lines, up to the empty one, are
            // read too, so that nothing of this answer is left for the next.
            int64_t trailer = 0;
            for (;;) {
                std::string t = s.ReceiveLine(Timeout);
                trailer += static_cast<int64_t>(t.size()) + 2;
                if (s.LastError != 0 || trailer > MaxHeaderBlockSize) {
                    // A trailer cut short: the body is complete, the
                    // connection is not to be used again.
                    s.LastError = 0;
                    FCloseAfterBody = true;
                    break;
                }
                if (t.empty()) break;
            }
            ok = true;
            break;
        }
        s.MaxLineLength = savedMax;
        bool got = ReadBodyOfLength(n);
        s.MaxLineLength = MaxHeaderLineLength;
        if (!got) break;
        // A chunk's data ends at a line end (CR LF, or the lone LF or CR that
        // lines may end with): anything else there means the size line
        // understated the data, and the body would be read wrong.
        const std::string after = s.ReceiveLine(Timeout);
        if (s.LastError != 0) break;
        if (!after.empty()) {
            refusal = "Answer with no line end after a chunk's data";
            break;
        }
    }
    s.MaxLineLength = savedMax;
    if (refusal) {
        // The project's own refusal of a framing the old rules would take:
        // the code of a malformed answer, and words that say what was wrong.
        s.LastError = WSASYSNOTREADY;
        s.LastErrorDesc = refusal;
        return false;
    }
    if (!ok && s.LastError == 0) s.LastError = WSASYSNOTREADY;
    if (s.LastError != 0 && !FBodyTooLarge) s.LastErrorDesc = TBlockSocket::GetErrorDesc(s.LastError);
    return ok && s.LastError == 0;
}

void THTTPSend::RefuseAnswer(const char* Text) { FSock->FailWith(WSASYSNOTREADY, Text); }

void THTTPSend::CollectCookies() {
    // The jar in the order the names were first set, found by upper-cased
    // name, so that every Set-Cookie line costs one look-up.
    struct TEntry {
        std::string Key, Line;
        bool Live;
    };
    std::vector<TEntry> jar;
    std::unordered_map<std::string, size_t> byName;
    size_t live = 0, oldest = 0;
    auto set = [&](const std::string& name, const std::string& line) {
        std::string key = Upper(name);
        auto it = byName.find(key);
        if (it != byName.end()) {
            jar[it->second].Line = line;
            return;
        }
        byName.emplace(key, jar.size());
        jar.push_back(TEntry{std::move(key), line, true});
        ++live;
        // Over the bound the name set longest ago goes.
        while (live > static_cast<size_t>(std::max(MaxCookies, 0))) {
            while (!jar[oldest].Live) ++oldest;
            jar[oldest].Live = false;
            byName.erase(jar[oldest].Key);
            --live;
        }
    };
    for (const std::string& c : FCookies) set(SplitBefore(c, "="), c);
    for (const std::string& line : FHeaders) {
        if (!StartsWithNoCase(line, "set-cookie:")) continue;
        std::string pair = Trim(SplitBefore(SplitAfter(line, ":"), ";"));
        std::string name, value;
        if (pair.find('=') != std::string::npos) {
            name = Trim(SplitBefore(pair, "="));
            value = Trim(SplitAfter(pair, "="));
        } else {
            name = pair;
            value = pair;
        }
        if (name.size() + 1 + value.size() > static_cast<size_t>(std::max(MaxCookieSize, 0))) continue;
        if (value.empty()) {
            auto it = byName.find(Upper(name));
            if (it != byName.end()) {
                jar[it->second].Live = false;
                byName.erase(it);
                --live;
            }
        } else {
            set(name, name + "=" + value);
        }
    }
    FCookies.clear();
    for (TEntry& e : jar)
        if (e.Live) FCookies.push_back(std::move(e.Line));
}

void THTTPSend::CloseKeepingError() {
    // Closing clears the socket's error; the caller is to see what failed.
    TTCPBlockSocket& s = *FSock;
    int32_t err = s.LastError;
    std::string desc = s.LastErrorDesc;
    s.Close();
    s.LastError = err;
    s.LastErrorDesc = desc;
}

bool THTTPSend::FailRequest() {
    // A failed request hands back no body: above all not the request's own
    // form, which may carry pass phrases.
    ClearDocument();
    ConnectedHost.clear();
    ConnectedPort.clear();
    CloseKeepingError();
    return false;
}

bool THTTPSend::PerformRequest(const std::string& Method, const platform::TSecureBytes& URL) {
    try {
        return RunRequest(Method, URL);
    } catch (...) {
        // A socket that raises (RaiseExcept) leaves by this road: the request
        // has failed all the same, and hands back no more than by the other.
        try {
            FailRequest();
        } catch (...) {
        }
        throw;
    }
}

bool THTTPSend::RunRequest(const std::string& Method, const platform::TSecureBytes& URL) {
    TTCPBlockSocket& s = *FSock;
    FResultCode = 500;
    FResultString.clear();
    FDownloadSize = 0;
    FUploadSize = 0;
    FBodyTooLarge = false;
    // One deadline for the whole request; the socket is left without one.
    s.Deadline = TotalTimeout > 0 ? TBlockSocket::DeadlineClock() + TotalTimeout : 0;
    struct TDeadlineEnd {
        TBlockSocket& Sock;
        ~TDeadlineEnd() { Sock.Deadline = 0; }
    } deadlineEnd{s};

    // Only the part before the query is parsed as plain text; the query (the
    // account's pass phrase travels there) is joined to the target in wiping
    // memory.
    const std::string_view whole = URL.view();
    const size_t authority = whole.find("://");
    const size_t firstSlash = whole.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    const size_t queryAt = firstSlash == std::string_view::npos ? std::string_view::npos : whole.find('?', firstSlash);
    std::string prot, user, pass, host, port, path, query;
    platform::TSecureBytes uri(ParseUrl(std::string(whole.substr(0, queryAt)), prot, user, pass, host, port, path, query));
    if (queryAt != std::string_view::npos) uri += whole.substr(queryAt);
    if (user.empty()) {
        user = UserName;
        pass = Password;
    }
    const bool https = Upper(prot) == "HTTPS";
    const bool tunnel = https && !ProxyHost.empty();
    if (tunnel) {
        s.HTTPTunnelIP = ProxyHost;
        s.HTTPTunnelPort = ProxyPort;
        s.HTTPTunnelUser = ProxyUser;
        s.HTTPTunnelPass = ProxyPass;
    } else {
        s.HTTPTunnelIP.clear();
        s.HTTPTunnelPort.clear();
        s.HTTPTunnelUser.clear();
        s.HTTPTunnelPass.clear();
    }
    const bool viaProxy = !ProxyHost.empty() && !tunnel;
    const bool sendBody = FDocument.Size() > 0;
    const bool expect100 = Status100 && sendBody && Protocol == "1.1";

    // Header block.
    const std::string hostText = IsIPv6Text(host) ? "[" + host + "]" : host;
    std::vector<std::string> block;
    if (viaProxy) {
        platform::TSecureBytes absolute(prot + "://" + hostText + ":" + port);
        absolute += uri.view();
        uri = std::move(absolute);
    }
    if (uri == "/*") uri = "*";
    // The request line and the credential lines are kept out of Headers (plain
    // strings): they go straight into the wiping buffer that is sent.
    platform::TSecureBytes requestLine(Upper(Method) + " ");
    requestLine += uri.view();
    if (Protocol != "0.9") requestLine += " HTTP/" + Protocol;
    platform::TSecureBytes credentials;
    if (viaProxy && !ProxyUser.empty()) {
        credentials += "Proxy-Authorization: Basic ";
        credentials += BasicCredentials(ProxyUser, ProxyPass.view()).view();
        credentials += "\r\n";
    }
    if (!user.empty()) {
        credentials += "Authorization: Basic ";
        credentials += BasicCredentials(user, pass).view();
        credentials += "\r\n";
    }
    block.push_back("Host: " + hostText + (port != "80" ? ":" + port : std::string()));
    if (!KeepAlive) block.push_back("Connection: close");
    if (!FCookies.empty()) {
        std::string c;
        for (size_t i = 0; i < FCookies.size(); ++i) c += (i ? "; " : "") + FCookies[i];
        block.push_back("Cookie: " + c);
    }
    if (RangeStart > 0) {
        std::string r = "Range: bytes=" + std::to_string(RangeStart) + "-";
        if (RangeEnd >= RangeStart) r += std::to_string(RangeEnd);
        block.push_back(r);
    }
    if (!UserAgent.empty()) block.push_back("User-Agent: " + UserAgent);
    if (sendBody && !MimeType.empty()) block.push_back("Content-Type: " + MimeType);
    block.push_back("Content-Length: " + std::to_string(FDocument.Size()));
    if (expect100) block.push_back("Expect: 100-continue");
    FHeaders.insert(FHeaders.begin(), block.begin(), block.end());
    if (!FHeaders.back().empty()) FHeaders.push_back(std::string());

    // Target and connection.
    if (viaProxy) {
        TargetHost = ProxyHost;
        TargetPort = ProxyPort;
    } else {
        TargetHost = host;
        TargetPort = port;
    }
    s.UseConnectRedirect = !viaProxy;
    auto connect = [&]() -> bool {
        s.Bind(IPInterface, "0");
        if (s.LastError != 0) return false;
        s.Connect(TargetHost, TargetPort);
        if (s.LastError != 0) return false;
        if (https) {
            s.TlsPlugin->Timeout = Timeout;
            s.StartTls();
            if (s.LastError != 0) return false;
        }
        return true;
    };
    if (!ConnectedHost.empty() && ConnectedHost == TargetHost && ConnectedPort == TargetPort) {
        // Bytes already buffered or readable now were never asked for: the
        // connection is not in step with the requests any more.
        if (!s.LineBuffer.empty() || s.WaitReadable(0) || s.LastError != 0) {
            s.Close();
            if (!connect()) return FailRequest();
        }
    } else {
        s.Close();
        ConnectedHost.clear();
        ConnectedPort.clear();
        if (!connect()) return FailRequest();
        ConnectedHost = TargetHost;
        ConnectedPort = TargetPort;
    }

    // Send the header block in one piece: request line, Host, credentials,
    // the rest.
    platform::TSecureBytes wire = requestLine;
    wire += "\r\n";
    if (Protocol != "0.9") {
        for (size_t i = 0; i < FHeaders.size(); ++i) {
            wire += FHeaders[i];
            wire += "\r\n";
            if (i == 0) wire += credentials.view();
        }
    }
    s.SendBuffer(wire.data(), static_cast<int32_t>(std::min<size_t>(wire.size(), 0x7FFFFFFF)));
    if (s.LastError != 0) return FailRequest();

    // Bounds on what the server may send before the body.
    int32_t savedMax = s.MaxLineLength;
    s.MaxLineLength = MaxHeaderLineLength;
    int64_t headerBytes = 0;
    auto readLine = [&]() {
        std::string l = s.ReceiveLine(Timeout);
        headerBytes += static_cast<int64_t>(l.size()) + 2;
        if (s.LastError == 0 && headerBytes > MaxHeaderBlockSize) s.LastError = WSAENOBUFS;
        return l;
    };
    auto nonEmptyLine = [&]() {
        std::string l;
        do l = readLine();
        while (l.empty() && s.LastError == 0);
        return l;
    };

    std::string statusLine;
    // The server answered before the body went: it may still wait for the
    // body, so the connection is not used again.
    bool bodyWithheld = false;
    if (expect100) {
        statusLine = nonEmptyLine();
        ParseStatusLine(statusLine);
        if (s.LastError == 0 && FResultCode >= 100 && FResultCode < 200) {
            statusLine.clear();
            while (s.LastError == 0 && !readLine().empty()) {
            }
        }
        bodyWithheld = !statusLine.empty();
        if (statusLine.empty() && s.LastError == 0) {
            FUploadSize = static_cast<int32_t>(FDocument.Size());
            s.SendBuffer(FDocument.Memory(), static_cast<int32_t>(FDocument.Size()));
            if (s.LastError != 0) {
                s.MaxLineLength = savedMax;
                return FailRequest();
            }
        }
    } else if (sendBody) {
        FUploadSize = static_cast<int32_t>(FDocument.Size());
        s.SendBuffer(FDocument.Memory(), static_cast<int32_t>(FDocument.Size()));
        if (s.LastError != 0) {
            s.MaxLineLength = savedMax;
            return FailRequest();
        }
    }

    ResetResponse();
    BodyMode = 0;
    FCloseAfterBody = false;
    bool closeAfter = Protocol != "1.1" || bodyWithheld;
    int64_t contentLength = -1;
    // A length that cannot frame the body: negative, too large to hold, or
    // two lengths that disagree.
    const char* badLength = nullptr;

    if (statusLine.empty() && s.LastError == 0) statusLine = nonEmptyLine();
    // Interim answers (1xx but 101) come before the final one: each is
    // skipped with its header lines, all within the header-block bound.
    auto interim = [&](const std::string& l) {
        if (!StartsWithNoCase(l, "HTTP/")) return false;
        ParseStatusLine(l);
        return FResultCode >= 100 && FResultCode < 200 && FResultCode != 101;
    };
    while (s.LastError == 0 && interim(statusLine)) {
        while (s.LastError == 0 && !readLine().empty()) {
        }
        statusLine = s.LastError == 0 ? nonEmptyLine() : std::string();
    }
    // No status line at all (time-out, closed, too long): the request failed.
    if (statusLine.empty()) {
        s.MaxLineLength = savedMax;
        FResultCode = 500;
        if (s.LastError == 0) s.LastError = WSAECONNRESET;
        s.RaiseIfError();
        return FailRequest();
    }
    if (StartsWithNoCase(statusLine, "HTTP/")) {
        FHeaders.push_back(statusLine);
        ParseStatusLine(statusLine);
        if (FResultCode == 0) {
            // "HTTP/" and no number: not a status line that can be trusted.
            s.MaxLineLength = savedMax;
            RefuseAnswer("Answer with a status line without a status code");
            return FailRequest();
        }
    } else {
        WriteTextToStream(FDocument, statusLine + "\r\n");
        FResultCode = 0;
    }

    if (!FHeaders.empty()) {
        for (;;) {
            std::string line = readLine();
            if (s.LastError != 0) break;
            FHeaders.push_back(line);
            if (line.empty()) break;
            // The value follows the colon, with optional white space on
            // either side.
            const std::string value = Trim(SplitAfter(line, ":"));
            if (StartsWithNoCase(line, "content-length:")) {
                int64_t n = 0;
                if (ParseDecimal(value, n)) {
                    if (n < 0)
                        badLength = "Answer with a negative Content-Length";
                    else if (contentLength >= 0 && n != contentLength)
                        badLength = "Answer with conflicting Content-Length values";
                    BodyMode = 1;
                    contentLength = n;
                } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
                    BodyMode = 1;
                    badLength = "Answer with a Content-Length too large to hold";
                }
                // Any other value is no length at all.
            } else if (StartsWithNoCase(line, "content-type:")) {
                MimeType = value;
            } else if (StartsWithNoCase(line, "transfer-encoding:")) {
                if (Upper(value).find("CHUNKED") != std::string::npos) BodyMode = 2;
            } else if (StartsWithNoCase(line, "connection:")) {
                // A list of options; "close" among them ends the connection.
                std::string rest = value;
                for (;;) {
                    if (Upper(Trim(SplitBefore(rest, ","))) == "CLOSE") closeAfter = true;
                    if (rest.find(',') == std::string::npos) break;
                    rest = SplitAfter(rest, ",");
                }
            }
        }
        if (s.LastError != 0) {
            // The header block ended early or grew too large: nothing of it is
            // taken, its cookies neither.
            s.MaxLineLength = savedMax;
            s.RaiseIfError();
            return FailRequest();
        }
    }
    s.MaxLineLength = savedMax;

    bool result = s.LastError == 0;
    if (Method != "HEAD" && FResultCode != 204 && FResultCode != 304) {
        switch (BodyMode) {
            case 1:
                if (badLength) {
                    // The body cannot be framed: the answer is refused and
                    // the connection, out of step, is closed.
                    RefuseAnswer(badLength);
                    result = false;
                } else {
                    result = ReadBodyOfLength(contentLength);
                }
                break;
            case 2: result = ReadBodyChunked(); break;
            default:
                result = ReadBodyUntilClose();
                closeAfter = true;
                break;
        }
    }
    // A body cut short (a reset, a time-out, a refusal by size or framing)
    // is not handed back in part: what arrived of a balance or confirmation
    // page must never be read as the whole page.
    if (!result) ClearDocument();
    FDocument.SetPosition(0);
    if (closeAfter || FCloseAfterBody || !result) {
        CloseKeepingError();
        ConnectedHost.clear();
        ConnectedPort.clear();
    }
    CollectCookies();
    return result;
}

}  // namespace net

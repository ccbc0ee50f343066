#pragma once
// The HTTP/1.0 and 1.1 client: one request at a time over its own TCP
// socket, directly, through an HTTP proxy, through SOCKS, or over TLS with a
// CONNECT tunnel; bodies by length, chunked or until the connection ends; a
// simple cookie jar; keep-alive for HTTP/1.1. Redirections are not followed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/kestblock.h"
#include "net/kestutil.h"

namespace net {

class TKestClient {
public:
    TKestClient() = default;
    virtual ~TKestClient() = default;

    std::string TargetHost = "127.0.0.1";
    std::string TargetPort = "0";
    std::string IPInterface = "0.0.0.0";
    int32_t Timeout = 5000;
    std::string UserName;
    std::string Password;
};

// The document of a request and its answer. Past a megabyte its block comes
// from a mapping of its own: growing it then moves page tables rather than
// bytes, and its pages arrive in huge pieces, so a body that grows piece by
// piece (chunked, or until the close) costs about what one of known length
// does.
class TBodyStream : public platform::TMemoryStream {
public:
    TBodyStream() = default;
    ~TBodyStream() override;

protected:
    char* Realloc(int64_t& NewCapacity) override;

private:
    bool FMapped = false;
};

class THTTPSend : public TKestClient {
public:
    THTTPSend();
    ~THTTPSend() override;
    THTTPSend(const THTTPSend&) = delete;
    THTTPSend& operator=(const THTTPSend&) = delete;

    // Read-only parts.
    TTCPBlockSocket& Sock() { return *FSock; }
    // Request header lines on entry; status line, header lines and the empty
    // line that ended them on return.
    std::vector<std::string>& Headers() { return FHeaders; }
    // Request body on entry; response body, positioned at 0, on return.
    // Empty whenever PerformRequest returns false: nothing of an answer that
    // failed half-way is handed back.
    TMemoryStream& Document() { return FDocument; }
    // The cookie jar: name=value lines.
    std::vector<std::string>& Cookies() { return FCookies; }
    int32_t ResultCode() const { return FResultCode; }
    const std::string& ResultString() const { return FResultString; }
    int32_t DownloadSize() const { return FDownloadSize; }
    int32_t UploadSize() const { return FUploadSize; }

    uint8_t BodyMode = 0;  // 0 until close, 1 by length, 2 chunked
    std::string ConnectedHost;
    std::string ConnectedPort;

    // Settings.
    std::string MimeType = "text/html";
    std::string Protocol = "1.0";
    bool KeepAlive = true;
    bool Status100 = false;
    std::string ProxyHost;
    std::string ProxyPort = "8080";
    std::string ProxyUser;
    platform::TSecureBytes ProxyPass;  // wiped when replaced or released
    std::string UserAgent = "Mozilla/4.0 (compatible; Kestrin)";
    int32_t RangeStart = 0;
    int32_t RangeEnd = 0;
    // Largest header line, and largest header block, taken from a server.
    int32_t MaxHeaderLineLength = 65536;
    int32_t MaxHeaderBlockSize = 1048576;
    // Largest answer body taken, in bytes: a longer one (by its length, by its
    // chunks, or by what arrives before the close) fails with 10055 before
    // the memory for it is taken.
    int64_t MaxBodySize = 0x7FFFFFFF;
    // Milliseconds within which a whole request ends (name lookup, connect,
    // SOCKS and tunnel set-up, the answer), on top of the per-read Timeout;
    // 0 means no such limit.
    int32_t TotalTimeout = 0;
    // The cookie jar keeps at most MaxCookies names (the one set longest ago
    // goes first) and takes no pair longer than MaxCookieSize bytes.
    int32_t MaxCookies = 50;
    int32_t MaxCookieSize = 4096;

    void ResetResponse();
    // Sends one request and reads its answer; see the notes in ARCHITECTURE.md
    // for what counts as success.
    // A URL that carries secrets in its query goes in wiping memory: the query,
    // the request line and the header block holding it or a password stay
    // there up to the socket.
    bool PerformRequest(const std::string& Method, const platform::TSecureBytes& URL);
    bool PerformRequest(const std::string& Method, const std::string& URL) {
        return PerformRequest(Method, platform::TSecureBytes(URL));
    }
    bool PerformRequest(const std::string& Method, const char* URL) {
        return PerformRequest(Method, platform::TSecureBytes(URL));
    }
    void ParseStatusLine(const std::string& Line);
    bool ReadBodyUntilClose();
    bool ReadBodyOfLength(int64_t N);
    bool ReadBodyChunked();
    void CollectCookies();

private:
    std::unique_ptr<TTCPBlockSocket> FSock;
    std::vector<std::string> FHeaders;
    TBodyStream FDocument;
    std::vector<std::string> FCookies;
    int32_t FResultCode = 500;
    std::string FResultString;
    int32_t FDownloadSize = 0;
    int32_t FUploadSize = 0;
    bool FCloseAfterBody = false;
    bool FBodyTooLarge = false;
    // Fails the body read: it would pass MaxBodySize.
    bool BodyTooLarge();
    // Wipes and empties the document.
    void ClearDocument();
    // The request itself; PerformRequest adds the rule that a request that
    // raises fails as one that returns false does.
    bool RunRequest(const std::string& Method, const platform::TSecureBytes& URL);
    // Closes the connection, keeping the socket's error for the caller.
    void CloseKeepingError();
    // Ends a failed request: the connection closed and forgotten, the
    // document wiped and emptied; false.
    bool FailRequest();
    // Refuses a malformed answer: 10091 with Text, which says what the
    // server did wrong (raised when the socket raises).
    void RefuseAnswer(const char* Text);
};

}  // namespace net

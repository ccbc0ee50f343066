#include "app/core/ServiceConnect.h"

#include <algorithm>
#include <atomic>

#include "app/core/Constants.h"
#include "app/core/StatusReport.h"
#include "net/kestblock.h"
#include "net/kesthttp.h"

namespace app {

namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// The worker's HTTP client over the socket library's client object.
class THTTPSendClient : public IRequestClient {
public:
    void Setup(const TThreadParams& p) override {
        // One deadline for the whole request, every URL and hop included.
        FDeadline = p.TotalTimeout > 0 ? net::TBlockSocket::DeadlineClock() + p.TotalTimeout : 0;
        FHttp.MaxBodySize = p.MaxBodySize;
        net::TCustomSSL& tls = *FHttp.Sock().TlsPlugin;
        tls.VerifyCert = p.VerifyCertificate;
        tls.TrustCertificate = p.VerifyCertificate ? std::string(ServiceCertificates()) : std::string();
        FHttp.Timeout = RequestTimeout;
        FHttp.UserAgent = p.UserAgent;
        if (!p.Proxy.Host.empty()) {
            FHttp.ProxyHost = p.Proxy.Host;
            FHttp.ProxyPort = p.Proxy.Port;
            if (!p.Proxy.User.empty()) {
                FHttp.ProxyUser = p.Proxy.User;
                FHttp.ProxyPass = p.Proxy.Pass;
            }
        }
    }
    void SetCookies(const std::string& lines) override {
        FHttp.Cookies().clear();
        size_t pos = 0;
        while (pos < lines.size()) {
            size_t end = lines.find('\n', pos);
            if (end == std::string::npos) end = lines.size();
            std::string line = lines.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) FHttp.Cookies().push_back(line);
            pos = end + 1;
        }
    }
    std::string Cookies() override {
        std::string text;
        for (const std::string& c : FHttp.Cookies()) text += (text.empty() ? "" : "\r\n") + c;
        return text;
    }
    bool Perform(const platform::TSecureBytes& url, const platform::TSecureBytes& post) override {
        if (FAborted) return false;
        FTimedOut = false;
        if (FDeadline != 0) {
            const int64_t left = FDeadline - net::TBlockSocket::DeadlineClock();
            if (left <= 0) {
                FTimedOut = true;
                FHttp.Headers().clear();
                FHttp.Document().Clear();
                return false;
            }
            FHttp.TotalTimeout = static_cast<int32_t>(std::min<int64_t>(left, 0x7FFFFFFF));
        }
        // Every hop starts from an empty request: no header lines and no
        // body but this request's own form.
        FHttp.Headers().clear();
        FHttp.Document().Clear();
        if (post.empty()) {
            FHttp.MimeType.clear();
            return FHttp.PerformRequest("GET", url);
        }
        FHttp.Document().WriteBuffer(post.data(), static_cast<int32_t>(post.size()));
        FHttp.MimeType = "application/x-www-form-urlencoded";
        return FHttp.PerformRequest("POST", url);
    }
    std::string ResponseHeaders() override { return JoinLines(FHttp.Headers()); }
    std::string FailureText() override {
        const net::TTCPBlockSocket& s = FHttp.Sock();
        if (s.LastError == 0) return std::string();
        // A TLS failure is told in the plug-in's words (an alert's text).
        const net::TCustomSSL& tls = *s.TlsPlugin;
        std::string text = tls.LastError != 0 && !tls.LastErrorDesc.empty() ? tls.LastErrorDesc : s.LastErrorDesc;
        // An alert's text runs over several lines; the log takes one.
        for (char& ch : text)
            if (ch == '\r' || ch == '\n') ch = ' ';
        while (text.find("  ") != std::string::npos) text.erase(text.find("  "), 1);
        return text.empty() ? "Socket error " + std::to_string(s.LastError) : text;
    }
    std::string FailureReason() override {
        const net::TTCPBlockSocket& s = FHttp.Sock();
        TConnectFailure f;
        f.TimedOut = FTimedOut;
        if (s.LastError == 0 && !f.TimedOut) return std::string();
        f.SocketError = s.LastError;
        f.TlsError = s.TlsPlugin->LastError;
        f.TlsErrorDesc = s.TlsPlugin->LastErrorDesc;
        if (!FHttp.ProxyHost.empty()) f.Proxy = FHttp.ProxyHost + ":" + FHttp.ProxyPort;
        return ConnectFailureText(f);
    }
    // Hands the body over: the client keeps no second copy of it.
    std::string ResponseBody() override {
        std::string body = FHttp.Document().DataString();
        FHttp.Document().Clear();
        return body;
    }
    // Another thread: the socket shuts its handle down, which wakes a blocked
    // wait at once; the worker closes the handle itself.
    void Abort() override {
        FAborted = true;
        FHttp.Sock().Interrupt();
    }

private:
    net::THTTPSend FHttp;
    std::atomic<bool> FAborted{false};
    int64_t FDeadline = 0;
    bool FTimedOut = false;  // the request's deadline had passed
};

}  // namespace

std::unique_ptr<IRequestClient> NewHTTPClient() { return std::make_unique<THTTPSendClient>(); }

void InstallServiceConnect(const TServiceRoute& route) {
    if (route.Address.empty()) {
        net::SetConnectRedirect({});
        return;
    }
    net::SetConnectRedirect([route](const std::string& host, const std::string& port, std::string& toHost,
                                    std::string& toPort) {
        if (!IsServiceHostName(host)) return false;
        toHost = route.Address;
        toPort = route.Port.empty() ? port : route.Port;
        return true;
    });
}

void RegisterSocketStartup(platform::TStartupList& list) { net::RegisterStartup(list); }


}  // namespace app

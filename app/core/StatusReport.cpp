#include "app/core/StatusReport.h"

#include <mutex>

#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"

namespace app {

namespace {
std::mutex gViewMutex;
TStatusMessageView gView;
}  // namespace

void SetStatusMessageView(TStatusMessageView view) {
    std::lock_guard<std::mutex> g(gViewMutex);
    gView = std::move(view);
}

void ShowStatusMessage(const std::string& text) {
    TStatusMessageView view;
    {
        std::lock_guard<std::mutex> g(gViewMutex);
        view = gView;
    }
    if (view) view(text);
}

void ReportFailure(const std::string& text) {
    AddLogLine(text);
    ShowStatusMessage(text);
}

namespace {

std::string Text(const char* key) { return LangText(key, LangDefault(key)); }

// One line of an alert's text: line breaks and runs of blanks become one
// blank.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// "name (what it says)" from an alert's text: its first line is the alert's
// name and a colon, then its description; a detail of the check that
// failed follows "Extended information:" and says more than the
// description. Only the first sentence is kept.
std::string AlertReason(int32_t code, const std::string& desc) {
    const size_t eol = desc.find_first_of("\r\n");
    std::string name = OneLine(desc.substr(0, eol));
    if (!name.empty() && name.back() == ':') name.pop_back();
    std::string said = eol == std::string::npos ? std::string() : desc.substr(eol);
    static const std::string detail = "Extended information:";
    if (const size_t at = said.find(detail); at != std::string::npos) said = said.substr(at + detail.size());
    said = OneLine(said);
    if (const size_t stop = said.find(". "); stop != std::string::npos) said.resize(stop + 1);
    if (name.empty()) name = "alert " + std::to_string(code);
    return said.empty() ? name : name + ": " + said;
}

}  // namespace

std::string ConnectFailureText(const TConnectFailure& f) {
    if (f.TlsError != 0) {
        // The certificate alerts: bad, unsupported, revoked, expired,
        // unknown (a wrong host name among them) and an unknown issuer.
        const int32_t description = f.TlsError & 0xFF;
        const bool certificate = (description >= 42 && description <= 46) || description == 48;
        return Text(certificate ? "StatusCertificateRefused" : "StatusSecureFailed") + " (" +
               AlertReason(f.TlsError, f.TlsErrorDesc) + ")";
    }
    constexpr int32_t timedOut = 10060, unusable = 10091;
    if (f.TimedOut || f.SocketError == timedOut) return Text("StatusTimedOut");
    if (f.Proxy.empty()) return std::string();
    // Through a proxy without a TLS failure, "unusable" is the proxy's
    // refusal of the tunnel; any other error kept us from the proxy.
    return Text(f.SocketError == unusable ? "StatusProxyRefused" : "StatusProxyUnreachable") + ": " + f.Proxy;
}

}  // namespace app

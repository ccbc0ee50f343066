#pragma once
// What the user is told about a failure outside the log: the main window
// shows the text in its status bar. The core only calls these; the window
// that shows the text installs itself.
#include <cstdint>
#include <functional>
#include <string>

namespace app {

using TStatusMessageView = std::function<void(const std::string& text)>;
// Installs the status-bar text setter (empty: the texts go nowhere).
void SetStatusMessageView(TStatusMessageView view);
// Sets the status-bar text; "" clears it.
void ShowStatusMessage(const std::string& text);
// The text as a log line and in the status bar.
void ReportFailure(const std::string& text);

// What is known of a connection that failed.
struct TConnectFailure {
    int32_t SocketError = 0;   // the socket's last error code
    int32_t TlsError = 0;      // the TLS plug-in's alert code; 0 none
    std::string TlsErrorDesc;  // the plug-in's text of that code
    std::string Proxy;         // "host:port" of the proxy in use; "" none
    bool TimedOut = false;     // the request's own time limit ran out
};
// The failure as the status bar says it, in one line, so that a refused
// certificate, a refusing proxy and a time-out are told apart from an
// outage: "" when nothing more can be said than that the service could not
// be reached.
std::string ConnectFailureText(const TConnectFailure& failure);

}  // namespace app

#pragma once
// What the user is told about a failure outside the log: the main window
// shows the text in its status bar. The core only calls these; the window
// that shows the text installs itself.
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

}  // namespace app

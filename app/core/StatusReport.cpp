#include "app/core/StatusReport.h"

#include <mutex>

#include "app/core/HTTPThread.h"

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

}  // namespace app

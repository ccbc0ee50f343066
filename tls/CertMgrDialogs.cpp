#include "tls/CertMgrDialogs.h"

#include <mutex>

namespace tls {

namespace {
std::mutex gExportMutex;
TExportDialogRunner gExport;
}  // namespace

void SetExportDialog(TExportDialogRunner Runner) {
    std::lock_guard<std::mutex> g(gExportMutex);
    gExport = std::move(Runner);
}

int ExecuteExportDlg(const std::string& Text) {
    TExportDialogRunner r;
    {
        std::lock_guard<std::mutex> g(gExportMutex);
        r = gExport;
    }
    return r ? r(Text) : mrCancel;
}

}  // namespace tls

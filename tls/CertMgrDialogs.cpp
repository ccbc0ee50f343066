/*
 * Keeps the installed export-form and save-file runners under one mutex and runs them. Each
 * Execute call copies the runner under the lock and calls the copy after releasing it, so a form
 * that stays open never blocks installing another. With no runner installed, the export answers
 * mrCancel and the save answers false.
 */
#include "tls/CertMgrDialogs.h"

#include <mutex>

namespace tls {

namespace {
std::mutex gExportMutex;
TExportDialogRunner gExport;
TSaveFileDialogRunner gSaveFile;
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

void SetSaveFileDialog(TSaveFileDialogRunner Runner) {
    std::lock_guard<std::mutex> g(gExportMutex);
    gSaveFile = std::move(Runner);
}

bool ExecuteSaveFileDlg(const std::string& Title, const std::string& Filter, const std::string& DefaultExt,
                        std::string& FileName) {
    TSaveFileDialogRunner r;
    {
        std::lock_guard<std::mutex> g(gExportMutex);
        r = gSaveFile;
    }
    return r && r(Title, Filter, DefaultExt, FileName);
}

}  // namespace tls

#pragma once
// The certificate manager's export form as code without Qt reaches it: the
// form itself is a Qt window (tls/dialogs/ExportDlg.h), installed here by
// the program. Without an installed form the answer is mrCancel.
#include <functional>
#include <string>

namespace tls {

// How the import and export forms close: OK (take the memo's text),
// Cancel (nothing), or load from / save to a file, which the caller does.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrFile = 3 };

// Shows the export form with Text (8-bit) in its memo; answers how it closed.
using TExportDialogRunner = std::function<int(const std::string& Text)>;

void SetExportDialog(TExportDialogRunner Runner);
int ExecuteExportDlg(const std::string& Text);

// Asks for the name of a file to save: Title, Filter ("Text (*.ext)|*.ext")
// and the extension a name without one gets. False when cancelled or when
// no dialog is installed.
using TSaveFileDialogRunner = std::function<bool(const std::string& Title, const std::string& Filter,
                                                 const std::string& DefaultExt, std::string& FileName)>;
void SetSaveFileDialog(TSaveFileDialogRunner Runner);
bool ExecuteSaveFileDlg(const std::string& Title, const std::string& Filter, const std::string& DefaultExt,
                        std::string& FileName);

}  // namespace tls

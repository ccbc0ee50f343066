#pragma once
// The program's file dialogs (its own, not the desktop's) shown modally.
class QFileDialog;

namespace app {

// Shows dialog modally and returns its result. When it closes, nothing of it
// stays on screen, the file-name completion pop-up included (a pop-up takes
// every key while it is shown), and the keys go back to the window that
// opened it.
int ExecFileDialog(QFileDialog& dialog);

}  // namespace app

#include "app/windows/FileDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QPointer>

namespace app {

namespace {

// Closes the pop-ups of dialog: its completion lists, and any pop-up window
// still open above it.
void ClosePopups(QFileDialog& dialog) {
    for (QCompleter* completer : dialog.findChildren<QCompleter*>())
        if (QAbstractItemView* list = completer->popup(); list && list->isVisible()) list->hide();
    while (QWidget* popup = QApplication::activePopupWidget()) {
        const QWidget* owner = popup->parentWidget();
        if (!owner || (owner->window() != &dialog && !dialog.isAncestorOf(owner))) break;
        if (!popup->close()) break;
    }
}

}  // namespace

int ExecFileDialog(QFileDialog& dialog) {
    const QPointer<QWidget> opener = dialog.parentWidget() ? dialog.parentWidget()->window() : QApplication::activeWindow();
    // Return in the file-name field accepts the dialog while its completion
    // list is still open: the list goes with the dialog.
    const QMetaObject::Connection closing =
        QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] { ClosePopups(dialog); });
    const int result = dialog.exec();
    QObject::disconnect(closing);
    ClosePopups(dialog);
    if (opener && opener->isVisible() && opener != &dialog) opener->activateWindow();
    return result;
}

}  // namespace app

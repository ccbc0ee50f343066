/*
 * Turns the import form into an export form: the memo is read-only, "Paste" becomes "Copy", and
 * "Load File" becomes "Save File", which still closes with mrFile. A "Local CA" label and combo
 * box, hidden at first, are filled at construction with the names from the certificate manager's
 * paths. On a non-spontaneous show, the label follows the combo's visibility.
 */
#include "tls/dialogs/ExportDlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShowEvent>

#include "tls/CxCertMgrUtils.h"
#include "tls/dialogs/DialogText.h"

namespace tls {

TfrmExportDlg::TfrmExportDlg(QWidget* parent) : TfrmImportDlg(parent) {
    setObjectName("frmExportDlg");
    setWindowTitle(QStringLiteral("Export"));
    memImport->setReadOnly(true);
    btnLoadFile->setText(QStringLiteral("Save File"));
    btnPaste->setText(QStringLiteral("Copy"));
    lblShortCut = new QLabel(QStringLiteral("Local CA:"), this);
    lblShortCut->setObjectName("lblShortCut");
    cbShortCut = new QComboBox(this);
    cbShortCut->setObjectName("cbShortCut");
    cbShortCut->setEditable(false);
    lblShortCut->setBuddy(cbShortCut);
    lblShortCut->setVisible(false);
    cbShortCut->setVisible(false);
    // Positions 2 and 3 put them after Copy and Save File, before the stretch.
    FButtons->insertWidget(2, lblShortCut);
    FButtons->insertWidget(3, cbShortCut);
    cbShortCut->installEventFilter(this);
    FormCreate();
}

void TfrmExportDlg::FormCreate() {
    std::vector<std::string> paths;
    TCxCertMgrPaths::GetPaths(paths);
    for (const std::string& line : paths) {
        // The name is what stands before the first '='.
        const std::string name = line.substr(0, line.find('='));
        cbShortCut->addItem(FromAnsiText(name));
    }
}

// The label appears only when the caller has shown the combo box.
void TfrmExportDlg::FormShow() { lblShortCut->setVisible(!cbShortCut->isHidden()); }

void TfrmExportDlg::showEvent(QShowEvent* event) {
    TfrmImportDlg::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmExportDlg::btnPasteClick() { CopyAll(); }

}  // namespace tls

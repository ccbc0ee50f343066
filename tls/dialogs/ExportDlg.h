#pragma once
// The form that shows certificate text for the user to copy, or to save
// ("Save File" closes with mrFile; the caller writes the file). It can offer
// the certificate manager's registered store names in cbShortCut.
#include "tls/dialogs/ImportDlg.h"

namespace tls {

class TfrmExportDlg : public TfrmImportDlg {
public:
    explicit TfrmExportDlg(QWidget* parent = nullptr);

    QComboBox* cbShortCut;
    QLabel* lblShortCut;

    // "Copy": all of the memo to the clipboard.
    void btnPasteClick() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
};

}  // namespace tls

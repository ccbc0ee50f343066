#pragma once
// The form through which a user pastes certificate text (Base64 armour, for
// one). It closes with mrOk (take the memo's text), mrCancel, or mrFile
// ("Load File": the caller reads a file).
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "tls/CertMgrDialogs.h"

namespace tls {

class TfrmImportDlg : public QDialog {
public:
    explicit TfrmImportDlg(QWidget* parent = nullptr);

    // The memo's text as 8-bit text, and the other way.
    std::string Text() const;
    void SetText(const std::string& Value);

    // Cancel, Escape and the close box answer mrCancel.
    void reject() override;

    QPlainTextEdit* memImport;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnLoadFile;
    QPushButton* btnPaste;

    // The memo emptied, then the clipboard's text pasted.
    virtual void btnPasteClick();

protected:
    // Key preview: with Ctrl held, V replaces the memo's text with the
    // clipboard's and C copies all of it; the key goes no further.
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    bool FormKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void CopyAll();
    void PasteReplacing();

    QHBoxLayout* FButtons;
};

}  // namespace tls

/*
 * Builds the paste form: a monospaced, non-wrapping memo above a row of Paste, Load File, a
 * stretch, OK and Cancel. The row is kept in FButtons so that subclasses can insert widgets. OK,
 * Cancel and Load File close the dialog with their result codes. Paste goes through the virtual
 * btnPasteClick, which a subclass may replace. The form filters the key events of itself, the memo
 * and all four buttons, so Ctrl+V and Ctrl+C reach FormKeyDown before the focused widget handles
 * them.
 */
#include "tls/dialogs/ImportDlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "tls/dialogs/DialogText.h"

namespace tls {

TfrmImportDlg::TfrmImportDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("frmImportDlg");
    setWindowTitle(QStringLiteral("Import "));
    memImport = new QPlainTextEdit(this);
    memImport->setObjectName("memImport");
    memImport->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    memImport->setFont(mono);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    btnLoadFile = new QPushButton(QStringLiteral("Load File"), this);
    btnLoadFile->setObjectName("btnLoadFile");
    btnPaste = new QPushButton(QStringLiteral("Paste"), this);
    btnPaste->setObjectName("btnPaste");
    // Only OK is the default button; the others do not take over the default when they have focus.
    for (QPushButton* b : {btnCancel, btnLoadFile, btnPaste}) b->setAutoDefault(false);

    FButtons = new QHBoxLayout;
    FButtons->addWidget(btnPaste);
    FButtons->addWidget(btnLoadFile);
    FButtons->addStretch(1);
    FButtons->addWidget(btnOK);
    FButtons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memImport, 1);
    layout->addLayout(FButtons);
    resize(520, 360);

    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnLoadFile, &QPushButton::clicked, this, [this] { done(mrFile); });
    connect(btnPaste, &QPushButton::clicked, this, [this] { btnPasteClick(); });
    // Key preview: the form sees every key of its controls first.
    installEventFilter(this);
    memImport->installEventFilter(this);
    for (QPushButton* b : {btnOK, btnCancel, btnLoadFile, btnPaste}) b->installEventFilter(this);
}

// Goes through ToAnsiText, so characters outside Windows-1252 come back as '?'.
std::string TfrmImportDlg::Text() const { return ToAnsiText(memImport->toPlainText()); }

void TfrmImportDlg::SetText(const std::string& Value) { memImport->setPlainText(FromAnsiText(Value)); }

// Done with mrCancel instead of QDialog's own Rejected code.
void TfrmImportDlg::reject() { done(mrCancel); }

void TfrmImportDlg::PasteReplacing() {
    // A memo the user may not change keeps its text.
    if (memImport->isReadOnly()) return;
    // Clearing first makes the pasted text replace the memo rather than insert at the cursor.
    memImport->clear();
    memImport->paste();
}

void TfrmImportDlg::CopyAll() {
    // The whole text is left selected after copying.
    memImport->selectAll();
    memImport->copy();
}

void TfrmImportDlg::btnPasteClick() { PasteReplacing(); }

bool TfrmImportDlg::FormKeyDown(int Key, Qt::KeyboardModifiers Shift) {
    // Without Ctrl no key is taken; for example, a plain V reaches the memo.
    if (!(Shift & Qt::ControlModifier)) return false;
    if (Key == Qt::Key_V) {
        PasteReplacing();
        return true;
    }
    if (Key == Qt::Key_C) {
        CopyAll();
        return true;
    }
    return false;
}

bool TfrmImportDlg::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::ShortcutOverride) {
        // Ctrl+V and Ctrl+C are the form's, not the memo's own.
        auto* key = static_cast<QKeyEvent*>(Event);
        // Accepting the override makes Qt send the key on as an ordinary KeyPress, which the
        // branch below hands to FormKeyDown.
        if ((key->modifiers() & Qt::ControlModifier) && (key->key() == Qt::Key_V || key->key() == Qt::Key_C)) {
            Event->accept();
            return true;
        }
    } else if (Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (FormKeyDown(key->key(), key->modifiers())) return true;
    }
    // Every other event goes through QDialog's normal handling.
    return QDialog::eventFilter(Watched, Event);
}

}  // namespace tls

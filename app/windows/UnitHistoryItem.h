#pragma once
// The record window: one history row as labelled lines, shown modally.
#include <QDialog>
#include <QPushButton>
#include <QTextEdit>
#include <functional>

#include "app/core/VarTypes.h"

namespace app {

class TFormHistoryItem : public QDialog {
public:
    explicit TFormHistoryItem(QWidget* parent = nullptr);

    QTextEdit* RichEditItem;
    QPushButton* ButtonClose;

    void FormCreate();
    void ApplyLanguage();
    // Empties the text and writes one line per list column of the row:
    // the column's caption, ":", a TAB and the value (the time shifted by
    // zoneOffset seconds).
    void ShowRecord(const THistoryItem& row, int32_t zoneOffset);
    // Shows the window modally; replaceable for tests (returns the result).
    std::function<int()> OnShowModal;
    int Execute();
};

extern TFormHistoryItem* FormHistoryItem;

// The captions of the 15 list columns in the current language.
QStringList HistoryListCaptions();

}  // namespace app

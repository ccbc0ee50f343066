/*
 * Runs a tool-style log window holding a single fixed-font list. Lines are only added, each one
 * selected and scrolled into view.
 */
#include "app/windows/UnitLog.h"

#include <QFontDatabase>
#include <QVBoxLayout>

#include "app/core/Functions.h"
#include "app/core/Text1252.h"

namespace app {

TFormLog* FormLog = nullptr;

TFormLog::TFormLog(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("FormLog");
    ListBoxLog = new QListWidget(this);
    ListBoxLog->setObjectName("ListBoxLog");
    ListBoxLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ListBoxLog->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ListBoxLog);
    resize(560, 260);
    ApplyLanguage();
}

void TFormLog::AppendLine(const QString& line) {
    ListBoxLog->addItem(line);
    // Selecting the new last row moves the highlight to the newest line. scrollToBottom keeps it
    // visible even when the list is scrolled elsewhere.
    ListBoxLog->setCurrentRow(ListBoxLog->count() - 1);
    ListBoxLog->scrollToBottom();
}

void TFormLog::ApplyLanguage() { setWindowTitle(FromAnsi(LangText("LogTitle", "Log"))); }

}  // namespace app

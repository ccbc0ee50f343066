#pragma once
// The log window: one line per event, never cleared while the program runs.
#include <QListWidget>
#include <QWidget>

namespace app {

class TFormLog : public QWidget {
public:
    explicit TFormLog(QWidget* parent = nullptr);
    // Appends a finished log line and selects it, so the list scrolls to it.
    void AppendLine(const QString& line);
    void ApplyLanguage();

    QListWidget* ListBoxLog;
};

extern TFormLog* FormLog;

}  // namespace app

#pragma once
// The wait-and-result window of a spend: modal while the request runs (it
// cannot be closed then), then shows the result lines; "Finish" closes with
// OK, "Repeat" with Cancel.
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

namespace app {

class TFormProcessing : public QDialog {
public:
    explicit TFormProcessing(QWidget* parent = nullptr);

    QPlainTextEdit* RichEditLog;
    QPushButton* ButtonFinish;
    QPushButton* ButtonRepeat;

    // The waiting state: only the wait text, both buttons disabled.
    void PrepareWait();
    // The request is over: its lines follow the wait text, both buttons
    // are enabled.
    void ShowResult(const std::vector<std::string>& lines);
    // The window closes only while the finish button is enabled.
    bool FormCloseQuery() const;
    void ApplyLanguage();

    void done(int result) override;
};

extern TFormProcessing* FormProcessing;

}  // namespace app

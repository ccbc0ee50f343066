#pragma once
// The wait-and-result window of a spend: modal while the request runs (it
// cannot be closed then), then shows the result lines; "Finish" closes with
// OK, "Repeat" with Cancel. The registration's window is the same, wider.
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

// The registration's wait window: the same window with a wider log. Its
// buttons stay enabled, so it can be closed before the answer arrives.
class TFormProcessingNew : public TFormProcessing {
public:
    explicit TFormProcessingNew(QWidget* parent = nullptr);
    // An empty log, both buttons enabled.
    void PrepareRegistration();
    // msg becomes the log's whole text.
    void ShowRegistrationResult(const std::string& msg);
};

extern TFormProcessingNew* FormProcessingNew;

}  // namespace app

#pragma once
// The account checker: a list of account numbers, one a line; each is
// looked up on its account page and its line becomes number, name and
// status, separated by TAB characters.
#include <QDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdint>
#include <string>

#include "app/core/VarTypes.h"

namespace app {

class TFormBalanceLimitChecker : public QDialog {
public:
    explicit TFormBalanceLimitChecker(QWidget* parent = nullptr);

    QPlainTextEdit* RichEditList;
    QPushButton* ButtonCheck;
    QPushButton* ButtonClose;
    QProgressBar* ProgressBarCallback;

    // Handlers.
    void FormCreate();
    void ButtonCheckClick();
    void ButtonCloseClick();
    void ApplyLanguage();

    // The lines of the list (a final line end makes no line).
    TStringArray Lines() const;
    // The account-page answer for line index gave line; the progress
    // advances and the check ends with the last answer.
    void AccountChecked(int32_t index, const std::string& line);
};

extern TFormBalanceLimitChecker* FormBalanceLimitChecker;

class TFormMain;
// Joins the checker to the main window's commands and to the account-page
// answers. Called once after the windows exist.
void ConnectBalanceLimitChecker(TFormMain& main);

}  // namespace app

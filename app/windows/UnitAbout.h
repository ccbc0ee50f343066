#pragma once
// The about box: the product picture, name, version, purpose and notice.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace app {

class TFormAbout : public QDialog {
public:
    explicit TFormAbout(QWidget* parent = nullptr);
    void ApplyLanguage();
    // The text of LabelAbout for the current language.
    static QString AboutText();

    QWidget* PanelQuorvel;
    QLabel* ImageQuorvel;
    QLabel* LabelAbout;
    QPushButton* ButtonCancel;
};

extern TFormAbout* FormAbout;

}  // namespace app

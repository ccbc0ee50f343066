#pragma once
// The fee calculator: the service's fee for an amount of a metal given in a
// currency or weight unit, with the rates of every currency, which it
// fetches when they are missing and reloads on demand.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdint>

namespace app {

class TFormCommissionCalculator : public QDialog {
public:
    explicit TFormCommissionCalculator(QWidget* parent = nullptr);

    QLabel* LabelAmount;
    QLineEdit* EditAmount;
    QLabel* LabelOf;
    QComboBox* ComboBoxMetal;
    QComboBox* ComboBoxCurrUnits;
    QLabel* LabelCommission;
    QLineEdit* EditComission;
    QPushButton* ButtonReload;
    QPushButton* ButtonClose;
    QProgressBar* ProgressBarCallback;

    // Handlers.
    void FormCreate();
    void FormShow();
    void ButtonReloadClick();
    void ChangeData();
    void ButtonCloseClick();
    void ApplyLanguage();

    // A calculator rates answer has been processed (also a failed one):
    // the progress advances, Reload comes back once every answer of the
    // rates asked for is in, and the fee is computed again.
    void RatesAnswered();
    // Rates requests of this window still waiting for their answer.
    int32_t RatesPending() const { return FPending; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RequestRates(bool all);
    int32_t FPending = 0;
};

extern TFormCommissionCalculator* FormCommissionCalculator;

class TFormMain;
// Joins the calculator to the main window's commands and to the calculator
// rates answers. Called once after the windows exist.
void ConnectCommissionCalculator(TFormMain& main);

}  // namespace app

#pragma once
// The spend dialog: payee account (with a check of the payee's name),
// amount, metal and the unit the amount is given in, an optional memo and
// payment id; shows the available balance in that unit and the estimated
// fee, and on OK sends the payment and waits for it in FormProcessing.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "imaging/PngSpeedButton.h"

namespace app {

class TFormSpend : public QDialog {
public:
    explicit TFormSpend(QWidget* parent = nullptr);

    QGroupBox* GroupBoxRecipient;
    QLabel* LabelAccount;
    QLineEdit* EditAccount;
    imaging::TPngSpeedButton* PngSpeedButtonCheck;
    QLineEdit* EditDetails;
    QGroupBox* GroupBoxSpend;
    QLineEdit* EditAmount;
    QLabel* LabelOf;
    QComboBox* ComboBoxMetal;
    QComboBox* ComboBoxCurrUnits;
    QLabel* LabelAvailable;
    QLineEdit* EditAvailable;
    QLabel* LabelCommission;
    QLineEdit* EditComission;
    QCheckBox* CheckBoxAdditional;
    QGroupBox* GroupBoxAdditional;
    QLabel* LabelMemo;
    QLineEdit* EditMemo;
    QLabel* LabelPaymentID;
    QLineEdit* EditPaymentID;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

    // The available amount last computed; -1 when none can be shown.
    long double Available = -1;

    // Handlers.
    void FormCreate();
    void FormShow();
    void ChangeData();
    void CheckBoxAdditionalClick();
    void PngSpeedButtonCheckClick();
    void ButtonOkClick();
    // The details field from the last payee check and the account typed now.
    void ShowRecipient();
    void ApplyLanguage();

    // Before each showing: metal (-1: none), the default currency, empty
    // payee and amount.
    void PrepareSpendForm(int metalIndex);

    // Asks Yes/No; replaceable for tests.
    std::function<bool(const QString& text)> OnConfirm;

protected:
    void showEvent(QShowEvent* event) override;
};

extern TFormSpend* FormSpend;

class TFormMain;
// Joins the spend and processing windows to the main window and to the
// spend and payee-check answers. Called once after the windows exist.
void ConnectSpendWindow(TFormMain& main);

}  // namespace app

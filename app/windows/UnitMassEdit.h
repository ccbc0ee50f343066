#pragma once
// The line editor of the mass-payment list: recipient, amount, unit, metal,
// memo, payment id and an optional sender with its pass phrase. A field in
// grey counts as not changed (several rows are modified at once, and only
// the fields the user changed are written into them).
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

namespace app {

class TFormMassEdit : public QDialog {
public:
    explicit TFormMassEdit(QWidget* parent = nullptr);

    QGroupBox* GroupBoxRecipient;
    QLabel* LabelAccount;
    QLineEdit* EditAccount;
    QGroupBox* GroupBoxSpend;
    QLineEdit* EditAmount;
    QComboBox* ComboBoxCurrUnits;
    QLabel* LabelOf;
    QComboBox* ComboBoxMetal;
    QGroupBox* GroupBoxAdditional;
    QLabel* LabelMemo;
    QLineEdit* EditMemo;
    QLabel* LabelPaymentID;
    QLineEdit* EditPaymentID;
    QGroupBox* GroupBoxSender;
    QLabel* LabelSenderAccount;
    QLineEdit* EditSenderAccount;
    QLabel* LabelSenderPassword;
    QLineEdit* EditSenderPassword;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

    // Handlers.
    void FormShow();
    // A field was changed by the user: it shows as entered; OK is enabled
    // exactly when the recipient is not empty.
    void EditChange(QWidget* field);
    void ApplyLanguage();

    // The eight fields, in the order of the window.
    std::vector<QWidget*> Fields() const;
    // Shows a field as entered (window text colour) or not changed (grey).
    void SetEntered(QWidget* field, bool entered);
    bool Entered(QWidget* field) const;
    // OK follows the recipient field.
    void UpdateOk();

    // Shows the dialog modally over owner, the window that opens it (none:
    // over the window it was made for): centred on owner at every showing,
    // with the focus in the recipient, it stands above owner, also when
    // owner stays on top of the other windows, and owner takes no input
    // until it closes. The modal loop is replaceable for tests (returns the
    // result).
    std::function<int()> OnShowModal;
    int Execute(QWidget* owner = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

extern TFormMassEdit* FormMassEdit;

}  // namespace app

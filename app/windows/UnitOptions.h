#pragma once
// The settings dialog: a tree of five pages (general, proxy, history,
// notifications, security) beside the page they select, with OK and Cancel.
// LoadOptions copies the settings list into the controls; SaveOptions copies
// them back and applies what changes at once.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "app/core/StringList.h"
#include "imaging/PngImageList.h"

namespace app {

class TFormOptions : public QDialog {
public:
    explicit TFormOptions(QWidget* parent = nullptr);
    ~TFormOptions() override;

    QTreeWidget* TreeView;
    std::unique_ptr<imaging::TPngImageList> PngImageList;
    QLabel* LabelPage;
    QStackedWidget* PageControlOptions;
    // General
    QLabel* LabelCurrency;
    QComboBox* ComboBoxCurrency;
    QLabel* LabelLanguage;
    QComboBox* ComboBoxLanguage;
    QCheckBox* CheckBoxTray;
    QCheckBox* CheckBoxConfirmExit;
    QCheckBox* CheckBoxConfirmSpend;
    QCheckBox* CheckBoxSingleWindow;
    QCheckBox* CheckBoxHidden;
    QLabel* LabelRestartNotice;
    // Proxy
    QCheckBox* CheckBoxProxy;
    QLabel *LabelHost, *LabelPort, *LabelUser, *LabelPass;
    QLineEdit *EditHost, *EditPort, *EditUser, *EditPass;
    // History
    QCheckBox* CheckBoxCache;
    QCheckBox* CheckBoxAppend;
    QCheckBox* CheckBoxAutoCheck;
    QLabel* LabelTimeZone;
    QComboBox* ComboBoxTimeZone;
    // Notify; the spin box is both the period's edit and its up-down.
    QLabel* LabelNotifyPeriod;
    QSpinBox* UpDownNotifyPeriod;
    QLabel* LabelNotifyDimension;
    QCheckBox* CheckBoxNotifyTooltip;
    QLabel* LabelNotifySound;
    QComboBox* ComboBoxNotifySound;
    QListWidget* CheckListBoxTypes;
    QLabel* LabelNotifyFormat;  // hidden
    QLineEdit* EditNotifyFormat;  // hidden
    // Security
    QCheckBox* CheckBoxCertificate;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

    // Handlers.
    void TreeViewChange();
    void CheckBoxProxyClick();
    void CheckBoxCacheClick();
    void CheckBoxTrayClick();

    // Texts of the current language, and the language, sound and currency
    // lists (each keeps its selection).
    void ApplyLanguage();

    // What the main window's "Settings..." commands run: load, show, and on
    // OK save into Settings and write the settings file. True on OK.
    bool Execute();
    // Shows the dialog; replaceable for tests (returns the dialog's result).
    std::function<int()> OnShowModal;
};

extern TFormOptions* FormOptions;

// Fills FormOptions from the settings list.
void LoadOptions(const TStringList& settings);
// Writes FormOptions into the settings list and applies the changes: the
// rates of a new currency (or the rate column's caption when logged out),
// the tray icon, a new language, and the certificate check of the next
// request. The caller writes the file.
void SaveOptions(TStringList& settings);

class TFormMain;
// The main window's "Settings..." commands open FormOptions.
void ConnectOptionsWindow(TFormMain& main);

}  // namespace app

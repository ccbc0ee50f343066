#pragma once
// The main window: the logged-in account, the four metal balances with their
// value and total, the traffic indicator, the menus and the tray icon with
// its menu, the traffic and notification timers.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/windows/ElidedLabel.h"
#include "imaging/PngImageList.h"
#include "imaging/PngSpeedButton.h"
#include "imaging/SysTray.h"

namespace app {

class TFormMain;

// The balance list; draws the total under the value column on every paint.
class TListViewMetals : public QTreeWidget {
public:
    explicit TListViewMetals(TFormMain* owner);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TFormMain* FOwner;
};

class TFormMain : public QMainWindow {
public:
    TFormMain();
    ~TFormMain() override;

    // ---- controls ----
    TListViewMetals* ListViewMetals;
    QStatusBar* StatusBar;
    QWidget* PanelMonitor;
    QLabel* ImageMonitorOn;
    QLabel* ImageMonitorOff;
    QLabel* StatusPanelTraffic;  // panel 1
    TElidedLabel* StatusPanelAccount;  // panel 2
    TElidedLabel* StatusPanelMessage;  // what failed last (a request, a save)
    QWidget* PanelLogin;
    QLabel* LabelLogin;
    QLabel* LabelPassword;
    QComboBox* ComboBoxAccount;
    QLineEdit* EditPassword;
    QCheckBox* CheckBoxRemember;
    QPushButton* ButtonLogin;
    imaging::TPngSpeedButton* PngSpeedButtonDelete;
    QMdiArea* MdiArea;
    QMenuBar* MainMenu;
    QMenu* PopupMenu;
    imaging::TSysTray* SysTray;  // its popup menu is PopupMenu
    // The two state pictures of the balance list (0 nothing held, 1 a
    // balance above 0) and the six tray pictures (0 idle logged out, 1 idle
    // logged in, 2/3 busy logged out blink off/on, 4/5 busy logged in).
    std::unique_ptr<imaging::TPngImageList> PngImageList;
    std::unique_ptr<imaging::TPngImageList> PngImageListTray;
    QTimer* TimerTraffic;
    QTimer* TimerNotify;

    QMenu *Account1, *Metal1, *View1, *Tools1, *Options1, *Help1;
    QAction *New1, *Login1, *Logout1, *Delete1, *Exit1;
    QAction* Spend1;
    QAction *Refreshbalance1, *Refreshrates1, *Refreshbalanceandrates1, *History1, *Logwindow1;
    QAction *Balancelimitchecker1, *Commissioncalculator2, *Masspayment1;
    QAction* Settings1;
    QAction *Manual1, *VisitMaravelwebsite1, *VisitQuorvelwebsite1, *About1;
    QAction *Show1, *New2, *Login2, *Spend2, *Refreshbalance2, *Refreshrates2,
        *Refreshbalanceandrates2, *History2, *Balancelimitchecker2, *Commissioncalculator1,
        *Masspayment2, *Settings2, *Exit2;

    // ---- handlers ----
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void New1Click();
    void Login1Click();
    void Spend1Click();
    void Logout1Click();
    void Exit1Click();
    void Refreshbalance1Click();
    void Refreshrates1Click();
    void Refreshbalanceandrates1Click();
    void Logwindow1Click();
    void Manual1Click();
    void Website1Click();
    void VisitQuorvelwebsite1Click();
    void About1Click();
    void SysTrayDblClick();
    void ButtonLoginClick();
    void ComboBoxAccountChange();
    void EditPasswordChange();
    void Delete1Click();
    void Settings1Click();
    void History1Click();
    void Balancelimitchecker1Click();
    void Comissioncalculator1Click();
    void MassPayment1Click();
    // The key after the account filter, or 0 when it is swallowed.
    char ComboBoxAccountKeyPress(char key);
    void ListViewMetalsAdvancedCustomDraw(QPainter& painter);
    void TimerTrafficTimer();
    void TimerNotifyTimer();

    // ---- operations ----
    void ShowCurrentAccount(const std::string& number, const std::string& name);
    void EnableAccountMenus(bool enabled);
    void ShowBalance();
    void ShowRateColumnCaption();
    void SetTrafficTimer(int32_t count);
    void BusyChanged(int32_t count);
    void SetTrayPicture(int index);
    int TrayPicture() const { return FTrayPicture; }
    // Whether the tray icon is in the notification area.
    bool TrayIconAdded() const { return FTrayIconAdded; }
    // Adds the tray icon to the notification area or removes it.
    void ShowTrayIcon(bool shown);
    void ToggleMainWindow();
    void ApplySingleWindowLayout(bool mainFlag);
    void ApplyLanguage();
    // Whether the program starts with only the tray icon.
    bool StartHidden() const { return FStartHidden; }
    // The text of a status-bar panel (1 traffic, 2 account, 3 message).
    QString StatusPanelText(int panel) const;
    // A command whose window is not part of the program yet stays disabled
    // whatever the login state; the window's owner makes it available.
    void SetCommandAvailable(QAction* action, bool available);

    // Work of other windows that the main window starts. Empty = not there.
    std::function<bool()> OnLoginDialog;       // shows the login window; true on OK
    std::function<void()> OnOptionsDialog;     // shows the options window
    std::function<void()> OnNewAccountDialog;  // shows the new-account window
    std::function<void(int metalIndex)> OnSpendDialog;  // shows the spend window for a balance row (-1: none)
    std::function<void()> OnStartNotification;  // sends the notification request
    std::function<void()> OnCloseHistory;       // closes the history window
    std::function<void()> OnHistoryWindow;      // shows the history window
    std::function<bool()> OtherDialogShowing;   // options, new-account, login, spend open
    std::function<void()> OnCheckerWindow;      // shows the account checker
    std::function<void()> OnCalculatorWindow;   // shows the fee calculator
    std::function<void()> OnMassPaymentWindow;  // shows the mass-payment window
    // Whether the program may end now (asked after the exit confirmation);
    // false keeps it running.
    std::function<bool()> OnQueryClose;
    // Work that must be finished before the program ends (a mass-payment
    // row on its way): told to go no further, and true while it is still
    // under way.
    std::function<bool()> OnWorkUnderWay;

    // Questions and reports of this window, replaceable for tests. Confirm
    // returns true for Yes.
    std::function<bool(const QString& text)> OnConfirm;
    std::function<void(const QString& text)> OnError;
    // Asks the desktop to open a file or web address (the manual, the web
    // sites); false when nothing could open it (no web browser).
    // Replaceable for tests.
    std::function<bool(const QUrl& url)> OnOpenUrl;

    // A request to end the program from outside (SIGTERM, SIGINT, SIGHUP):
    // the window closes through its exit sequence without the "Confirm
    // exit" question, which is for the user's own exit command (when that
    // question is open already, it is closed and the exit goes on); unsaved
    // mass-payment outcomes are still asked about (OnQueryClose), and
    // Cancel there keeps the program running. Open menus and modal windows
    // are closed first; a payment on its way (a wait window that cannot
    // close yet, a mass-payment row) is finished first.
    void CloseOnRequestToEnd();

    // Moves the window wholly onto a screen (a position saved on a screen
    // that is gone, or a window larger than the screen).
    void KeepOnScreen();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* AddItem(QMenu* menu, const char* name, const QKeySequence& shortcut = {});
    void BuildMenus();
    void BuildControls();
    void InstallRequestView();
    bool LoggedIn() const;

    // Ends the program for a request from outside once no modal window
    // stays open and no work is under way; until then it is tried again.
    void EndWhenFree();

    bool FClosingOnRequestToEnd = false;
    bool FEndRequested = false;  // a request to end from outside is pending
    bool FInClose = false;       // the exit sequence runs (its questions may be open)
    bool FAskingConfirm = false; // the "Confirm exit" question is open
    QTimer* FEndTimer = nullptr;
    std::set<QAction*> FUnavailable;
    std::set<QAction*> FAccountActions;
    int FTrayPicture = 0;
    bool FTrayIconAdded = false;
    bool FStartHidden = false;
    int32_t FClampedPeriodLogged = 0;  // the period whose clamping was logged
};

extern TFormMain* FormMain;

// Opens a web address through open; when it cannot (no web browser), tells
// the user through error and names the address.
void OpenWebAddress(const std::function<bool(const QUrl& url)>& open,
                    const std::function<void(const QString& text)>& error, const QString& address);

// The web addresses of the two web-site items of the Help menu.
extern const char* const MaravelWebsite;
std::string QuorvelWebsite();

}  // namespace app

/*
 * Builds and runs the program's main window: the login panel, the balance list with its drawn
 * total row, the hidden MDI area, the status bar, the menus, the tray pop-up and three timers.
 * Background request code reaches the window only through the callbacks handed over in
 * InstallRequestView, SetLoginRequests, SetStatusMessageView and SetNotifyBalloon, and the
 * destructor withdraws them. Whether a command is enabled depends on two shared sets: FUnavailable
 * holds commands whose windows are not attached yet, and FAccountActions holds commands that need
 * a logged-in account. Closing is coordinated by FInClose, FEndRequested, FAskingConfirm and
 * FClosingOnRequestToEnd, so a request to end from outside can arrive before or during the exit
 * questions.
 */
#include "app/windows/UnitMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/Text1252.h"
#include "app/core/StatusReport.h"
#include "app/core/Variables.h"
#include "app/windows/AccountCombo.h"
#include "app/windows/Guarded.h"
#include "app/windows/Pictures.h"
#include "app/windows/ScreenFit.h"
#include "app/windows/UnitAbout.h"
#include "app/windows/UnitLog.h"
#include "app/windows/WindowOrder.h"

namespace app {

// Cleared by the destructor only when it still points at the window being destroyed.
TFormMain* FormMain = nullptr;

const char* const MaravelWebsite = "https://maravel.example.org/";
std::string QuorvelWebsite() { return "https://" + ServiceHost() + "/"; }

namespace {

// Looks up the text for key, falling back to def, and converts it from the ANSI code page.
QString T(const char* key, const char* def) { return FromAnsi(LangText(key, def)); }

}  // namespace

// ---- the balance list ------------------------------------------------------

TListViewMetals::TListViewMetals(TFormMain* owner) : QTreeWidget(owner), FOwner(owner) {}

// The rows are painted first, and then the owner draws the total row on the same viewport, so the
// total lies over whatever the tree painted there.
void TListViewMetals::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    QPainter painter(viewport());
    FOwner->ListViewMetalsAdvancedCustomDraw(painter);
}

// ---- construction ------------------------------------------------------------

TFormMain::TFormMain() : QMainWindow(nullptr) {
    setObjectName("FormMain");
    // BuildControls must run first: BuildMenus hands its pop-up to SysTray, which BuildControls
    // creates.
    BuildControls();
    BuildMenus();
    // From here the request layer can log, show traffic, balances and the account, and enable the
    // login button.
    InstallRequestView();
    // Each notification tick that fires (TimerNotifyTimer) sends one notify request.
    OnStartNotification = [] { StartRequest(BuildNotifyRequest()); };
    // Every login from the panel routines goes through BeginLogin, which is also used by the login
    // dialog.
    SetLoginRequests([](const std::string& number, const platform::TSecureBytes& passPhrase) {
        BeginLogin(number, passPhrase);
    });
    // The text is shown elided and as plain text (see BuildControls).
    SetStatusMessageView([this](const std::string& text) {
        StatusPanelMessage->SetFullText(FromAnsi(text));
    });
    // The default question uses Yes/No buttons and counts only Yes; tests can replace it.
    OnConfirm = [this](const QString& text) {
        return QMessageBox::question(this, ProductName, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // Plain-text format, so service and file texts in errors are never read as markup.
    OnError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, ProductName, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    OnOpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The queued invocation runs the balloon later in this window's thread, whichever thread
    // calls; title and text are captured by value so they outlive the caller's strings.
    SetNotifyBalloon([this](const std::string& title, const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, title, text] { SysTray->ShowTrayBalloon(title, text, imaging::NIIF_INFO); },
            Qt::QueuedConnection);
    });
    // Last, because it uses the controls, menus and request view built above.
    FormCreate();
}

// Empty callbacks stop the request layer from reaching into a window being destroyed.
TFormMain::~TFormMain() {
    SetRequestView(TRequestView{});
    SetStatusMessageView({});
    SetNotifyBalloon({});
    SetLoginRequests({});
    if (FormMain == this) FormMain = nullptr;
}

// Each action is owned by the window; an empty key sequence leaves the action without a shortcut.
QAction* TFormMain::AddItem(QMenu* menu, const char* name, const QKeySequence& shortcut) {
    auto* a = new QAction(this);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    menu->addAction(a);
    return a;
}

// Lays out the login panel, the list and the MDI area in a vertical column, then the status bar,
// image lists, tray, timers and signal connections.
void TFormMain::BuildControls() {
    auto* central = new QWidget(this);
    central->setObjectName("PanelTop");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PanelLogin = new QWidget(central);
    PanelLogin->setObjectName("PanelLogin");
    auto* loginLayout = new QHBoxLayout(PanelLogin);
    LabelLogin = new QLabel(PanelLogin);
    LabelLogin->setObjectName("LabelLogin");
    ComboBoxAccount = new QComboBox(PanelLogin);
    ComboBoxAccount->setObjectName("ComboBoxAccount");
    ComboBoxAccount->setEditable(true);
    // Return logs in; it never adds the typed number to the list.
    ComboBoxAccount->setInsertPolicy(QComboBox::NoInsert);
    // Limits what can be typed into the account field to 7 characters.
    ComboBoxAccount->lineEdit()->setMaxLength(7);
    // eventFilter below passes the combo's key events to AccountComboEvent.
    WatchAccountCombo(*ComboBoxAccount, *this);
    LabelPassword = new QLabel(PanelLogin);
    LabelPassword->setObjectName("LabelPassword");
    EditPassword = new QLineEdit(PanelLogin);
    EditPassword->setObjectName("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    CheckBoxRemember = new QCheckBox(PanelLogin);
    CheckBoxRemember->setObjectName("CheckBoxRemember");
    ButtonLogin = new QPushButton(PanelLogin);
    ButtonLogin->setObjectName("ButtonLogin");
    PngSpeedButtonDelete = new imaging::TPngSpeedButton(PanelLogin);
    PngSpeedButtonDelete->setObjectName("PngSpeedButtonDelete");
    {
        const imaging::TPngPicture glyph = LoadPicture("button-delete");
        PngSpeedButtonDelete->SetPngImage(&glyph);
    }
    // Starts disabled; AccountComboChanged receives the button on every text change of the combo.
    PngSpeedButtonDelete->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{LabelLogin, ComboBoxAccount, LabelPassword, EditPassword,
                                                     CheckBoxRemember, ButtonLogin, PngSpeedButtonDelete})
        loginLayout->addWidget(w);
    loginLayout->addStretch();
    // Shown only by ApplySingleWindowLayout(true).
    PanelLogin->hide();
    layout->addWidget(PanelLogin);

    ListViewMetals = new TListViewMetals(this);
    ListViewMetals->setObjectName("ListViewMetals");
    // Columns: metal, weight in troy ounces, equivalent grams, rate, and the selected currency
    // code (see ApplyLanguage).
    ListViewMetals->setColumnCount(5);
    ListViewMetals->setRootIsDecorated(false);
    ListViewMetals->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewMetals->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewMetals->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewMetals->setItemsExpandable(false);
    ListViewMetals->setUniformRowHeights(true);
    ListViewMetals->header()->setStretchLastSection(false);
    ListViewMetals->header()->setSectionsMovable(false);
    // The widths add up to 610, just under the 620 minimum width.
    const int widths[5] = {130, 140, 120, 100, 120};
    for (int c = 0; c < 5; ++c) ListViewMetals->setColumnWidth(c, widths[c]);
    ListViewMetals->setMinimumWidth(620);
    layout->addWidget(ListViewMetals);

    MdiArea = new QMdiArea(central);
    MdiArea->setObjectName("MdiArea");
    // Shown with the login panel in the single-window layout; stretch factor 1 gives it all the
    // spare height.
    MdiArea->hide();
    layout->addWidget(MdiArea, 1);
    setCentralWidget(central);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(false);
    PanelMonitor = new QWidget(StatusBar);
    PanelMonitor->setObjectName("PanelMonitor");
    // Both 16x16 images sit at x=2 on top of each other; TimerTrafficTimer and BusyChanged keep
    // exactly one of them visible.
    PanelMonitor->setFixedSize(19, 16);
    ImageMonitorOn = new QLabel(PanelMonitor);
    ImageMonitorOn->setObjectName("ImageMonitorOn");
    ImageMonitorOn->setPixmap(PicturePixmap("monitor-on"));
    ImageMonitorOn->setGeometry(2, 0, 16, 16);
    // Idle state: "off" is visible, "on" is hidden.
    ImageMonitorOn->hide();
    ImageMonitorOff = new QLabel(PanelMonitor);
    ImageMonitorOff->setObjectName("ImageMonitorOff");
    ImageMonitorOff->setPixmap(PicturePixmap("monitor-off"));
    ImageMonitorOff->setGeometry(2, 0, 16, 16);
    StatusPanelTraffic = new QLabel(StatusBar);
    StatusPanelTraffic->setObjectName("StatusPanelTraffic");
    StatusPanelTraffic->setFixedWidth(100);
    StatusPanelTraffic->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StatusPanelAccount = new TElidedLabel(StatusBar);
    StatusPanelAccount->setObjectName("StatusPanelAccount");
    StatusPanelAccount->setMinimumWidth(200);
    // Texts from the service and from files are shown as they are, never
    // read as markup.
    StatusPanelAccount->setTextFormat(Qt::PlainText);
    StatusPanelMessage = new TElidedLabel(StatusBar);
    StatusPanelMessage->setObjectName("StatusPanelMessage");
    StatusPanelMessage->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(PanelMonitor);
    StatusBar->addWidget(StatusPanelTraffic);
    // Stretch factors 1 and 2 give the message panel twice the account panel's share of spare
    // width.
    StatusBar->addWidget(StatusPanelAccount, 1);
    StatusBar->addWidget(StatusPanelMessage, 2);
    setStatusBar(StatusBar);

    // Balance icons are picked by a row's State; tray pictures 0 and 1 mean idle without or with
    // an account, 2/3 and 4/5 are the blink pair while requests run, without or with an account.
    PngImageList = std::make_unique<imaging::TPngImageList>();
    AddPictures(*PngImageList, {"balance-0", "balance-1"});
    PngImageListTray = std::make_unique<imaging::TPngImageList>();
    AddPictures(*PngImageListTray, {"tray-0", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5"});
    ListViewMetals->setIconSize(QSize(PngImageList->Width(), PngImageList->Height()));

    SysTray = new imaging::TSysTray(this);
    SysTray->setObjectName("SysTray");

    // 300 ms is only the starting interval; SetTrafficTimer sets it from the number of running
    // requests.
    TimerTraffic = new QTimer(this);
    TimerTraffic->setObjectName("TimerTraffic");
    TimerTraffic->setInterval(300);
    // Ticks once a second; TimerNotifyTimer counts these ticks against the period.
    TimerNotify = new QTimer(this);
    TimerNotify->setObjectName("TimerNotify");
    TimerNotify->setInterval(1000);
    // Polls EndWhenFree every 50 ms while a request to end waits for work or modal windows.
    FEndTimer = new QTimer(this);
    FEndTimer->setInterval(50);
    connect(FEndTimer, &QTimer::timeout, this, [this] { Guarded([this] { EndWhenFree(); }); });

    // Every handler runs inside Guarded.
    connect(ButtonLogin, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonLoginClick(); }); });
    // QPushButton::click does nothing on a disabled button, so Return obeys EnableLoginButton just
    // as a mouse click does.
    connect(EditPassword, &QLineEdit::returnPressed, ButtonLogin, &QPushButton::click);
    connect(ComboBoxAccount->lineEdit(), &QLineEdit::returnPressed, ButtonLogin, &QPushButton::click);
    connect(ComboBoxAccount, &QComboBox::currentTextChanged, this,
            [this] { Guarded([this] { ComboBoxAccountChange(); }); });
    connect(EditPassword, &QLineEdit::textChanged, this, [this] { Guarded([this] { EditPasswordChange(); }); });
    connect(PngSpeedButtonDelete, &QAbstractButton::clicked, this, [this] { Guarded([this] { Delete1Click(); }); });
    // Double-clicking a row spends only under the same enabled state as the Spend command.
    connect(ListViewMetals, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (Spend1->isEnabled()) Spend1->trigger();
    });
    connect(TimerTraffic, &QTimer::timeout, this, [this] { Guarded([this] { TimerTrafficTimer(); }); });
    connect(TimerNotify, &QTimer::timeout, this, [this] { Guarded([this] { TimerNotifyTimer(); }); });
    SysTray->OnDblClick = [this](QObject*) { Guarded([this] { SysTrayDblClick(); }); };
}

// Builds the menu bar, the tray pop-up, and their connections, and records which commands need an
// account or are not yet attached.
void TFormMain::BuildMenus() {
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName("MainMenu");
    setMenuBar(MainMenu);
    // Menus start with empty titles; ApplyLanguage sets every title and item text.
    auto menu = [this](const char* name) {
        QMenu* m = MainMenu->addMenu(QString());
        m->setObjectName(name);
        return m;
    };
    Account1 = menu("Account1");
    New1 = AddItem(Account1, "New1", QKeySequence(Qt::CTRL | Qt::Key_N));
    Login1 = AddItem(Account1, "Login1", QKeySequence(Qt::CTRL | Qt::Key_L));
    Logout1 = AddItem(Account1, "Logout1", QKeySequence(Qt::CTRL | Qt::Key_Q));
    Delete1 = AddItem(Account1, "Delete1");
    // Visible only in the single-window layout.
    Delete1->setVisible(false);
    Account1->addSeparator();
    // Also a shortcut here, so Alt+F4 runs Exit1Click rather than only the window manager's close.
    Exit1 = AddItem(Account1, "Exit1", QKeySequence(Qt::ALT | Qt::Key_F4));
    Metal1 = menu("Metal1");
    Spend1 = AddItem(Metal1, "Spend1", QKeySequence(Qt::CTRL | Qt::Key_S));
    View1 = menu("View1");
    Refreshbalance1 = AddItem(View1, "Refreshbalance1", QKeySequence(Qt::Key_F5));
    Refreshrates1 = AddItem(View1, "Refreshrates1", QKeySequence(Qt::Key_F6));
    Refreshbalanceandrates1 = AddItem(View1, "Refreshbalanceandrates1", QKeySequence(Qt::Key_F7));
    History1 = AddItem(View1, "History1", QKeySequence(Qt::CTRL | Qt::Key_H));
    View1->addSeparator();
    Logwindow1 = AddItem(View1, "Logwindow1");
    Tools1 = menu("Tools1");
    Balancelimitchecker1 = AddItem(Tools1, "Balancelimitchecker1", QKeySequence(Qt::ALT | Qt::Key_B));
    Commissioncalculator2 = AddItem(Tools1, "Commissioncalculator2", QKeySequence(Qt::ALT | Qt::Key_C));
    Masspayment1 = AddItem(Tools1, "Masspayment1", QKeySequence(Qt::ALT | Qt::Key_M));
    Options1 = menu("Options1");
    Settings1 = AddItem(Options1, "Settings1");
    Help1 = menu("Help1");
    Manual1 = AddItem(Help1, "Manual1", QKeySequence(Qt::Key_F1));
    VisitMaravelwebsite1 = AddItem(Help1, "VisitMaravelwebsite1");
    VisitQuorvelwebsite1 = AddItem(Help1, "VisitQuorvelwebsite1");
    Help1->addSeparator();
    About1 = AddItem(Help1, "About1");

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    Show1 = AddItem(PopupMenu, "Show1");
    // The default action of the tray menu, so it is shown in bold.
    PopupMenu->setDefaultAction(Show1);
    PopupMenu->addSeparator();
    New2 = AddItem(PopupMenu, "New2");
    Login2 = AddItem(PopupMenu, "Login2");
    Spend2 = AddItem(PopupMenu, "Spend2");
    PopupMenu->addSeparator();
    Refreshbalance2 = AddItem(PopupMenu, "Refreshbalance2");
    Refreshrates2 = AddItem(PopupMenu, "Refreshrates2");
    Refreshbalanceandrates2 = AddItem(PopupMenu, "Refreshbalanceandrates2");
    History2 = AddItem(PopupMenu, "History2");
    PopupMenu->addSeparator();
    Balancelimitchecker2 = AddItem(PopupMenu, "Balancelimitchecker2");
    Commissioncalculator1 = AddItem(PopupMenu, "Commissioncalculator1");
    Masspayment2 = AddItem(PopupMenu, "Masspayment2");
    PopupMenu->addSeparator();
    Settings2 = AddItem(PopupMenu, "Settings2");
    PopupMenu->addSeparator();
    Exit2 = AddItem(PopupMenu, "Exit2");
    SysTray->SetPopupMenu(PopupMenu);

    // Connects an action to a member handler through a pointer to member, wrapped in Guarded.
    auto on = [this](QAction* a, void (TFormMain::*handler)()) {
        connect(a, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    // Each main-menu item and its tray twin share one handler.
    for (QAction* a : {New1, New2}) on(a, &TFormMain::New1Click);
    for (QAction* a : {Login1, Login2}) on(a, &TFormMain::Login1Click);
    for (QAction* a : {Spend1, Spend2}) on(a, &TFormMain::Spend1Click);
    on(Logout1, &TFormMain::Logout1Click);
    on(Delete1, &TFormMain::Delete1Click);
    for (QAction* a : {Settings1, Settings2}) on(a, &TFormMain::Settings1Click);
    for (QAction* a : {Exit1, Exit2}) on(a, &TFormMain::Exit1Click);
    for (QAction* a : {Refreshbalance1, Refreshbalance2}) on(a, &TFormMain::Refreshbalance1Click);
    for (QAction* a : {Refreshrates1, Refreshrates2}) on(a, &TFormMain::Refreshrates1Click);
    for (QAction* a : {Refreshbalanceandrates1, Refreshbalanceandrates2})
        on(a, &TFormMain::Refreshbalanceandrates1Click);
    for (QAction* a : {History1, History2}) on(a, &TFormMain::History1Click);
    on(Logwindow1, &TFormMain::Logwindow1Click);
    on(Manual1, &TFormMain::Manual1Click);
    on(VisitMaravelwebsite1, &TFormMain::Website1Click);
    on(VisitQuorvelwebsite1, &TFormMain::VisitQuorvelwebsite1Click);
    on(About1, &TFormMain::About1Click);
    // Show/Hide from the tray menu passes the same checks as a tray double-click.
    on(Show1, &TFormMain::SysTrayDblClick);
    for (QAction* a : {Balancelimitchecker1, Balancelimitchecker2}) on(a, &TFormMain::Balancelimitchecker1Click);
    for (QAction* a : {Commissioncalculator1, Commissioncalculator2}) on(a, &TFormMain::Comissioncalculator1Click);
    for (QAction* a : {Masspayment1, Masspayment2}) on(a, &TFormMain::MassPayment1Click);

    // Commands that need a logged-in account. The rates refresh is missing here, so it works while
    // logged out.
    FAccountActions = {Logout1, Spend1, Spend2, History1, History2, Refreshbalance1, Refreshbalance2,
                       Masspayment1, Masspayment2};
    // Commands whose windows come later stay disabled until they exist.
    for (QAction* a : {New1, New2, Login1, Login2, Spend1, Spend2, History1, History2,
                       Balancelimitchecker1, Balancelimitchecker2, Commissioncalculator1,
                       Commissioncalculator2, Masspayment1, Masspayment2, Settings1, Settings2}) {
        // Stay disabled until SetCommandAvailable(a, true) removes them from this set.
        FUnavailable.insert(a);
        a->setEnabled(false);
    }
}

// Each callback is what the request layer invokes to update the window.
void TFormMain::InstallRequestView() {
    TRequestView v;
    v.LogLine = [](const std::string& line) {
        // Lines are dropped while no log window exists.
        if (FormLog) FormLog->AppendLine(FromAnsi(line));
    };
    v.BusyChanged = [this](int32_t n) { BusyChanged(n); };
    v.TrafficChanged = [this](int64_t bytes) { StatusPanelTraffic->setText(FromAnsi(TrafficText(bytes))); };
    v.ShowCurrentAccount = [this](const std::string& n, const std::string& name) { ShowCurrentAccount(n, name); };
    v.ShowBalance = [this] { ShowBalance(); };
    v.EnableLoginButton = [this](bool e) { ButtonLogin->setEnabled(e); };
    v.ShowRateColumnCaption = [this] { ShowRateColumnCaption(); };
    SetRequestView(v);
}

// enabled = available and (not an account command or logged in). Example: making Spend1 available
// while logged out leaves it disabled until EnableAccountMenus(true) on login.
void TFormMain::SetCommandAvailable(QAction* action, bool available) {
    if (available)
        FUnavailable.erase(action);
    else
        FUnavailable.insert(action);
    const bool enabled = available && (!FAccountActions.count(action) || LoggedIn());
    action->setEnabled(enabled);
}

// A logged-in state is read only from the current account's number being non-empty.
bool TFormMain::LoggedIn() const { return !CurrentAccount.Number.empty(); }

// ---- start-up and exit ---------------------------------------------------------

void TFormMain::FormCreate() {
    QApplication::setApplicationDisplayName(ProductName);
    setWindowTitle(ProductName);
    setWindowIcon(QIcon(PicturePixmap("tray-1")));
    // Picture 0: no account.
    SetTrayPicture(0);
    ShowRateColumnCaption();
    ApplyLanguage();
    // Settings hold flags as strings; only "1" counts as on.
    const bool inTray = Settings.Values("ShowInTray") == "1";
    const bool single = Settings.Values("SingleWindow") == "1";
    if (inTray) ShowTrayIcon(true);
    // Starting hidden needs the tray icon and a window that is not single-window; otherwise the
    // setting is ignored.
    FStartHidden = Settings.Values("StartHidden") == "1" && !single && inTray;
    // A saved edge far beyond any screen is held where the window's geometry
    // still fits an int; KeepOnScreen brings the window back afterwards.
    constexpr int32_t farOut = 1 << 20;
    // Example: a saved Left of 5,000,000 becomes 1,048,576, and KeepOnScreen brings the window
    // back. A missing setting leaves the position unchanged.
    if (const auto left = SettingInt(Settings, "Left")) move(std::clamp(*left, -farOut, farOut), y());
    if (const auto top = SettingInt(Settings, "Top")) move(x(), std::clamp(*top, -farOut, farOut));
    // No account yet: empty status text, tray picture 0, account commands disabled.
    ShowCurrentAccount("", "");
    ShowBalance();
    {
        // Room for the header, the four rows and the total row.
        int row = ListViewMetals->sizeHintForRow(0);
        // Before any row exists, falls back to the font height plus 4. Example: header 24, row 20,
        // frame 1 gives 24 + 100 + 2 + 6 = 132.
        if (row <= 0) row = ListViewMetals->fontMetrics().height() + 4;
        ListViewMetals->setFixedHeight(ListViewMetals->header()->sizeHint().height() + 5 * row +
                                       2 * ListViewMetals->frameWidth() + 6);
    }
    // Before KeepOnScreen, since this layout changes the window's size.
    ApplySingleWindowLayout(single);
    KeepOnScreen();
    if (single) {
        FillAccountCombo(*ComboBoxAccount);
        // Index -1 leaves no account chosen and the field empty.
        ComboBoxAccount->setCurrentIndex(-1);
    }
    TimerNotify->start();
}

// Returns whether the window may close: the optional exit question, then OnQueryClose.
bool TFormMain::FormCloseQuery() {
    if (!FClosingOnRequestToEnd && Settings.Values("ConfirmExit") == "1") {
        // Lets CloseOnRequestToEnd recognise and close this question.
        FAskingConfirm = true;
        const bool yes = OnConfirm && OnConfirm(T("ConfirmExit", "Are you sure to exit the program?"));
        FAskingConfirm = false;
        // A request to end from outside that came while the question was
        // open ends the program all the same.
        if (!yes && !FEndRequested) return false;
    }
    // Without OnQueryClose the close goes ahead.
    return !OnQueryClose || OnQueryClose();
}

namespace {

// Closes the open pop-up menus and the modal windows, the top one first.
// Returns false while one of them stays open (a wait window whose request
// is still running); closed tells whether any was closed.
bool CloseModalWindows(const QWidget* main, bool& closed) {
    // A pop-up still active after close() stops the loop and reports that the windows could not be
    // cleared.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup) return false;
        closed = true;
    }
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // Stops when the main window itself is the active modal widget.
        if (modal == main) return true;
        modal->close();
        // A window that refused to close keeps the end waiting; EndWhenFree retries.
        if (modal->isVisible() || QApplication::activeModalWidget() == modal) return false;
        closed = true;
    }
    return true;
}

}  // namespace

// Marks the end as requested, so a confirm answered No during the exit still ends the program
// (FormCloseQuery).
void TFormMain::CloseOnRequestToEnd() {
    FEndRequested = true;
    if (FInClose) {
        // The exit sequence runs already: its "Confirm exit" question is
        // closed and the exit goes on; the question about unsaved outcomes
        // is left to the user.
        bool closed = false;
        // The closed question returns non-Yes, but FEndRequested is already set, so FormCloseQuery
        // goes on to OnQueryClose.
        if (FAskingConfirm) CloseModalWindows(this, closed);
        return;
    }
    // Outside an exit sequence, tries at once, and the timer retries if needed.
    EndWhenFree();
}

// Does nothing unless an end was requested and no exit sequence is running.
void TFormMain::EndWhenFree() {
    if (!FEndRequested || FInClose) return;
    const bool working = OnWorkUnderWay && OnWorkUnderWay();
    bool closed = false;
    const bool free = CloseModalWindows(this, closed);
    // The windows just closed leave their modal loops once this handler
    // returns: the main window closes on a later round.
    if (working || !free || closed) {
        // Example: a request still running keeps this poll going every 50 ms until it finishes.
        FEndTimer->start();
        return;
    }
    FEndTimer->stop();
    // Makes FormCloseQuery skip the exit question; it is reset once close() returns.
    FClosingOnRequestToEnd = true;
    close();
    FClosingOnRequestToEnd = false;
}

// Runs only after the close was accepted, and saves the window position with the settings.
void TFormMain::FormClose() {
    if (OnCloseHistory) OnCloseHistory();
    SetSettingInt(Settings, "Left", x());
    SetSettingInt(Settings, "Top", y());
    SaveSettings();  // a failure to write is ignored
}

// FInClose marks the exit sequence for Exit1Click, CloseOnRequestToEnd and EndWhenFree.
void TFormMain::closeEvent(QCloseEvent* event) {
    bool close = true;
    FInClose = true;
    Guarded([&] { close = FormCloseQuery(); });
    if (!close) {
        FInClose = false;
        // Cancel keeps the program running; a request to end is over.
        FEndRequested = false;
        FEndTimer->stop();
        event->ignore();
        return;
    }
    Guarded([this] { FormClose(); });
    FInClose = false;
    FEndRequested = false;
    FEndTimer->stop();
    TimerNotify->stop();
    TimerTraffic->stop();
    SysTray->RemoveTrayIcon();
    // Keeps the flag in step so a later ShowTrayIcon(true) adds the icon again.
    FTrayIconAdded = false;
    event->accept();
    // Ends the application's event loop, not only this window.
    QApplication::quit();
}

void TFormMain::KeepOnScreen() { FitOnScreen(*this); }

// false gives a fixed-size window of the list and status bar; true gives a resizable 690x560
// window with the login panel and MDI area. Per Qt, setWindowFlags hides the widget, so this runs
// before it is shown.
void TFormMain::ApplySingleWindowLayout(bool mainFlag) {
    if (!mainFlag) {
        // A fixed window that holds just the list and the status bar.
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        adjustSize();
        // Fixes the size at the hint just computed from the laid-out contents.
        setFixedSize(sizeHint());
        return;
    }
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setMinimumSize(690, 560);
    // Lifts any maximum left by the fixed layout.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(690, 560);
    // In the single-window layout, login goes through the panel, so the Login items and History1
    // are hidden and the Delete item is shown.
    Login1->setVisible(false);
    Login2->setVisible(false);
    Delete1->setVisible(true);
    History1->setVisible(false);
    PanelLogin->show();
    MdiArea->show();
}

// Sets every visible text from the language table; running it again retranslates the window.
void TFormMain::ApplyLanguage() {
    ListViewMetals->setHeaderLabels({T("MainMetal", "E-Metal"), T("MainOunces", "Weight (oz. troy)"),
                                     T("MainGrams", "Equiv. grams"), T("MainRate", "Rate"),
                                     FromAnsi(SelectedCurrencyCode(Settings))});
    // The numeric columns 1 to 4 are right-aligned, the metal name is not.
    for (int c = 1; c < 5; ++c)
        ListViewMetals->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    Account1->setTitle(T("MenuAccount", "Account"));
    Metal1->setTitle(T("MenuMetal", "Metal"));
    View1->setTitle(T("MenuView", "View"));
    Tools1->setTitle(T("MenuTools", "Tools"));
    Options1->setTitle(T("MenuOptions", "Options"));
    Help1->setTitle(T("MenuHelp", "Help"));
    // Each entry gives one text key to all actions listed with it.
    struct {
        std::initializer_list<QAction*> Actions;
        const char* Key;
        const char* Def;
    } const texts[] = {
        {{New1, New2}, "MenuNew", "New"},
        {{Login1, Login2}, "MenuLogin", "Login"},
        {{Logout1}, "MenuLogout", "Logout"},
        {{Delete1}, "MenuDelete", "Delete..."},
        {{Exit1, Exit2}, "MenuExit", "Exit"},
        {{Spend1, Spend2}, "MenuSpend", "Spend"},
        {{Refreshbalance1, Refreshbalance2}, "MenuBalance", "Refresh balance"},
        {{Refreshrates1, Refreshrates2}, "MenuRates", "Refresh rates"},
        {{Refreshbalanceandrates1, Refreshbalanceandrates2}, "MenuBalanceRates", "Refresh balance and rates"},
        {{History1, History2}, "MenuHistory", "History"},
        {{Logwindow1}, "MenuLog", "Log window"},
        {{Balancelimitchecker1, Balancelimitchecker2}, "MenuChecker", "Balance limit checker"},
        {{Commissioncalculator1, Commissioncalculator2}, "MenuCalculator", "Commission calculator"},
        {{Masspayment1, Masspayment2}, "MenuMassPayment", "Mass payment"},
        {{Settings1, Settings2}, "MenuSettings", "Settings..."},
        {{Manual1}, "MenuManual", "Manual"},
        {{VisitMaravelwebsite1}, "MenuOffsite", "Visit Maravel website"},
        {{VisitQuorvelwebsite1}, "MenuQuorvel", "Visit Quorvel website"},
        {{About1}, "MenuAbout", "About"},
        {{Show1}, "MenuShowHide", "Show/Hide"},
    };
    for (const auto& t : texts)
        for (QAction* a : t.Actions) a->setText(T(t.Key, t.Def));
    ButtonLogin->setText(T("ButtonLogin", "Login"));
    LabelLogin->setText(T("LoginAccountID", "Account ID") + ":");
    LabelPassword->setText(T("LoginPassword", "Password") + ":");
    CheckBoxRemember->setText(T("LoginRemember", "Remember password"));
    // Reads the shared byte counter atomically.
    StatusPanelTraffic->setText(FromAnsi(TrafficText(TrafficBytes.load())));
}

// ---- handlers -------------------------------------------------------------------

void TFormMain::New1Click() {
    // Each command does nothing while its window's callback is unset.
    if (OnNewAccountDialog) OnNewAccountDialog();
}

void TFormMain::Login1Click() {
    if (!OnLoginDialog) return;
    OnLoginDialog();
}

void TFormMain::Spend1Click() {
    if (!OnSpendDialog || CurrentAccount.Number.empty()) return;
    // Passes the selected row index, or -1 when no row is selected.
    OnSpendDialog(ListViewMetals->indexOfTopLevelItem(ListViewMetals->currentItem()));
}

void TFormMain::Logout1Click() { Logout(); }

void TFormMain::Settings1Click() {
    if (OnOptionsDialog) OnOptionsDialog();
}

void TFormMain::History1Click() {
    // Also checked here because shortcuts reach the handler as well.
    if (LoggedIn() && OnHistoryWindow) OnHistoryWindow();
}

void TFormMain::Balancelimitchecker1Click() {
    if (OnCheckerWindow) OnCheckerWindow();
}

void TFormMain::Comissioncalculator1Click() {
    if (OnCalculatorWindow) OnCalculatorWindow();
}

void TFormMain::MassPayment1Click() {
    // Reached through a shortcut too: nothing without a logged-in account.
    if (OnMassPaymentWindow && LoggedIn()) OnMassPaymentWindow();
}

// Adding or removing happens only on a change, so repeated calls do not add a second icon.
void TFormMain::ShowTrayIcon(bool shown) {
    if (shown == FTrayIconAdded) return;
    if (shown)
        SysTray->AddTrayIcon();
    else
        SysTray->RemoveTrayIcon();
    FTrayIconAdded = shown;
}

void TFormMain::Exit1Click() {
    // While the exit sequence asks its questions, the exit is under way.
    if (!FInClose) close();
}

// Uses the logged-in number and pass phrase; when logged out the action is disabled as an account
// command.
void TFormMain::Refreshbalance1Click() { RefreshBalance(CurrentAccount.Number, CurrentAccount.PassPhrase); }

void TFormMain::Refreshrates1Click() { RefreshRates(); }

void TFormMain::Refreshbalanceandrates1Click() {
    // As menu items: a disabled one does nothing.
    if (Refreshbalance1->isEnabled()) Refreshbalance1->trigger();
    if (Refreshrates1->isEnabled()) Refreshrates1->trigger();
}

void TFormMain::Logwindow1Click() {
    if (!FormLog) return;
    BringToFront(*FormLog);
}

void TFormMain::Manual1Click() {
    // The manual is a local HTML file under the program directory; on failure the error names the
    // path.
    const QString file = FromAnsi(AppDir + "manual/index.html");
    if (OnOpenUrl && OnOpenUrl(QUrl::fromLocalFile(file))) return;
    if (OnError) OnError(T("MessageManualNotOpened", LangDefault("MessageManualNotOpened").c_str()) + "\n" + file);
}

// Opens address with open; if open is unset or fails, reports the address through error when set.
void OpenWebAddress(const std::function<bool(const QUrl& url)>& open,
                    const std::function<void(const QString& text)>& error, const QString& address) {
    if (open && open(QUrl(address))) return;
    if (error) error(T("MessageLinkNotOpened", LangDefault("MessageLinkNotOpened").c_str()) + "\n" + address);
}

void TFormMain::Website1Click() { OpenWebAddress(OnOpenUrl, OnError, QString::fromLatin1(MaravelWebsite)); }

void TFormMain::VisitQuorvelwebsite1Click() { OpenWebAddress(OnOpenUrl, OnError, FromAnsi(QuorvelWebsite())); }

void TFormMain::About1Click() {
    // Shown modally; nothing happens while FormAbout does not exist.
    if (FormAbout) FormAbout->exec();
}

// Does nothing while the About box or another dialog is shown, so the window is not toggled under
// them.
void TFormMain::SysTrayDblClick() {
    if (FormAbout && FormAbout->isVisible()) return;
    if (OtherDialogShowing && OtherDialogShowing()) return;
    ToggleMainWindow();
}

void TFormMain::ButtonLoginClick() {
    const std::string number = ToAnsi(ComboBoxAccount->currentText());
    // Both fields are needed; otherwise the click is ignored without a message.
    if (number.empty() || EditPassword->text().isEmpty()) return;
    // Non-ANSI characters would be replaced when converted.
    if (!IsAnsiText(EditPassword->text())) {
        // Never sent or stored with '?' in place of what the user typed.
        if (OnError) OnError(T("MessagePassChars", LangDefault("MessagePassChars").c_str()));
        EditPassword->setFocus();
        return;
    }
    try {
        // The accounts file is written only when Login reports that it remembered a pass phrase.
        if (Login(*CheckBoxRemember, *ComboBoxAccount, *EditPassword)) SaveAccounts();
    } catch (const std::exception& e) {
        // The remembered pass phrase could not be read: ask for it again.
        EditPassword->clear();
        // Clearing the field makes the user type the pass phrase, since the remembered one failed.
        AddLogLine(e.what());
    }
}

void TFormMain::ComboBoxAccountChange() {
    // Updates the remember box, pass phrase field and delete button to match the account text.
    AccountComboChanged(*CheckBoxRemember, *ComboBoxAccount, *EditPassword, *PngSpeedButtonDelete);
}

void TFormMain::EditPasswordChange() {
    MarkStoredPasswordEdit(*EditPassword);
}

// The question callback returns the answer and puts focus back on the combo; the fields are
// refreshed afterwards whether or not the account was deleted.
void TFormMain::Delete1Click() {
    DeleteAccount(*ComboBoxAccount, *EditPassword, [this] {
        const bool yes = OnConfirm && OnConfirm(T("ConfirmDeleteAccount",
                                                  "Are you sure you want to delete this account from list?"));
        ComboBoxAccount->setFocus();
        return yes;
    });
    ComboBoxAccountChange();
}

char TFormMain::ComboBoxAccountKeyPress(char key) { return FilterAccountKey(key); }

// Returns true when AccountComboEvent consumed the event; the first lambda handles key-down, the
// second filters typed characters.
bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (AccountComboEvent(
            *ComboBoxAccount, watched, event,
            [this](int key, Qt::KeyboardModifiers modifiers) {
                if (!IsDeleteAccountKey(key, modifiers)) return false;
                // Ctrl+D style delete runs the same path as the Delete command.
                Guarded([this] { Delete1Click(); });
                return true;
            },
            [this](char key) { return ComboBoxAccountKeyPress(key); }))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// Draws the total row one row height below the last item, in the room FormCreate reserved by its
// fifth row.
void TFormMain::ListViewMetalsAdvancedCustomDraw(QPainter& painter) {
    const int count = ListViewMetals->topLevelItemCount();
    // An empty list has nothing to total.
    if (count == 0) return;
    QTreeWidgetItem* last = ListViewMetals->topLevelItem(count - 1);
    QRect row = ListViewMetals->visualItemRect(last);
    // The whole row across every column, and the caption's cell.
    const int left = ListViewMetals->header()->sectionViewportPosition(0);
    row.setLeft(left);
    // The right edge is the end of column 4, so the row spans all five columns.
    row.setRight(ListViewMetals->header()->sectionViewportPosition(4) + ListViewMetals->columnWidth(4) - 1);
    row.translate(0, row.height());
    const QFontMetrics fm(ListViewMetals->font());
    const bool current = BalanceState() == TBalanceState::Current;
    // Grey text while the balance is not current, normal text otherwise.
    painter.setPen(ListViewMetals->palette().color(current ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    // A separator line from left + 2 to the right edge.
    painter.drawLine(left - 2 + 4, row.top() + 1, row.right(), row.top() + 1);
    const int top = row.top() + (row.height() - fm.height()) / 2;
    // Clears the text area with the base color before writing the total, so the tree's own
    // painting there is covered.
    painter.fillRect(QRect(left + 4, top + 2, row.right() - left - 4, fm.height()),
                     ListViewMetals->palette().color(QPalette::Base));
    // Right-aligned with a 6-pixel margin from the row's right edge.
    painter.drawText(QRect(row.left(), row.top() + 2, row.width() - 6, row.height()),
                     Qt::AlignRight | Qt::AlignVCenter, FromAnsi(TotalValueText()));
}

void TFormMain::TimerTrafficTimer() {
    // Flips which monitor image is shown. Example: logged in and "on" now shown gives tray picture
    // 4 + 1 = 5.
    const bool on = ImageMonitorOn->isHidden();
    ImageMonitorOn->setVisible(on);
    ImageMonitorOff->setVisible(!on);
    SetTrayPicture((LoggedIn() ? 4 : 2) + (on ? 1 : 0));
}

// Called each second; sends a notify request once the period in minutes has passed, or on the
// first run.
void TFormMain::TimerNotifyTimer() {
    if (!LoggedIn() || NotifyBusy) return;
    bool clamped = false;
    const int32_t period = NotifyPeriodMinutes(Settings, &clamped);
    // A period of zero or less turns notification off.
    if (period <= 0) return;
    // The clamped period is logged once per value; an unclamped period resets this, so a later
    // clamp is logged again.
    if (clamped && FClampedPeriodLogged != period) {
        FClampedPeriodLogged = period;
        AddLogLine(LangText("LogPeriodClamped", LangDefault("LogPeriodClamped")) + " " + std::to_string(period) +
                   " " + LangText("OptionsNotifyDimension", LangDefault("OptionsNotifyDimension")) + ".");
    } else if (!clamped) {
        FClampedPeriodLogged = 0;
    }
    ++NotifyCounter;
    // Example: period 5 fires on the 301st tick after the counter was last reset.
    if (NotifyCounter <= period * 60 && !FirstNotify) return;
    NotifyCounter = 0;
    if (!OnStartNotification) return;
    // Set before starting; while it stays set, ticks are skipped above.
    NotifyBusy = true;
    OnStartNotification();
}

// ---- operations ---------------------------------------------------------------

void TFormMain::ShowCurrentAccount(const std::string& number, const std::string& name) {
    std::string text = number;
    // Example: number N with name M shows "N (M)"; an empty name shows just the number.
    if (!name.empty()) text += " (" + name + ")";
    StatusPanelAccount->SetFullText(FromAnsi(text));
    // Picture 1 with an account, 0 without.
    SetTrayPicture(number.empty() ? 0 : 1);
    EnableAccountMenus(!number.empty());
}

void TFormMain::EnableAccountMenus(bool enabled) {
    // A command in FUnavailable stays disabled even when logged in.
    for (QAction* a : FAccountActions) a->setEnabled(enabled && !FUnavailable.count(a));
}

void TFormMain::ShowBalance() {
    // The selected row index is kept across the rebuild and restored if the row still exists.
    const int selected = ListViewMetals->indexOfTopLevelItem(ListViewMetals->currentItem());
    ListViewMetals->setUpdatesEnabled(false);
    ListViewMetals->clear();
    TotalValue = 0;
    // Exactly four metal rows; their sum goes into TotalValue for the drawn total row.
    for (int i = 0; i < 4; ++i) {
        const TMetalRow row = MetalRow(Settings, i);
        auto* item = new QTreeWidgetItem(ListViewMetals);
        item->setText(0, FromAnsi(row.Caption));
        item->setIcon(0, PngImageList->GetIcon(row.State));
        // The state is kept with the item as well as picking its icon.
        item->setData(0, Qt::UserRole, row.State);
        for (int c = 0; c < 4; ++c) {
            item->setText(c + 1, FromAnsi(row.Cells[static_cast<size_t>(c)]));
            item->setTextAlignment(c + 1, Qt::AlignRight | Qt::AlignVCenter);
        }
        // Grey text and a tooltip on all five cells mark a row whose balance is not current.
        if (!row.Current) {
            // The balances of the last answer, kept while the latest request failed.
            const QString why = T("StatusNotCurrent", LangDefault("StatusNotCurrent").c_str());
            for (int c = 0; c < 5; ++c) {
                item->setForeground(c, ListViewMetals->palette().brush(QPalette::Disabled, QPalette::Text));
                item->setToolTip(c, why);
            }
        }
        TotalValue += row.Value;
    }
    if (selected >= 0 && selected < ListViewMetals->topLevelItemCount())
        ListViewMetals->setCurrentItem(ListViewMetals->topLevelItem(selected));
    ListViewMetals->setUpdatesEnabled(true);
    // Repaints the viewport so the total row is drawn again with the new total.
    ListViewMetals->viewport()->update();
}

void TFormMain::ShowRateColumnCaption() {
    // The currency column follows the selected currency code.
    if (QTreeWidgetItem* h = ListViewMetals->headerItem()) h->setText(4, FromAnsi(SelectedCurrencyCode(Settings)));
}

void TFormMain::SetTrafficTimer(int32_t count) {
    TimerTraffic->setInterval(TrafficInterval(count));
    // Starts only when not already running, so a change in count does not restart the blink; zero
    // or fewer stops it.
    if (count >= 1) {
        if (!TimerTraffic->isActive()) TimerTraffic->start();
    } else {
        TimerTraffic->stop();
    }
}

void TFormMain::BusyChanged(int32_t count) {
    SetTrafficTimer(count);
    // When no request runs, the monitor shows "off" and the tray returns to its idle picture.
    if (count == 0) {
        ImageMonitorOn->hide();
        ImageMonitorOff->show();
        SetTrayPicture(LoggedIn() ? 1 : 0);
    }
}

void TFormMain::SetTrayPicture(int index) {
    // The index is recorded along with setting the icon.
    FTrayPicture = index;
    SysTray->SetIcon(PngImageListTray->GetIcon(index));
}

void TFormMain::ToggleMainWindow() {
    if (isVisible()) {
        hide();
    } else {
        // showNormal also restores a minimized window before raising it.
        showNormal();
        raise();
        activateWindow();
    }
}

// Panel 1 is traffic, 2 the account, 3 the message; any other panel, including the monitor, gives
// empty text.
QString TFormMain::StatusPanelText(int panel) const {
    if (panel == 1) return StatusPanelTraffic->text();
    if (panel == 2) return StatusPanelAccount->text();
    if (panel == 3) return StatusPanelMessage->text();
    return {};
}

}  // namespace app

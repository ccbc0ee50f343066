/*
 * The new-account dialog gathers account, user, address and passphrase fields, gets a captcha
 * through two chained requests and sends the filled form while a wait window runs modally. Refresh
 * clears the captcha state and starts the first request; its answer reaches CaptchaLinkFound,
 * which arms a 100 ms single-shot timer whose tick requests the picture, and ShowCaptcha enables
 * Register only when that picture loads. The fields can be saved to and loaded from profile files
 * through the Profile button's menu, with the country kept as its code name. File dialogs, error
 * boxes, the wait window and URL opening go through replaceable function members, and
 * ConnectNewWindow forwards the main window's command and the registration answers to the global
 * FormNew.
 */
#include "app/windows/UnitNew.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/FileDialog.h"
#include "app/windows/Guarded.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitMain.h"
#include "app/windows/UnitProcessing.h"
#include "platform/Files.h"

namespace app {

// Null until the window is created; every callback in ConnectNewWindow checks it before use.
TFormNew* FormNew = nullptr;

namespace {

// The captcha control: a loaded picture is drawn stretched into the whole
// control; without one, the label's text says why.
class TCaptchaImage : public QLabel {
public:
    // The picture is held by reference, so it must outlive the control; here it is the dialog's
    // own Picture member.
    TCaptchaImage(QWidget* parent, TCaptchaPicture& picture) : QLabel(parent), FPicture(picture) {}

protected:
    // Without a picture the QLabel paints normally, which shows the text ShowCaptcha set after a
    // failed load; otherwise the picture is stretched into the contents rectangle.
    void paintEvent(QPaintEvent* event) override {
        if (FPicture.Empty()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter canvas(this);
        FPicture.Draw(canvas, contentsRect());
    }

private:
    TCaptchaPicture& FPicture;
};

// T falls back to the given default text when the key has none, C takes only a caption key; both
// pass the result through FromAnsi.
QString T(const char* key, const char* def) { return FromAnsi(LangText(key, def)); }
QString C(const char* key) { return FromAnsi(LangCaption(key)); }

// Used for every non-secret field; the passphrase fields go through ToAnsiSecret instead.
std::string Text(const QLineEdit* e) { return ToAnsi(e->text()); }

}  // namespace

std::string RegistrationPageUrl() {
    return "https://" + ServiceHost() + "/newacct/nastep1.asp?cid=" + RegistrationReferralId();
}

// Builds the widgets and layouts, wires the handlers and installs the default hooks; ApplyLanguage
// runs last because it sets texts on all of these widgets and fills the country list.
TFormNew::TFormNew(QWidget* parent) : QDialog(parent) {
    setObjectName("FormNew");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        return e;
    };
    auto label = [](QWidget* parent, bool bold) {
        auto* l = new QLabel(parent);
        if (bold) {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
        }
        return l;
    };
    auto group = [this](const char* name) {
        auto* g = new QGroupBox(this);
        g->setObjectName(name);
        return g;
    };
    // Puts each label in column 0 and its widget in column 1 of a new row; only column 1
    // stretches.
    auto rows = [](QGroupBox* g, std::initializer_list<std::pair<QLabel*, QWidget*>> list) {
        auto* grid = new QGridLayout(g);
        int r = 0;
        for (const auto& [l, w] : list) {
            grid->addWidget(l, r, 0);
            grid->addWidget(w, r++, 1);
        }
        grid->setColumnStretch(1, 1);
        return grid;
    };

    GroupBoxAccount = group("GroupBoxAccount");
    LabelAccountName = label(GroupBoxAccount, true);
    EditAccountName = edit(GroupBoxAccount, "EditAccountName");
    LabelDescription = label(GroupBoxAccount, false);
    EditDescription = edit(GroupBoxAccount, "EditDescription");
    LabelDescription2 = label(GroupBoxAccount, false);
    EditDescription2 = edit(GroupBoxAccount, "EditDescription2");
    rows(GroupBoxAccount, {{LabelAccountName, EditAccountName},
                           {LabelDescription, EditDescription},
                           {LabelDescription2, EditDescription2}});

    GroupBoxName = group("GroupBoxName");
    LabelUserName = label(GroupBoxName, true);
    EditUserName = edit(GroupBoxName, "EditUserName");
    LabelUserDescription = label(GroupBoxName, false);
    EditUserDescription = edit(GroupBoxName, "EditUserDescription");
    rows(GroupBoxName, {{LabelUserName, EditUserName}, {LabelUserDescription, EditUserDescription}});

    GroupBoxAddress = group("GroupBoxAddress");
    LabelName = label(GroupBoxAddress, true);
    EditName = edit(GroupBoxAddress, "EditName");
    LabelAddress = label(GroupBoxAddress, true);
    EditAddress = edit(GroupBoxAddress, "EditAddress");
    LabelCity = label(GroupBoxAddress, true);
    EditCity = edit(GroupBoxAddress, "EditCity");
    LabelState = label(GroupBoxAddress, true);
    EditState = edit(GroupBoxAddress, "EditState");
    LabelCountry = label(GroupBoxAddress, true);
    // Left empty here; ApplyLanguage fills it so that each combo index equals the same index in
    // Countries.
    ComboBoxCountry = new QComboBox(GroupBoxAddress);
    ComboBoxCountry->setObjectName("ComboBoxCountry");
    ComboBoxCountry->setMaxVisibleItems(20);
    LabelZip = label(GroupBoxAddress, true);
    EditZip = edit(GroupBoxAddress, "EditZip");
    LabelEmail = label(GroupBoxAddress, true);
    EditEmail = edit(GroupBoxAddress, "EditEmail");
    LabelPhone = label(GroupBoxAddress, true);
    EditPhone = edit(GroupBoxAddress, "EditPhone");
    LabelFax = label(GroupBoxAddress, false);
    EditFax = edit(GroupBoxAddress, "EditFax");
    LabelAltPass = label(GroupBoxAddress, true);
    EditAltPass = edit(GroupBoxAddress, "EditAltPass");
    rows(GroupBoxAddress, {{LabelName, EditName},
                           {LabelAddress, EditAddress},
                           {LabelCity, EditCity},
                           {LabelState, EditState},
                           {LabelCountry, ComboBoxCountry},
                           {LabelZip, EditZip},
                           {LabelEmail, EditEmail},
                           {LabelPhone, EditPhone},
                           {LabelFax, EditFax},
                           {LabelAltPass, EditAltPass}});

    GroupBoxPassphrase = group("GroupBoxPassphrase");
    LabelPass = label(GroupBoxPassphrase, true);
    EditPass = edit(GroupBoxPassphrase, "EditPass");
    EditPass->setEchoMode(QLineEdit::Password);
    LabelPassAgain = label(GroupBoxPassphrase, true);
    EditPassAgain = edit(GroupBoxPassphrase, "EditPassAgain");
    EditPassAgain->setEchoMode(QLineEdit::Password);
    rows(GroupBoxPassphrase, {{LabelPass, EditPass}, {LabelPassAgain, EditPassAgain}});

    GroupBoxTuring = group("GroupBoxTuring");
    PanelTuring = new QWidget(GroupBoxTuring);
    PanelTuring->setObjectName("PanelTuring");
    // Keeps room for the captcha picture even before one is loaded.
    PanelTuring->setMinimumSize(240, 60);
    ImageTuring = new TCaptchaImage(PanelTuring, Picture);
    ImageTuring->setObjectName("ImageTuring");
    ImageTuring->setAlignment(Qt::AlignCenter);
    ImageTuring->setTextFormat(Qt::PlainText);
    ImageTuring->setWordWrap(true);
    auto* panel = new QVBoxLayout(PanelTuring);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(ImageTuring);
    PngSpeedButtonRefresh = new imaging::TPngSpeedButton(GroupBoxTuring);
    PngSpeedButtonRefresh->setObjectName("PngSpeedButtonRefresh");
    {
        const imaging::TPngPicture glyph = LoadPicture("button-refresh");
        PngSpeedButtonRefresh->SetPngImage(&glyph);
    }
    LabelTuring = label(GroupBoxTuring, true);
    EditTuring = edit(GroupBoxTuring, "EditTuring");
    auto* tg = new QGridLayout(GroupBoxTuring);
    tg->addWidget(PanelTuring, 0, 0, 1, 2);
    tg->addWidget(PngSpeedButtonRefresh, 0, 2, Qt::AlignTop);
    tg->addWidget(LabelTuring, 1, 0);
    tg->addWidget(EditTuring, 1, 1, 1, 2);

    GroupBoxHint = group("GroupBoxHint");
    LabelOnline = new QLabel(GroupBoxHint);
    LabelOnline->setObjectName("LabelOnline");
    LabelOnline->setTextFormat(Qt::PlainText);
    LabelOnline->setCursor(Qt::PointingHandCursor);
    LabelOnline->setStyleSheet("color: blue; text-decoration: underline;");
    // Clicks on this label reach LabelOnlineClick through eventFilter.
    LabelOnline->installEventFilter(this);
    (new QVBoxLayout(GroupBoxHint))->addWidget(LabelOnline);

    ButtonProfile = new QPushButton(this);
    ButtonProfile->setObjectName("ButtonProfile");
    ButtonRegister = new QPushButton(this);
    ButtonRegister->setObjectName("ButtonRegister");
    // Stays disabled until a captcha picture has loaded, since the registration needs its cookies
    // and number.
    ButtonRegister->setEnabled(false);
    ButtonCancel = new QPushButton(this);
    ButtonCancel->setObjectName("ButtonCancel");
    PopupMenuProfile = new QMenu(this);
    PopupMenuProfile->setObjectName("PopupMenuProfile");
    Open1 = PopupMenuProfile->addAction(QString());
    Open1->setObjectName("Open1");
    Saveas1 = PopupMenuProfile->addAction(QString());
    Saveas1->setObjectName("Saveas1");
    // Single-shot, 100 ms: the picture is requested shortly after the link is found, not within
    // the answer handler.
    TimerGetImage = new QTimer(this);
    TimerGetImage->setObjectName("TimerGetImage");
    TimerGetImage->setInterval(100);
    TimerGetImage->setSingleShot(true);

    auto* left = new QVBoxLayout;
    left->addWidget(GroupBoxAccount);
    left->addWidget(GroupBoxName);
    left->addWidget(GroupBoxPassphrase);
    left->addWidget(GroupBoxTuring);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(GroupBoxAddress);
    right->addWidget(GroupBoxHint);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonProfile);
    buttons->addStretch(1);
    buttons->addWidget(ButtonRegister);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);
    // With the fixed-size window hint, the dialog takes the size of its layout and cannot be
    // resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Each handler runs inside Guarded; Cancel alone is connected straight to reject.
    auto on = [this](auto* sender, auto signal, void (TFormNew::*handler)()) {
        connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(ButtonProfile, &QPushButton::clicked, &TFormNew::ButtonProfileClick);
    on(Open1, &QAction::triggered, &TFormNew::Open1Click);
    on(Saveas1, &QAction::triggered, &TFormNew::Saveas1Click);
    on(PngSpeedButtonRefresh, &imaging::TPngSpeedButton::clicked, &TFormNew::PngSpeedButtonRefreshClick);
    on(TimerGetImage, &QTimer::timeout, &TFormNew::TimerGetImageTimer);
    on(ButtonRegister, &QPushButton::clicked, &TFormNew::ButtonRegisterClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Returns an empty string when cancelled or when nothing is selected; starts in the profiles
    // folder under DataDir, preselects the last profile file, and in save mode accepts new names
    // and appends ".qvf" when none is given.
    OnFileDialog = [this](bool save) {
        const QString filter = "Quorvel Profile (*.qvf)";
        QFileDialog d(this, save ? QString("Save profile") : QString("Open profile"),
                      FromAnsi(DataDir + "profiles"), filter);
        d.setDefaultSuffix("qvf");
        d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!ProfileFileName.empty()) d.selectFile(FromAnsi(ProfileFileName));
        if (ExecFileDialog(d) != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::string();
        return ToAnsi(d.selectedFiles().first());
    };
    // Plain text, so the message is shown as typed and never read as rich text.
    OnError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // Without a processing window this answers Rejected, so the registration dialog stays open.
    OnShowWaitWindow = [] { return FormProcessingNew ? FormProcessingNew->exec() : int(QDialog::Rejected); };
    OnOpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    ApplyLanguage();
}

TFormNew::~TFormNew() = default;

// The mouse release on the link label is consumed here (true); every other event goes to the base
// filter.
bool TFormNew::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LabelOnline && event->type() == QEvent::MouseButtonRelease) {
        Guarded([this] { LabelOnlineClick(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormNew::ButtonProfileClick() {
    // Opens the menu just below the button's bottom-left corner.
    PopupMenuProfile->popup(ButtonProfile->mapToGlobal(QPoint(0, ButtonProfile->height())));
}

void TFormNew::Open1Click() {
    // An empty name means the dialog was cancelled or no dialog hook is set; nothing is opened
    // then.
    const std::string file = OnFileDialog ? OnFileDialog(false) : std::string();
    if (!file.empty()) OpenProfile(file);
}

void TFormNew::Saveas1Click() {
    // Checked before the file is asked for; a profile stores only the first passphrase and loading
    // copies it into the confirmation, so only a matching pair is written.
    if (PassPhrasesDiffer()) return;
    const std::string file = OnFileDialog ? OnFileDialog(true) : std::string();
    if (!file.empty()) SaveProfileAs(file);
}

void TFormNew::LabelOnlineClick() {
    // When no web browser opens it, the user is told and given the address.
    OpenWebAddress(OnOpenUrl, OnError, FromAnsi(RegistrationPageUrl()));
}

// Drops the old picture, cookies and link and stops a pending timer so no stale link is requested;
// Register stays off until the new picture loads. The answer to the first request comes back
// through CaptchaLinkFound.
void TFormNew::PngSpeedButtonRefreshClick() {
    Picture.Clear();
    ImageTuring->clear();
    Cookies.clear();
    CaptchaLink.clear();
    ButtonRegister->setEnabled(false);
    TimerGetImage->stop();
    StartRequest(RegistrationStep1Request());
}

// The cookies and number are kept for the registration request as well; start restarts the timer
// if it was already running.
void TFormNew::CaptchaLinkFound(const std::string& cookies, const std::string& link, const std::string& number) {
    CaptchaLink = link;
    CaptchaNumber = number;
    Cookies = cookies;
    TimerGetImage->start();
}

void TFormNew::TimerGetImageTimer() {
    TimerGetImage->stop();
    // Skips the request when Refresh has cleared either value in the meantime.
    if (Cookies.empty() || CaptchaLink.empty()) return;
    StartRequest(CaptchaImageRequest(Cookies, CaptchaLink));
}

// On a failed load the old pixmap is removed and the loader's message shown as the label text;
// Register is left as it was.
void TFormNew::ShowCaptcha(const std::string& body) {
    std::string message;
    if (!Picture.Load(body, message)) {
        ImageTuring->setPixmap(QPixmap());
        ImageTuring->setText(FromAnsi(message));
        return;
    }
    ImageTuring->setPixmap(QPixmap::fromImage(Picture.Image()));
    ButtonRegister->setEnabled(true);
}

// Compares the two texts exactly; on a mismatch the error is shown and true returned so the caller
// stops.
bool TFormNew::PassPhrasesDiffer() {
    if (EditPass->text() == EditPassAgain->text()) return false;
    if (OnError) OnError(T("MessagePassMismatch", "Passphrase confirmation does not match Passphrase."));
    return true;
}

// The request is started first, then the processing window is prepared and shown modally; only an
// Accepted answer closes this dialog, otherwise the user stays here to correct the form. The
// cookies and number are those of the latest captcha.
void TFormNew::ButtonRegisterClick() {
    if (PassPhrasesDiffer()) return;
    StartRequest(RegistrationRequest(Cookies, CaptchaNumber, Form()));
    if (FormProcessingNew) FormProcessingNew->PrepareRegistration();
    if (OnShowWaitWindow && OnShowWaitWindow() == QDialog::Accepted) accept();
}

// The country code is looked up by the combo index; with no choice (-1) or an index past the list,
// CountryCode keeps its default.
TRegistrationForm TFormNew::Form() const {
    TRegistrationForm f;
    f.AccountName = Text(EditAccountName);
    f.Description = Text(EditDescription);
    f.Description2 = Text(EditDescription2);
    f.UserName = Text(EditUserName);
    f.UserDescription = Text(EditUserDescription);
    f.Name = Text(EditName);
    f.Address = Text(EditAddress);
    f.City = Text(EditCity);
    f.State = Text(EditState);
    const int c = ComboBoxCountry->currentIndex();
    if (c >= 0 && c < Countries.Count()) f.CountryCode = Countries.Names(c);
    f.Zip = Text(EditZip);
    f.Email = Text(EditEmail);
    f.Phone = Text(EditPhone);
    f.Fax = Text(EditFax);
    f.AltPass = ToAnsiSecret(EditAltPass->text());
    f.Pass = ToAnsiSecret(EditPass->text());
    f.PassAgain = ToAnsiSecret(EditPassAgain->text());
    f.Turing = Text(EditTuring);
    return f;
}

// The table lists the edits in profile-key order with the null entry in the country's slot, which
// the combo fills below; the confirmation and captcha fields are not stored.
TProfile TFormNew::ReadProfileFields() const {
    TProfile p;
    const QLineEdit* edits[ProfileKeyCount] = {EditAccountName, EditDescription, EditDescription2, EditUserName,
                                               EditUserDescription, EditName, EditAddress, EditCity,
                                               EditState, nullptr, EditZip, EditEmail,
                                               EditPhone, EditFax, EditAltPass, EditPass};
    for (size_t i = 0; i < ProfileKeyCount; ++i)
        if (edits[i]) p.Values[i] = Text(edits[i]);
    const int c = ComboBoxCountry->currentIndex();
    if (c >= 0 && c < Countries.Count()) p.Values[pfCountry] = Countries.Names(c);
    return p;
}

// Writes the same key-ordered table back, then copies the passphrase into its confirmation so a
// loaded profile passes the mismatch check.
void TFormNew::WriteProfileFields(const TProfile& p) {
    QLineEdit* edits[ProfileKeyCount] = {EditAccountName, EditDescription, EditDescription2, EditUserName,
                                         EditUserDescription, EditName, EditAddress, EditCity,
                                         EditState, nullptr, EditZip, EditEmail,
                                         EditPhone, EditFax, EditAltPass, EditPass};
    for (size_t i = 0; i < ProfileKeyCount; ++i)
        if (edits[i]) edits[i]->setText(FromAnsi(p.Values[i]));
    EditPassAgain->setText(EditPass->text());
    // A country code that is empty or not found leaves -1, clearing the combo's choice.
    int country = -1;
    if (!p.Values[pfCountry].empty())
        for (int i = 0; i < Countries.Count(); ++i)
            if (Countries.Names(i) == p.Values[pfCountry]) {
                country = i;
                break;
            }
    ComboBoxCountry->setCurrentIndex(country);
}

// On a failed load the exception text is shown, false is returned and both the fields and
// ProfileFileName stay as they were.
bool TFormNew::OpenProfile(const std::string& fileName) {
    TProfile p;
    try {
        // Every value is read before any field changes.
        p = LoadProfile(fileName);
    } catch (const std::exception& e) {
        if (OnError) OnError(FromAnsi(e.what()));
        return false;
    }
    WriteProfileFields(p);
    ProfileFileName = fileName;
    return true;
}

// On failure the error names the file on a second line; ProfileFileName changes only on success,
// so the next file dialog preselects the file last written.
bool TFormNew::SaveProfileAs(const std::string& fileName) {
    if (!SaveProfile(fileName, ReadProfileFields())) {
        if (OnError) OnError(T("NewProfileSaveError", "The profile could not be saved.") + "\n" + FromAnsi(fileName));
        return false;
    }
    ProfileFileName = fileName;
    return true;
}

// Can run again on a language change: every caption is read anew and the country list rebuilt.
void TFormNew::ApplyLanguage() {
    setWindowTitle(C("NewTitle"));
    GroupBoxAccount->setTitle(C("NewGroupAccount"));
    GroupBoxName->setTitle(C("NewGroupName"));
    GroupBoxAddress->setTitle(C("NewGroupAddress"));
    GroupBoxPassphrase->setTitle(C("NewGroupPassphrase"));
    GroupBoxTuring->setTitle(C("NewGroupTuring"));
    GroupBoxHint->setTitle(C("NewGroupHint"));
    LabelOnline->setText(C("NewOnline"));
    const std::pair<QLabel*, const char*> labels[] = {
        {LabelAccountName, "NewAccountName"}, {LabelDescription, "NewAccountDescription"},
        {LabelDescription2, "NewAccountDescription2"}, {LabelUserName, "NewUserName"},
        {LabelUserDescription, "NewUserDescription"}, {LabelName, "NewName"}, {LabelAddress, "NewAddress"},
        {LabelCity, "NewCity"}, {LabelState, "NewState"}, {LabelCountry, "NewCountry"}, {LabelZip, "NewZip"},
        {LabelEmail, "NewEmail"}, {LabelPhone, "NewPhone"}, {LabelFax, "NewFax"}, {LabelAltPass, "NewAltPass"},
        {LabelPass, "NewPass"}, {LabelPassAgain, "NewPassAgain"}, {LabelTuring, "NewTuring"}};
    for (const auto& [l, key] : labels) l->setText(C(key));
    Open1->setText(C("NewMenuOpen"));
    Saveas1->setText(C("NewMenuSaveAs"));
    ButtonProfile->setText(C("ButtonProfile"));
    ButtonRegister->setText(C("ButtonRegister"));
    ButtonCancel->setText(C("ButtonCancel"));
    PngSpeedButtonRefresh->setText(C("ButtonRefresh"));
    // The country list of the language; the chosen row stays chosen.
    const int chosen = ComboBoxCountry->currentIndex();
    ComboBoxCountry->clear();
    for (int i = 0; i < Countries.Count(); ++i) ComboBoxCountry->addItem(FromAnsi(Countries.ValueFromIndex(i)));
    // E.g. index 3 stays chosen when the new list has at least four rows; otherwise the choice
    // becomes -1.
    ComboBoxCountry->setCurrentIndex(chosen < ComboBoxCountry->count() ? chosen : -1);
}

// The New command opens FormNew modally unless it is absent or already showing, and both New
// commands are enabled. The registration answers are forwarded to FormNew or FormProcessingNew and
// dropped when that window does not exist; the second argument of RegistrationDone is ignored.
void ConnectNewWindow(TFormMain& main) {
    main.OnNewAccountDialog = [] {
        if (!FormNew || FormNew->isVisible()) return;
        FormNew->exec();
    };
    main.SetCommandAvailable(main.New1, true);
    main.SetCommandAvailable(main.New2, true);
    TRegistrationView v;
    v.CaptchaLink = [](const std::string& cookies, const std::string& link, const std::string& number) {
        if (FormNew) FormNew->CaptchaLinkFound(cookies, link, number);
    };
    v.CaptchaImage = [](const std::string& body) {
        if (FormNew) FormNew->ShowCaptcha(body);
    };
    v.RegistrationDone = [](const std::string& msg, bool) {
        if (FormProcessingNew) FormProcessingNew->ShowRegistrationResult(msg);
    };
    SetRegistrationView(v);
}

}  // namespace app

#pragma once
// The new-account window: the account's names, the point of contact, the
// pass phrases and the number read from the captcha picture; fetches the
// picture (two requests) and sends the sign-up form (a third), showing the
// answer in the registration wait window. The fields can be kept in a
// profile file with protected values.
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "app/core/Registration.h"
#include "imaging/PngSpeedButton.h"

namespace app {

class TFormMain;

class TFormNew : public QDialog {
public:
    explicit TFormNew(QWidget* parent = nullptr);
    ~TFormNew() override;

    QGroupBox *GroupBoxAccount, *GroupBoxName, *GroupBoxAddress, *GroupBoxPassphrase, *GroupBoxTuring,
        *GroupBoxHint;
    QLineEdit *EditAccountName, *EditDescription, *EditDescription2;
    QLineEdit *EditUserName, *EditUserDescription;
    QLineEdit *EditName, *EditAddress, *EditCity, *EditState;
    QComboBox* ComboBoxCountry;
    QLineEdit *EditZip, *EditEmail, *EditPhone, *EditFax, *EditAltPass;
    QLineEdit *EditPass, *EditPassAgain, *EditTuring;
    QLabel *LabelAccountName, *LabelDescription, *LabelDescription2, *LabelUserName, *LabelUserDescription,
        *LabelName, *LabelAddress, *LabelCity, *LabelState, *LabelCountry, *LabelZip, *LabelEmail, *LabelPhone,
        *LabelFax, *LabelAltPass, *LabelPass, *LabelPassAgain, *LabelTuring;
    QWidget* PanelTuring;
    QLabel* ImageTuring;  // the captcha picture, or why it cannot be shown
    imaging::TPngSpeedButton* PngSpeedButtonRefresh;
    QLabel* LabelOnline;
    QPushButton *ButtonProfile, *ButtonRegister, *ButtonCancel;
    QMenu* PopupMenuProfile;
    QAction *Open1, *Saveas1;
    QTimer* TimerGetImage;

    // The session between the steps.
    std::string Cookies, CaptchaLink, CaptchaNumber;
    // The captcha's GIF picture (empty until one has loaded).
    TCaptchaPicture Picture;

    // ---- handlers ----
    void ButtonProfileClick();
    void Open1Click();
    void Saveas1Click();
    void LabelOnlineClick();
    void PngSpeedButtonRefreshClick();
    void TimerGetImageTimer();
    void ButtonRegisterClick();

    // ---- completions of the requests ----
    void CaptchaLinkFound(const std::string& cookies, const std::string& link, const std::string& number);
    // The picture's bytes into ImageTuring; Register is enabled when it loads.
    void ShowCaptcha(const std::string& body);

    // The form as the service gets it.
    TRegistrationForm Form() const;
    // The fields as a profile keeps them, and back.
    TProfile ReadProfileFields() const;
    void WriteProfileFields(const TProfile& profile);
    // Reads / writes a profile file; a failure is reported and changes no
    // field. True on success.
    bool OpenProfile(const std::string& fileName);
    bool SaveProfileAs(const std::string& fileName);

    void ApplyLanguage();

    // Replaceable for tests: the file dialogs ("" = cancelled), the error
    // message box, the modal showing of the wait window, the shell.
    std::function<std::string(bool save)> OnFileDialog;
    std::function<void(const QString& text)> OnError;
    std::function<int()> OnShowWaitWindow;
    // Asks the desktop to open a web address; false when nothing could
    // open it (no web browser).
    std::function<bool(const QUrl& url)> OnOpenUrl;

    // The file the dialogs propose next.
    std::string ProfileFileName;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool PassPhrasesDiffer();
};

extern TFormNew* FormNew;

// The service's registration page that the link opens.
std::string RegistrationPageUrl();

// The main window's "New" commands show the window; the registration kinds
// report to it and to the wait window.
void ConnectNewWindow(TFormMain& main);

}  // namespace app

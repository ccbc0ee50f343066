#include "app/windows/AppWindows.h"

#include <QApplication>

#include "app/core/HTTPThread.h"
#include "app/windows/UnitAbout.h"
#include "app/windows/UnitLog.h"
#include "app/windows/UnitMain.h"

// Windows and modules of other parts of the program, as they become part of
// the build.
#if __has_include("app/windows/UnitLogin.h")
#define MARAVEL_HAVE_LOGIN_WINDOW 1
#include "app/windows/UnitLogin.h"
#endif
#if __has_include("app/core/LangFunctions.h")
#define MARAVEL_HAVE_LANGUAGES 1
#include "app/core/LangFunctions.h"
#endif

namespace app {

struct TAppWindows::TData {
    std::unique_ptr<TFormMain> Main;
#ifdef MARAVEL_HAVE_LOGIN_WINDOW
    std::unique_ptr<TFormLogin> Login;
#endif
    std::unique_ptr<TFormAbout> About;
    std::unique_ptr<TFormLog> Log;
};

TAppWindows::TAppWindows() : FData(std::make_unique<TData>()) {
    TData& d = *FData;
    d.Main = std::make_unique<TFormMain>();
    FormMain = d.Main.get();
#ifdef MARAVEL_HAVE_LANGUAGES
    // Windows take the texts of every language switch in creation order.
    AddLanguageWindow("FormMain", [] {
        FormMain->ApplyLanguage();
        FormMain->ShowBalance();
    });
#endif
#ifdef MARAVEL_HAVE_LOGIN_WINDOW
    d.Login = std::make_unique<TFormLogin>(d.Main.get());
    FormLogin = d.Login.get();
    ConnectLoginWindow(*FormMain);
    FormMain->SetCommandAvailable(FormMain->Login1, true);
    FormMain->SetCommandAvailable(FormMain->Login2, true);
#endif
    d.About = std::make_unique<TFormAbout>(d.Main.get());
    FormAbout = d.About.get();
    d.Log = std::make_unique<TFormLog>(d.Main.get());
    FormLog = d.Log.get();
    FormMain->OtherDialogShowing = [] {
        QWidget* modal = QApplication::activeModalWidget();
        return modal != nullptr && modal != FormMain;
    };
#ifdef MARAVEL_HAVE_LANGUAGES
    AddLanguageWindow("FormLog", [] { FormLog->ApplyLanguage(); });
    AddLanguageWindow("FormAbout", [] { FormAbout->ApplyLanguage(); });
    LoadLanguage();
#endif
}

TAppWindows::~TAppWindows() {
    StopRequests();
    TData& d = *FData;
#ifdef MARAVEL_HAVE_LANGUAGES
    for (const char* name : {"FormAbout", "FormLog", "FormMain"}) RemoveLanguageWindow(name);
#endif
    FormLog = nullptr;
    d.Log.reset();
    FormAbout = nullptr;
    d.About.reset();
#ifdef MARAVEL_HAVE_LOGIN_WINDOW
    FormLogin = nullptr;
    d.Login.reset();
#endif
    FormMain = nullptr;
    d.Main.reset();
}

}  // namespace app

// Entry point: starts the Qt application, runs the module start-up list
// (the application's routines last), creates the windows in their order,
// runs the message loop and shuts the modules down in reverse.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#ifdef MARAVEL_HAVE_MULTIMEDIA
#include <QSoundEffect>
#include <QUrl>
#endif

#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/HTTPThread.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/AppWindows.h"
#include "app/windows/UnitMain.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"
#include "tls/dialogs/PasswordDialogs.h"

namespace {

// The notification sound: played on the GUI thread; a sound still playing
// is not cut off by the next one.
void InstallSoundPlayer() {
#ifdef MARAVEL_HAVE_MULTIMEDIA
    app::SetSoundPlayer([](const std::string& fileName) {
        const QString path = QString::fromLocal8Bit(fileName.c_str());
        platform::PostToMainThread([path] {
            static QSoundEffect* effect = new QSoundEffect(qApp);
            if (effect->isPlaying()) return;
            effect->setSource(QUrl::fromLocalFile(path));
            effect->play();
        });
    });
#endif
}

// A request to end the program from outside (the desktop session ending,
// kill, Ctrl+C in a terminal) closes the open menus and modal windows and
// then the main window through its exit sequence, so the settings keep the
// window's position; "Confirm exit" is not asked (nobody may be there to
// answer; one already open is closed), unsaved mass-payment outcomes still
// are, and a payment on its way is finished first. The signal only writes
// a byte; the message loop does the rest.
int gTerminatePipe[2] = {-1, -1};

void OnTerminateSignal(int) {
    const char c = 1;
    const int saved = errno;
    (void)!::write(gTerminatePipe[1], &c, 1);
    errno = saved;
}

void InstallCloseOnTerminate(QObject* owner) {
    if (::pipe2(gTerminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gTerminatePipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char buffer[16];
        while (::read(gTerminatePipe[0], buffer, sizeof buffer) > 0) {
        }
        if (app::FormMain)
            app::FormMain->CloseOnRequestToEnd();
        else
            QApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName(app::ProductName);
    platform::SetMainThread();
    platform::SetMainThreadWakeHook(
        [] { QTimer::singleShot(0, qApp, [] { platform::PumpMainThreadQueue(); }); });
    app::SetCommandLine(argc, argv);

    // Module start-up, in dependency order, the application last.
    platform::TStartupList startup;
    app::RegisterProgramStartup(startup);
    try {
        startup.Initialize();
    } catch (const std::exception& e) {
        QMessageBox::critical(
            nullptr, app::ProductName,
            QString::fromLatin1("The program could not start:\n") + app::FromAnsi(e.what()));
        return 1;
    }
    platform::PumpMainThreadQueue();
    InstallSoundPlayer();
    tls::InstallSecurityDialogs();  // the security library asks through them
    for (const std::string& message : app::StartupMessages)
        QMessageBox::warning(nullptr, app::ProductName, app::FromAnsi(message));

    // The windows, in their order (the main window first).
    auto windows = std::make_unique<app::TAppWindows>();
    if (!app::FormMain->StartHidden()) app::FormMain->show();
    application.setQuitOnLastWindowClosed(false);
    InstallCloseOnTerminate(&application);

    const int rc = application.exec();
    // Workers still running are stopped before the windows and globals go.
    windows.reset();
    app::SetSoundPlayer(nullptr);
    startup.Finalize();
    return rc;
}

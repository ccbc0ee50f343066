/*
 * A shared harness for the dialog tests. It builds one QApplication on first use and lets a test
 * act on the next modal dialog by polling from a timer, which must be armed before the code that
 * calls exec(). It saves widget pictures under the build folder. Its fixture points the registry
 * at a fresh folder per test, then clears the installed dialog hooks and that folder again on
 * teardown.
 */
#include "DialogsTestSupport.h"

#include <QDir>
#include <QTimer>
#include <filesystem>
#include <unistd.h>

#include "platform/MainThreadQueue.h"
#include "platform/Registry.h"
#include "tls/CertMgrDialogs.h"
#include "tls/PasswordMain.h"
#include "tls/TlsKeyRingComponent.h"
#include "crypto/SecUtils.h"
#include "platform/Startup.h"

namespace dlgtest {

QApplication& Application() {
    static int argc = 1;
    static char name[] = "tls_dialogs_tests";
    static char* argv[] = {name, nullptr};
    // argc and argv are static because QApplication holds on to them for its whole life. The
    // application is created once and never deleted, so every test in the process shares it.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

void WhenModal(std::function<void(QDialog*)> Action) {
    auto* timer = new QTimer(&Application());
    auto tries = std::make_shared<int>(0);
    // The timer checks every 5 ms, giving up after 2000 tries (about ten seconds). The lambda is
    // not mutable, so the try counter sits behind a shared pointer.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, Action] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d && ++*tries < 2000) return;
        timer->stop();
        // deleteLater rather than delete, because the timer is still inside its own timeout signal
        // here.
        timer->deleteLater();
        if (!d) {
            ADD_FAILURE() << "no modal dialog opened";
            return;
        }
        // The action runs from inside the dialog's own exec() loop, which is what keeps the timer
        // firing while the dialog blocks.
        Action(d);
    });
    timer->start(5);
}

void SaveGrab(QWidget* w, const char* name) {
    const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + "/" + name));
}

void DialogsTest::SetUp() {
    Application();
    // Combining the process id with the test's name keeps parallel processes and separate tests
    // from sharing registry state. Removing the folder first drops anything left by an earlier
    // run.
    FRegistry = (std::filesystem::temp_directory_path() /
                 ("maravel-dlg-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
    std::filesystem::remove_all(FRegistry);
    platform::SetRegistryFolder(FRegistry);
}

void DialogsTest::TearDown() {
    // The hooks are cleared so that dialogs installed by one test never answer prompts in the
    // next.
    tls::SetPasswordDialogs({}, {});
    tls::SetExportDialog({});
    tls::SetPasswordPrompt({});
    platform::SetRegistryFolder("");
    std::filesystem::remove_all(FRegistry);
}

}  // namespace dlgtest

// The key ring's modules, for the component that asks through the dialogs.
void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    tls::RegisterKeyRingStartup(list);
}

// The system's font configuration library keeps a cache it never frees; that
// is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

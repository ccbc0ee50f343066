// Entry point: starts the Qt application, runs the module start-up list and
// creates the windows in their order.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::SetMainThread();
    platform::SetMainThreadWakeHook([] {
        QTimer::singleShot(0, qApp, [] { platform::PumpMainThreadQueue(); });
    });
    platform::TStartupList startup;
    startup.Initialize();
    QMainWindow window;
    window.setWindowTitle("Maravel");
    window.resize(640, 400);
    window.show();
    int rc = app.exec();
    startup.Finalize();
    return rc;
}

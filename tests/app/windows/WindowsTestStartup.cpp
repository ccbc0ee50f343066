// Start-up of the window tests: the TLS plug-in, the application's globals,
// the socket library (when built) and the requests.
#include "ModalGuard.h"
#include "app/core/HTTPThread.h"
#include "platform/Startup.h"
#include "tls/SslCorvex.h"

void MaravelTestStartup(platform::TStartupList& list) {
    // The requests travel over our TLS, as in the program.
    tls::RegisterTlsPluginStartup(list);
    app::RegisterRequestStartup(list);
    apptest::InstallModalGuard();
}

// The system's font configuration library keeps a cache it never frees; that
// is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

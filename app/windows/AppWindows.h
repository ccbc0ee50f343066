#pragma once
// The program's windows: created in their order (the main window first),
// joined to one another, reachable through their global names, and
// destroyed in reverse order.
#include <memory>

namespace platform {
class TStartupList;
}

namespace app {

// The program's module start-up list in its fixed order: the cipher registry
// and ciphers, small primes and the big-integer pool, the ASN.1 pool, the
// sockets, then the application (its globals, which read the settings and
// accounts files, the requests, and the history and notifier requests).
void RegisterProgramStartup(platform::TStartupList& list);

class TAppWindows {
public:
    // Creates every window that is part of the build and loads the language
    // of the settings. After InitializeGlobals, on the GUI thread.
    TAppWindows();
    // Stops the running requests first, then releases the windows.
    ~TAppWindows();
    TAppWindows(const TAppWindows&) = delete;
    TAppWindows& operator=(const TAppWindows&) = delete;

private:
    struct TData;
    std::unique_ptr<TData> FData;
};

}  // namespace app

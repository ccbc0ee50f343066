#pragma once
// The program's windows: created in their order (the main window first),
// joined to one another, reachable through their global names, and
// destroyed in reverse order.
#include <memory>

namespace app {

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

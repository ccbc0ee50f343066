#pragma once
// The ordered list of module start-up and shut-down routines. main() builds
// it once and runs it; shut-down runs in reverse order of the start-ups that
// completed. No static constructor does this work.
#include <functional>
#include <string>
#include <vector>

namespace platform {

class TStartupList {
public:
    using TRoutine = std::function<void()>;
    // Adds a module; either routine may be empty. Adding a name twice is a
    // no-op, so subsystems may add what they build on.
    void Add(const std::string& name, TRoutine init, TRoutine shutdown = {});
    bool Contains(const std::string& name) const;
    // Runs the start-ups in order. If one throws, the ones that completed are
    // shut down in reverse and the exception propagates.
    void Initialize();
    void Finalize();
    std::vector<std::string> Names() const;

private:
    struct TEntry {
        std::string Name;
        TRoutine Init, Shutdown;
    };
    std::vector<TEntry> FEntries;
    size_t FStarted = 0;
};

}  // namespace platform

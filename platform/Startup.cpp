/*
 * Runs module start-up and shut-down routines. Add keeps the first entry for each name, in order.
 * Initialize moves FStarted past each start-up only once it returns, and Finalize walks FStarted
 * back down. So only completed start-ups are shut down, and a later Initialize carries on with
 * entries added since.
 */
#include "platform/Startup.h"

namespace platform {

void TStartupList::Add(const std::string& name, TRoutine init, TRoutine shutdown) {
    if (Contains(name)) return;
    FEntries.push_back({name, std::move(init), std::move(shutdown)});
}

bool TStartupList::Contains(const std::string& name) const {
    for (const auto& e : FEntries)
        if (e.Name == name) return true;
    return false;
}

void TStartupList::Initialize() {
    while (FStarted < FEntries.size()) {
        try {
            // A start-up that throws leaves FStarted unchanged, so Finalize skips its own
            // shut-down.
            if (FEntries[FStarted].Init) FEntries[FStarted].Init();
        } catch (...) {
            Finalize();
            throw;
        }
        ++FStarted;
    }
}

void TStartupList::Finalize() {
    while (FStarted > 0) {
        --FStarted;
        if (FEntries[FStarted].Shutdown) {
            try {
                FEntries[FStarted].Shutdown();
            } catch (...) {
                // a failing shut-down must not stop the others
            }
        }
    }
}

std::vector<std::string> TStartupList::Names() const {
    std::vector<std::string> out;
    for (const auto& e : FEntries) out.push_back(e.Name);
    return out;
}

}  // namespace platform

#pragma once
// Runs a window's handler from a Qt signal: a failure is logged, never
// thrown on into Qt.
#include <exception>

#include "app/core/HTTPThread.h"

namespace app {

template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        AddLogLine(e.what());
    } catch (...) {
        AddLogLine("Unknown failure");
    }
}

}  // namespace app

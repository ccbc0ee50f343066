#pragma once
// Bounds every modal window of the window tests: one left open longer than
// limitMs fails its test and is closed.
namespace apptest {
void InstallModalGuard(int limitMs = 20000);
}

// Shared main of every test executable: marks the main thread, runs the
// start-up list that the executable asks for, and shuts it down at the end.
#include <gtest/gtest.h>

#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"

// A test executable that needs module start-up defines this (once).
extern void MaravelTestStartup(platform::TStartupList& list) __attribute__((weak));

namespace {
class StartupEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        platform::SetMainThread();
        if (MaravelTestStartup) MaravelTestStartup(FList);
        FList.Initialize();
        // Completions that start-up promised to the main thread (the random
        // generator's first reseed) run before the first test.
        platform::PumpUntilSettled(30000);
    }
    void TearDown() override { FList.Finalize(); }

private:
    platform::TStartupList FList;
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartupEnvironment);
    return RUN_ALL_TESTS();
}

// Start-up of the application-core tests: the application's globals.
#include "app/core/Variables.h"
#include "platform/Startup.h"

void MaravelTestStartup(platform::TStartupList& list) { app::RegisterStartup(list); }

// Start-up of the crypto test executable: the cipher registry and the
// cipher modules.
#include "crypto/SecUtils.h"
#include "platform/Startup.h"

void MaravelTestStartup(platform::TStartupList& list) { crypto::RegisterStartup(list); }

// The socket tests run with the socket interface loaded, as the program does.
#include "net/kestblock.h"
#include "platform/Startup.h"

void MaravelTestStartup(platform::TStartupList& list) { net::RegisterStartup(list); }

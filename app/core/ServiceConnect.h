#pragma once
// The two places where requests meet the socket library: the HTTP client a
// worker drives, and the connect redirect that sends the service's host
// names to a local copy of the service.
#include <memory>

#include "app/core/HTTPThread.h"
#include "app/core/ServiceReach.h"

namespace platform {
class TStartupList;
}

namespace app {

// Adds the socket library's start-up.
void RegisterSocketStartup(platform::TStartupList& list);

// A new HTTP client for one request.
std::unique_ptr<IRequestClient> NewHTTPClient();
// Installs (or, for a route without address, removes) the socket layer's
// connect redirect for route.
void InstallServiceConnect(const TServiceRoute& route);

}  // namespace app

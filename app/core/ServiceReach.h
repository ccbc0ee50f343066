#pragma once
// The way to a local copy of the service (the stand-in of the tests and the
// run script), chosen by the environment:
//   MARAVEL_SERVICE_ADDRESS  every connection to ServiceHost() and to
//                            "<name>." + ServiceDomain() goes to this address
//   MARAVEL_SERVICE_PORT     ... and this port
//   MARAVEL_SERVICE_SCHEME   "http": the service's https URLs are sent as http
// Without MARAVEL_SERVICE_ADDRESS nothing changes.
#include <string>

#include "platform/SecureBytes.h"

namespace app {

struct TServiceRoute {
    std::string Address;     // empty = no route
    std::string Port;
    bool PlainHttp = false;  // send the service's https URLs over http
};

// The route described by the environment.
TServiceRoute ServiceRouteFromEnvironment();
// The route in effect (set by InstallServiceRoute or SetServiceRoute).
TServiceRoute CurrentServiceRoute();
// Makes route the one in effect and installs the socket layer's connect
// redirect for it (or removes the redirect for an empty route).
void SetServiceRoute(const TServiceRoute& route);
void InstallServiceRoute();

// True for ServiceHost() and for every host under ServiceDomain() (letter
// case ignored, a trailing dot allowed).
bool IsServiceHostName(const std::string& host);
// The host of an absolute URL ("scheme://[user@]host[:port]/..."), lower-case
// kept as written; empty when url has no "://".
std::string UrlHost(const std::string& url);
// url as it must be sent under the route in effect: an https URL of a
// service host becomes http when the route asks for plain http; everything
// else is unchanged.
std::string MapServiceUrl(const std::string& url);
platform::TSecureBytes MapServiceUrl(const platform::TSecureBytes& url);
inline std::string MapServiceUrl(const char* url) { return MapServiceUrl(std::string(url)); }

}  // namespace app

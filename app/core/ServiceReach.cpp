/*
 * Keeps the current service route behind a mutex, takes it from environment variables at start-up,
 * and hands each new route to the socket layer's connect redirect. IsServiceHostName and UrlHost
 * decide which URLs belong to the service. MapServiceUrl turns the https scheme of those URLs into
 * http when the route asks for plain HTTP, and leaves every other URL as it is.
 */
#include "app/core/ServiceReach.h"

#include <cstdlib>
#include <mutex>

#include "app/core/Constants.h"
#include "app/core/ServiceConnect.h"

namespace app {

namespace {

std::mutex RouteLock;
TServiceRoute Route;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Lower(std::string s) {
    // Lowers ASCII letters only; other bytes pass through unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

TServiceRoute ServiceRouteFromEnvironment() {
    TServiceRoute r;
    r.Address = Env("MARAVEL_SERVICE_ADDRESS");
    // Port and scheme are read only when an address is set, so a route without an address stays
    // wholly empty. The scheme is compared in lower case, so "HTTP" counts too.
    if (r.Address.empty()) return r;
    r.Port = Env("MARAVEL_SERVICE_PORT");
    r.PlainHttp = Lower(Env("MARAVEL_SERVICE_SCHEME")) == "http";
    return r;
}

TServiceRoute CurrentServiceRoute() {
    std::lock_guard<std::mutex> g(RouteLock);
    return Route;
}

void SetServiceRoute(const TServiceRoute& route) {
    {
        std::lock_guard<std::mutex> g(RouteLock);
        Route = route;
    }
    // The lock covers only the copy. The redirect captures its own copy of route, so it needs no
    // lock.
    InstallServiceConnect(route);
}

void InstallServiceRoute() { SetServiceRoute(ServiceRouteFromEnvironment()); }

bool IsServiceHostName(const std::string& host) {
    std::string h = Lower(host);
    // A trailing dot is dropped first. With domain "example.com", "API.example.com." becomes
    // "api.example.com" and matches. "badexample.com" fails because the character before the
    // suffix is not a dot, and "example.com" itself matches only when it is the service host.
    if (!h.empty() && h.back() == '.') h.pop_back();
    if (h.empty()) return false;
    if (h == Lower(ServiceHost())) return true;
    const std::string domain = Lower(ServiceDomain());
    if (domain.empty()) return false;
    return h.size() > domain.size() + 1 && h.compare(h.size() - domain.size(), domain.size(), domain) == 0 &&
           h[h.size() - domain.size() - 1] == '.';
}

std::string UrlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        return close == std::string::npos ? authority.substr(1) : authority.substr(1, close - 1);
    }
    const size_t colon = authority.find(':');
    return colon == std::string::npos ? authority : authority.substr(0, colon);
}

platform::TSecureBytes MapServiceUrl(const platform::TSecureBytes& url) {
    // Scheme and host decide; the query (nothing of it is needed) stays in
    // wiping memory.
    const std::string_view whole = url.view();
    // Without a query, find gives npos, so head is the whole URL and nothing is appended.
    const std::string head(whole.substr(0, whole.find('?')));
    const std::string mapped = MapServiceUrl(head);
    // An unchanged head returns the original buffer, so no copy of the query is made.
    if (mapped == head) return url;
    platform::TSecureBytes r(mapped);
    r += whole.substr(head.size());
    return r;
}

std::string MapServiceUrl(const std::string& url) {
    const TServiceRoute route = CurrentServiceRoute();
    if (route.Address.empty() || !route.PlainHttp) return url;
    if (!StartsWithNoCase(url, "https://") || !IsServiceHostName(UrlHost(url))) return url;
    return "http://" + url.substr(8);
}

}  // namespace app

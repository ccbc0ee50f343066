/*
 * Holds the fixed service tables and works out the service addresses. Each address getter takes
 * the shared override lock and returns the first value available: one stored by its setter, then a
 * non-empty environment variable, then the build macro. The setters store under the same lock, so
 * storing an empty value hands the choice back to the environment or the build value.
 */
#include "app/core/Constants.h"

#include <cstdlib>
#include <mutex>

#ifndef MARAVEL_SERVICE_HOST_VALUE
#define MARAVEL_SERVICE_HOST_VALUE "www.quorvel.com"
#endif
#ifndef MARAVEL_SERVICE_DOMAIN_VALUE
#define MARAVEL_SERVICE_DOMAIN_VALUE "quorvel.com"
#endif
#ifndef MARAVEL_REFERRAL_ID_VALUE
#define MARAVEL_REFERRAL_ID_VALUE "1000001"
#endif

namespace app {

const std::array<std::string, 4> MetalNames = {"Gold", "Silver", "Platinum", "Palladium"};

const std::array<std::string, 8> HistorySortKeys = {
    "tstamp", "transactioncode",   "batch_num", "metal_name",
    "weight", "counteraccount_id", "dollaramt", "spot_price"};

const std::array<int32_t, 25> TimeZoneOffsets = [] {
    std::array<int32_t, 25> t{};
    // Entry i is (i - 12) hours in seconds. Index 0 is -43200, index 12 is 0 and index 24 is
    // +43200.
    for (int i = 0; i < 25; ++i) t[i] = -43200 + 3600 * i;
    return t;
}();

const char* const ProductName = "Maravel";
const char* const ProductUserAgent = "Maravel (https://maravel.example.org/)";

namespace {

struct TAddressOverrides {
    std::mutex Mutex;
    std::string Host, Domain, Referral;
};

TAddressOverrides& Overrides() {
    // A function-local static, so the overrides and their mutex exist at the first call, whatever
    // order other files' static initializers run in.
    static TAddressOverrides o;
    return o;
}

std::string Pick(const std::string& set, const char* env, const char* built) {
    if (!set.empty()) return set;
    const char* e = std::getenv(env);
    // An environment variable set to an empty string counts as unset and falls through to the
    // build value.
    if (e && *e) return e;
    return built;
}

}  // namespace

std::string ServiceHost() {
    std::lock_guard<std::mutex> g(Overrides().Mutex);
    return Pick(Overrides().Host, "MARAVEL_SERVICE_HOST", MARAVEL_SERVICE_HOST_VALUE);
}

std::string ServiceDomain() {
    std::lock_guard<std::mutex> g(Overrides().Mutex);
    return Pick(Overrides().Domain, "MARAVEL_SERVICE_DOMAIN", MARAVEL_SERVICE_DOMAIN_VALUE);
}

std::string RegistrationReferralId() {
    std::lock_guard<std::mutex> g(Overrides().Mutex);
    return Pick(Overrides().Referral, "MARAVEL_REFERRAL_ID", MARAVEL_REFERRAL_ID_VALUE);
}

void SetServiceHost(const std::string& host) {
    std::lock_guard<std::mutex> g(Overrides().Mutex);
    Overrides().Host = host;
}

void SetServiceDomain(const std::string& domain) {
    std::lock_guard<std::mutex> g(Overrides().Mutex);
    Overrides().Domain = domain;
}

void SetRegistrationReferralId(const std::string& id) {
    std::lock_guard<std::mutex> g(Overrides().Mutex);
    Overrides().Referral = id;
}

}  // namespace app

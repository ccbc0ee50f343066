#pragma once
// Fixed tables of the service, and the build constants of its addresses.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// Values of the service's "WORTH_OF" parameter and of the mass-payment metal
// column, in metal-table order. Never translated.
extern const std::array<std::string, 4> MetalNames;

// "oldsort" values of the eight sortable history columns.
extern const std::array<std::string, 8> HistorySortKeys;

// Seconds added to a service time before it is shown or exported, by the
// index of the "TimeZone" setting in the zone list (index 12 is GMT, 0 s).
extern const std::array<int32_t, 25> TimeZoneOffsets;

// Product name and the User-Agent of every request.
extern const char* const ProductName;
extern const char* const ProductUserAgent;

// The service's addresses. The build sets them (CMake cache variables
// MARAVEL_SERVICE_HOST and MARAVEL_SERVICE_DOMAIN); the environment
// variables of the same names, when set and not empty, override them at run
// time, and so do the setters below (for tests and the local stand-in).
//  - ServiceHost: host of every page; request URLs are https://ServiceHost/...
//  - ServiceDomain: every account's page host is "<number>." + ServiceDomain.
//  - RegistrationReferralId: decimal account id sent as "cid" on sign-up.
std::string ServiceHost();
std::string ServiceDomain();
std::string RegistrationReferralId();
// An empty value restores the built-in one.
void SetServiceHost(const std::string& host);
void SetServiceDomain(const std::string& domain);
void SetRegistrationReferralId(const std::string& id);

// DER PKCS#7 SignedData (no content, no signers) with the service's server
// certificate and its issuing chain, given to the TLS layer as its trusted
// certificates when a request verifies the server. Defined in
// ServiceCertificates.cpp, which is generated from the service's chain.
std::string_view ServiceCertificates();

}  // namespace app

// The service's certificate bundle (DER PKCS#7 SignedData carrying the server
// certificate and its issuing chain). Until the bundle of the configured
// service is generated into this file, it is empty and a request that
// verifies the server has no trusted certificate, so verification fails.
#include "app/core/Constants.h"

namespace app {

namespace {
const unsigned char ServiceCertificateBytes[] = {0};
const size_t ServiceCertificateSize = 0;
}  // namespace

std::string_view ServiceCertificates() {
    return std::string_view(reinterpret_cast<const char*>(ServiceCertificateBytes),
                            ServiceCertificateSize);
}

}  // namespace app

#include "app/core/ServiceConnect.h"

namespace app {

std::unique_ptr<IRequestClient> NewHTTPClient() { return nullptr; }

void InstallServiceConnect(const TServiceRoute&) {}

}  // namespace app

#pragma once
// The certificate manager's store locations, registered for the current
// user: each value of the key SOFTWARE\Corvex\CorvexII\CertMgr is a short
// name whose text data is a store's path.
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace tls {

class TCxCertMgrPaths {
public:
    // Sets Registry's root to the current user and opens the key one level
    // at a time, creating what is missing; true when every level opened.
    static bool Create(platform::TRegistry& Registry);
    // Strings := one "name=path" line per value with text data, in the
    // key's order (empty when the key cannot be opened).
    static void GetPaths(std::vector<std::string>& Strings);
    // The first name whose path equals Path exactly (case counts); empty
    // when none, or when the key cannot be opened.
    static std::string FindName(const std::string& Path);
};

}  // namespace tls

/*
 * Reads the certificate manager's store paths from the values of one registry key under the
 * current user, opened level by level by Create. ForEachPath opens that key on a fresh registry
 * object for each call. It visits only string and expandable-string values, in the order
 * GetValueNames gives them, and skips any value whose read throws. GetPaths collects every pair,
 * while FindName stops at the first value equal to Path.
 */
#include "tls/CxCertMgrUtils.h"

namespace tls {

namespace {

// Calls f(name, path) for each value of the key that holds a text, in
// order, until f answers false.
template <class F>
void ForEachPath(F f) {
    platform::TRegistry registry;
    if (!TCxCertMgrPaths::Create(registry)) return;
    for (const std::string& name : registry.GetValueNames()) {
        const platform::TRegDataType type = registry.GetDataType(name);
        if (type != platform::TRegDataType::rdString && type != platform::TRegDataType::rdExpandString) continue;
        std::string path;
        try {
            path = registry.ReadString(name);
        } catch (const platform::ERegistryException&) {
            continue;  // changed by another program meanwhile
        }
        if (!f(name, path)) return;
    }
}

}  // namespace

bool TCxCertMgrPaths::Create(platform::TRegistry& Registry) {
    Registry.SetRootKey(platform::TRootKey::CurrentUser);
    for (const char* level : {"SOFTWARE", "Corvex", "CorvexII", "CertMgr"})
        if (!Registry.OpenKey(level, true)) return false;
    return true;
}

void TCxCertMgrPaths::GetPaths(std::vector<std::string>& Strings) {
    Strings.clear();
    ForEachPath([&](const std::string& name, const std::string& path) {
        Strings.push_back(name + "=" + path);
        return true;
    });
}

std::string TCxCertMgrPaths::FindName(const std::string& Path) {
    std::string found;
    ForEachPath([&](const std::string& name, const std::string& path) {
        if (path != Path) return true;
        found = name;
        return false;
    });
    return found;
}

}  // namespace tls

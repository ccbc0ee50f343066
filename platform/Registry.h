#pragma once
// The registry of the current user, kept in files: a key is a folder under
// the registry folder, its values one file in it, in the order they were
// first written. Key and value names are matched without regard to the case
// of ASCII letters, as the registry does; their data are 8-bit texts.
#include <mutex>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace platform {

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// The only root key the program opens.
enum class TRootKey { CurrentUser };

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// The folder that holds the current user's keys: $XDG_CONFIG_HOME (or
// ~/.config) + "/maravel/registry/HKEY_CURRENT_USER". Tests point it
// elsewhere ("" restores the default).
std::string RegistryFolder();
void SetRegistryFolder(const std::string& dir);

class TRegistry {
public:
    TRegistry() = default;

    TRootKey RootKey() const { return FRootKey; }
    // Closes the open key.
    void SetRootKey(TRootKey Value);

    // Opens Key (levels separated by '\') below the open key, or below the
    // root when none is open or Key starts with '\'. With CanCreate, missing
    // levels are created. False when a level is missing (or cannot be
    // made) or a name is not a key name; the open key then stays as it was.
    bool OpenKey(const std::string& Key, bool CanCreate);
    void CloseKey();
    bool HasCurrentKey() const { return FOpen; }
    // The open key's path below the root, levels separated by '\'.
    std::string CurrentPath() const;

    // Names of the open key's values in their order (none without a key).
    std::vector<std::string> GetValueNames() const;
    bool ValueExists(const std::string& Name) const;
    TRegDataType GetDataType(const std::string& Name) const;
    // Raises ERegistryException when the value is missing or not a text.
    std::string ReadString(const std::string& Name) const;
    // Replaces the value's data (keeping its place) or adds it at the end.
    // Raises ERegistryException without an open key or when the key's file
    // cannot be written.
    void WriteString(const std::string& Name, const std::string& Value);
    bool DeleteValue(const std::string& Name);

private:
    std::string KeyFolder() const;

    TRootKey FRootKey = TRootKey::CurrentUser;
    bool FOpen = false;
    std::vector<std::string> FPath;  // the open key's levels, as stored
};

}  // namespace platform

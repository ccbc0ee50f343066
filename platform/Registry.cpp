/*
 * Emulates a registry with folders. Each key is a folder under RegistryFolder(), each key level is
 * a sub-folder matched case-insensitively, and each key's values are lines in its ".values" file.
 * TRegistry keeps only the open flag and the stored spelling of each level. Every value call
 * rereads the file under gRegistryMutex, and every write rewrites the whole file through
 * WriteFileAtomic. A key must be opened before values are used; otherwise queries give empty,
 * false or rdUnknown, and ReadString and WriteString throw.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// A value write reads, edits and rewrites the file under one hold of this lock, so two writers in
// this process cannot lose each other's change.
std::mutex gRegistryMutex;  // one writer of a key's file at a time
std::mutex gFolderMutex;
// Empty means the default location, which is recomputed on each call.
std::string gRegistryFolder;

// The file of a key's values. A key name never starts with '.', so no key
// can be called so.
const char* const ValuesFile = ".values";
// A values file is the program's own; one larger than this is not read.
constexpr uintmax_t MaxValuesFile = 16u << 20;

struct TValue {
    std::string Type;  // "sz", "expand_sz", "dword", "binary"; others unknown
    std::string Name;
    std::string Data;
};

// Folds ASCII letters only, so "Window" matches "WINDOW". Bytes of 128 and above must be equal
// exactly.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// A key level names a folder: not empty, no '/', no NUL, not starting with '.'.
bool ValidKeyName(const std::string& s) {
    // The leading '.' rule keeps ".values" out of the key namespace, and the '/' rule keeps each
    // level to one folder.
    return !s.empty() && s[0] != '.' && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

// Escapes backslash, tab, newline, CR and NUL, so a name or a piece of data never splits a line or
// a field. A tab, for example, is stored as the two characters backslash and t.
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    return out;
}

// False for a stray backslash or an unknown escape.
bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the line is rejected.
        if (++i == s.size()) return false;
        switch (s[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            default: return false;
        }
    }
    return true;
}

// Lines "type TAB name TAB data"; a line that does not read so is skipped,
// as is a later line repeating a name.
std::vector<TValue> ReadValues(const std::string& folder) {
    std::vector<TValue> values;
    const std::string path = folder + "/" + ValuesFile;
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // An oversized or unmeasurable file yields no values, the same as a missing one.
    if (ec || size > MaxValuesFile) return values;
    std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes) return values;
    std::string_view rest(*bytes);
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        // A last line without a '\n' is still read.
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        const size_t t1 = line.find('\t');
        if (t1 == std::string_view::npos) continue;
        const size_t t2 = line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        TValue v;
        v.Type = std::string(line.substr(0, t1));
        if (!Unescape(line.substr(t1 + 1, t2 - t1 - 1), v.Name) || !Unescape(line.substr(t2 + 1), v.Data)) continue;
        bool repeated = false;
        // The first spelling of a name wins, which matches FindValue returning the first
        // case-insensitive match.
        for (const TValue& w : values) repeated = repeated || SameName(w.Name, v.Name);
        if (!repeated) values.push_back(std::move(v));
    }
    return values;
}

bool WriteValues(const std::string& folder, const std::vector<TValue>& values) {
    std::string out;
    for (const TValue& v : values) out += v.Type + '\t' + Escape(v.Name) + '\t' + Escape(v.Data) + '\n';
    // OwnerOnly only applies when the file is new; a rewritten file keeps its existing mode.
    return WriteFileAtomic(folder + "/" + ValuesFile, out, TNewFileMode::OwnerOnly);
}

const TValue* FindValue(const std::vector<TValue>& values, const std::string& name) {
    for (const TValue& v : values)
        if (SameName(v.Name, name)) return &v;
    return nullptr;
}

}  // namespace

std::string RegistryFolder() {
    {
        std::lock_guard<std::mutex> g(gFolderMutex);
        if (!gRegistryFolder.empty()) return gRegistryFolder;
    }
    std::string base;
    // XDG_CONFIG_HOME is used only when it is an absolute path, then HOME/.config when HOME is
    // set, and /tmp as the last resort.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = "/tmp";
    return base + "/maravel/registry/HKEY_CURRENT_USER";
}

void SetRegistryFolder(const std::string& dir) {
    std::lock_guard<std::mutex> g(gFolderMutex);
    gRegistryFolder = dir;
}

void TRegistry::SetRootKey(TRootKey Value) {
    CloseKey();
    FRootKey = Value;
}

void TRegistry::CloseKey() {
    FOpen = false;
    FPath.clear();
}

std::string TRegistry::CurrentPath() const {
    std::string s;
    // Joins the levels with '\', so {"A","B"} gives "A\B" and the root gives "".
    for (const std::string& level : FPath) s += (s.empty() ? "" : "\\") + level;
    return s;
}

std::string TRegistry::KeyFolder() const {
    std::string folder = RegistryFolder();
    for (const std::string& level : FPath) folder += "/" + level;
    return folder;
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
    // A key starting with '\', or any key when none is open, starts at the root. Otherwise the
    // path continues from the open key, and an empty Key reopens the same one.
    std::vector<std::string> path = (FOpen && (Key.empty() || Key[0] != '\\')) ? FPath : std::vector<std::string>();
    std::string folder = RegistryFolder();
    for (const std::string& level : path) folder += "/" + level;
    size_t pos = 0;
    // Splits on '\'; "A\\B" yields "A" then "B". Empty pieces are skipped, so "" adds no level.
    while (pos <= Key.size()) {
        size_t end = Key.find('\\', pos);
        if (end == std::string::npos) end = Key.size();
        const std::string level = Key.substr(pos, end - pos);
        pos = end + 1;
        if (level.empty()) continue;  // a leading, trailing or doubled '\'
        if (!ValidKeyName(level)) return false;
        std::string stored;
        // Keeps the spelling already on disk. ListSubfolders is sorted, so when several spellings
        // match, the first in byte order wins.
        for (const std::string& sub : ListSubfolders(folder))
            if (SameName(sub, level)) {
                stored = sub;
                break;
            }
        if (stored.empty()) {
            // On failure FPath and FOpen are left as they were, so a key that was open stays open.
            if (!CanCreate) return false;
            stored = level;
            std::lock_guard<std::mutex> g(gRegistryMutex);
            if (!ForceDirectories(folder + "/" + stored)) return false;
        }
        folder += "/" + stored;
        path.push_back(stored);
    }
    // The root itself must exist, or be creatable when CanCreate is set.
    if (path.empty() && !DirectoryExists(folder) && !(CanCreate && ForceDirectories(folder))) return false;
    FPath = std::move(path);
    FOpen = true;
    return true;
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::vector<std::string> names;
    if (!FOpen) return names;
    std::lock_guard<std::mutex> g(gRegistryMutex);
    // Names come in file order, spelled as stored.
    for (TValue& v : ReadValues(KeyFolder())) names.push_back(std::move(v.Name));
    return names;
}

bool TRegistry::ValueExists(const std::string& Name) const {
    if (!FOpen) return false;
    std::lock_guard<std::mutex> g(gRegistryMutex);
    return FindValue(ReadValues(KeyFolder()), Name) != nullptr;
}

TRegDataType TRegistry::GetDataType(const std::string& Name) const {
    if (!FOpen) return TRegDataType::rdUnknown;
    std::lock_guard<std::mutex> g(gRegistryMutex);
    const std::vector<TValue> values = ReadValues(KeyFolder());
    const TValue* v = FindValue(values, Name);
    if (!v) return TRegDataType::rdUnknown;
    if (v->Type == "sz") return TRegDataType::rdString;
    if (v->Type == "expand_sz") return TRegDataType::rdExpandString;
    if (v->Type == "dword") return TRegDataType::rdInteger;
    if (v->Type == "binary") return TRegDataType::rdBinary;
    return TRegDataType::rdUnknown;
}

std::string TRegistry::ReadString(const std::string& Name) const {
    if (FOpen) {
        std::lock_guard<std::mutex> g(gRegistryMutex);
        const std::vector<TValue> values = ReadValues(KeyFolder());
        // expand_sz data is returned without expansion. A missing value and a value of another
        // type both throw the same message.
        if (const TValue* v = FindValue(values, Name); v && (v->Type == "sz" || v->Type == "expand_sz"))
            return v->Data;
    }
    throw ERegistryException("Invalid data type for '" + Name + "'");
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
    if (!FOpen) throw ERegistryException("Failed to set data for '" + Name + "'");
    std::lock_guard<std::mutex> g(gRegistryMutex);
    const std::string folder = KeyFolder();
    std::vector<TValue> values = ReadValues(folder);
    bool found = false;
    for (TValue& v : values)
        if (SameName(v.Name, Name)) {
            // Overwrites the type too, so a dword value of this name becomes a string. A new value
            // keeps the caller's spelling and goes to the end of the file.
            v.Type = "sz";
            v.Data = Value;
            found = true;
        }
    if (!found) values.push_back({"sz", Name, Value});
    if (!WriteValues(folder, values)) throw ERegistryException("Failed to set data for '" + Name + "'");
}

bool TRegistry::DeleteValue(const std::string& Name) {
    if (!FOpen) return false;
    std::lock_guard<std::mutex> g(gRegistryMutex);
    const std::string folder = KeyFolder();
    std::vector<TValue> values = ReadValues(folder);
    const size_t before = values.size();
    std::erase_if(values, [&](const TValue& v) { return SameName(v.Name, Name); });
    // When nothing matched, the result is false and the file is not rewritten.
    return values.size() != before && WriteValues(folder, values);
}

}  // namespace platform

#pragma once
// Files and folders, and where the executable lives.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable, and its folder with a trailing '/'.
std::string ExePath();
std::string ExeDir();
// Lets tests and tools pretend the executable lives elsewhere ("" restores).
void SetExeDirOverride(const std::string& dir);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);

// Whole-file read; std::nullopt when the file is missing or unreadable.
std::optional<std::string> ReadFileBytes(const std::string& path);
// Writes through a temporary beside the target and renames it into place, so
// a failed write never leaves a truncated file. Returns false on failure.
bool WriteFileAtomic(const std::string& path, const std::string& data);

// Names (not paths) of the sub-folders / files of a folder, sorted.
std::vector<std::string> ListSubfolders(const std::string& dir);
std::vector<std::string> ListFiles(const std::string& dir);

// Path helpers. Paths use '/'; a '\' in a relative path from a stored file is
// read as a separator too.
std::string IncludeTrailingPathDelimiter(const std::string& dir);
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string NormalizeSeparators(const std::string& path);

}  // namespace platform

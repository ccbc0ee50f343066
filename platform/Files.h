#pragma once
// Files and folders, and where the executable lives.
#include <optional>
#include <string>
#include <string_view>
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
// Who may read a file that a write creates: everyone the file-creation mask
// allows, or the owner alone (files that hold secrets).
enum class TNewFileMode { Shared, OwnerOnly };
// Writes through a temporary beside the target, flushes it to the disk and
// renames it into place, then flushes the folder, so a failed write or a
// crash leaves the old file or the new one, never a truncated or empty one.
// A file that is replaced keeps its mode; a new one gets newMode. Returns
// false on failure.
bool WriteFileAtomic(const std::string& path, std::string_view data,
                     TNewFileMode newMode = TNewFileMode::Shared);
// True when the file's group or other users may read it.
bool ReadableByOthers(const std::string& path);
// True when a file can be created in the folder (tried, not guessed).
bool DirectoryWritable(const std::string& dir);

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

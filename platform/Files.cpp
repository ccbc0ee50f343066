/*
 * Wraps file and folder operations: the executable's location with a settable override, existence
 * checks, whole-file reads, all-or-nothing replacement writes, sorted listings and path-string
 * helpers. The std::filesystem calls use their error_code overloads, so failures come back as
 * false, empty or nullopt. WriteFileAtomic chains a private temporary, a mode change, fsync,
 * rename and a folder sync. The path helpers treat both '/' and '\' as separators.
 */
#include "platform/Files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fs = std::filesystem;

namespace platform {

namespace {
std::mutex gExeMutex;
// An empty string means no override. It is guarded by gExeMutex because any thread may set or read
// it.
std::string gExeDirOverride;
}  // namespace

std::string ExePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // Reads the /proc link of the running process; any error gives an empty string.
    return ec ? std::string() : p.string();
}

std::string ExeDir() {
    {
        std::lock_guard<std::mutex> g(gExeMutex);
        // The lock covers only the override. Without an override the result is ExePath's folder
        // with its '/', or "" when ExePath fails.
        if (!gExeDirOverride.empty()) return IncludeTrailingPathDelimiter(gExeDirOverride);
    }
    return ExtractFilePath(ExePath());
}

void SetExeDirOverride(const std::string& dir) {
    std::lock_guard<std::mutex> g(gExeMutex);
    gExeDirOverride = dir;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool ForceDirectories(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    fs::create_directories(path, ec);
    // Success is judged by whether the folder exists afterwards, so a folder that another process
    // created meanwhile still counts.
    return fs::is_directory(path, ec);
}

bool DeleteFile(const std::string& path) {
    std::error_code ec;
    // Returns false when nothing was there to remove; an empty folder is removed too.
    return fs::remove(path, ec);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

namespace {

// Writes all of data to fd; false on any error.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // A partial write advances the pointer and writes the rest; an interrupted call is
        // retried.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t CreationMask() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Flushes a folder's entries (a rename in it) to the disk.
void SyncFolder(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view data, TNewFileMode newMode) {
    // The mode of the file it replaces is kept; a new file gets the mode asked
    // for. The temporary is private to the owner until it has that mode.
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // The name appends ".tmp" and the process id, e.g. "a.cfg.tmp1234", so it sits in the target's
    // folder and the rename stays within one file system.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // O_EXCL with mode 0600 means no one else can open the temporary before its final mode is
        // set. A leftover of that name is removed, and the open is tried once more.
        if (fd < 0 && errno == EEXIST) ::unlink(tmp.c_str());  // left by an earlier crash
    }
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data.data(), data.size());
    if (ok) {
        if (replacing) {
            // Keeps every permission bit of the replaced file, special bits included.
            ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        } else if (newMode == TNewFileMode::Shared) {
            // With the usual mask 022 this gives 0644. OwnerOnly leaves the 0600 set at creation.
            ok = ::fchmod(fd, 0666 & ~CreationMask()) == 0;
        }
    }
    // The data must be on the disk before the rename makes the name point at it. A failed close
    // fails the write too.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Syncs the folder so that the rename itself persists. A bare file name gives "" here, which
    // SyncFolder treats as ".".
    SyncFolder(ExtractFilePath(path));
    return true;
}

bool ReadableByOthers(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool DirectoryWritable(const std::string& dir) {
    // A real attempt: permission bits say nothing about read-only mounts, and
    // nothing at all for the superuser.
    const std::string probe =
        IncludeTrailingPathDelimiter(dir.empty() ? "." : dir) + ".write-test-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // EEXIST counts as writable, because a probe file of that name already sits in the folder.
    if (fd < 0) return errno == EEXIST;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

static std::vector<std::string> ListEntries(const std::string& dir, bool folders) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        // An entry whose type cannot be read counts as neither a folder nor a file. An error while
        // iterating ends the listing, and a missing folder gives an empty one.
        bool isDir = it->is_directory(ec2);
        if (folders ? isDir : (!isDir && it->is_regular_file(ec2)))
            out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ListSubfolders(const std::string& dir) { return ListEntries(dir, true); }
std::vector<std::string> ListFiles(const std::string& dir) { return ListEntries(dir, false); }

std::string IncludeTrailingPathDelimiter(const std::string& dir) {
    // An empty path stays empty instead of becoming the root "/".
    if (dir.empty() || dir.back() == '/') return dir;
    return dir + '/';
}

std::string NormalizeSeparators(const std::string& path) {
    std::string s = path;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    // Keeps the trailing separator: "a/b.txt" gives "a/", and "b.txt" gives "".
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    // A dot only counts when it is after the last separator, so ChangeFileExt("d.x/f", ".bak")
    // appends to give "d.x/f.bak", while "a.txt" becomes "a.bak".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ext;
    return path.substr(0, dot) + ext;
}

}  // namespace platform

/*
 * Helpers for tests that compare against external command-line tools. TTempFolder makes a unique
 * directory under the system temp path with mkdtemp and removes it, with all its contents, on
 * destruction. File names paths inside that directory for WriteWholeFile and ReadWholeFile, which
 * move raw bytes with no text translation. HaveCommand asks the shell whether a tool exists, and
 * RunCommand captures what a command writes to standard output.
 */
#pragma once
// Running the command-line oracles from the crypto tests: a temporary
// folder, whole-file reads and writes, and a command's standard output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cryptotest {

class TTempFolder {
public:
    TTempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cryptotestXXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so the string's own buffer is passed; if it fails
        // FPath stays empty and File then yields "/name".
        if (char* p = mkdtemp(tmpl.data())) FPath = p;
    }
    ~TTempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor; an
        // empty path is skipped.
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
    }
    // Copying is deleted so two objects never remove the same directory.
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool HaveCommand(const std::string& name) {
    // command -v exits 0 only when the name resolves; both output streams are discarded so only
    // the status counts.
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output; Status gets its exit status.
inline std::string RunCommand(const std::string& cmd, int* Status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (Status) *Status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The value passed back is pclose's result, the shell's status in the form waitpid reports, or
    // -1 when popen failed.
    const int rc = pclose(p);
    if (Status) *Status = rc;
    return out;
}

}  // namespace cryptotest

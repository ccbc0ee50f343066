/*
 * Gives the cipher tests reproducible inputs and a way to compare with outside programs: bytes
 * from a seeded mt19937, hex conversion both ways, a temporary folder removed with its contents on
 * destruction, whole-file reads and writes, and shell commands run through popen with their
 * standard output collected. Tests print the seed so a failing case can be rerun.
 */
#pragma once
// Helpers of the cipher tests: temporary folders, running the oracle
// commands, hex and random bytes from a printed starting value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace axtest {

inline std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::string Unhex(std::string_view hex) {
    std::string out;
    // Reads two characters at a time, so a trailing odd character is ignored; std::stoi throws on
    // characters that are not hex.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

inline std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    // Only the low 8 bits of each output are kept, so one seed always yields the same bytes.
    for (auto& c : s) c = char(rng() & 0xFF);
    return s;
}

class TTempDir {
public:
    TTempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "axtestXXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder; on failure
        // FPath stays empty.
        char* p = mkdtemp(tmpl.data());
        if (p) FPath = p;
    }
    ~TTempDir() {
        std::error_code ec;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
    }
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command; returns its exit status and its standard output.
inline int Run(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the wait status, which is 0 only when the command exited with 0; standard error
    // is not captured.
    const int status = pclose(p);
    if (output) *output = out;
    return status;
}

inline bool HaveCommand(const std::string& name) {
    return Run("command -v " + name + " >/dev/null 2>&1") == 0;
}

}  // namespace axtest

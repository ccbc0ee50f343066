/*
 * Helpers for the engine's tests, all inline in one namespace: file reading and writing in binary
 * mode, a Base64 decoder that PemBlocks uses to pull the bodies out of PEM text, a shell runner
 * that HaveOpenSSL builds on, a self-removing temporary folder, a scope holder for nodes, and hex
 * conversions. They share no state. They fit together when a test writes files into a TTempDir,
 * runs a command over them and reads the results back.
 */
#pragma once
// Helpers of the engine's tests: start-up, files, PEM bodies, running tools.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/Asn1.h"

namespace asn1test {

// An unopened file gives an empty string, because inserting a stream buffer that yields no
// characters leaves the string stream empty.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The file is truncated before writing, and nothing reports a failed open or write.
inline void WriteFile(const std::filesystem::path& p, std::string_view data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Characters outside the Base64 alphabet are skipped, so line breaks, spaces and '=' padding need
// no special handling. Each character adds six bits, and a byte is written whenever eight are
// pending. For example, "TQ==" gives 19 and then 16, so acc is 1232 with 12 bits pending. Twelve
// bits less eight leaves four, and 1232 >> 4 is 77, so 'M' is written and the last four bits are
// dropped.
inline std::string Base64Decode(std::string_view in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        // acc keeps shifting and its high bits fall off the 32-bit value. That costs nothing,
        // since fewer than fourteen bits are ever pending and the mask keeps only the byte being
        // written.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Every PEM block of the given label in a text.
inline std::vector<std::string> PemBlocks(const std::string& text, const std::string& label) {
    // The next search starts one past the last BEGIN marker. A BEGIN with no matching END stops
    // the scan, and blocks found before it are still returned.
    std::vector<std::string> r;
    std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
    // Each body is the text between a BEGIN marker and the first END marker after it, decoded from
    // Base64.
    for (size_t p = text.find(begin); p != std::string::npos; p = text.find(begin, p + 1)) {
        size_t s = p + begin.size(), e = text.find(end, s);
        if (e == std::string::npos) break;
        r.push_back(Base64Decode(std::string_view(text).substr(s, e - s)));
    }
    return r;
}

// Runs a shell command; returns its standard output, or "" with ok false.
inline std::string Run(const std::string& cmd, bool* ok = nullptr) {
    std::string out;
    // Standard error is thrown away so that only standard output is collected. ok is true only
    // when the command's exit status is zero.
    FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!f) {
        if (ok) *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int rc = pclose(f);
    if (ok) *ok = rc == 0;
    return out;
}

inline bool HaveOpenSSL() {
    bool ok = false;
    Run("openssl version", &ok);
    return ok;
}

// A temporary folder removed at the end of the scope.
struct TTempDir {
    std::filesystem::path Path;
    // mkdtemp replaces the trailing X's with a unique name and creates the folder. It writes into
    // tmpl, so tmpl must be a writable array.
    TTempDir() {
        char tmpl[] = "/tmp/maravel-asn1-XXXXXX";
        Path = mkdtemp(tmpl);
    }
    // The error_code overload keeps the destructor from throwing when removal fails.
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

// Holds a node for the scope of a test.
struct TNodeHolder {
    asn1::TASN1Struct* Node = nullptr;
    TNodeHolder() = default;
    // The holder takes over n, and ASN1FreeAndNil releases it when the scope ends.
    explicit TNodeHolder(asn1::TASN1Struct* n) : Node(n) {}
    ~TNodeHolder() { asn1::ASN1FreeAndNil(Node); }
    asn1::TASN1Struct* operator->() { return Node; }
};

inline std::string Hex(std::string_view s) { return asn1::OctetsToHex(s, true); }
inline std::string Bin(std::string_view hex) { return asn1::HexToOctets(hex); }

}  // namespace asn1test

/*
 * Turns hex text into bytes and back, draws random bytes from a seeded generator so that a printed
 * seed reproduces a failure, and reads the published vector files. ReadRecords splits a file into
 * Records at blank lines and bracketed section headers. The cipher and hash tests then pick fields
 * with Has, Get and Bin, and Bin runs the value through Hex. HaveVectors lets a test skip when the
 * vector directory is absent.
 */
#pragma once
// Helpers of the crypto tests: hex, random bytes from a printed starting
// value, the published vector files and their record parser.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

// Characters that are not hex digits are skipped and the digits pair up in order, so "0a 1B" gives
// {0x0a, 0x1b}. A final unpaired digit is dropped, and an empty string gives no bytes.
inline Bytes Hex(const std::string& s) {
    Bytes r;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int hi = -1;
    for (char c : s) {
        int v = nib(c);
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            r.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return r;
}

// Always lower case, two digits per byte, high nibble first, so {0xAB} becomes "ab".
inline std::string ToHex(const void* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string r;
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        r += d[b[i] >> 4];
        r += d[b[i] & 15];
    }
    return r;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(const std::string& s) { return ToHex(s.data(), s.size()); }

// Keeps the low eight bits of each draw, so equal generator states give equal bytes.
inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes r(n);
    for (auto& b : r) b = uint8_t(rng());
    return r;
}

inline std::string VectorsDir() {
    return "/usr/lib/python3/dist-packages/cryptography_vectors";
}

// Tests that need the vector files call this first and skip when it is false.
inline bool HaveVectors() { return std::filesystem::exists(VectorsDir()); }

// One record of a vector file: its fields (upper-cased names) and the
// section ("[ENCRYPT]", "[PLAINTEXT LENGTH = 128]", ...) it stands in.
struct Record {
    std::map<std::string, std::string> Fields;
    std::string Section;
    int Line = 0;
    bool Has(const std::string& k) const { return Fields.count(k) != 0; }
    const std::string& Get(const std::string& k) const { return Fields.at(k); }
    Bytes Bin(const std::string& k) const { return Hex(Fields.at(k)); }
};

// A missing or unreadable file yields no records, because the first getline already fails.
inline std::vector<Record> ReadRecords(const std::string& path) {
    std::vector<Record> out;
    std::ifstream in(path);
    std::string line, section;
    Record cur;
    int lineNo = 0;
    // Only a record with at least one field is kept; it takes the section that is current when it
    // closes, and cur is reset either way.
    auto flush = [&] {
        if (!cur.Fields.empty()) {
            cur.Section = section;
            out.push_back(cur);
        }
        cur = Record();
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Strips a trailing carriage return so that files with CRLF endings parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            section = line;
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            // A lone word such as "FAIL" marks the record.
            std::string w = line;
            while (!w.empty() && w.back() == ' ') w.pop_back();
            // A lone word keeps its case and gets an empty value, and it does not set Line.
            cur.Fields[w] = "";
            continue;
        }
        // Spaces before the '=' and after it are trimmed, and only the name is upper-cased, so
        // "Seed" and "SEED" match while values keep their case.
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        for (auto& c : k) c = char(toupper(static_cast<unsigned char>(c)));
        // Line is the first name=value line of the record and is used in failure messages.
        if (cur.Fields.empty()) cur.Line = lineNo;
        cur.Fields[k] = v;
    }
    // Closes the last record, so a file needs no trailing blank line.
    flush();
    return out;
}

}  // namespace cryptotest

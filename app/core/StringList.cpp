/*
 * Implements a line list with case-blind lookup and name/value access. FSeparator splits a name
 * from its value at its first occurrence. Case folding works byte by byte on Windows-1252 through
 * Upper1252 and SameText. Lines are passed to WipeLine or WipeAll before they are replaced. With
 * FWipe set, they are also wiped before a deletion, and the buffers of file loads and saves are
 * zeroed afterwards. Files are read whole and checked for size. A file with a NUL byte is refused;
 * otherwise a UTF-8 byte-order mark is stripped and SetText splits the rest into lines.
 */
#include "app/core/StringList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"

namespace app {

namespace {

// Upper case of a Windows-1252 byte: ASCII, the Latin-1 letters and the few
// letter pairs of 0x80-0x9F.
unsigned char Upper1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // Each byte from 0xE0 to 0xFE except 0xF7 maps 32 lower; for example, 0xE9 becomes 0xC9.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    switch (c) {
        case 0x9A:
            return 0x8A;  // s caron
        case 0x9C:
            return 0x8C;  // oe
        case 0x9E:
            return 0x8E;  // z caron
        case 0xFF:
            return 0x9F;  // y diaeresis
        default:
            return c;
    }
}

}  // namespace

// The lengths must match, and then each byte pair is compared after Upper1252, so "ABC" matches
// "abc".
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper1252(static_cast<unsigned char>(a[i])) !=
            Upper1252(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns the new line's index, which is Count() - 1 after the push.
int TStringList::Add(const std::string& s) {
    FLines.push_back(s);
    return Count() - 1;
}

void TStringList::Insert(int i, const std::string& s) {
    // i equal to Count() is allowed and appends.
    if (i < 0 || i > Count())
        throw platform::Exception("List index out of bounds (" + std::to_string(i) + ")");
    FLines.insert(FLines.begin() + i, s);
}

TStringList::~TStringList() { WipeAll(); }

void TStringList::Delete(int i) {
    if (i < 0 || i >= Count())
        throw platform::Exception("List index out of bounds (" + std::to_string(i) + ")");
    if (FWipe) {
        // Moved down by swapping, so the line's bytes end in the last slot,
        // wiped before it goes.
        for (size_t k = static_cast<size_t>(i); k + 1 < FLines.size(); ++k) FLines[k].swap(FLines[k + 1]);
        WipeLine(FLines.back());
        FLines.pop_back();
        return;
    }
    FLines.erase(FLines.begin() + i);
}

int TStringList::IndexOf(std::string_view s) const {
    for (size_t i = 0; i < FLines.size(); ++i)
        if (SameText(FLines[i], s)) return static_cast<int>(i);
    return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < FLines.size(); ++i) {
        const std::string& line = FLines[i];
        // Only the first separator splits. With '=' as separator, "a=b=c" has the name "a" and the
        // value "b=c". A line without a separator has no name and never matches.
        size_t p = line.find(FSeparator);
        if (p != std::string::npos && SameText(std::string_view(line).substr(0, p), name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TStringList::Names(int i) const {
    const std::string& line = (*this)[i];
    size_t p = line.find(FSeparator);
    return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TStringList::ValueFromIndex(int i) const {
    const std::string& line = (*this)[i];
    size_t p = line.find(FSeparator);
    // substr(p + 1) gives "" for a line that ends in the separator, the same as for a line without
    // one.
    return p == std::string::npos ? std::string() : line.substr(p + 1);
}

platform::TSecureBytes TStringList::SecretValue(std::string_view name) const {
    const int i = IndexOfName(name);
    if (i < 0) return {};
    const std::string& line = FLines[static_cast<size_t>(i)];
    // The separator is known to be there because IndexOfName found it. The value goes straight
    // into secure bytes without a std::string in between.
    return platform::TSecureBytes(std::string_view(line).substr(line.find(FSeparator) + 1));
}

std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        // Every line of the name goes: a later duplicate left behind would
        // come back as the value just cleared.
        for (; i >= 0; i = IndexOfName(name)) Delete(i);
        return;
    }
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).push_back(FSeparator);
    line.append(value);
    // Only the first line of the name is replaced; a new name is appended at the end.
    if (i < 0) {
        FLines.push_back(std::move(line));
    } else {
        // The old line is wiped before the new one takes its slot.
        WipeLine(FLines[static_cast<size_t>(i)]);
        FLines[static_cast<size_t>(i)] = std::move(line);
    }
}

std::string TStringList::Text() const {
    size_t n = 0;
    // The exact size is each line plus its CR LF, so the appends below do not reallocate.
    for (const auto& l : FLines) n += l.size() + 2;
    std::string out;
    out.reserve(n);
    for (const auto& l : FLines) {
        out += l;
        // Every line ends in CR LF, the last one included.
        out += "\r\n";
    }
    return out;
}

// Splits at CR, LF or a CR LF pair, and a break at the very end adds no empty line. For example,
// "a\r\n\r\nb\n" gives "a", "" and "b", and empty text gives no lines.
void TStringList::SetText(std::string_view text) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of("\r\n", i);
        if (j == std::string_view::npos) {
            lines.emplace_back(text.substr(i));
            break;
        }
        lines.emplace_back(text.substr(i, j - i));
        i = j + 1;
        if (text[j] == '\r' && i < text.size() && text[i] == '\n') ++i;
    }
    // The new lines are built first; only then are the old ones wiped and replaced.
    WipeAll();
    FLines = std::move(lines);
}

namespace {

// Closes the descriptor on every exit, including each throw below.
struct TFd {
    int Fd;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

std::string Reason(int err) { return err ? std::strerror(err) : std::string("unknown error"); }

}  // namespace

void TStringList::LoadFromFile(const std::string& path) {
    TFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.Fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(errno));
    struct stat st {};
    if (::fstat(f.Fd, &st) != 0)
        throw EFOpenError("Cannot open file \"" + path + "\". " + Reason(errno));
    if (!S_ISREG(st.st_mode))
        throw EFOpenError("Cannot open file \"" + path + "\". It is not a file.");
    // The size is checked before reading and again while reading, since the file may grow in
    // between.
    if (static_cast<uint64_t>(st.st_size) > MaxFileSize)
        throw EReadError("The file \"" + path + "\" is too large to be a text file.");
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size) + 1);  // grown in place: no copies left behind
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.Fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried.
            if (errno == EINTR) continue;
            throw EFOpenError("Cannot read file \"" + path + "\". " + Reason(errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > MaxFileSize)
            throw EReadError("The file \"" + path + "\" is too large to be a text file.");
    }
    // A NUL byte marks binary data.
    if (data.find('\0') != std::string::npos)
        throw EReadError("The file \"" + path + "\" is not a text file.");
    std::string_view text(data);
    // A UTF-8 byte-order mark is dropped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    SetText(text);
    if (FWipe) {
        // capacity() rather than size(), so the whole reserved buffer is zeroed.
        platform::SecureZero(data.data(), data.capacity());
        platform::SecureZero(buf, sizeof buf);
    }
}

bool TStringList::SaveToFile(const std::string& path, platform::TNewFileMode newMode) const {
    std::string text = Text();
    // Returns what WriteFileAtomic reports. When FWipe is set, the text copy is zeroed before the
    // return.
    const bool ok = platform::WriteFileAtomic(path, text, newMode);
    if (FWipe) platform::SecureZero(text.data(), text.capacity());
    return ok;
}

}  // namespace app

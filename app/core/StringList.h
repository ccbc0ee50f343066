#pragma once
// An ordered list of text lines, read as name/value pairs where a line holds
// a name, the separator and a value (settings, accounts, language texts,
// profiles). Names compare without regard to letter case; the value is
// everything after the first separator; lines of other forms are kept as
// they are.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/SecureBytes.h"

namespace app {

// A file that exists but cannot be opened or read.
class EFOpenError : public platform::Exception {
public:
    using platform::Exception::Exception;
};
// A file whose contents are not 8-bit text lines.
class EReadError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Case-insensitive comparison of 8-bit (Windows-1252) texts.
bool SameText(std::string_view a, std::string_view b);

class TStringList {
public:
    // Largest file LoadFromFile accepts.
    static constexpr size_t MaxFileSize = 64u << 20;

    explicit TStringList(char nameValueSeparator = '=') : FSeparator(nameValueSeparator) {}
    TStringList(const TStringList&) = default;
    TStringList(TStringList&&) = default;
    // An assignment wipes the lines it replaces; a list that wipes stays so.
    TStringList& operator=(const TStringList& other) {
        if (this != &other) {
            WipeAll();
            FSeparator = other.FSeparator;
            FWipe = FWipe || other.FWipe;
            FLines = other.FLines;
        }
        return *this;
    }
    TStringList& operator=(TStringList&& other) noexcept {
        if (this != &other) {
            WipeAll();
            FSeparator = other.FSeparator;
            FWipe = FWipe || other.FWipe;
            FLines = std::move(other.FLines);
        }
        return *this;
    }
    ~TStringList();

    // A list holding secrets (the settings hold the proxy password): every
    // line it lets go of (replaced, deleted, cleared, released) and the
    // buffers of its file reads and writes are wiped first.
    void SetWipesLines(bool on) { FWipe = on; }
    // A value taken straight into wiping memory.
    platform::TSecureBytes SecretValue(std::string_view name) const;

    char NameValueSeparator() const { return FSeparator; }
    void SetNameValueSeparator(char c) { FSeparator = c; }

    int Count() const { return static_cast<int>(FLines.size()); }
    bool Empty() const { return FLines.empty(); }
    const std::string& operator[](int i) const { return FLines.at(static_cast<size_t>(i)); }
    void SetString(int i, const std::string& s) {
        std::string& line = FLines.at(static_cast<size_t>(i));
        WipeLine(line);
        line = s;
    }
    const std::vector<std::string>& Lines() const { return FLines; }

    int Add(const std::string& s);
    void Insert(int i, const std::string& s);
    void Delete(int i);
    void Clear() {
        WipeAll();
        FLines.clear();
    }

    // Index of the first line equal to s without regard to case, else -1.
    int IndexOf(std::string_view s) const;
    // Index of the first line whose name is `name`, else -1. A line without
    // the separator has no name.
    int IndexOfName(std::string_view name) const;
    // Name / value of line i ("" / the whole line when it has no separator
    // for the name; "" for the value).
    std::string Names(int i) const;
    std::string ValueFromIndex(int i) const;
    // Value of the first line named `name`; "" when there is none.
    std::string Values(std::string_view name) const;
    // Replaces the first line of that name (or appends one); an empty value
    // removes that line, so an empty value and a missing one are the same.
    void SetValue(std::string_view name, std::string_view value);

    // Lines joined, each followed by CR LF.
    std::string Text() const;
    // Splits at CR LF, LF or CR; a final line end makes no empty line.
    void SetText(std::string_view text);

    // Replaces the contents with the file's lines. Throws EFOpenError when the
    // file cannot be opened or read (a missing file included) and EReadError
    // when it is not text (NUL bytes, or larger than MaxFileSize); the list
    // is unchanged then. A leading UTF-8 byte-order mark is skipped.
    void LoadFromFile(const std::string& path);
    // Writes Text() through a temporary and a rename (platform::WriteFileAtomic);
    // false on failure.
    bool SaveToFile(const std::string& path,
                    platform::TNewFileMode newMode = platform::TNewFileMode::Shared) const;

    friend bool operator==(const TStringList& a, const TStringList& b) {
        return a.FSeparator == b.FSeparator && a.FLines == b.FLines;
    }

private:
    void WipeLine(std::string& line) const {
        if (FWipe) platform::SecureZero(line.data(), line.capacity());
    }
    void WipeAll() {
        if (FWipe)
            for (std::string& l : FLines) WipeLine(l);
    }
    char FSeparator;
    bool FWipe = false;
    std::vector<std::string> FLines;
};

}  // namespace app

#pragma once
// TPcreRegEx: a regular expression over 8-bit byte subjects (PCRE2, non-UTF).
//
// Holds a pattern, its compiled form, a subject and the position reached, and
// finds one match after another. Group positions are 1-based: after a match,
// offsets 2k and 2k+1 are the start of group k and the position just after it
// (group 0 is the whole match); a group that did not take part has 0 and 0.
//
// Compiled patterns are shared between objects through a small process-wide
// cache keyed by pattern and option bits; a compiled pattern is read-only, so
// objects on different threads may use the same one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Exceptions.h"

namespace regex {

// Compile options.
enum TPcreRegExOption : uint32_t {
    preCaseLess = 0x1,
    preMultiLine = 0x2,
    preSingleLine = 0x4,  // "." matches line breaks too
    preExtended = 0x8,
    preAnchored = 0x10,
    preDollarEndOnly = 0x20,
    preExtra = 0x40,  // an unknown escape is an error instead of a literal
    preUnGreedy = 0x200,
};
using TPcreRegExOptions = uint32_t;

// Execution flags.
enum TPcreMatchFlag : uint32_t {
    pmfNotAtLineStart = 0x80,  // the subject's start is not a line start
    pmfNotAtLineEnd = 0x100,   // the subject's end is not a line end
    pmfNotEmpty = 0x400,       // an empty string is not a match
};
using TPcreMatchFlags = uint32_t;

class TPcreRegEx {
public:
    // Offset pairs the engine may fill: 100 pairs, groups 0 to 99.
    static constexpr int OffsetPairs = 100;
    static constexpr int OffsetCount = 3 * OffsetPairs;  // 300 entries

    TPcreRegEx();
    ~TPcreRegEx();
    TPcreRegEx(const TPcreRegEx&) = delete;
    TPcreRegEx& operator=(const TPcreRegEx&) = delete;

    // Compiles RegEx with Options; called on demand by Match and MatchNext.
    // Throws platform::Exception on an empty pattern or a compile error.
    void Compile();
    // First match from the subject's start / next match after the last one.
    bool Match();
    bool MatchNext();

    bool HasMatch() const { return FMatchCount > 0; }
    // Highest group that took part in the last match. Requires HasMatch.
    int GroupCount() const;
    // Text of group Index of the last match; empty when above GroupCount or
    // when the group did not take part. Requires HasMatch.
    std::string GroupText(int Index) const;
    // 1-based start of a group and the position just after it (0, 0 when the
    // group did not take part). Requires HasMatch; Index within GroupCount.
    int GroupStart(int Index) const;
    int GroupEnd(int Index) const;
    // Raw engine result: highest taking-part group + 1, 0 when the offset
    // vector was too small, negative for no match.
    int MatchCount() const { return FMatchCount; }

    TPcreRegExOptions Options() const { return FOptions; }
    void SetOptions(TPcreRegExOptions value);
    TPcreMatchFlags MatchFlags() const { return FMatchFlags; }
    void SetMatchFlags(TPcreMatchFlags value) { FMatchFlags = value; }
    const std::string& RegEx() const { return FRegEx; }
    void SetRegEx(const std::string& value);
    const std::string& Subject() const { return FSubject; }
    void SetSubject(const std::string& value);
    bool Compiled() const { return FCompiled; }

    // Raised after every successful match.
    std::function<void(TPcreRegEx&)> OnMatch;

    // A compiled pattern, shared read-only between objects.
    struct TCompiledPattern;

    // Forgets the compiled pattern and the match state.
    void DiscardPattern();

private:
    bool DoMatch(bool fromStart);
    void RequireMatch() const;

    bool FCompiled = false;
    TPcreRegExOptions FOptions = 0;
    TPcreMatchFlags FMatchFlags = pmfNotEmpty;
    std::string FRegEx;
    std::string FSubject;
    int FStart = 1;  // 1-based position where MatchNext continues
    int FStop = 0;   // number of subject bytes searched
    int FOffsets[OffsetCount + 1] = {};
    int FMatchCount = 0;
    uint32_t FEngineOptions = 0;
    std::shared_ptr<const TCompiledPattern> FPattern;
    void* FMatchData = nullptr;
};

}  // namespace regex

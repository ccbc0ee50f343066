// Wraps the 8-bit PCRE2 library around one object's pattern, options and subject. Compile takes a
// compiled pattern from a process-wide cache keyed by pattern text and option set, or builds it
// with C-locale tables, LF newlines and JIT where available and stores it there. Match and
// MatchNext compile on demand, run the shared pattern over the subject and turn the engine's
// 0-based offsets into the 1-based FOffsets, with 0 for a group that did not take part. FStart
// carries the position reached between calls; SetSubject and DiscardPattern reset it, and changing
// the pattern or options discards the compiled form so the next match recompiles.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex/PcreRegEx.h"

#include <locale.h>
#include <pcre2.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace regex {

namespace {

const char* const ModuleName = "PcreRegEx";

// Character tables built once in the "C" locale, whatever the process's
// locale is, so letter classes and case folding never depend on the user.
const uint8_t* CharacterTables() {
    static const uint8_t* tables = [] {
        // uselocale switches only the calling thread, and pcre2_maketables reads the character
        // classes of the current locale, so the tables follow "C"; the static initialiser runs
        // once even under concurrent first calls.
        locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
        const uint8_t* t = pcre2_maketables(nullptr);
        if (c) {
            // The thread's previous locale is restored before the temporary one is freed; the
            // tables themselves are kept for the process's life.
            uselocale(old);
            freelocale(c);
        }
        return t;
    }();
    return tables;
}

bool JitAvailable() {
    static const bool available = [] {
        uint32_t jit = 0;
        // A negative result means the query failed, which counts as no JIT.
        return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit != 0;
    }();
    return available;
}

uint32_t EngineOptions(TPcreRegExOptions o) {
    uint32_t bits = 0;
    if (o & preCaseLess) bits |= PCRE2_CASELESS;
    if (o & preMultiLine) bits |= PCRE2_MULTILINE;
    if (o & preSingleLine) bits |= PCRE2_DOTALL;
    if (o & preExtended) bits |= PCRE2_EXTENDED;
    if (o & preAnchored) bits |= PCRE2_ANCHORED;
    if (o & preDollarEndOnly) bits |= PCRE2_DOLLAR_ENDONLY;
    if (o & preUnGreedy) bits |= PCRE2_UNGREEDY;
    return bits;
}

uint32_t EngineMatchFlags(TPcreMatchFlags f) {
    uint32_t bits = 0;
    if (f & pmfNotAtLineStart) bits |= PCRE2_NOTBOL;
    if (f & pmfNotAtLineEnd) bits |= PCRE2_NOTEOL;
    if (f & pmfNotEmpty) bits |= PCRE2_NOTEMPTY;
    return bits;
}

}  // namespace

// Owns the engine code and frees it when the last shared owner lets go, so a cache reset never
// pulls a pattern from under an object that holds it.
struct TPcreRegEx::TCompiledPattern {
    pcre2_code* Code = nullptr;
    ~TCompiledPattern() { pcre2_code_free(Code); }
};

namespace {

using TPatternPtr = std::shared_ptr<const TPcreRegEx::TCompiledPattern>;

// Compiled patterns by (pattern, option bits). Bounded: when full it starts
// over, which costs recompilation only.
class TPatternCache {
public:
    TPatternPtr Find(const std::string& pattern, uint32_t bits) {
        std::lock_guard<std::mutex> g(FMutex);
        auto it = FMap.find({pattern, bits});
        return it == FMap.end() ? nullptr : it->second;
    }
    void Store(const std::string& pattern, uint32_t bits, TPatternPtr p) {
        std::lock_guard<std::mutex> g(FMutex);
        // The whole map is dropped at 256 entries; patterns still held by objects stay alive
        // through their shared pointers.
        if (FMap.size() >= MaxEntries) FMap.clear();
        FMap[{pattern, bits}] = std::move(p);
    }

private:
    static constexpr size_t MaxEntries = 256;
    std::mutex FMutex;
    std::map<std::pair<std::string, uint32_t>, TPatternPtr> FMap;
};

TPatternCache& PatternCache() {
    static TPatternCache* cache = new TPatternCache;  // lives to process end
    return *cache;
}

}  // namespace

TPcreRegEx::TPcreRegEx() {
    // Sized for 100 offset pairs; a match needing more makes the engine return 0, which DoMatch
    // treats as no match.
    FMatchData = pcre2_match_data_create(OffsetPairs, nullptr);
    if (!FMatchData) throw std::bad_alloc();
}

TPcreRegEx::~TPcreRegEx() {
    DiscardPattern();
    pcre2_match_data_free(static_cast<pcre2_match_data*>(FMatchData));
}

void TPcreRegEx::DiscardPattern() {
    FCompiled = false;
    // Resetting FMatchCount makes HasMatch false, so group accessors refuse stale offsets.
    FStart = 1;
    FPattern.reset();
    FMatchCount = 0;
}

void TPcreRegEx::SetOptions(TPcreRegExOptions value) {
    // An unchanged option set keeps the compiled pattern.
    if (value == FOptions) return;
    FOptions = value;
    FEngineOptions = EngineOptions(value);
    DiscardPattern();
}

void TPcreRegEx::SetRegEx(const std::string& value) {
    if (value == FRegEx) return;
    FRegEx = value;
    DiscardPattern();
}

void TPcreRegEx::SetSubject(const std::string& value) {
    // Offsets are stored as int plus one and FStart may step one further, so the largest value is
    // size + 2, which must stay within INT_MAX.
    if (value.size() > static_cast<size_t>(INT_MAX) - 2)
        throw platform::Exception("TPcreRegEx.SetSubject() - Subject too long");
    FSubject = value;
    FStart = 1;
    FStop = static_cast<int>(FSubject.size());
    FMatchCount = 0;
}

void TPcreRegEx::Compile() {
    if (FRegEx.empty())
        throw platform::Exception(
            "TPcreRegEx.Compile() - Please specify a regular expression in RegEx first");
    DiscardPattern();
    // The cache key is the option set itself: preExtra changes the compile
    // context rather than the engine bits, and the engine bits use the high
    // bit (anchored) that no other key may borrow.
    const uint32_t key = FOptions;
    if (TPatternPtr cached = PatternCache().Find(FRegEx, key)) {
        FPattern = std::move(cached);
        FCompiled = true;
        return;
    }
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    if (!ctx) throw std::bad_alloc();
    pcre2_set_character_tables(ctx, CharacterTables());
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    // Without preExtra an escape that means nothing stands for its letter.
    if (!(FOptions & preExtra))
        pcre2_set_compile_extra_options(ctx, PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FRegEx.data()), FRegEx.size(),
                                     FEngineOptions, &errorCode, &errorOffset, ctx);
    pcre2_compile_context_free(ctx);
    if (!code) {
        PCRE2_UCHAR text[256];
        // A negative result means no message was written, so the text is emptied before
        // formatting.
        if (pcre2_get_error_message(errorCode, text, sizeof text) < 0) text[0] = 0;
        char buf[400];
        std::snprintf(buf, sizeof buf, "TPcreRegEx.Compile() - Error in regex at offset %d: %s",
                      static_cast<int>(errorOffset), reinterpret_cast<const char*>(text));
        throw platform::Exception(buf);
    }
    if (JitAvailable()) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back if it fails
    auto pattern = std::make_shared<TCompiledPattern>();
    pattern->Code = code;
    FPattern = pattern;
    // Stored only after JIT compilation, so no other object sees the code while it is being
    // changed.
    PatternCache().Store(FRegEx, key, FPattern);
    FCompiled = true;
}

bool TPcreRegEx::Match() { return DoMatch(true); }
bool TPcreRegEx::MatchNext() { return DoMatch(false); }

bool TPcreRegEx::DoMatch(bool fromStart) {
    if (!FCompiled) Compile();
    const uint32_t flags = EngineMatchFlags(FMatchFlags);
    auto* md = static_cast<pcre2_match_data*>(FMatchData);
    int count = -1;
    // When FStart has passed FStop the engine is not called and count stays -1.
    if (FStop >= FStart) {
        // FStart is 1-based, so FStart - 1 is the engine's 0-based start.
        const PCRE2_SIZE startOffset = fromStart ? 0 : static_cast<PCRE2_SIZE>(FStart - 1);
        count = pcre2_match(FPattern->Code, reinterpret_cast<PCRE2_SPTR>(FSubject.data()),
                            static_cast<PCRE2_SIZE>(FStop), startOffset, flags, md, nullptr);
    }
    // The raw result is kept even when negative or 0, which makes HasMatch false.
    FMatchCount = count;
    if (count < 1) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    for (int i = 0; i < 2 * count; ++i)
        FOffsets[i] = ov[i] == PCRE2_UNSET ? 0 : static_cast<int>(ov[i]) + 1;
    const int searchedFrom = fromStart ? 1 : FStart;
    FStart = FOffsets[1];
    // Example: an empty match at engine offset 5 gives 6 and 6, and FStart moves to 7.
    if (FOffsets[0] == FOffsets[1]) ++FStart;               // never find the same empty match again
    if (FStart <= searchedFrom) FStart = searchedFrom + 1;  // always move forward
    // Raised after FStart is updated, so the handler sees the position the next MatchNext uses.
    if (OnMatch) OnMatch(*this);
    return true;
}

void TPcreRegEx::RequireMatch() const {
    if (!HasMatch())
        throw platform::EAssertionFailed("REQUIRE: There must be a successful match first",
                                         ModuleName);
}

int TPcreRegEx::GroupCount() const {
    RequireMatch();
    return FMatchCount - 1;
}

std::string TPcreRegEx::GroupText(int Index) const {
    RequireMatch();
    // FOffsets entries above 2 * FMatchCount may hold an earlier match's values, hence the bound
    // on Index.
    if (Index < 0 || Index > FMatchCount - 1) return std::string();
    const int start = FOffsets[2 * Index];
    const int end = FOffsets[2 * Index + 1];
    // A start of 0 marks a group that did not take part.
    if (start < 1 || end < start) return std::string();
    return FSubject.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start));
}

int TPcreRegEx::GroupStart(int Index) const {
    RequireMatch();
    // An Index out of range gives 0, the same as a group that did not take part.
    return (Index < 0 || Index > FMatchCount - 1) ? 0 : FOffsets[2 * Index];
}

int TPcreRegEx::GroupEnd(int Index) const {
    RequireMatch();
    return (Index < 0 || Index > FMatchCount - 1) ? 0 : FOffsets[2 * Index + 1];
}

}  // namespace regex

/*
 * Tests TPcreRegEx through its public calls. A table of cases is run by collecting every match
 * with Match and then MatchNext. Single tests cover one-based positions, the group limit, and
 * compile errors raised from Match. They also cover assertions on group calls without a match, and
 * when a new pattern, new options or a new subject keeps or drops the compiled pattern and the
 * search position. Each test sets options and flags, then the pattern and subject, and only then
 * matches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/PcreRegEx.h"

using regex::TPcreRegEx;
using namespace std::string_literals;

namespace {

// Every match of the object, each as the texts of groups 0..GroupCount.
std::vector<std::vector<std::string>> AllMatches(TPcreRegEx& re) {
    std::vector<std::vector<std::string>> out;
    // Match searches from the start of the subject and MatchNext goes on after the previous match,
    // so matches are collected left to right until the first failed search.
    for (bool ok = re.Match(); ok; ok = re.MatchNext()) {
        std::vector<std::string> groups;
        // GroupCount stops at the last group that took part, so an unset trailing group is left
        // out, while an unset group before a set one gives an empty text.
        for (int i = 0; i <= re.GroupCount(); ++i) groups.push_back(re.GroupText(i));
        out.push_back(groups);
        // By 1001 collected matches the list can no longer equal any expected one.
        if (out.size() > 1000) break;  // a runaway loop is a failure, not a hang
    }
    return out;
}

// Expected holds one inner list per match, group 0 first; an empty list means the subject never
// matches.
struct TMatchCase {
    const char* Name;
    std::string Pattern;
    std::string Subject;
    regex::TPcreRegExOptions Options;
    regex::TPcreMatchFlags Flags;
    std::vector<std::vector<std::string>> Expected;
};

using G = std::vector<std::string>;
// Most rows pass pmfNotEmpty so star patterns report only non-empty matches; without it, "a*" on
// "baaa" first gives the empty match before the b, then "aaa".
const regex::TPcreMatchFlags NE = regex::pmfNotEmpty;

// With flags 0 an empty match is reported before each byte but not at the subject's end: "x*" on
// "ab" gives two, and on an empty subject none. Rows with NUL bytes use the s suffix, because a
// plain literal would be cut at its first NUL on becoming a std::string.
const TMatchCase MatchCases[] = {
    {"EmptyMatchRefusedByDefault", "a*", "baaa", 0, NE, {G{"aaa"}}},
    {"EmptyMatchAllowedAdvancesOneByte", "a*", "baaa", 0, 0, {G{""}, G{"aaa"}}},
    {"EmptyMatchesBetweenEveryByte", "x*", "ab", 0, 0, {G{""}, G{""}}},
    {"UnsetLeadingGroupIsEmpty", "(x)?(y)", "y", 0, NE, {G{"y", "", "y"}}},
    {"UnsetTrailingGroupNotCounted", "(x)(y)?", "x", 0, NE, {G{"x", "x"}}},
    {"RepeatedMatchesLeftToRight",
     "([a-z]+)=([0-9]+)",
     "a=1;bb=22;c=x;d=4",
     0,
     NE,
     {G{"a=1", "a", "1"}, G{"bb=22", "bb", "22"}, G{"d=4", "d", "4"}}},
    {"CaseSensitiveByDefault", "abc", "ABC abc", 0, NE, {G{"abc"}}},
    {"CaseLess", "abc", "xABC", regex::preCaseLess, NE, {G{"ABC"}}},
    {"CaretOnlyAtStartByDefault", "^b", "a\nb", 0, NE, {}},
    {"MultiLineCaret", "^b", "a\nb", regex::preMultiLine, NE, {G{"b"}}},
    {"DotStopsAtLineFeed", "a.b", "a\nb", 0, NE, {}},
    {"SingleLineDotMatchesLineFeed", "a.b", "a\nb", regex::preSingleLine, NE, {G{"a\nb"}}},
    {"ExtendedIgnoresSpaceAndComments", "a b # note", "ab", regex::preExtended, NE, {G{"ab"}}},
    {"AnchoredOnlyAtStart", "b", "ab", regex::preAnchored, NE, {}},
    {"DollarBeforeFinalLineFeed", "a$", "a\n", 0, NE, {G{"a"}}},
    {"DollarEndOnly", "a$", "a\n", regex::preDollarEndOnly, NE, {}},
    {"UnGreedy", "a+", "aaa", regex::preUnGreedy, NE, {G{"a"}, G{"a"}, G{"a"}}},
    {"NewlineIsLineFeedOnly", "a$", "a\r", 0, NE, {}},
    {"CarriageReturnIsNoLineStart", "^b", "a\rb", regex::preMultiLine, NE, {}},
    {"NotAtLineStart", "^a", "a", 0, NE | regex::pmfNotAtLineStart, {}},
    {"NotAtLineEnd", "a$", "a", 0, NE | regex::pmfNotAtLineEnd, {}},
    {"UnknownEscapeIsLiteral", "\\y\\q", "xyq", 0, NE, {G{"yq"}}},
    {"HighBytesMatchThemselves", "caf\xE9", "un caf\xE9", 0, NE, {G{"caf\xE9"}}},
    {"DotMatchesOneHighByte",
     "a.b",
     "a\xFF"
     "b",
     0,
     NE,
     {G{"a\xFF"
        "b"}}},
    {"NoCaseFoldingOfHighBytesInCLocale", "\xE9", "\xC9", regex::preCaseLess, NE, {}},
    {"SubjectWithNulBytes", "b", "a\0b"s, 0, NE, {G{"b"}}},
    {"PatternWithNulByte", "a\0b"s, "xa\0b"s, 0, NE, {G{"a\0b"s}}},
    {"EmptySubjectNeverMatches", "x*", "", 0, 0, {}},
};

class RegexMatches : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(RegexMatches, FindsExpectedGroups) {
    const TMatchCase& c = GetParam();
    TPcreRegEx re;
    re.SetOptions(c.Options);
    re.SetMatchFlags(c.Flags);
    re.SetRegEx(c.Pattern);
    re.SetSubject(c.Subject);
    EXPECT_EQ(AllMatches(re), c.Expected);
}

// Each row's Name becomes its test name suffix, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, RegexMatches, ::testing::ValuesIn(MatchCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The b of "abc" sits at one-based position 2 and is one byte long, so GroupEnd is 3, one past it;
// an index above GroupCount gives an empty text rather than an assertion.
TEST(PcreRegEx, GroupPositionsAreOneBased) {
    TPcreRegEx re;
    re.SetRegEx("(b)(x)?");
    re.SetSubject("abc");
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.GroupStart(0), 2);
    EXPECT_EQ(re.GroupEnd(0), 3);
    EXPECT_EQ(re.GroupStart(1), 2);
    EXPECT_EQ(re.GroupText(5), "");  // above GroupCount
}

// The 120-byte subject is long enough for either pattern, so the 100-group failure comes from the
// group limit alone; it is reported as no match with the count back at 0, not as an exception.
TEST(PcreRegEx, HundredGroupsIsTheLimit) {
    std::string p99, p100;
    for (int i = 0; i < 99; ++i) p99 += "(a)";
    p100 = p99 + "(a)";
    TPcreRegEx re;
    re.SetRegEx(p99);
    re.SetSubject(std::string(120, 'a'));
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.GroupCount(), 99);
    EXPECT_EQ(re.GroupText(99), "a");
    re.SetRegEx(p100);
    EXPECT_FALSE(re.Match());  // the offset vector is too small
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_FALSE(re.HasMatch());
}

// Offset 4 is the end of the four-byte pattern; the failed compile leaves Compiled false, and a
// valid pattern then compiles on the same object.
TEST(PcreRegEx, CompileErrorCarriesOffsetAndEngineText) {
    TPcreRegEx re;
    re.SetRegEx("ab(c");
    re.SetSubject("abc");
    try {
        re.Match();
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "TPcreRegEx.Compile() - Error in regex at offset 4: missing closing parenthesis");
    }
    EXPECT_FALSE(re.Compiled());
    re.SetRegEx("ab(c)");  // usable again after a valid pattern
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.GroupText(1), "c");
}

// SetOptions(0) differs from preExtra, so the next Match recompiles and the unknown escape is a
// literal y again.
TEST(PcreRegEx, UnknownEscapeIsAnErrorWithExtra) {
    TPcreRegEx re;
    re.SetOptions(regex::preExtra);
    re.SetRegEx("\\y");
    re.SetSubject("y");
    EXPECT_THROW(re.Match(), platform::Exception);
    re.SetOptions(0);
    EXPECT_TRUE(re.Match());
}

TEST(PcreRegEx, EmptyPatternIsRefused) {
    TPcreRegEx re;
    re.SetSubject("abc");
    try {
        re.Match();
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "TPcreRegEx.Compile() - Please specify a regular expression in RegEx first");
    }
}

// After a failed Match, group calls raise EAssertionFailed instead of returning values.
TEST(PcreRegEx, GroupsRequireASuccessfulMatch) {
    TPcreRegEx re;
    re.SetRegEx("z");
    re.SetSubject("abc");
    EXPECT_FALSE(re.Match());
    try {
        re.GroupCount();
        FAIL() << "no exception";
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "REQUIRE: There must be a successful match first");
        EXPECT_EQ(e.Module(), "PcreRegEx");
    }
    EXPECT_THROW(re.GroupText(0), platform::EAssertionFailed);
}

// The same pattern text keeps the compile and the position after "1", so MatchNext finds "2"; a
// different text drops both, and MatchNext searches from the start again.
TEST(PcreRegEx, SameRegExKeepsMatchStateNewOneDiscardsIt) {
    TPcreRegEx re;
    re.SetRegEx("[0-9]");
    re.SetSubject("1 2 3");
    ASSERT_TRUE(re.Match());
    re.SetRegEx("[0-9]");
    EXPECT_TRUE(re.Compiled());
    EXPECT_TRUE(re.HasMatch());
    ASSERT_TRUE(re.MatchNext());
    EXPECT_EQ(re.GroupText(0), "2");
    re.SetRegEx("[0-9]+");
    EXPECT_FALSE(re.Compiled());
    EXPECT_FALSE(re.HasMatch());
    ASSERT_TRUE(re.MatchNext());  // restarts at position 1
    EXPECT_EQ(re.GroupText(0), "1");
}

// Options equal to the current ones keep the compile; a different set drops it, and the next Match
// compiles case-insensitively.
TEST(PcreRegEx, OptionsChangeRecompilesEqualSetDoesNot) {
    TPcreRegEx re;
    re.SetRegEx("A");
    re.SetSubject("a");
    EXPECT_FALSE(re.Match());
    re.SetOptions(0);
    EXPECT_TRUE(re.Compiled());
    re.SetOptions(regex::preCaseLess);
    EXPECT_FALSE(re.Compiled());
    EXPECT_TRUE(re.Match());
}

// After "ab" is used up, a new subject resets the position, so MatchNext searches "xy" from its
// first byte.
TEST(PcreRegEx, NewSubjectRestartsAtPositionOne) {
    TPcreRegEx re;
    re.SetRegEx("[a-z]");
    re.SetSubject("ab");
    ASSERT_TRUE(re.Match());
    ASSERT_TRUE(re.MatchNext());
    EXPECT_FALSE(re.MatchNext());
    re.SetSubject("xy");
    ASSERT_TRUE(re.MatchNext());
    EXPECT_EQ(re.GroupText(0), "x");
}

// After "2" at position 3 the subject is used up, and a failed MatchNext does not wrap around: the
// next one fails too.
TEST(PcreRegEx, FailedMatchLeavesPreviousPositionForNextSearch) {
    TPcreRegEx re;
    re.SetRegEx("[0-9]");
    re.SetSubject("1a2");
    ASSERT_TRUE(re.Match());
    re.SetRegEx("[0-9]");  // unchanged
    ASSERT_TRUE(re.MatchNext());
    EXPECT_EQ(re.GroupStart(0), 3);
    EXPECT_FALSE(re.MatchNext());
    EXPECT_FALSE(re.MatchNext());
}

// OnMatch runs once per successful search, so group calls inside it see that match; "12" is no
// match and calls nothing.
TEST(PcreRegEx, OnMatchRaisedAfterEverySuccess) {
    TPcreRegEx re;
    std::vector<std::string> seen;
    re.OnMatch = [&](TPcreRegEx& r) { seen.push_back(r.GroupText(0)); };
    re.SetRegEx("[a-z]+");
    re.SetSubject("ab 12 cd");
    AllMatches(re);
    EXPECT_EQ(seen, (std::vector<std::string>{"ab", "cd"}));
}

// Each object keeps its own subject and position, so stepping a to "22" leaves b's group 1 at
// "4444".
TEST(PcreRegEx, ObjectsSharingAPatternMatchIndependently) {
    TPcreRegEx a, b;
    a.SetRegEx("([0-9]+)");
    b.SetRegEx("([0-9]+)");
    a.SetSubject("1 22 333");
    b.SetSubject("4444");
    ASSERT_TRUE(a.Match());
    ASSERT_TRUE(b.Match());
    ASSERT_TRUE(a.MatchNext());
    EXPECT_EQ(a.GroupText(1), "22");
    EXPECT_EQ(b.GroupText(1), "4444");
}

// Compiled patterns are shared between objects: two objects with the same
// pattern but different options must each match by their own options,
// whichever compiled first.
TEST(PcreRegEx, SharedPatternsKeepTheirOwnOptions) {
    struct Case {
        regex::TPcreRegExOptions first, second;
        const char* subject;
        bool firstMatches, secondMatches;
    };
    // In "xb" the b is at position 2, so preAnchored refuses it while preExtra alone finds it;
    // preCaseLess finds "B" in "xB" and no options do not.
    const Case cases[] = {
        {regex::preExtra, regex::preAnchored, "xb", true, false},
        {regex::preAnchored, regex::preExtra, "xb", false, true},
        {regex::preAnchored | regex::preExtra, regex::preAnchored, "xb", false, false},
        {regex::preCaseLess, 0, "xB", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A pattern of its own per case, so no earlier case primed it.
        const std::string pattern = "b(?#case" + std::to_string(n++) + ")";
        TPcreRegEx a, b;
        a.SetOptions(c.first);
        a.SetRegEx(pattern);
        a.SetSubject(c.subject);
        EXPECT_EQ(a.Match(), c.firstMatches) << pattern;
        b.SetOptions(c.second);
        b.SetRegEx(pattern);
        b.SetSubject(c.subject);
        EXPECT_EQ(b.Match(), c.secondMatches) << pattern;
    }
}

}  // namespace

/*
 * Tests a backtracking pattern matcher whose dialect differs from common regular expressions.
 * Braces capture and parentheses only group, and backslash letters stand for fixed sub-patterns.
 * Matching ignores case through the lowering function the matcher is built with, and a step budget
 * makes it give up. ExpectCases drives the table tests: it compiles each pattern with LowerChar
 * and runs RE::Find, asking for capture 0 only when the pattern has one. It then checks that the
 * matcher never reached its budget. The later tests call FindCaptures directly for several
 * captures, null text, patterns that fail to compile, and runaway backtracking.
 */
#include "net/proxy/pattern_matcher.h"

#include <gtest/gtest.h>

#include <string>

#include "common/string_util.h"

namespace {

// Every capture string starts with this text, so a case that expects no match can check that a
// failed Find wrote nothing.
const wchar_t kUntouched[] = L"untouched";

struct Case {
  const wchar_t* name;
  const wchar_t* pattern;
  const wchar_t* text;
  bool matches;
  // Compared only when the compiled pattern has at least one brace group; otherwise the value is
  // never read.
  const wchar_t* capture;  // capture 0 when the pattern has one
};

void ExpectCases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    AtlRE re(c.pattern, LowerChar);
    EXPECT_TRUE(re.compiled()) << c.name;
    std::wstring capture = kUntouched;
    // A pattern without braces gets no output pointer, because asking such a pattern for a capture
    // makes FindCaptures fail even when the text matches.
    const bool want_capture = re.capture_count() > 0;
    EXPECT_EQ(c.matches, RE::Find(c.text, re, want_capture ? &capture : nullptr)) << c.name;
    if (want_capture) {
      EXPECT_EQ(std::wstring(c.capture), capture) << c.name;
    }
    // Checked on every ordinary case, so a result that only came from exhausting the step budget
    // would show up as a failure.
    EXPECT_FALSE(re.gave_up()) << c.name;
  }
}

// In "star gives back", a* first takes all three a's of "aaa". The trailing literal a then finds
// the end of the text, so the star backtracks to "aa" and the capture is "aa".
TEST(PatternMatcherTest, Dialect) {
  const Case cases[] = {
      {L"caret anchors at the start", L"^{abc}", L"abcd", true, L"abc"},
      {L"caret refuses a later start", L"^{abc}", L"xabc", false, kUntouched},
      {L"leftmost match without caret", L"{b+}", L"abbbcbb", true, L"bbb"},
      {L"caret later is a plain character", L"{a^b}", L"xa^b", true, L"a^b"},
      {L"star may match nothing", L"{a*}", L"bbb", true, L""},
      {L"star is greedy", L"{a*}", L"aaab", true, L"aaa"},
      {L"star gives back", L"{a*}a", L"aaa", true, L"aa"},
      {L"plus needs one", L"x{a+}", L"xb", false, kUntouched},
      {L"plus is greedy", L"x{a+}", L"xaab", true, L"aa"},
      {L"question mark takes one", L"{a?}b", L"aab", true, L"a"},
      {L"question mark takes none", L"x{a?}b", L"xb", true, L""},
      {L"left alternative first", L"{x|xy}", L"xy", true, L"x"},
      {L"right alternative when left fails", L"{xy|x}z", L"xz", true, L"x"},
      {L"alternation spans the sequence", L"{ab|cd}", L"xcd", true, L"cd"},
      {L"class with ranges", L"{[a-c0-1]+}", L"zzab1c9", true, L"ab1c"},
      {L"negated class", L"{[^a-c]+}", L"abxyzc", true, L"xyz"},
      {L"TAB in a class", L"{[\\t]+}", L"a\t\tb", true, L"\t\t"},
      {L"escaped character in a class", L"{[\\]x]+}", L"a]x]b", true, L"]x]"},
      {L"dash at the end of a class", L"{[a-]+}", L"b-a-c", true, L"-a-"},
      {L"dot is any character", L"a{.}c", L"a\tc", true, L"\t"},
      {L"dot needs a character", L"a{.}", L"a", false, kUntouched},
      {L"escaped punctuation", L"{\\(\\.\\\"\\)}", L"x(.\")y", true, L"(.\")"},
      {L"escaped dot is no wildcard", L"a\\.c", L"abc", false, kUntouched},
      {L"escaped star is a character", L"{a\\*}", L"aa*", true, L"a*"},
      {L"escaped brace is a character", L"{\\{}", L"x{", true, L"{"},
      {L"the match need not reach the end", L"^{ab}", L"ab; trailing", true, L"ab"},
      {L"empty pattern matches", L"{}", L"abc", true, L""},
      {L"repeated group", L"{(ab)+}", L"xababa", true, L"abab"},
      {L"repeated group gives back", L"{(ab)*}ab", L"ababab", true, L"abab"},
      {L"repeated alternation", L"{(a|bc)+}", L"bcabcx", true, L"bcabc"},
      {L"empty iteration ends a repetition", L"{(a?)*}b", L"aab", true, L"aa"},
      {L"question mark on a group", L"{(ab)?}c", L"abc", true, L"ab"},
  };
  ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
}

// In "letters of abbreviations ignore case", \D and \Z act as \d and \z. On "a12", \d takes "1"
// and \z takes the remaining "2".
TEST(PatternMatcherTest, EachAbbreviation) {
  const Case cases[] = {
      {L"a: letters and digits", L"{\\a+}", L"--aZ9_", true, L"aZ9"},
      {L"a: not punctuation", L"{\\a}", L"-_.", false, kUntouched},
      {L"b: space and TAB", L"x{\\b+}y", L"x \t y", true, L" \t "},
      {L"b: not a line feed", L"x{\\b}", L"x\n", false, kUntouched},
      {L"c: letters only", L"{\\c+}", L"12abC3", true, L"abC"},
      {L"d: one digit", L"{\\d}", L"ab123", true, L"1"},
      {L"d: not a letter", L"{\\d}", L"abc", false, kUntouched},
      {L"h: hexadecimal digits", L"{\\h+}", L"xyzBEEF01g", true, L"BEEF01"},
      {L"n: CR LF", L"a{\\n}b", L"a\r\nb", true, L"\r\n"},
      {L"n: LF", L"a{\\n}b", L"a\nb", true, L"\n"},
      {L"n: CR", L"a{\\n}b", L"a\rb", true, L"\r"},
      {L"n: not a blank", L"a{\\n}", L"a b", false, kUntouched},
      {L"n: its alternation stays inside", L"a\\nb", L"a\r", false, kUntouched},
      {L"q: double quotes kept", L"{\\q}", L"x=\"a b\";", true, L"\"a b\""},
      {L"q: single quotes kept", L"{\\q}", L"x='a';", true, L"'a'"},
      {L"q: empty quotes", L"{\\q}", L"\"\"", true, L"\"\""},
      {L"q: quotes must be the same", L"{\\q}", L"\"a'", false, kUntouched},
      {L"q: its alternation stays inside", L"x\\qy", L"x'a'", false, kUntouched},
      {L"w: a word", L"{\\w}", L"12abc de", true, L"abc"},
      {L"w: not digits", L"{\\w}", L"123", false, kUntouched},
      {L"z: a number", L"{\\z}", L"ab0042x", true, L"0042"},
      {L"z: not letters", L"{\\z}", L"abc", false, kUntouched},
      {L"letters of abbreviations ignore case", L"{\\D\\Z}", L"a12", true, L"12"},
      {L"an unknown letter stands for itself", L"{\\e}", L"xe", true, L"e"},
  };
  ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
  // The table itself: the letter, then the expansion.
  EXPECT_EQ(std::wstring(L"b([ \\t])"), kAbbreviations[1]);
  // For "a{\n}b" on "a\r\nb", the left alternative first takes the CR alone and b then fails
  // against the LF. The matcher backtracks into the right alternative, which takes CR LF, and the
  // capture is both characters.
  EXPECT_EQ(std::wstring(L"n(\r|(\r?\n))"), kAbbreviations[5]);
  // This text has no group around its two alternatives, yet "x\qy" must not match "x'a'". The
  // expansion is therefore expected to be wrapped as one unit wherever it is used.
  EXPECT_EQ(std::wstring(L"q(\"[^\"]*\")|('[^']*')"), kAbbreviations[6]);
}

// Brace groups are numbered by their opening brace, so the outer {a{b}} is capture 0 ("ab") and
// the inner {b} is capture 1 ("b"). The two parenthesized groups add nothing to the count of 2.
TEST(PatternMatcherTest, BracesCaptureParenthesesDoNot) {
  AtlRE re(L"(x){a{b}}(c)", LowerChar);
  EXPECT_EQ(2, re.capture_count());
  std::wstring captures[2] = {kUntouched, kUntouched};
  EXPECT_TRUE(re.FindCaptures(L"-xabc-", captures, 2));
  EXPECT_EQ(L"ab", captures[0]);
  EXPECT_EQ(L"b", captures[1]);

  // A group that takes no part in the match gives an empty text.
  AtlRE either(L"{a}|{b}", LowerChar);
  std::wstring both[2] = {kUntouched, kUntouched};
  EXPECT_TRUE(either.FindCaptures(L"b", both, 2));
  EXPECT_EQ(L"", both[0]);
  EXPECT_EQ(L"b", both[1]);
}

TEST(PatternMatcherTest, IgnoresCaseAndKeepsTheTextsCase) {
  const Case cases[] = {
      {L"upper-case text", L"^{user_pref}", L"USER_Pref(", true, L"USER_Pref"},
      {L"upper-case pattern", L"^{USER_PREF}", L"user_pref(", true, L"user_pref"},
      {L"upper-case class range", L"{[A-C]+}", L"xaBcd", true, L"aBc"},
      {L"letters outside ASCII", L"{\x00C4\x00D6}", L"x\x00E4\x00F6", true, L"\x00E4\x00F6"},
  };
  ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));

  // Without the platform's lowering only A-Z are lowered.
  AtlRE ascii_only(L"\x00C4");
  EXPECT_FALSE(RE::Find(L"\x00E4", ascii_only));
}

// Here \b is the blank class from the table, a space or TAB, and never a word boundary. So "x\b"
// fails on "x.", and "a\bb" needs a real blank between the letters.
TEST(PatternMatcherTest, BlankIsNeverZeroWidth) {
  const Case cases[] = {
      {L"letters next to each other", L"a\\bb", L"ab", false, kUntouched},
      {L"one blank between", L"a\\bb", L"a b", true, kUntouched},
      {L"optional blanks", L"a\\b*b", L"ab", true, kUntouched},
      {L"a word end is no blank", L"{x\\b}", L"x.", false, kUntouched},
      {L"user_pref right before the parenthesis", L"^{user_pref\\b*\\(}", L"user_pref(", true,
       L"user_pref("},
  };
  ExpectCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(PatternMatcherTest, NullTextAndTooManyCapturesLeaveOutputsAlone) {
  AtlRE re(L"{a}", LowerChar);
  std::wstring captures[2] = {kUntouched, kUntouched};
  // A null text fails at once and leaves both outputs untouched.
  EXPECT_FALSE(re.FindCaptures(nullptr, captures, 1));
  EXPECT_FALSE(RE::Find(nullptr, re));
  // Asking for two captures from a one-capture pattern fails even though "a" would match.
  EXPECT_FALSE(re.FindCaptures(L"a", captures, 2));
  EXPECT_FALSE(re.FindCaptures(L"b", captures, 1));
  EXPECT_EQ(kUntouched, captures[0]);
  EXPECT_EQ(kUntouched, captures[1]);
  // Fewer than the pattern has is fine, and so is none.
  EXPECT_TRUE(RE::Find(L"a", re));
  AtlRE none(L"a", LowerChar);
  // A pattern with no braces refuses any capture request but still matches through Find without
  // outputs.
  EXPECT_FALSE(none.FindCaptures(L"a", captures, 1));
  EXPECT_TRUE(RE::Find(L"a", none));
}

TEST(PatternMatcherTest, PatternsThatDoNotCompileNeverMatch) {
  const wchar_t* patterns[] = {
      L"(a", L"a)", L"{a", L"a}", L"[ab", L"*a", L"a|+", L"a**", L"a\\", L"\\1", L"[a\\", L"(",
      nullptr, L"{a}{b}{c}{d}{e}{f}{g}{h}{i}",  // one capture group too many
  };
  for (const wchar_t* pattern : patterns) {
    AtlRE re(pattern, LowerChar);
    EXPECT_FALSE(re.compiled()) << (pattern ? pattern : L"(null)");
    // The text holds the literal characters of the bad patterns, so a bad pattern that fell back
    // to matching itself literally would be caught.
    EXPECT_FALSE(RE::Find(L"a(ab)*a}1\\", re)) << (pattern ? pattern : L"(null)");
  }
  // Eight brace groups compile and equal kMaxCaptures, while the nine-group pattern above is
  // refused.
  AtlRE most(L"{a}{b}{c}{d}{e}{f}{g}{h}", LowerChar);
  EXPECT_EQ(kMaxCaptures, most.capture_count());
  std::wstring captures[kMaxCaptures];
  EXPECT_TRUE(most.FindCaptures(L"abcdefgh", captures, kMaxCaptures));
  EXPECT_EQ(L"h", captures[kMaxCaptures - 1]);
}

// Backtracking that would take exponential time gives up instead: no match,
// after a bounded number of steps.
TEST(PatternMatcherTest, RunawayBacktrackingGivesUp) {
  // The text is 1023 a's and holds no b or c, so every pattern must fail, and nested quantifiers
  // would try exponentially many splits.
  const std::wstring as(1023, L'a');
  const wchar_t* patterns[] = {L"(a*)*b", L"(a|a)+b", L"{(a+)+}b", L"((((a*)*)*)*)*c"};
  for (const wchar_t* pattern : patterns) {
    AtlRE re(pattern, LowerChar);
    EXPECT_TRUE(re.compiled()) << pattern;
    std::wstring capture = kUntouched;
    EXPECT_FALSE(re.FindCaptures(as.c_str(), &capture, re.capture_count())) << pattern;
    EXPECT_TRUE(re.gave_up()) << pattern;
    // For this 1023-character text, the bound allows kMaxMatchSteps plus 1024 further steps.
    EXPECT_LE(re.last_steps(), kMaxMatchSteps + as.size() + 1) << pattern;
    // Giving up counts as no match, so the capture output stays as it was.
    EXPECT_EQ(kUntouched, capture) << pattern;
  }
  // Deep recursion gives up too, instead of running out of stack.
  const std::wstring abs = [] {
    std::wstring text;
    for (int i = 0; i < 1500; ++i) text += L"ab";
    return text;
  }();
  AtlRE deep(L"^(ab)*c", LowerChar);
  EXPECT_FALSE(RE::Find(abs.c_str(), deep));
  EXPECT_TRUE(deep.gave_up());
}

}  // namespace

// A small regular-expression matcher for the preference lines of prefs.js.
//
// The dialect:
//   ^        as the very first character: the match starts at the first
//            character of the text; otherwise the leftmost match is taken
//   \x       for x in a b c d h n q w z: an abbreviation (kAbbreviations),
//            compiled as a group of its own; any other character but a digit
//            after a backslash stands for itself (\( \) \. \")
//   {...}    capture group, numbered from 0 by its opening brace
//   (...)    group without capture
//   a|b      alternation, the left side tried first
//   * + ?    after an element: zero or more, one or more, zero or one;
//            greedy, giving back on backtracking
//   [...]    class, [^...] negated class, ranges such as a-z; inside a
//            class \t is a TAB and a backslash makes the next character
//            ordinary
//   .        any one character
// Note that \b is a blank (space or TAB), never a word boundary, and that
// braces capture and never count repetitions.
//
// Matching ignores letter case: the characters of the pattern and of the
// text are lowered one by one as they are read, and captures are cut from
// the unlowered text. A match need not reach
// the end of the text.
//
// Pure C++ without platform calls, so that it can be fuzzed natively.
#ifndef OSTREL_NET_PROXY_PATTERN_MATCHER_H_
#define OSTREL_NET_PROXY_PATTERN_MATCHER_H_

#include <cstddef>
#include <memory>
#include <string>

// Lowers one character. Null stands for lowering A-Z only; the product
// passes the platform's lowering (LowerChar), which also lowers letters
// outside ASCII.
using CharLowerFunction = wchar_t (*)(wchar_t);

// The abbreviations, letter first, then the expansion.
extern const wchar_t* const kAbbreviations[9];

// A search gives up, as if nothing matched, after this many steps (an
// element tried at a position, or a character scanned by a repetition) or
// when its backtracking nests this deep. The preference patterns need a few
// thousand steps and a depth of a few dozen on any line of 1023 characters;
// the limits only keep an arbitrary pattern from running away.
constexpr size_t kMaxMatchSteps = 1u << 16;
constexpr int kMaxMatchDepth = 1000;
// A pattern with more capture groups does not compile.
constexpr int kMaxCaptures = 8;

// The abstract matcher.
class RE {
 public:
  // Matches the text (zero-terminated; null never matches) and on success
  // sets captures[0..count-1] to the texts of capture groups 0..count-1 (a
  // group that took no part in the match gives an empty text) and returns
  // true. With no match, or when the pattern has fewer than |count| capture
  // groups, returns false and leaves every output as it was.
  virtual bool FindCaptures(const wchar_t* text, std::wstring* captures, int count) = 0;

  // FindCaptures of |re| with the one capture output |capture| (count 1), or
  // with none (count 0) when |capture| is null.
  static bool Find(const wchar_t* text, RE& re, std::wstring* capture = nullptr);

 protected:
  ~RE() = default;
};

// A recursive backtracking matcher over one compiled pattern.
class AtlRE : public RE {
 public:
  // Compiles |pattern| (lowered first). A pattern that does not compile (an
  // unbalanced group or class, a repetition with nothing before it, a
  // backslash at the end or before a digit, more than kMaxCaptures capture
  // groups) makes a matcher that never matches; the program only compiles
  // patterns that do.
  explicit AtlRE(const wchar_t* pattern, CharLowerFunction lower = nullptr);
  // A matcher without a pattern (it never matches) until Compile.
  AtlRE() : lower_(nullptr) {}
  AtlRE(const AtlRE&) = delete;
  AtlRE& operator=(const AtlRE&) = delete;

  // Compiles |pattern| as the constructor does, into a matcher made
  // without one (once; not on a compiled matcher).
  void Compile(const wchar_t* pattern, CharLowerFunction lower = nullptr);

  bool FindCaptures(const wchar_t* text, std::wstring* captures, int count) override;

  bool compiled() const { return compiled_; }
  int capture_count() const { return capture_count_; }
  // Steps taken by the last FindCaptures, and whether it gave up.
  size_t last_steps() const { return steps_; }
  bool gave_up() const { return gave_up_; }

 private:
  // One element of the compiled pattern. The elements of a sequence are
  // chained through |next|; each kind reads only the fields named for it.
  struct Node {
    enum Kind : unsigned char {
      kChar,         // one given character
      kAny,          // any one character
      kClass,        // one character in (or, negated, outside) its ranges
      kRange,        // one range of a class, among the elements right after it
      kGroup,        // alternatives, captured or not
      kAlternative,  // one alternative of a group: a sequence
      kRepeat,       // an element repeated
    };
    Kind kind;
    int next = -1;  // the following element of the sequence, or -1

    wchar_t c = 0;  // kChar

    bool negated = false;  // kClass
    int range_count = 0;   // kClass: its kRange elements, right after it
    wchar_t low = 0;       // kRange
    wchar_t high = 0;      // kRange

    int capture = -1;            // kGroup: its number, or -1 for none
    int first_alternative = -1;  // kGroup

    int first_element = -1;     // kAlternative: the first of its sequence
    int next_alternative = -1;  // kAlternative: the next of its group, or -1

    int element = -1;           // kRepeat: the repeated element
    bool unbounded = false;     // kRepeat: * and + (otherwise at most one)
    bool at_least_one = false;  // kRepeat: +
  };
  struct Rest;
  class Parser;

  bool Match(int node, size_t pos, const Rest* rest);
  bool Continue(const Rest* rest, size_t pos);
  bool MatchGroup(int group, size_t pos, const Rest* rest);
  bool MatchRepeat(int repeat, int count, size_t pos, const Rest* rest);
  // Whether |node| stands for exactly one character (kChar, kAny, kClass).
  static bool IsOneCharacter(const Node& node);
  // Whether the character of the text at |pos| (none past its end) matches
  // |node|, one for which IsOneCharacter holds.
  bool AcceptsAt(const Node& node, size_t pos) const;
  bool Tick(size_t steps);
  // The start and the end of capture group |capture| (-1: any group without
  // capture).
  size_t* CaptureBounds(int capture);

  // The compiled elements, in one allocation sized from the pattern before
  // it is compiled (a growing vector of Node would add a vector type of its
  // own to the program).
  std::unique_ptr<Node[]> nodes_;
  int node_count_ = 0;
  int root_ = -1;
  bool anchored_ = false;
  bool compiled_ = false;
  int capture_count_ = 0;
  CharLowerFunction lower_;

  // State of one search.
  const wchar_t* text_ = nullptr;  // lowered as it is read
  size_t length_ = 0;
  // Start and end per group, from the pair of groups without capture
  // (written, never read) to that of group kMaxCaptures - 1.
  size_t capture_bounds_[2 * kMaxCaptures + 2];
  size_t steps_ = 0;
  int depth_ = 0;
  bool gave_up_ = false;
};

#endif  // OSTREL_NET_PROXY_PATTERN_MATCHER_H_

#include "net/proxy/pattern_matcher.h"

#include <cwchar>

constexpr const wchar_t* kAbbreviations[9] = {
    L"a([a-zA-Z0-9])",
    L"b([ \\t])",
    L"c([a-zA-Z])",
    L"d([0-9])",
    L"h([0-9a-fA-F])",
    L"n(\r|(\r?\n))",
    L"q(\"[^\"]*\")|('[^']*')",
    L"w([a-zA-Z]+)",
    L"z([0-9]+)",
};

namespace {

constexpr size_t kUnset = static_cast<size_t>(-1);

wchar_t Lower(CharLowerFunction lower, wchar_t c) {
  if (lower) return lower(c);
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 0x20) : c;
}

// The abbreviation whose letter is |c| (lowered; the letters of the table
// are lower case already), or null.
const wchar_t* FindAbbreviation(wchar_t c) {
  for (const wchar_t* abbreviation : kAbbreviations) {
    if (abbreviation[0] == c) return abbreviation;
  }
  return nullptr;
}

constexpr size_t Length(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != L'\0') ++length;
  return length;
}

// The length of the longest abbreviation, letter included.
constexpr size_t LongestAbbreviation() {
  size_t longest = 0;
  for (const wchar_t* abbreviation : kAbbreviations) {
    if (Length(abbreviation) > longest) longest = Length(abbreviation);
  }
  return longest;
}
constexpr size_t kLongestAbbreviation = LongestAbbreviation();

// At most how many elements |pattern| compiles to. Each character makes at
// most two ("(" and "{" a group and its first alternative, "|" one more
// alternative, a class range or any other at most one), and so does the
// whole pattern (a group and its first alternative); a backslash may also
// bring in an abbreviation, whose expansion by the same count makes at most
// two per character (counted for every backslash: a few hundred elements
// more than needed cost less than looking the letters up twice).
size_t NodeBound(const wchar_t* pattern) {
  size_t bound = 2;
  for (const wchar_t* p = pattern; *p; ++p) {
    bound += *p == L'\\' ? 2 + 2 * kLongestAbbreviation : 2;
  }
  return bound;
}

}  // namespace

// What remains to be matched once the element being matched has matched:
// the end of a group (record the capture, go on after the group), one more
// iteration of a repetition, or the end of the whole pattern.
struct AtlRE::Rest {
  enum Kind { kDone, kGroupEnd, kRepeatAgain } kind;
  int node;      // the group or the repetition
  int count;     // kRepeatAgain: iterations done, this one included
  size_t start;  // kRepeatAgain: where this iteration began
  const Rest* up;
};

// Recursive descent over the pattern, lowered character by character as it
// is read; one function per construct.
class AtlRE::Parser {
 public:
  Parser(AtlRE* re, const wchar_t* text) : re_(re), text_(text) {}

  bool AtEnd() const { return *text_ == L'\0'; }
  // The character |ahead| places on, lowered, or L'\0' at the end; not
  // past the terminator.
  wchar_t Peek(size_t ahead = 0) const {
    return text_[ahead] == L'\0' ? L'\0' : Lower(re_->lower_, text_[ahead]);
  }
  wchar_t Next() { return Lower(re_->lower_, *text_++); }
  bool Skip(wchar_t c) {
    if (Peek() != c) return false;  // |c| is never L'\0'
    ++text_;
    return true;
  }

  // alternation := sequence ('|' sequence)*; a group of its own, or for a
  // plain group holding one element, that element.
  bool ParseAlternation(int capture, int* out) {
    if (capture >= kMaxCaptures) return false;
    const int group = NewNode(Node::kGroup);
    Node& node = re_->nodes_[group];  // the elements never move
    node.capture = capture;
    int* link = &node.first_alternative;  // where the next alternative goes
    do {
      const int alternative = NewNode(Node::kAlternative);
      *link = alternative;
      Node& sequence = re_->nodes_[alternative];
      link = &sequence.next_alternative;
      if (!ParseSequence(&sequence.first_element)) return false;
    } while (Skip(L'|'));
    const Node& only = re_->nodes_[node.first_alternative];
    *out = group;
    if (capture < 0 && only.next_alternative < 0 && only.first_element >= 0 &&
        re_->nodes_[only.first_element].next < 0) {
      *out = only.first_element;
    }
    return true;
  }

 private:
  // sequence := element*, ended by '|', ')', '}' or the end.
  bool ParseSequence(int* first) {
    int* link = first;  // where the next element goes
    for (;;) {
      const wchar_t c = Peek();
      if (c == L'\0' || c == L'|' || c == L')' || c == L'}') return true;
      int element = -1;
      if (!ParseElement(&element)) return false;
      *link = element;
      link = &re_->nodes_[element].next;
    }
  }

  // element := atom ('*' | '+' | '?')?
  bool ParseElement(int* out) {
    if (!ParseAtom(out)) return false;
    const wchar_t c = Peek();
    if (c != L'*' && c != L'+' && c != L'?') return true;
    ++text_;
    const int repeat = NewNode(Node::kRepeat);
    Node& node = re_->nodes_[repeat];
    node.element = *out;
    node.unbounded = c != L'?';
    node.at_least_one = c == L'+';
    *out = repeat;
    return true;
  }

  bool ParseAtom(int* out) {
    const wchar_t c = Next();
    switch (c) {
      case L'(':
      case L'{': {
        const bool capture = c == L'{';
        return ParseAlternation(capture ? re_->capture_count_++ : -1, out) &&
               Skip(capture ? L'}' : L')');
      }
      case L'[':
        return ParseClass(out);
      case L'.':
        *out = NewNode(Node::kAny);
        return true;
      case L'*':
      case L'+':
      case L'?':
        return false;
      case L'\\':
        return ParseEscape(out);
      default:
        *out = NewChar(c);
        return true;
    }
  }

  bool ParseEscape(int* out) {
    if (AtEnd()) return false;
    const wchar_t c = Next();
    if (c >= L'0' && c <= L'9') return false;
    if (const wchar_t* abbreviation = FindAbbreviation(c)) {
      Parser expansion(re_, abbreviation + 1);
      return expansion.ParseAlternation(-1, out) && expansion.AtEnd();
    }
    *out = NewChar(c);
    return true;
  }

  // class := '[' '^'? (char ('-' char)?)* ']'; its ranges are the kRange
  // elements that follow it.
  bool ParseClass(int* out) {
    *out = NewNode(Node::kClass);
    Node& node = re_->nodes_[*out];  // the elements never move
    node.negated = Skip(L'^');
    while (!Skip(L']')) {
      Node& range = re_->nodes_[NewNode(Node::kRange)];
      if (!ParseClassChar(&range.low)) return false;
      range.high = range.low;
      const wchar_t after_dash = Peek() == L'-' ? Peek(1) : L'\0';
      if (after_dash != L'\0' && after_dash != L']') {
        ++text_;
        if (!ParseClassChar(&range.high)) return false;
      }
      ++node.range_count;
    }
    return true;
  }

  bool ParseClassChar(wchar_t* c) {
    if (AtEnd()) return false;
    *c = Next();
    if (*c != L'\\') return true;
    if (AtEnd()) return false;
    *c = Next();
    if (*c == L't') *c = L'\t';
    return true;
  }

  int NewNode(Node::Kind kind) {
    Node& node = re_->nodes_[re_->node_count_];
    node = Node();
    node.kind = kind;
    return re_->node_count_++;
  }
  int NewChar(wchar_t c) {
    const int node = NewNode(Node::kChar);
    re_->nodes_[node].c = c;
    return node;
  }

  AtlRE* re_;
  const wchar_t* text_;  // the next character
};

bool RE::Find(const wchar_t* text, RE& re, std::wstring* capture) {
  return re.FindCaptures(text, capture, capture ? 1 : 0);
}

AtlRE::AtlRE(const wchar_t* pattern, CharLowerFunction lower) { Compile(pattern, lower); }

void AtlRE::Compile(const wchar_t* pattern, CharLowerFunction lower) {
  lower_ = lower;
  if (!pattern) return;
  nodes_.reset(new Node[NodeBound(pattern)]);
  Parser parser(this, pattern);
  anchored_ = parser.Skip(L'^');
  compiled_ = parser.ParseAlternation(-1, &root_) && parser.AtEnd();
}

bool AtlRE::FindCaptures(const wchar_t* text, std::wstring* captures, int count) {
  steps_ = 0;
  depth_ = 0;
  gave_up_ = false;
  if (!text || !compiled_ || count < 0 || count > capture_count_) return false;
  text_ = text;
  length_ = wcslen(text);

  const Rest done = {Rest::kDone, -1, 0, 0, nullptr};
  const size_t last_start = anchored_ ? 0 : length_;
  for (size_t start = 0; start <= last_start; ++start) {
    for (size_t& bound : capture_bounds_) bound = kUnset;
    if (Match(root_, start, &done)) {
      for (int i = 0; i < count; ++i) {
        const size_t* bounds = CaptureBounds(i);
        // An unset end, or a start set again after it (kUnset is the
        // largest value), means the group took no part in the match: an
        // empty text.
        const bool took_part = bounds[1] != kUnset && bounds[1] >= bounds[0];
        captures[i].assign(text + (took_part ? bounds[0] : 0),
                           took_part ? bounds[1] - bounds[0] : 0);
      }
      return true;
    }
    if (gave_up_) return false;
  }
  return false;
}

size_t* AtlRE::CaptureBounds(int capture) { return capture_bounds_ + 2 * (capture + 1); }

bool AtlRE::Tick(size_t steps) {
  steps_ += steps;
  if (steps_ > kMaxMatchSteps) gave_up_ = true;
  return !gave_up_;
}

bool AtlRE::IsOneCharacter(const Node& node) {
  return node.kind == Node::kChar || node.kind == Node::kAny || node.kind == Node::kClass;
}

bool AtlRE::AcceptsAt(const Node& node, size_t pos) const {
  if (pos >= length_) return false;
  const wchar_t c = Lower(lower_, text_[pos]);
  switch (node.kind) {
    case Node::kChar:
      return c == node.c;
    case Node::kAny:
      return true;
    case Node::kClass:
      for (const Node* range = &node + 1; range <= &node + node.range_count; ++range) {
        if (c >= range->low && c <= range->high) return !node.negated;
      }
      return node.negated;
    default:
      return false;
  }
}

// Matches the sequence that starts at element |node| (-1: the empty rest of
// a sequence) at |pos|, then |rest|. Plain characters in a row are matched
// in a loop rather than by recursion.
bool AtlRE::Match(int node, size_t pos, const Rest* rest) {
  if (!Tick(1) || depth_ >= kMaxMatchDepth) {
    gave_up_ = true;
    return false;
  }
  ++depth_;
  bool matched = false;
  for (;;) {
    if (node < 0) {
      matched = Continue(rest, pos);
      break;
    }
    const Node& n = nodes_[node];
    if (n.kind == Node::kGroup) {
      matched = MatchGroup(node, pos, rest);
      break;
    }
    if (n.kind == Node::kRepeat) {
      matched = MatchRepeat(node, 0, pos, rest);
      break;
    }
    if (!AcceptsAt(n, pos)) break;
    ++pos;
    node = n.next;
  }
  --depth_;
  return matched;
}

bool AtlRE::Continue(const Rest* rest, size_t pos) {
  switch (rest->kind) {
    case Rest::kDone:
      return true;
    case Rest::kGroupEnd: {
      const Node& group = nodes_[rest->node];
      size_t& end = CaptureBounds(group.capture)[1];
      const size_t saved = end;
      end = pos;
      if (Match(group.next, pos, rest->up)) return true;
      end = saved;
      return false;
    }
    case Rest::kRepeatAgain:
      // An iteration that matched nothing ends the repetition; another one
      // would match nothing again, for ever.
      if (pos == rest->start) return Match(nodes_[rest->node].next, pos, rest->up);
      return MatchRepeat(rest->node, rest->count, pos, rest->up);
  }
  return false;
}

bool AtlRE::MatchGroup(int group, size_t pos, const Rest* rest) {
  const Node& n = nodes_[group];
  const Rest end = {Rest::kGroupEnd, group, 0, 0, rest};
  size_t& start = CaptureBounds(n.capture)[0];
  const size_t saved = start;
  for (int i = n.first_alternative; i >= 0 && !gave_up_; i = nodes_[i].next_alternative) {
    start = pos;
    if (Match(nodes_[i].first_element, pos, &end)) return true;
  }
  start = saved;
  return false;
}

// Greedy: as many iterations as possible first, then one fewer, and so on.
bool AtlRE::MatchRepeat(int repeat, int count, size_t pos, const Rest* rest) {
  const Node& n = nodes_[repeat];
  const Node& element = nodes_[n.element];
  const int least = n.at_least_one ? 1 : 0;
  if (IsOneCharacter(element)) {
    // One character per iteration: count how many match, then give back one
    // at a time, without a level of recursion per character.
    size_t most = 0;
    while ((n.unbounded || most == 0) && AcceptsAt(element, pos + most)) ++most;
    if (!Tick(most)) return false;
    for (size_t taken = most + 1; taken-- > static_cast<size_t>(least);) {
      if (Match(n.next, pos + taken, rest)) return true;
      if (gave_up_) return false;
    }
    return false;
  }
  if (n.unbounded || count == 0) {
    const Rest again = {Rest::kRepeatAgain, repeat, count + 1, pos, rest};
    if (Match(n.element, pos, &again)) return true;
    if (gave_up_) return false;
  }
  return count >= least && Match(n.next, pos, rest);
}

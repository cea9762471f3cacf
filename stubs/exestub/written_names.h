// The names of the files one extraction has written, so that a later record
// of an earlier name replaces that file instead of failing on it. Pure code
// over bytes (no platform calls, no windows.h).
#ifndef OSTREL_STUBS_EXESTUB_WRITTEN_NAMES_H_
#define OSTREL_STUBS_EXESTUB_WRITTEN_NAMES_H_

#include <cstddef>
#include <string>
#include <vector>

// Payload names are 8-bit, each byte standing for the character of the same
// value (U+0000 to U+00FF). Two names count as one when they are equal but
// for case, as the file system compares names: FoldNameByte below. Other
// spellings of one path (".\a" and "a", "a/b" and "a\b", trailing dots) count
// as different names. A hash table: adding a name costs the same however
// many names came before it.
class WrittenNames {
 public:
  WrittenNames() = default;
  WrittenNames(const WrittenNames&) = delete;
  WrittenNames& operator=(const WrittenNames&) = delete;

  // Adds |name| (|length| bytes, none of them NUL). Returns false, and adds
  // nothing, when a name equal to it but for case was added before.
  bool Add(const char* name, size_t length);

 private:
  // The slot that holds the name equal to |folded|, or else the free slot
  // where it belongs.
  size_t Find(const std::wstring& folded) const;

  // The folded names added, in the order added (wide, as the program's
  // other texts, so that no second kind of string is built into it).
  std::vector<std::wstring> names_;
  // Open addressing over a power-of-two number of slots, at most half of
  // them taken: each holds 1 + the index of its name in names_, or 0 when
  // free.
  std::vector<unsigned long> slots_;
};

// The byte's character in upper case, by the simple upper-case mapping that
// Windows (the volume's upcase table) and Wine use to compare file names:
// a-z, and U+00E0 to U+00FE but U+00F7 (U+00E9 and U+00C9 are one name).
// U+00B5 and U+00FF have upper-case forms outside U+0000 to U+00FF, which no
// payload name holds, so they stay as they are: only they match themselves.
char FoldNameByte(char c);

#endif  // OSTREL_STUBS_EXESTUB_WRITTEN_NAMES_H_

#include "stubs/exestub/written_names.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/scoped_handle.h"
#include "tests/testlib/test_util.h"

namespace {

bool Add(WrittenNames* names, const std::string& name) {
  return names->Add(name.data(), name.size());
}

TEST(WrittenNamesTest, NamesEqualButForCaseAreOne) {
  struct Case {
    const char* earlier;
    const char* later;
    bool same;
  } cases[] = {
      {"a.txt", "a.txt", true},
      {"a.txt", "A.TXT", true},
      {"2.4\\HTML\\x.css", "2.4\\html\\X.CSS", true},
      {"\xE9.txt", "\xC9.txt", true},   // U+00E9 and U+00C9
      {"\xFE", "\xDE", true},           // U+00FE and U+00DE
      {"\xE0\xE1", "\xC0\xC1", true},   // the first pair of the range
      {"\xF7", "\xD7", false},          // division and multiplication signs
      {"\xFF", "\xDF", false},          // U+00FF's upper case is U+0178
      {"\xB5", "\x95", false},          // U+00B5's upper case is U+039C
      {"[", "{", false},                // 0x20 apart, but no letters
      {"@", "`", false},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {".\\a.txt", "a.txt", false},     // one file, but spelled otherwise
      {"a/b.txt", "a\\b.txt", false},
      {"a.txt", "a.txt.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.earlier) + " then " + c.later);
    WrittenNames names;
    EXPECT_TRUE(Add(&names, c.earlier));
    EXPECT_EQ(!c.same, Add(&names, c.later));
    EXPECT_FALSE(Add(&names, c.earlier));
  }
}

// Past the first table of 64 slots, many times over: every name stays found
// where the growing table put it.
TEST(WrittenNamesTest, ManyNames) {
  constexpr int kCount = 5000;
  WrittenNames names;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(Add(&names, "dir\\file" + std::to_string(i) + ".dat")) << i;
  }
  for (int i = 0; i < kCount; ++i) {
    ASSERT_FALSE(Add(&names, "DIR\\FILE" + std::to_string(i) + ".DAT")) << i;
  }
  EXPECT_TRUE(Add(&names, "dir\\file" + std::to_string(kCount) + ".dat"));
}

// The fold against the file system itself: in an empty folder, a file named
// with each byte in turn (as a payload name widens it) is created new, and
// the file system refuses exactly those whose folded name an earlier one
// had. Under Wine, names outside ASCII compare ignoring case as well.
TEST(WrittenNamesTest, FoldMatchesTheFileSystem) {
  ScopedTempDir dir;
  WrittenNames names;
  int refused = 0;
  for (int b = 0x20; b <= 0xFF; ++b) {
    const char c = static_cast<char>(b);
    if (b == 0x7F || std::string("<>:\"/\\|?*").find(c) != std::string::npos) continue;
    SCOPED_TRACE(b);
    const std::string name = std::string("n") + c + "x";
    const std::wstring path = dir.path() + L"\\n" + static_cast<wchar_t>(b) + L"x";
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool new_to_the_file_system = file.IsValid();
    if (!new_to_the_file_system) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
      ++refused;
    }
    EXPECT_EQ(new_to_the_file_system, Add(&names, name));
  }
  EXPECT_EQ(26 + 30, refused);  // a-z, and U+00E0 to U+00FE but U+00F7
}

}  // namespace

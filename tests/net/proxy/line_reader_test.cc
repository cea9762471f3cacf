/*
 * Tests LineReader, which hands out the lines of a file on disk one by one. Each CR and each LF
 * ends a line, so CR LF yields an extra empty line, while a final line feed adds none. Only a full
 * FF FE mark at the start is skipped. A line longer than the buffer is cut to 1023 characters and
 * its rest thrown away, and after the last line ReadLine keeps failing with E_FAIL.
 */
#include "net/proxy/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testlib/test_util.h"

namespace {

TEST(LineReaderTest, LinesOfAFile) {
  ScopedTempDir dir;
  const std::string long_line(70000, 'L');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR, LF and CR LF", "a\r\nb\rc\n\nlast", {"a", "", "b", "c", "", "last"}},
      {"final line feed", "a\n", {"a"}},
      {"empty file", "", {}},
      {"byte-order mark skipped", "\xff\xfex\n", {"x"}},
      {"half a byte-order mark", "\xff", {"\xff"}},
      {"other mark kept", "\xfe\xffx", {"\xfe\xffx"}},
      {"a line longer than the read buffer is cut", long_line + "\nz",
       {std::string(1023, 'L'), "z"}},
  };
  for (const Case& c : cases) {
    // Every case reuses the same file name, so each write replaces the previous content.
    const std::wstring path = dir.Child(L"prefs.js");
    if (!WriteFileText(path, c.bytes)) {
      ADD_FAILURE() << "cannot write " << c.name;
      continue;
    }
    tovali::LineReader reader;
    EXPECT_EQ(S_OK, reader.Open(path)) << c.name;
    std::vector<std::string> lines;
    // A buffer of kPrefsLineSize characters, the size ReadLine fills; the long-line case shows it
    // keeps 1023 characters.
    char line[tovali::kPrefsLineSize];
    while (SUCCEEDED(reader.ReadLine(line))) lines.push_back(line);
    EXPECT_EQ(c.lines, lines) << c.name;
    // A call after the end still fails, so reaching the end is not reset by a further read.
    EXPECT_EQ(E_FAIL, reader.ReadLine(line)) << c.name;
  }
  tovali::LineReader missing;
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), missing.Open(dir.Child(L"none.js")));
}

// A named pipe could keep a read waiting for ever: only files on disk are
// read.
TEST(LineReaderTest, RefusesAPipe) {
  // The process id keeps pipe names apart when test runs overlap.
  const std::wstring name = L"\\\\.\\pipe\\ostrel_prefs_" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  tovali::LineReader reader;
  // Open refuses the pipe outright instead of starting a read, so the test cannot hang.
  EXPECT_EQ(static_cast<HRESULT>(0x800700DE), reader.Open(name));
  CloseHandle(pipe);
}

}  // namespace

/*
 * Tests ReadWholeOpenFile on handles opened here with CreateFileW. It reads a file from its start
 * whatever the handle's file pointer, appends the bytes to a caller's vector, refuses files above
 * a byte limit, and fails on handles without read-data access. A wide-string overload turns the
 * same bytes into text.
 */
#include <gtest/gtest.h>

#include "common/file.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "tests/testlib/test_util.h"

namespace {

// Asks for FILE_READ_DATA, which the reads below need, along with attribute rights, and lets other
// openers only read.
ScopedHandle OpenForReading(const std::wstring& path) {
  return ScopedHandle(CreateFileW(path.c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(ReadWholeOpenFileTest, ReadsFromTheStartAndAppends) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"f");
  ASSERT_TRUE(WriteFileText(path, "0123456789"));
  ScopedHandle file = OpenForReading(path);
  ASSERT_TRUE(file.IsValid());
  // Moving the pointer to byte 4 shows the read still starts at byte 0: all ten digits follow the
  // existing 'x'.
  ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(file.Get(), 4, nullptr, FILE_BEGIN));

  std::vector<uint8_t> bytes = {'x'};
  ASSERT_EQ(S_OK, ReadWholeOpenFile(file.Get(), &bytes));
  EXPECT_EQ(std::string("x0123456789"), std::string(bytes.begin(), bytes.end()));
  // The handle is still the caller's and still usable.
  bytes.clear();
  // A second read on the same handle again yields all ten bytes, so the pointer left behind by the
  // first read does not matter.
  ASSERT_EQ(S_OK, ReadWholeOpenFile(file.Get(), &bytes));
  EXPECT_EQ(10u, bytes.size());
}

TEST(ReadWholeOpenFileTest, EmptyFileAndSizeLimit) {
  ScopedTempDir dir;
  const std::wstring empty = dir.Child(L"empty");
  ASSERT_TRUE(WriteFileText(empty, ""));
  std::vector<uint8_t> bytes = {'x'};
  ScopedHandle empty_file = OpenForReading(empty);
  // A limit of 0 admits an empty file; nothing is appended, so the vector keeps its one byte.
  EXPECT_EQ(S_OK, ReadWholeOpenFile(empty_file.Get(), &bytes, 0));
  EXPECT_EQ(1u, bytes.size());

  const std::wstring big = dir.Child(L"big");
  ASSERT_TRUE(WriteFileText(big, std::string(100, 'z')));
  ScopedHandle big_file = OpenForReading(big);
  // A 100-byte file against a limit of 99 is refused before anything is appended; at exactly 100
  // it passes and the vector grows from 1 to 101.
  EXPECT_EQ(E_FILE_TOO_LARGE, ReadWholeOpenFile(big_file.Get(), &bytes, 99));
  EXPECT_EQ(1u, bytes.size());
  EXPECT_EQ(S_OK, ReadWholeOpenFile(big_file.Get(), &bytes, 100));
  EXPECT_EQ(101u, bytes.size());
}

TEST(ReadWholeOpenFileTest, HandleWithoutReadAccessFails) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"f");
  ASSERT_TRUE(WriteFileText(path, "data"));
  // Attributes only, without FILE_READ_DATA, so the open succeeds but the read must fail and
  // append nothing.
  ScopedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.IsValid());
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FAILED(ReadWholeOpenFile(file.Get(), &bytes)));
  EXPECT_TRUE(bytes.empty());
}

// As text: UTF-16LE code units straight from the bytes, an odd last byte
// dropped, a byte-order mark kept; on failure the text is empty.
TEST(ReadWholeOpenFileTest, AsText) {
  ScopedTempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t max_size;
    HRESULT result;
    std::wstring text;
  } cases[] = {
      {"empty", "", 0, S_OK, L""},
      {"one byte", "x", 16, S_OK, L""},
      {"seven bytes", std::string("a\0b\0c\0d", 7), 16, S_OK, L"abc"},
      {"byte-order mark kept", std::string("\xff\xfeh\0", 4), 16, S_OK,
       std::wstring(L"\xFEFFh")},
      {"high bytes", "\x34\x12\xac\x20", 16, S_OK, std::wstring(L"\x1234\x20AC")},
      {"exactly the limit", std::string("a\0b\0", 4), 4, S_OK, L"ab"},
      {"above the limit", std::string("a\0b\0c", 5), 4, E_FILE_TOO_LARGE, L""},
  };
  for (const Case& c : cases) {
    const std::wstring path = dir.Child(L"t");
    ASSERT_TRUE(WriteFileText(path, c.bytes)) << c.name;
    ScopedHandle file = OpenForReading(path);
    ASSERT_TRUE(file.IsValid()) << c.name;
    // Each case starts from "stale", so an empty expected text shows that this overload replaces
    // its output rather than appending. The limit counts bytes: five bytes fail a limit of 4
    // although only two whole code units would be kept. The bytes 34 12 read as U+1234, low byte
    // first.
    std::wstring text = L"stale";
    EXPECT_EQ(c.result, ReadWholeOpenFile(file.Get(), &text, c.max_size)) << c.name;
    EXPECT_EQ(c.text, text) << c.name;
  }
  // A handle that cannot read leaves no text.
  ScopedHandle attributes_only(CreateFileW(dir.Child(L"t").c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::wstring text = L"stale";
  EXPECT_TRUE(FAILED(ReadWholeOpenFile(attributes_only.Get(), &text)));
  EXPECT_EQ(L"", text);
}

}  // namespace

#include <gtest/gtest.h>

#include "common/file.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "tests/testlib/test_util.h"

namespace {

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
  ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(file.Get(), 4, nullptr, FILE_BEGIN));

  std::vector<uint8_t> bytes = {'x'};
  ASSERT_EQ(S_OK, ReadWholeOpenFile(file.Get(), &bytes));
  EXPECT_EQ(std::string("x0123456789"), std::string(bytes.begin(), bytes.end()));
  // The handle is still the caller's and still usable.
  bytes.clear();
  ASSERT_EQ(S_OK, ReadWholeOpenFile(file.Get(), &bytes));
  EXPECT_EQ(10u, bytes.size());
}

TEST(ReadWholeOpenFileTest, EmptyFileAndSizeLimit) {
  ScopedTempDir dir;
  const std::wstring empty = dir.Child(L"empty");
  ASSERT_TRUE(WriteFileText(empty, ""));
  std::vector<uint8_t> bytes = {'x'};
  ScopedHandle empty_file = OpenForReading(empty);
  EXPECT_EQ(S_OK, ReadWholeOpenFile(empty_file.Get(), &bytes, 0));
  EXPECT_EQ(1u, bytes.size());

  const std::wstring big = dir.Child(L"big");
  ASSERT_TRUE(WriteFileText(big, std::string(100, 'z')));
  ScopedHandle big_file = OpenForReading(big);
  EXPECT_EQ(E_FILE_TOO_LARGE, ReadWholeOpenFile(big_file.Get(), &bytes, 99));
  EXPECT_EQ(1u, bytes.size());
  EXPECT_EQ(S_OK, ReadWholeOpenFile(big_file.Get(), &bytes, 100));
  EXPECT_EQ(101u, bytes.size());
}

TEST(ReadWholeOpenFileTest, HandleWithoutReadAccessFails) {
  ScopedTempDir dir;
  const std::wstring path = dir.Child(L"f");
  ASSERT_TRUE(WriteFileText(path, "data"));
  ScopedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.IsValid());
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FAILED(ReadWholeOpenFile(file.Get(), &bytes)));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace

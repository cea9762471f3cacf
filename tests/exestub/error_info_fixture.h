// Helpers shared by the error_info tests: the trace entries the stub
// writes for a refused or unread file, byte strings, and a fixture over the
// real shared folder.
#ifndef OSTREL_TESTS_EXESTUB_ERROR_INFO_FIXTURE_H_
#define OSTREL_TESTS_EXESTUB_ERROR_INFO_FIXTURE_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Trace entries of a file held by another process, one too large to read,
// and one refused (not a plain file).
inline constexpr wchar_t kLockedEntry[] = L"652:0x80070020:stubs\\exestub\\stub:";
inline constexpr wchar_t kTooLargeEntry[] = L"652:0x800700df:stubs\\exestub\\stub:";
inline constexpr wchar_t kRefusedEntry[] = L"652:0x80070780:stubs\\exestub\\stub:";

// The |size| bytes at |text|.
std::vector<uint8_t> Bytes(const char* text, size_t size);

// Whether |path| is a reparse point, by its own attributes (not followed).
bool IsReparsePoint(const std::wstring& path);

// The real shared folder under the prefix's common application-data folder,
// removed before and after each test so that no test sees another's files.
class ErrorInfoTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void RemoveSharedFolder();
  void MakeFolderWithFile(const std::vector<uint8_t>& bytes);

  std::wstring appdata_;
  std::wstring folder_;
  std::wstring file_;
};

#endif  // OSTREL_TESTS_EXESTUB_ERROR_INFO_FIXTURE_H_

// Helpers shared by the unit tests: throwaway folders and files.
#ifndef OSTREL_TESTS_TESTLIB_TEST_UTIL_H_
#define OSTREL_TESTS_TESTLIB_TEST_UTIL_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the temporary folder, deleted with its content when
// the object goes away.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::wstring& path() const { return path_; }
  // path() + L"\\" + name
  std::wstring Child(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Writes |bytes| to |path|, replacing it. True on success.
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
bool WriteFileText(const std::wstring& path, const std::string& text);
// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::wstring& path);
// Folder of the running test executable (where the support programs live).
std::wstring TestBinDir();
// Deletes a folder tree (test clean-up; errors ignored).
void RemoveTree(const std::wstring& path);

#endif  // OSTREL_TESTS_TESTLIB_TEST_UTIL_H_

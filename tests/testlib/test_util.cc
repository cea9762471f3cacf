/*
 * Makes uniquely named temporary folders, writes and reads whole files, finds the running
 * executable's folder and deletes folder trees through the shell. ScopedTempDir names its folder
 * from the process id and a counter, and its destructor removes it with RemoveTree.
 */
#include "tests/testlib/test_util.h"

#include <shellapi.h>

ScopedTempDir::ScopedTempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // Shared by every instance, so each folder gets a new number; if a name already exists, the loop
  // tries the next one.
  static LONG counter = 0;
  for (;;) {
    wchar_t name[MAX_PATH];
    wsprintfW(name, L"%sostrel_test_%lu_%ld", base, GetCurrentProcessId(),
              InterlockedIncrement(&counter));
    if (CreateDirectoryW(name, nullptr)) {
      path_ = name;
      return;
    }
  }
}

ScopedTempDir::~ScopedTempDir() { RemoveTree(path_); }

bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // With no bytes, WriteFile is skipped and written stays 0, which matches size 0, so an empty
  // file counts as success.
  const BOOL ok = bytes.empty() ||
                  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

bool WriteFileText(const std::wstring& path, const std::string& text) {
  return WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFileBytes(const std::wstring& path) {
  std::vector<uint8_t> out;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  const DWORD size = GetFileSize(h, nullptr);
  out.resize(size);
  DWORD read = 0;
  if (size && !ReadFile(h, out.data(), size, &read, nullptr)) read = 0;
  // A failed read leaves read at 0, so the result is empty rather than zero-filled.
  out.resize(read);
  CloseHandle(h);
  return out;
}

std::wstring TestBinDir() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  return dir.substr(0, dir.rfind(L'\\'));
}

void RemoveTree(const std::wstring& path) {
  std::wstring from = path;
  // pFrom must end with two nulls: this one plus the one c_str() already adds.
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&op);
}

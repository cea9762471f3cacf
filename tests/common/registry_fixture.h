// Helpers for the registry, host-facts, lock and report-id tests: throwaway
// registry keys, saved-and-restored values, and support programs run as real
// child processes (optionally under a Wine per-program Windows version).
#ifndef OSTREL_TESTS_COMMON_REGISTRY_FIXTURE_H_
#define OSTREL_TESTS_COMMON_REGISTRY_FIXTURE_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/scoped_handle.h"

// A fresh key <root>\<parent>\<leaf>_<pid>_<n>, deleted with everything below
// it when the object goes away. |parent| is e.g. L"Software\\OstrelTest".
class ScopedTestKey {
 public:
  ScopedTestKey(HKEY root, const std::wstring& parent, const std::wstring& leaf);
  ~ScopedTestKey();
  ScopedTestKey(const ScopedTestKey&) = delete;
  ScopedTestKey& operator=(const ScopedTestKey&) = delete;

  bool ok() const { return key_.IsValid(); }
  HKEY key() const { return key_.Get(); }
  // Path below the root.
  const std::wstring& sub_key() const { return sub_key_; }

  // RegSetValueExW with exactly |size| bytes of |data|.
  bool SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size);
  // A string value stored with its terminating NUL.
  bool SetString(const wchar_t* name, const std::wstring& text);

 private:
  HKEY root_;
  std::wstring sub_key_;
  ScopedRegKeyHandle key_;
};

// Saves one registry value (or its absence) and puts it back when the object
// goes away; the key is created when missing. Every open asks |view| (0, or
// KEY_WOW64_32KEY / KEY_WOW64_64KEY for one view of HKLM\Software whatever
// this test program's bitness).
class ScopedSavedValue {
 public:
  ScopedSavedValue(HKEY root, const std::wstring& sub_key, const std::wstring& name,
                   REGSAM view = 0);
  ~ScopedSavedValue();
  ScopedSavedValue(const ScopedSavedValue&) = delete;
  ScopedSavedValue& operator=(const ScopedSavedValue&) = delete;

  // Deletes the value (true when it is gone afterwards).
  bool Delete();
  bool Set(DWORD type, const void* data, DWORD size);
  // The current bytes; false when the value does not exist.
  bool Get(std::vector<uint8_t>* bytes, DWORD* type = nullptr);

 private:
  HKEY root_;
  std::wstring sub_key_;
  std::wstring name_;
  REGSAM view_;
  bool existed_ = false;
  DWORD type_ = 0;
  std::vector<uint8_t> bytes_;
};

// Path of the support program |name| (without ".exe") next to the tests.
std::wstring SupportProgramPath(const std::wstring& name);

// A copy of a support program under a unique file name in the temporary
// folder, with Wine's per-program Windows version set for that name
// (HKCU\Software\Wine\AppDefaults\<file name>, value "Version"); both are
// removed when the object goes away. An empty |wine_version| sets none.
class VersionedProgram {
 public:
  VersionedProgram(const std::wstring& support_name, const std::wstring& wine_version);
  ~VersionedProgram();
  VersionedProgram(const VersionedProgram&) = delete;
  VersionedProgram& operator=(const VersionedProgram&) = delete;

  bool ok() const { return ok_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  std::wstring app_key_;
  bool ok_ = false;
};

// Starts |exe| with |args| (no console window, standard handles inherited
// from nobody). The process handle goes to *process.
bool StartProgram(const std::wstring& exe, const std::wstring& args, ScopedHandle* process);

// Runs |exe| with |args| to its end; its standard output goes to *output and
// its exit code to *exit_code. False when it could not be run.
bool RunProgram(const std::wstring& exe, const std::wstring& args, std::string* output,
                DWORD* exit_code);

// The value of "key=value" on a line of |text|, or "<missing>".
std::string OutputValue(const std::string& text, const std::string& key);

// A name no other test process uses: <prefix>_<pid>_<n>.
std::wstring UniqueName(const std::wstring& prefix);

#endif  // OSTREL_TESTS_COMMON_REGISTRY_FIXTURE_H_

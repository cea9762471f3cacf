// Child processes for the user, session and process tests: the support
// program process_probe, run from its own file or from a copy under another
// name (explorer.exe, a name that carries a Wine version override).
#ifndef OSTREL_TESTS_COMMON_PROBE_PROCESS_FIXTURE_H_
#define OSTREL_TESTS_COMMON_PROBE_PROCESS_FIXTURE_H_

#include <windows.h>

#include <string>
#include <vector>

// Path of process_probe.exe next to the test executable.
std::wstring ProbeProgramPath();

// Copies process_probe.exe to |path|. True on success.
bool CopyProbeProgram(const std::wstring& path);

// A probe that waits until this object goes away ("wait" mode).
class WaitingProbe {
 public:
  WaitingProbe() = default;
  ~WaitingProbe();
  WaitingProbe(const WaitingProbe&) = delete;
  WaitingProbe& operator=(const WaitingProbe&) = delete;

  // Starts |image_path| and returns once it has signalled that it runs (false
  // when it could not be started or did not get that far).
  bool Start(const std::wstring& image_path);
  DWORD process_id() const { return process_id_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE quit_ = nullptr;
  DWORD process_id_ = 0;
};

// Runs |image_path| with "<mode> <out_path>", waits for it and gives its exit
// code and the text it wrote to *output. False when it could not be run.
bool RunProbe(const std::wstring& image_path, const std::wstring& mode,
              const std::wstring& out_path, DWORD* exit_code, std::string* output);

// The value of the line "key=value" in |text|, or "<missing>".
std::string ProbeValue(const std::string& text, const std::string& key);

// Decimal ids separated by spaces.
std::vector<DWORD> ParseIdList(const std::string& text);

// Sets Wine's per-program Windows version for the lifetime of the object:
// value "Version" of HKCU\Software\Wine\AppDefaults\<exe_name>.
class ScopedWineVersion {
 public:
  ScopedWineVersion(const std::wstring& exe_name, const std::wstring& version);
  ~ScopedWineVersion();
  ScopedWineVersion(const ScopedWineVersion&) = delete;
  ScopedWineVersion& operator=(const ScopedWineVersion&) = delete;
  bool ok() const { return ok_; }

 private:
  std::wstring key_;
  bool ok_ = false;
};

#endif  // OSTREL_TESTS_COMMON_PROBE_PROCESS_FIXTURE_H_

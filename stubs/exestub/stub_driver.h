// The stub's whole run: options, version check, start report, unpacking,
// the setup, the hand-over to the updater, the error box and the final
// report.
#ifndef OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_
#define OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/scoped_handle.h"

// Message texts in the string resources (every language has all three).
constexpr UINT kIdsCaption = 7330;         // caption of both boxes
constexpr UINT kIdsFailure = 7331;         // failure pattern; %1!x! is the outcome
constexpr UINT kIdsUnsupportedOs = 16635;  // the Windows version is not supported

// Fixed names below the temporary folder; the payload records put the two
// programs exactly there.
constexpr wchar_t kWorkDirPrefix[] = L"ois";
constexpr wchar_t kVersionFolder[] = L"2.4.1601.7122";
constexpr wchar_t kSetupFileName[] = L"OstrelUpdaterSetup.exe";
constexpr wchar_t kUpdaterFileName[] = L"OstrelUpdater.exe";

// Buffer sizes in wchar_t, terminator included, and the longest text each
// may take: a formatted path has 1 to 259 characters, a command line 1 to
// 2082.
constexpr DWORD kPathCapacity = 261;
constexpr DWORD kMaxPathLength = 259;
constexpr DWORD kCommandCapacity = 2084;
constexpr DWORD kMaxCommandLength = 2082;

// Time limits in milliseconds.
constexpr DWORD kSetupTimeLimitAuMs = 20 * 60 * 1000;
constexpr DWORD kSetupTimeLimitMs = 40 * 60 * 1000;
constexpr DWORD kUpdaterTimeLimitHiddenMs = 60 * 60 * 1000;
constexpr DWORD kUpdaterTimeLimitMs = 60 * 1000;

// Function types of the calls the driver makes into the other units.
using GetVersionFunction = BOOL(WINAPI*)(OSVERSIONINFOW* info);
using ExtractPayloadFunction = HRESULT (*)(const std::wstring& target_dir,
                                           const std::wstring& module_path);
using ReadTagFunction = HRESULT (*)(const wchar_t* path, std::wstring* tag);
using RunAndWaitFunction = DWORD (*)(const std::wstring& file, const std::wstring& parameters,
                                     const std::wstring& directory, DWORD time_limit_ms,
                                     DWORD* exit_code);
using DeleteTreeFunction = bool (*)(const std::wstring& directory);
using CollectErrorInfoFunction = std::wstring (*)();
using SendReportFunction = HRESULT (*)(const std::wstring& command_line, uint32_t outcome,
                                       bool silent, const std::wstring& error_info, bool start);
using MessageBoxFunction = int(WINAPI*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// What the driver reaches beyond its own process state. Production fills it
// with the real functions (RealStubPlatform); the unit tests script it.
// Every member must be set.
struct StubPlatform {
  GetVersionFunction get_version;              // GetVersionExW
  ExtractPayloadFunction extract_payload;      // ExtractPayload
  ReadTagFunction read_tag_from_file;          // ReadTagFromFile
  RunAndWaitFunction run_and_wait;             // RunAndWait
  DeleteTreeFunction delete_directory_tree;    // DeleteDirectoryTree
  CollectErrorInfoFunction collect_error_info; // CollectErrorInfo
  SendReportFunction send_report;              // SendReport
  MessageBoxFunction message_box;              // MessageBoxW
  HINSTANCE string_module;                     // holds the message texts
};

// The real functions; the message texts come from |instance|.
StubPlatform RealStubPlatform(HINSTANCE instance);

struct WindowTraits {
  static HWND Invalid() { return nullptr; }
  static bool IsValid(HWND w) { return w != nullptr; }
  static void Release(HWND w) { DestroyWindow(w); }
};
using ScopedWindow = ScopedGeneric<WindowTraits>;

// Everything the driver holds for the whole run.
struct StubState {
  std::vector<std::wstring> args;  // tokens of the command-line text
  bool hidden = false;             // "-hidden"
  bool minimum_ui = false;         // "-minimum_ui"
  bool au = false;                 // "-au"
  std::wstring extra;              // the tag text ("-tag=" or the file's tag)
  bool box_allowed = true;         // cleared when a failure must not show the box
  int32_t outcome = 0;             // 0 on success
  DWORD child_exit = static_cast<DWORD>(E_FAIL);  // exit code of the last program
  // The stub's own command-line text, replaced by the setup's command line
  // as soon as that is formed; the final report reads the brand from it.
  std::wstring report_command_line;
  std::wstring error_info;
  ScopedHandle start_report_thread;
  ScopedWindow window;
  wchar_t own_path[MAX_PATH] = {};    // the stub's own file
  wchar_t temp_base[MAX_PATH] = {};   // ends with a backslash
  wchar_t work_dir[kPathCapacity] = {};
  wchar_t setup_path[kPathCapacity] = {};
  wchar_t updater_path[kPathCapacity] = {};
  wchar_t command[kCommandCapacity] = {};  // the command line about to be used
};

// True for Windows XP (5.1), Vista (6.0) and 7 (6.1).
bool IsSupportedWindowsVersion(DWORD major, DWORD minor);

// Applies |args| in order to the flags and the tag text of *state: "-hidden",
// "-minimum_ui" and "-au" exactly; "-tag=" ignoring case (a later one
// replaces an earlier one). False at the first other argument; the flags
// seen before it stay set.
bool ParseStubOptions(const std::vector<std::wstring>& args, StubState* state);

// Body of the start-report thread: sends the start report through
// |send_report| (empty command line, outcome 0, |au|, no error info) and
// returns the thread's exit code, 0.
DWORD StartReportThread(bool au, SendReportFunction send_report);

// Runs the stub on |command_line| (the text after the program's name; null
// counts as empty) and returns the outcome code, which is the process's exit
// code: 0 on success. Joins the start-report thread and destroys its window
// before it returns; the work directory is left in place on success only.
int32_t RunStub(const wchar_t* command_line, const StubPlatform& platform);

#endif  // OSTREL_STUBS_EXESTUB_STUB_DRIVER_H_

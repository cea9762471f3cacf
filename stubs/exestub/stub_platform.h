// The stub driver's seam: the calls it makes beyond its own process state,
// as a table of functions. Production fills it with the real functions
// (RealStubPlatform); the unit tests script it.
#ifndef OSTREL_STUBS_EXESTUB_STUB_PLATFORM_H_
#define OSTREL_STUBS_EXESTUB_STUB_PLATFORM_H_

#include <windows.h>

#include <cstdint>
#include <string>

using GetVersionFunction = BOOL(WINAPI*)(OSVERSIONINFOW* info);
using IsLocalSystemFunction = bool (*)();
using ExtractPayloadFunction = HRESULT (*)(const wchar_t* target_dir, const wchar_t* module_path);
using ReadTagFunction = HRESULT (*)(const wchar_t* path, std::wstring* tag);
using RunAndWaitFunction = DWORD (*)(const wchar_t* file, const wchar_t* parameters,
                                     const wchar_t* directory, DWORD time_limit_ms,
                                     DWORD* exit_code);
using DeleteTreeFunction = bool (*)(const wchar_t* directory);
using CollectErrorInfoFunction = std::wstring (*)();
using SendReportFunction = HRESULT (*)(const std::wstring& command_line, uint32_t outcome,
                                       bool silent, const std::wstring& error_info, bool start);
using CancelReportsFunction = void (*)();
using MessageBoxFunction = int(WINAPI*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Every member must be set.
struct StubPlatform {
  GetVersionFunction get_version;              // GetVersionExW
  IsLocalSystemFunction is_local_system;       // the process runs as LocalSystem
  ExtractPayloadFunction extract_payload;      // ExtractPayload
  ReadTagFunction read_tag_from_file;          // ReadTagFromFile
  RunAndWaitFunction run_and_wait;             // RunAndWait
  DeleteTreeFunction delete_directory_tree;    // DeleteDirectoryTree
  CollectErrorInfoFunction collect_error_info; // CollectErrorInfo
  SendReportFunction send_report;              // SendReport
  CancelReportsFunction cancel_reports;        // CancelReports
  // How long the run waits for its reports after its outcome, then after
  // cancelling them (kReportsJoinMs, kReportCancelWaitMs).
  DWORD report_join_ms;
  DWORD report_cancel_wait_ms;
  MessageBoxFunction message_box;              // MessageBoxW
  HINSTANCE string_module;                     // holds the message texts
};

// The real functions; the message texts come from |instance|.
StubPlatform RealStubPlatform(HINSTANCE instance);

#endif  // OSTREL_STUBS_EXESTUB_STUB_PLATFORM_H_

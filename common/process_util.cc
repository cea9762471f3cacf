#include "common/process_util.h"

#include <shlwapi.h>

#include <cwchar>
#include <memory>

#include "common/error_util.h"
#include "common/export_lookup.h"
#include "common/host_facts.h"
#include "common/result_codes.h"
#include "common/session_info.h"
#include "common/user_info.h"

namespace {

// Room for module and image paths, in wchar_t.
constexpr DWORD kImagePathLength = MAX_PATH;

using EnumProcessesFunction = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using GetProcessImageFileNameWFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);
using QueryFullProcessImageNameWFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);

// Vista's narrower right, enough for QueryFullProcessImageNameW and granted
// on more processes than PROCESS_QUERY_INFORMATION; XP does not know it.
constexpr DWORD kProcessQueryLimitedInformation = 0x1000;

}  // namespace

HRESULT FindProcesses(DWORD session_id, ProcessFilter flags, const std::wstring& user_sid,
                      ProcessIdList* process_ids) {
  process_ids->count = 0;

  DWORD* const ids = process_ids->ids;
  DWORD bytes = 0;
  const auto enum_processes =
      LookUpSystemExportAs<EnumProcessesFunction>(kPsapiLibrary, "EnumProcesses");
  if (enum_processes == nullptr || !enum_processes(ids, sizeof(process_ids->ids), &bytes)) {
    return HResultFromLastError();
  }
  DWORD count = bytes / sizeof(DWORD);
  if (count > kMaxListedProcesses) count = kMaxListedProcesses;

  // Without the privilege, other users' processes cannot be opened. Not
  // having it only narrows the search.
  EnableDebugPrivilege();

  const DWORD current_process_id = GetCurrentProcessId();
  std::wstring own_sid;
  HRESULT hr = GetProcessUserSid(&own_sid);
  if (FAILED(hr)) return hr;

  // The matches are gathered at the front of the same array, never past the
  // entry being read.
  DWORD found = 0;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD id = ids[i];
    if (id == 0) continue;  // the idle process: nothing to open
    std::wstring process_sid;
    if (FAILED(GetProcessUserSidById(id, &process_sid))) process_sid.clear();
    if (flags & kIncludeOnlyUser) {
      // An unreadable user matches nobody, not even an empty user text.
      if (process_sid.empty() || process_sid != user_sid) continue;
    }
    if ((flags & kExcludeCurrentProcess) && id == current_process_id) continue;
    if (!IsProcessImage(id)) continue;
    // Last, the session: one that differs or cannot be read drops the id.
    DWORD process_session = 0;
    if (ProcessIdToSessionId(id, &process_session) && process_session == session_id) {
      ids[found++] = id;
    }
  }
  process_ids->count = found;
  return S_OK;
}

HRESULT GetProcessImagePath(DWORD process_id, ImagePathQuery query, std::wstring* path) {
  path->clear();
  const auto query_full_name =
      query == kImagePathAnyQuery ? LookUpLoadedExport<QueryFullProcessImageNameWFunction>(
                                        kKernel32Name, "QueryFullProcessImageNameW")
                                  : nullptr;
  ScopedHandle process(OpenProcess(
      query_full_name ? kProcessQueryLimitedInformation : PROCESS_QUERY_INFORMATION, FALSE,
      process_id));
  if (!process) return HResultFromLastError();
  // Read straight into a string, which keeps a terminator after the room
  // (XP does not terminate a path it had to cut).
  std::wstring read(kImagePathLength, L'\0');
  if (query_full_name != nullptr) {
    DWORD length = kImagePathLength;
    if (!query_full_name(process.Get(), 0, &read[0], &length)) return HResultFromLastError();
    read.resize(wcslen(read.c_str()));
    path->swap(read);
    return S_OK;
  }
  const auto get_image_file_name = LookUpSystemExportAs<GetProcessImageFileNameWFunction>(
      kPsapiLibrary, "GetProcessImageFileNameW");
  if (get_image_file_name == nullptr ||
      get_image_file_name(process.Get(), &read[0], kImagePathLength) == 0) {
    return HResultFromLastError();
  }
  read.resize(wcslen(read.c_str()));
  return DevicePathToDrivePath(read, path);
}

bool IsProcessImage(DWORD process_id) {
  std::wstring path;
  return SUCCEEDED(GetProcessImagePath(process_id, kImagePathAnyQuery, &path)) &&
         MatchImagePath(path.c_str(), kExplorerImageName);
}

bool MatchImagePath(const wchar_t* module_path, const wchar_t* image_name) {
  const wchar_t* file_name = PathFindFileNameW(module_path);
  return file_name != nullptr && *file_name != L'\0' && lstrcmpiW(file_name, image_name) == 0;
}

bool IsProcessWow64(DWORD process_id) {
  ScopedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id));
  if (!process) return false;
  // XP before SP2 lacks the function.
  const auto is_wow64_process =
      LookUpLoadedExport<IsWow64ProcessFunction>(kKernel32Name, "IsWow64Process");
  if (is_wow64_process == nullptr) return false;
  BOOL is_wow64 = FALSE;
  return is_wow64_process(process.Get(), &is_wow64) && is_wow64;
}

HRESULT FindExplorerProcesses(const std::wstring* user_sid, DWORD session_id,
                              ProcessIdList* process_ids) {
  ProcessFilter flags = kExcludeCurrentProcess;
  if (user_sid != nullptr) flags |= kIncludeOnlyUser;
  const std::wstring no_user;
  HRESULT hr = FindProcesses(session_id, flags, user_sid ? *user_sid : no_user, process_ids);
  if (FAILED(hr)) return hr;
  return process_ids->count == 0 ? E_NO_EXPLORER : S_OK;
}

HRESULT GetLoggedOnUserExplorerPids(ProcessIdList* process_ids) {
  process_ids->count = 0;
  bool is_local_system = false;
  HRESULT hr = IsProcessLocalSystem(&is_local_system);
  if (FAILED(hr)) return hr;

  if (is_local_system) {
    return FindExplorerProcesses(nullptr, GetActiveSessionId(), process_ids);
  }

  // A user without an explorer of their own (started through "run as", say)
  // borrows the one of whoever else works in the same session.
  std::wstring user_sid;
  if (FAILED(GetProcessUserSid(&user_sid))) user_sid.clear();
  const DWORD session_id = GetCurrentSessionId();
  hr = FindExplorerProcesses(&user_sid, session_id, process_ids);
  if (FAILED(hr)) hr = FindExplorerProcesses(nullptr, session_id, process_ids);
  return hr;
}

HRESULT DuplicateProcessToken(DWORD process_id, ScopedHandle* token) {
  token->Reset();
  // Not inheritable: a handle to another user's process must not leak into
  // the programs this process starts.
  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE, FALSE, process_id));
  if (!process) return HResultFromLastError();
  ScopedHandle process_token;
  if (!OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, process_token.Receive())) {
    return HResultFromLastError();
  }
  if (!DuplicateTokenEx(process_token.Get(),
                        TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
                        nullptr, SecurityImpersonation, TokenPrimary, token->Receive())) {
    const HRESULT hr = HResultFromLastError();
    token->Reset();
    return hr;
  }
  return S_OK;
}

HRESULT GetExplorerToken(ScopedHandle* token) {
  token->Reset();
  // On the heap: a 4 KB list in the frame would need the stack probe in the
  // shipped build.
  const std::unique_ptr<ProcessIdList> process_ids(new ProcessIdList);
  HRESULT hr = GetLoggedOnUserExplorerPids(process_ids.get());
  if (FAILED(hr)) return hr;
  if (process_ids->count == 0) return E_NO_EXPLORER;
  return DuplicateProcessToken(process_ids->ids[0], token);
}

// Finding other processes (above all the interactive user's explorer.exe)
// and borrowing their token, so that a LocalSystem process can act as the
// user who sits at the machine.
#ifndef OSTREL_COMMON_PROCESS_UTIL_H_
#define OSTREL_COMMON_PROCESS_UTIL_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/scoped_handle.h"

// Flags of FindProcesses; a process is skipped when a set flag says so.
using ProcessFilter = uint32_t;
// Skip this very process.
constexpr ProcessFilter kExcludeCurrentProcess = 0x01;
// Skip processes whose user SID text differs (case-sensitively) from the
// given one, and processes whose user cannot be read.
constexpr ProcessFilter kIncludeOnlyUser = 0x08;

// The image name the explorer search looks for, compared ignoring case.
constexpr wchar_t kExplorerImageName[] = L"EXPLORER.EXE";

// The most process ids one search looks at: the first 1024 the system lists.
constexpr DWORD kMaxListedProcesses = 1024;

// A list of process ids kept without the heap: the first |count| entries of
// |ids| are the list.
struct ProcessIdList {
  DWORD count = 0;
  DWORD ids[kMaxListedProcesses];
};

// The ids of the explorer.exe processes (IsProcessImage) that pass |flags|
// and run in session |session_id|, in enumeration order. |user_sid| is used
// only with kIncludeOnlyUser. Looks at the first 1024 process ids the system
// lists. Enables SeDebugPrivilege in this process's token on the way, so
// that other users' processes can be inspected when that is allowed.
// *process_ids is emptied first; on failure it stays empty. A list is 4 KB:
// keep it on the heap (a frame that large would need the stack probe).
HRESULT FindProcesses(DWORD session_id, ProcessFilter flags, const std::wstring& user_sid,
                      ProcessIdList* process_ids);

// True when the main executable of process |process_id| is named
// explorer.exe (GetProcessImagePath with kImagePathAnyQuery). Processes that
// cannot be opened or inspected give false.
bool IsProcessImage(DWORD process_id);

// How GetProcessImagePath asks for an image path.
enum ImagePathQuery {
  // QueryFullProcessImageNameW (kernel32, Vista and later) where the system
  // has it, otherwise as kImagePathFromDevicePath.
  kImagePathAnyQuery,
  // GetProcessImageFileNameW (psapi, XP and later), whose device path
  // (\Device\HarddiskVolume1\...) DevicePathToDrivePath turns into a drive
  // path. What XP has; tests ask for it on later systems too.
  kImagePathFromDevicePath,
};

// The full path of the file process |process_id| was started from, whatever
// the bitness of either process. Module lists cannot serve here: a 32-bit
// process on 64-bit Windows cannot list a 64-bit process's modules
// (ERROR_PARTIAL_COPY), and the console user's explorer.exe is 64-bit there.
// Paths of MAX_PATH characters or more fail. On failure (the process cannot
// be opened, the query fails, the device has no drive letter) *path is empty.
HRESULT GetProcessImagePath(DWORD process_id, ImagePathQuery query, std::wstring* path);

// True when the file-name part of |module_path| is non-empty and equals
// |image_name| ignoring case.
bool MatchImagePath(const wchar_t* module_path, const wchar_t* image_name);

// True only when process |process_id| can be opened and is known to be a
// 32-bit process on 64-bit Windows.
bool IsProcessWow64(DWORD process_id);

// The explorer.exe processes of session |session_id|, other than this one;
// only those of |user_sid| when it is not null. E_NO_EXPLORER when none
// matches (*process_ids is then empty); other failures as FindProcesses.
HRESULT FindExplorerProcesses(const std::wstring* user_sid, DWORD session_id,
                              ProcessIdList* process_ids);

// The explorer.exe processes of the user who works at the machine: as
// LocalSystem, any user's in the active session; otherwise this process's
// user's in this session, or failing that any user's in this session.
HRESULT GetLoggedOnUserExplorerPids(ProcessIdList* process_ids);

// A primary token duplicated from process |process_id|'s token, with the
// rights to query, impersonate, duplicate and assign it as a primary token.
// The token in *token belongs to the caller (it is closed when *token is
// reset or destroyed). On failure *token is empty.
HRESULT DuplicateProcessToken(DWORD process_id, ScopedHandle* token);

// The token of the logged-on user's explorer.exe (the first one found), as
// DuplicateProcessToken makes it; the caller owns it. E_NO_EXPLORER when no
// explorer.exe matches. On failure *token is empty.
HRESULT GetExplorerToken(ScopedHandle* token);

#endif  // OSTREL_COMMON_PROCESS_UTIL_H_

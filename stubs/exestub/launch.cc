#include "stubs/exestub/launch.h"

#include <shellapi.h>

#include "common/error_util.h"
#include "common/scoped_handle.h"

DWORD RunAndWait(const std::wstring& file, const std::wstring& parameters,
                 const std::wstring& directory, DWORD time_limit_ms, DWORD* exit_code) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // Keep the process handle to wait on; never show an error box of the
  // shell's own: every failure goes back to the caller as a code.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  // Unchanged, so that the caller can tell a cancelled start (1223).
  if (!ShellExecuteExW(&info)) return LastErrorOr(ERROR_GEN_FAILURE);

  // The shell may start something without handing out a process handle; the
  // wait then fails at once and counts as a time-out like any other wait
  // that did not end with the program's end.
  ScopedHandle process(info.hProcess);
  if (WaitForSingleObjectEx(process.Get(), time_limit_ms, FALSE) != WAIT_OBJECT_0)
    return ERROR_TIMEOUT;  // The program is left running.
  if (exit_code && !GetExitCodeProcess(process.Get(), exit_code)) return LastErrorOr(ERROR_GEN_FAILURE);
  return ERROR_SUCCESS;
}

bool DeleteDirectoryTree(const std::wstring& directory) {
  // The length up to the first null: the shell reads a list of names, each
  // ending in a null, so an embedded null would otherwise add a second name.
  const size_t length = wcslen(directory.c_str());
  // A trailing backslash is refused: it is how a drive's root is written.
  if (length == 0 || length >= MAX_PATH || directory[length - 1] == L'\\') return false;

  // One name followed by the list's terminating second null.
  wchar_t from[MAX_PATH + 2] = {};
  wmemcpy(from, directory.c_str(), length);

  SHFILEOPSTRUCTW op = {};
  op.hwnd = nullptr;
  op.wFunc = FO_DELETE;
  op.pFrom = from;
  op.pTo = nullptr;
  // Deleted outright (no FOF_ALLOWUNDO: not into the recycle bin), with no
  // confirmation, progress window or error box.
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  return SHFileOperationW(&op) == 0;
}

#include "stubs/exestub/launch.h"

#include <shellapi.h>

#include <cwchar>

#include "common/error_util.h"
#include "common/file.h"
#include "common/scoped_handle.h"

DWORD RunAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                 DWORD time_limit_ms, DWORD* exit_code) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // Keep the process handle to wait on; never show an error box of the
  // shell's own: every failure goes back to the caller as a code.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = L"open";
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = SW_SHOWNORMAL;
  // Unchanged, so that the caller can tell a cancelled start (1223).
  if (!ShellExecuteExW(&info)) return LastErrorOr(ERROR_GEN_FAILURE);

  // The shell may start something without handing out a process handle; the
  // wait then fails at once and counts as a time-out like any other wait
  // that did not end with the program's end.
  ScopedHandle process(info.hProcess);
  if (WaitForSingleObject(process.Get(), time_limit_ms) != WAIT_OBJECT_0)
    return ERROR_TIMEOUT;  // The program is left running.
  if (exit_code && !GetExitCodeProcess(process.Get(), exit_code)) return LastErrorOr(ERROR_GEN_FAILURE);
  return ERROR_SUCCESS;
}

namespace {

constexpr DWORD kOpenItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// "." or "..": the folder itself and its parent in a listing.
bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Opens the entry |path| itself, never what a link there points to, with
// |access|. Without |share_delete| the entry cannot be renamed, replaced or
// deleted by anyone while the handle is open.
HANDLE OpenItself(const wchar_t* path, DWORD access, bool share_delete) {
  return CreateFileW(path, access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0),
                     nullptr, OPEN_EXISTING, kOpenItself, nullptr);
}

// Whether the open entry is a plain folder (by its handle: a junction shows
// here on Windows).
bool IsPlainFolder(HANDLE entry) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(entry, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(info.dwFileAttributes);
}

// Deletes the entry |path| itself through a handle: a file, an empty folder,
// or a link of any kind (only the link goes, never its target). With
// |folder|, only a plain folder is deleted.
bool DeleteEntry(const wchar_t* path, bool folder) {
  ScopedHandle entry(OpenItself(path, DELETE | FILE_READ_ATTRIBUTES, true));
  if (!entry) return false;
  if (folder && !IsPlainFolder(entry.Get())) return false;
  return SUCCEEDED(DeleteOpenFile(entry.Get()));
}

// How deep DeleteFolder goes below the folder it was given: far beyond any
// tree of the product's, and a bound on the stack it takes (under 1 KB a
// level). Anything deeper stays.
constexpr int kMaxTreeDepth = 64;

// Deletes the plain folder *path and everything in it, as far as it can: an
// entry that cannot be removed (in use, or deeper than kMaxTreeDepth) stays
// with the folders above it, and the walk goes on with the others. The
// folder is held open without delete sharing while its content is walked,
// so that it cannot be renamed or replaced by a link meanwhile. An entry
// that is a link of any kind (a reparse point by its name or by its handle:
// Wine shows a Unix symbolic link only by name) is removed itself and never
// entered, so its target survives. *path is in the "\\?\" form, so that
// entries are reached whatever their length; the entries' paths are formed
// in it, and it is as it was on return.
bool DeleteFolder(std::wstring* path, int depth) {
  const size_t length = path->size();
  bool complete = true;
  {
    ScopedHandle hold(OpenItself(path->c_str(), FILE_READ_ATTRIBUTES, false));
    if (!hold || !IsPlainFolder(hold.Get())) return false;
    path->append(L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path->c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
      path->resize(length);
      return false;
    }
    do {
      const wchar_t* name = entry.cFileName;
      if (IsDotEntry(name)) continue;
      path->resize(length + 1);  // the folder and a backslash
      path->append(name);
      const bool plain_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                !IsLink(entry.dwFileAttributes);
      const bool deleted = plain_folder ? depth < kMaxTreeDepth && DeleteFolder(path, depth + 1)
                                        : DeleteEntry(path->c_str(), false);
      if (!deleted) complete = false;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    path->resize(length);
  }
  // Now empty, and closed: the folder's own deletion checks again that it
  // is a plain folder, so a link put in its place is all that could go.
  return DeleteEntry(path->c_str(), true) && complete;
}

}  // namespace

bool DeleteDirectoryTree(const wchar_t* directory) {
  const size_t length = directory ? wcslen(directory) : 0;
  // A trailing backslash is refused: it is how a drive's root is written.
  if (length == 0 || length >= MAX_PATH || directory[length - 1] == L'\\') return false;
  // The full path as the platform reads it ("." and ".." resolved, forward
  // slashes made backslashes), checked again: "C:\x\.." is a root too.
  wchar_t full[MAX_PATH];
  const DWORD full_length = GetFullPathNameW(directory, MAX_PATH, full, nullptr);
  if (full_length == 0 || full_length >= MAX_PATH || full[full_length - 1] == L'\\') return false;
  // The top folder must be a plain folder by its name too (Wine shows a
  // Unix symbolic link only there).
  const DWORD attributes = GetFileAttributesW(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      IsLink(attributes))
    return false;
  // "\\?\C:\..." or "\\?\UNC\server\share\...": the platform then takes
  // the path as it is, past MAX_PATH characters, so that what the programs
  // started in the folder wrote deeper goes too.
  std::wstring path;
  const wchar_t* rest = full;
  if (full[0] == L'\\' && full[1] == L'\\') {
    if (full[2] != L'?' && full[2] != L'.') {
      path.assign(L"\\\\?\\UNC");
      ++rest;  // keeps one backslash of the two
    }
  } else if (full[1] == L':' && full[2] == L'\\') {
    path.assign(L"\\\\?\\");
  }
  path.append(rest);
  return DeleteFolder(&path, 0);
}

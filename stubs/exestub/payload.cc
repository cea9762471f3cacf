#include "stubs/exestub/payload.h"

#include <shlwapi.h>

#include <cstring>
#include <vector>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "common/string_util.h"
#include "stubs/exestub/payload_record.h"

namespace {

// What the record writer needs across the enumeration, and the first failure
// it met. The failure is kept here rather than in the last error because the
// platform may overwrite the last error when a callback stops the
// enumeration (newer systems set their own "stopped by the caller" code).
struct WriterState {
  std::wstring target_dir;  // as given, without a trailing backslash
  // The last folder made or found (relative to target_dir): records of one
  // folder follow each other, so most records need no folder call at all.
  std::wstring last_folder;
  // Names written by this call, so that a later record of the same name
  // replaces the file instead of failing on it (compared ignoring case, as
  // the file system does).
  std::vector<std::wstring> written;
  HRESULT result = S_OK;
};

// Makes target_dir\|folder| and the levels of |folder| it lacks, never a
// level at or above target_dir. Each level costs one CreateDirectoryW when
// its parent exists; only a missing parent (ERROR_PATH_NOT_FOUND) leads to
// the levels above it. (The shell's SHCreateDirectoryExW costs about 1.8 ms a
// folder under Wine for its change notifications.) True when the folder
// exists afterwards; it was made by this call or by an earlier record, as
// nothing else can write into the work folder.
bool MakeFolder(const std::wstring& target_dir, const std::wstring& folder) {
  const std::wstring full = target_dir + L"\\" + folder;
  if (CreateDirectoryW(full.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return true;
  if (error != ERROR_PATH_NOT_FOUND) return false;
  const size_t separator = folder.find_last_of(L"\\/");
  if (separator == std::wstring::npos || separator == 0) return false;
  if (!MakeFolder(target_dir, folder.substr(0, separator))) return false;
  return CreateDirectoryW(full.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WrittenBefore(const WriterState& state, const std::wstring& name) {
  for (const std::wstring& earlier : state.written)
    if (lstrcmpiW(earlier.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Writes one record to its file below the target folder. Returns FALSE
// (with state->result set) to stop the enumeration at the first failure.
BOOL CALLBACK WriteRecord(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  WriterState* state = reinterpret_cast<WriterState*>(param);
  HRSRC resource = FindResourceW(module, name, RT_RCDATA);
  if (!resource) return TRUE;
  HGLOBAL loaded = LoadResource(module, resource);
  if (!loaded) return TRUE;
  const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  if (!bytes) return TRUE;
  const DWORD size = SizeofResource(module, resource);

  PayloadRecord record;
  switch (ParsePayloadRecord(bytes, size, &record)) {
    case PayloadRecordKind::kNotARecord:
      return TRUE;
    case PayloadRecordKind::kBadRecord:
      state->result = E_PAYLOAD_BAD_RECORD;
      return FALSE;
    case PayloadRecordKind::kRecord:
      break;
  }

  char file_name[kMaxPayloadNameLength + 1];
  memcpy(file_name, record.name, record.name_length);
  file_name[record.name_length] = '\0';
  const std::wstring wide_name = WidenBytes(file_name);

  // Folders first: ".\x" gives ".", "a\b\c" gives "a\b", "x" gives nothing.
  wchar_t folder[kMaxPayloadNameLength + 1];
  lstrcpynW(folder, wide_name.c_str(), ARRAYSIZE(folder));
  PathRemoveFileSpecW(folder);
  if (folder[0] != L'\0' && lstrcmpW(folder, L".") != 0 && state->last_folder != folder) {
    if (!MakeFolder(state->target_dir, folder)) {
      state->result = HResultFromLastError();
      return FALSE;
    }
    state->last_folder = folder;
  }

  // By full path: the process's current folder is not ours to change (the
  // start-report thread runs meanwhile). A new file only, never one that is
  // there already, unless this call wrote it itself.
  const std::wstring path = state->target_dir + L"\\" + wide_name;
  const bool replace = WrittenBefore(*state, wide_name);
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) {
    state->result = HResultFromLastError();
    return FALSE;
  }
  if (!replace) state->written.push_back(wide_name);
  DWORD written = 0;
  const BOOL wrote = WriteFile(file.Get(), record.data, record.data_size, &written, nullptr);
  if (!wrote || written != record.data_size) {
    // A short write that reports success still leaves a truncated file.
    state->result = wrote ? HResultFromWin32(ERROR_WRITE_FAULT) : HResultFromLastError();
    file.Reset();
    DeleteFileW(path.c_str());  // our own file in our own folder
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HRESULT ExtractPayload(const std::wstring& target_dir, const std::wstring& module_path) {
  ScopedModule module(LoadLibraryExW(module_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return HResultFromLastError();

  // Nothing is written, and no folder made, unless the target is a folder.
  const DWORD attributes = GetFileAttributesW(target_dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return HResultFromLastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return HResultFromWin32(ERROR_DIRECTORY);

  WriterState state;
  state.target_dir = target_dir;
  while (!state.target_dir.empty() && state.target_dir.back() == L'\\') state.target_dir.pop_back();

  // Wine leaves the last error untouched when the module has no RCDATA at
  // all, where Windows sets 1813; clearing it first tells the cases apart.
  SetLastError(ERROR_SUCCESS);
  if (EnumResourceNamesW(module.Get(), RT_RCDATA, WriteRecord,
                         reinterpret_cast<LONG_PTR>(&state)))
    return S_OK;
  if (FAILED(state.result)) return state.result;
  return HResultFromWin32(LastErrorOr(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

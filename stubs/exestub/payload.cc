#include "stubs/exestub/payload.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "common/error_util.h"
#include "common/file.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "stubs/exestub/payload_record.h"
#include "stubs/exestub/written_names.h"

namespace {

// What the record writer needs across the enumeration, and the first failure
// it met. The failure is kept here rather than in the last error because the
// platform may overwrite the last error when a callback stops the
// enumeration (newer systems set their own "stopped by the caller" code).
struct WriterState {
  // The target folder without its trailing backslashes, then one backslash
  // (base_length characters); each record's name is written after it.
  std::wstring path;
  size_t base_length = 0;
  // The last folder made or found (relative to the target folder, not
  // terminated, last_folder_length characters): records of one folder
  // follow each other, so most records need no folder call.
  wchar_t last_folder[kMaxPayloadNameLength];  // read only up to the length
  size_t last_folder_length = 0;
  // The names written by this call, so that a later record of the same name
  // replaces the file instead of failing on it (ignoring case, as the file
  // system does). Looked up in constant time: a search through every
  // earlier name made the extraction quadratic in the number of files
  // (601 files: 180,000 comparisons).
  WrittenNames written;
  HRESULT result = S_OK;
};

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

  // The full path: each byte of the name becomes the character of the same
  // value (a safe name holds no NUL). The folder is the name up to its last
  // backslash: ".\x" gives ".", "a\b\c" gives "a\b", "x" gives nothing.
  std::wstring& path = state->path;
  path.resize(state->base_length);
  size_t folder_length = 0;
  for (size_t i = 0; i < record.name_length; ++i) {
    const wchar_t c = static_cast<unsigned char>(record.name[i]);
    if (c == L'\\') folder_length = i;
    path.push_back(c);
  }
  wchar_t* const wide_name = &path[state->base_length];
  // Nothing is made for a record whose file or folder would pass the path
  // limits: what is written here, the clean-up must be able to remove.
  if (path.size() > kMaxPayloadPathLength ||
      state->base_length + folder_length > kMaxPayloadFolderPathLength) {
    state->result = HResultFromWin32(ERROR_BAD_PATHNAME);
    return FALSE;
  }

  // Folders first, unless the record's folder is the last one made.
  const size_t folder_bytes = folder_length * sizeof(wchar_t);
  if (folder_length != 0 && (folder_length != 1 || wide_name[0] != L'.') &&
      (folder_length != state->last_folder_length ||
       memcmp(state->last_folder, wide_name, folder_bytes) != 0)) {
    // The folder is the beginning of the name: cut the path after it.
    wide_name[folder_length] = L'\0';
    // One CreateDirectoryW when the parent exists (most folders; the
    // shell's SHCreateDirectoryExW costs about 1.8 ms a folder under Wine
    // for its change notifications), else the missing levels below the
    // target folder, from the top down. Nothing but this run writes into
    // the work folder (its access list): an existing folder is one made
    // by an earlier record.
    const HRESULT made = CreateDirectoryW(path.c_str(), nullptr) ||
                                 GetLastError() == ERROR_ALREADY_EXISTS
                             ? S_OK
                             : MakeFolderLevels(&path[0], state->base_length);
    wide_name[folder_length] = L'\\';
    if (FAILED(made)) {
      state->result = made;
      return FALSE;
    }
    memcpy(state->last_folder, wide_name, folder_bytes);
    state->last_folder_length = folder_length;
  }

  // By full path: the process's current folder is not ours to change (the
  // start-report thread runs meanwhile). A new file only, never one that is
  // there already, unless this call wrote it itself.
  const bool replace = !state->written.Add(record.name, record.name_length);
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) {
    state->result = HResultFromLastError();
    return FALSE;
  }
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

HRESULT ExtractPayload(const wchar_t* target_dir, const wchar_t* module_path) {
  ScopedModule module(LoadLibraryExW(module_path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return HResultFromLastError();

  // Nothing is written, and no folder made, unless the target is a folder.
  const DWORD attributes = GetFileAttributesW(target_dir);
  if (attributes == INVALID_FILE_ATTRIBUTES) return HResultFromLastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return HResultFromWin32(ERROR_DIRECTORY);

  WriterState state;
  size_t length = wcslen(target_dir);
  while (length > 0 && target_dir[length - 1] == L'\\') --length;
  state.path.append(target_dir, length);
  state.path.push_back(L'\\');
  state.base_length = length + 1;

  // Wine leaves the last error untouched when the module has no RCDATA at
  // all, where Windows sets 1813; clearing it first tells the cases apart.
  SetLastError(ERROR_SUCCESS);
  if (EnumResourceNamesW(module.Get(), RT_RCDATA, WriteRecord,
                         reinterpret_cast<LONG_PTR>(&state)))
    return S_OK;
  if (FAILED(state.result)) return state.result;
  return HResultFromWin32(LastErrorOr(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

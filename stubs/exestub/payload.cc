#include "stubs/exestub/payload.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>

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
  std::wstring target_dir;  // full path of the current directory
  HRESULT result = S_OK;
};

// The process's current directory, of any length. False leaves the last
// error set.
bool GetCurrentDirectoryString(std::wstring* path) {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return false;
  path->assign(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, &(*path)[0]);
  if (length == 0) return false;
  if (length >= needed) {  // changed by another thread between the calls
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  path->resize(length);
  return true;
}

// Writes one record to its file below the current directory. Returns FALSE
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

  // Folders first: ".\x" gives ".", "a\b\c" gives "a\b", "x" gives nothing.
  // An existing folder is no error, and a real failure shows up when the
  // file cannot be created, so the result is not looked at.
  wchar_t folder[kMaxPayloadNameLength + 1];
  const std::wstring wide_name = WidenBytes(file_name);
  lstrcpynW(folder, wide_name.c_str(), ARRAYSIZE(folder));
  PathRemoveFileSpecW(folder);
  if (folder[0] != L'\0') {
    const std::wstring full = state->target_dir + L"\\" + folder;
    SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
  }

  ScopedHandle file(CreateFileA(file_name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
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
    DeleteFileA(file_name);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HRESULT ExtractPayload(const std::wstring& target_dir, const std::wstring& module_path) {
  ScopedModule module(LoadLibraryExW(module_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return HResultFromLastError();

  std::wstring previous_dir;
  if (!GetCurrentDirectoryString(&previous_dir)) return HResultFromLastError();
  if (!SetCurrentDirectoryW(target_dir.c_str())) return HResultFromLastError();

  WriterState state;
  HRESULT result = S_OK;
  if (!GetCurrentDirectoryString(&state.target_dir)) {
    result = HResultFromLastError();
  } else {
    // Wine leaves the last error untouched when the module has no RCDATA at
    // all, where Windows sets 1813; clearing it first tells the cases apart.
    SetLastError(ERROR_SUCCESS);
    if (!EnumResourceNamesW(module.Get(), RT_RCDATA, WriteRecord,
                            reinterpret_cast<LONG_PTR>(&state))) {
      const DWORD error = GetLastError();
      if (FAILED(state.result)) {
        result = state.result;
      } else if (error != ERROR_SUCCESS) {
        result = HResultFromWin32(error);
      } else {
        result = HResultFromWin32(ERROR_RESOURCE_TYPE_NOT_FOUND);
      }
    }
  }

  SetCurrentDirectoryW(previous_dir.c_str());
  return result;
}

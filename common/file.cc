#include "common/file.h"

#include <winternl.h>

#include <cwchar>

#include "common/error_util.h"
#include "common/export_lookup.h"
#include "common/result_codes.h"

HRESULT File::Open(const std::wstring& path) {
  name_ = path;
  handle_.Reset(CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
  if (!handle_.IsValid()) return HResultFromLastError();
  position_ = 0;
  read_only_ = true;
  return S_OK;
}

HRESULT File::Close() {
  const HANDLE h = handle_.Release();
  if (!h || h == INVALID_HANDLE_VALUE) return S_OK;
  return CloseHandle(h) ? S_OK : HResultFromLastError();
}

HRESULT File::GetSize(uint32_t* size) const {
  const DWORD s = GetFileSize(handle_.Get(), nullptr);
  if (s == INVALID_FILE_SIZE) return E_FAIL;
  *size = s;
  return S_OK;
}

HRESULT File::SeekToStart() {
  if (SetFilePointer(handle_.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return HResultFromLastError();
  position_ = 0;
  return S_OK;
}

HRESULT File::Read(uint32_t count, void* buffer, uint32_t* read) {
  DWORD done = 0;
  if (!ReadFile(handle_.Get(), buffer, count, &done, nullptr)) return HResultFromLastError();
  if (read) *read = done;
  return S_OK;
}

HRESULT File::ReadFromStart(uint32_t max_count, void* buffer, uint32_t* read) {
  HRESULT hr = SeekToStart();
  if (FAILED(hr)) return hr;
  uint32_t size = 0;
  hr = GetSize(&size);
  if (FAILED(hr)) return hr;
  if (size == 0) {
    if (read) *read = 0;
    return S_OK;
  }
  return Read(max_count < size ? max_count : size, buffer, read);
}

HRESULT ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes, uint32_t max_size) {
  File file;
  HRESULT hr = file.Open(path);
  if (FAILED(hr)) return hr;
  return ReadWholeOpenFile(file.handle(), bytes, max_size);
}

namespace {

// The size of |file|, checked before anything is allocated for its content:
// E_FILE_TOO_LARGE above |max_size| (4 GiB or more always).
HRESULT CheckedOpenFileSize(HANDLE file, uint32_t max_size, uint32_t* size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  *size = GetFileSize(file, &high);
  if (*size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return E_FAIL;
  return high != 0 || *size > max_size ? E_FILE_TOO_LARGE : S_OK;
}

// Reads exactly |size| bytes from offset 0 into |buffer|; fewer give
// E_UNEXPECTED.
HRESULT ReadOpenFileStart(HANDLE file, void* buffer, uint32_t size) {
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return HResultFromLastError();
  DWORD read = 0;
  if (!ReadFile(file, buffer, size, &read, nullptr)) return HResultFromLastError();
  return read == size ? S_OK : E_UNEXPECTED;
}

}  // namespace

HRESULT ReadWholeOpenFile(HANDLE file, std::vector<uint8_t>* bytes, uint32_t max_size) {
  uint32_t size = 0;
  HRESULT hr = CheckedOpenFileSize(file, max_size, &size);
  if (FAILED(hr) || size == 0) return hr;
  const size_t start = bytes->size();
  bytes->resize(start + size);
  hr = ReadOpenFileStart(file, bytes->data() + start, size);
  if (FAILED(hr)) bytes->resize(start);
  return hr;
}

HRESULT ReadWholeOpenFile(HANDLE file, std::wstring* text, uint32_t max_size) {
  text->clear();
  uint32_t size = 0;
  HRESULT hr = CheckedOpenFileSize(file, max_size, &size);
  if (FAILED(hr) || size == 0) return hr;
  // Read straight into the text, with room for an odd last byte, which is
  // then dropped: no second copy of a file that may be large.
  text->resize((static_cast<size_t>(size) + 1) / 2);
  hr = ReadOpenFileStart(file, &(*text)[0], size);
  text->resize(SUCCEEDED(hr) ? size / 2 : 0);
  return hr;
}

bool FileExists(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
}

bool IsDirectory(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT GetLastWriteTime(const std::wstring& path, FILETIME* time) {
  const DWORD flags = IsDirectory(path) ? FILE_FLAG_BACKUP_SEMANTICS : 0;
  ScopedHandle h(CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             flags, nullptr));
  if (!h.IsValid()) return HResultFromLastError();
  if (!GetFileTime(h.Get(), nullptr, nullptr, time)) return HResultFromLastError();
  return S_OK;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Makes the one folder |level| unless it exists; S_OK when it is a plain
// folder afterwards (see MakeFolderLevels).
HRESULT MakeLevel(const wchar_t* level) {
  DWORD attributes = GetFileAttributesW(level);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (CreateDirectoryW(level, nullptr)) return S_OK;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return HResultFromLastError();
    attributes = GetFileAttributesW(level);  // someone else's, made meanwhile
    if (attributes == INVALID_FILE_ATTRIBUTES) return HResultFromLastError();
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return E_STOPPED_ON_LINK;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return HResultFromWin32(ERROR_DIRECTORY);
  return S_OK;
}

}  // namespace

HRESULT MakeFolderLevels(wchar_t* path, size_t fixed_length) {
  // From the top down, each level checked before anything is made inside
  // it: making a folder whose parent exists would go through that parent
  // whatever it is.
  for (size_t i = fixed_length;; ++i) {
    const wchar_t kept = path[i];
    // A level ends at the end of the path, or at a separator after a name.
    const bool level_end =
        kept == L'\0' || (IsSeparator(kept) && i > fixed_length && !IsSeparator(path[i - 1]));
    if (!level_end) continue;
    path[i] = L'\0';
    const HRESULT hr = MakeLevel(path);
    path[i] = kept;
    if (FAILED(hr) || kept == L'\0') return hr;
  }
}

namespace {

// NtSetInformationFile and the one information class used with it; the
// declarations are not in the platform headers for user programs.
struct DispositionInformation {
  BOOLEAN delete_file;
};
constexpr int kFileDispositionInformation = 13;
struct IoStatusBlock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using NtSetInformationFileFunction = LONG(NTAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);

// The NTSTATUS codes a deletion can give, as the Win32 codes they mean.
DWORD Win32FromDeleteStatus(LONG status) {
  switch (static_cast<DWORD>(status)) {
    case 0xC0000022u: return ERROR_ACCESS_DENIED;       // STATUS_ACCESS_DENIED
    case 0xC0000101u: return ERROR_DIR_NOT_EMPTY;       // STATUS_DIRECTORY_NOT_EMPTY
    case 0xC0000121u: return ERROR_ACCESS_DENIED;       // STATUS_CANNOT_DELETE
    case 0xC0000043u: return ERROR_SHARING_VIOLATION;   // STATUS_SHARING_VIOLATION
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

HRESULT DeleteOpenFile(HANDLE file) {
  const NtSetInformationFileFunction set_information =
      LookUpLoadedExport<NtSetInformationFileFunction>(L"ntdll.dll", "NtSetInformationFile");
  if (set_information == nullptr) return HResultFromWin32(ERROR_PROC_NOT_FOUND);
  IoStatusBlock io = {};
  DispositionInformation disposition = {TRUE};
  const LONG status = set_information(file, &io, &disposition, sizeof(disposition),
                                      kFileDispositionInformation);
  return status >= 0 ? S_OK : HResultFromWin32(Win32FromDeleteStatus(status));
}

HRESULT OpenFileInFolder(HANDLE folder, const wchar_t* name, DWORD access, DWORD share,
                         ScopedHandle* file) {
  // The types of the platform's own declarations (winternl.h), so that the
  // structure layouts and the calling convention fit both pointer sizes.
  const auto create_file =
      LookUpLoadedExport<decltype(&NtCreateFile)>(L"ntdll.dll", "NtCreateFile");
  const auto to_win32 =
      LookUpLoadedExport<decltype(&RtlNtStatusToDosError)>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (create_file == nullptr || to_win32 == nullptr) return HResultFromWin32(ERROR_PROC_NOT_FOUND);
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name);
  object_name.Length = object_name.MaximumLength =
      static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  const NTSTATUS status = create_file(
      &opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
      FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
          FILE_SEQUENTIAL_ONLY,
      nullptr, 0);
  if (status < 0) {
    const DWORD error = to_win32(status);
    return HResultFromWin32(error != 0 ? error : ERROR_GEN_FAILURE);  // never success
  }
  file->Reset(opened);
  return S_OK;
}

#include "stubs/exestub/error_info.h"

#include <shlobj.h>

#include "common/error_util.h"
#include "common/file.h"
#include "common/result_codes.h"
#include "common/scoped_handle.h"
#include "common/shell_folder.h"
#include "common/string_util.h"
#include "common/well_known_sids.h"

namespace {

// Trace entries of this unit ("location:0xhresult:source:"): the path or
// its folder failed (642); the file exists but cannot be read (652).
constexpr wchar_t kTraceEntryFormat[] = L"%d:0x%x:stubs\\exestub\\stub:";
constexpr int kLocationPath = 642;
constexpr int kLocationRead = 652;

constexpr wchar_t kSharedFolderName[] = L"\\Ostrel Updater\\";
constexpr wchar_t kErrorInfoName[] = L"error_info";

// Everyone may do anything with the folder; the entry is not passed on to
// what the folder will contain.
constexpr DWORD kSharedFolderAccess = GENERIC_ALL | STANDARD_RIGHTS_ALL;  // 0x101F0000

// Whether |path| is a link of any kind by its own name. Wine shows a Unix
// symbolic link to a folder as a reparse point only here, not through a
// handle; a Unix link to a file shows as a plain file either way.
bool IsLinkByName(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// With |folder|, a plain folder: a directory that is no junction or other
// reparse point. Without, a plain file: no folder, no reparse point
// (symbolic link, mount point) and only one name, so that it is not another
// file reached through a hard link.
HRESULT CheckPlain(HANDLE entry, bool folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(entry, &info)) return HResultFromLastError();
  const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (is_folder != folder || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (!folder && info.nNumberOfLinks > 1))
    return E_ERROR_INFO_NOT_PLAIN_FILE;
  return S_OK;
}

// Opens |path| itself, never what a link there points to. Others may go on
// reading it, but may neither write, rename nor delete it meanwhile.
HANDLE OpenWithoutFollowing(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

HRESULT BuildSharedFolderAcl(AccessList* list) {
  const PSID everyone = SidOf(kSidEveryone);
  return list->Build(&everyone, 1, kSharedFolderAccess, 0, false);
}

HRESULT CreateSharedFolder(const std::wstring& folder) {
  AccessList list;
  const HRESULT hr = BuildSharedFolderAcl(&list);
  if (FAILED(hr)) return hr;
  const int result = SHCreateDirectoryExW(nullptr, folder.c_str(), list.attributes());
  if (result == ERROR_SUCCESS) return 0;
  if (result == ERROR_FILE_EXISTS || result == ERROR_ALREADY_EXISTS) return 1;
  return HResultFromWin32(static_cast<DWORD>(result));
}

HRESULT ErrorInfoPath(std::wstring* path) {
  HRESULT hr = GetFolderPath(CSIDL_COMMON_APPDATA, true, path);
  if (FAILED(hr)) return hr;
  path->append(kSharedFolderName);
  if (!FileExists(*path)) {
    hr = CreateSharedFolder(*path);
    if (FAILED(hr)) return hr;
  }
  path->append(kErrorInfoName);
  return S_OK;
}

HRESULT TakeErrorInfoFile(const std::wstring& path, std::vector<uint8_t>* bytes) {
  // The last backslash: the folder is the text before it.
  size_t separator = path.size();
  while (separator > 0 && path[separator - 1] != L'\\') --separator;
  if (separator <= 1) return E_INVALIDARG;
  --separator;

  // The folder is held open without write or delete sharing for the whole
  // call, so that it cannot be renamed, made a junction or have its
  // reparse data set between the checks and the reading and deleting below.
  const std::wstring folder_path = path.substr(0, separator);
  if (IsLinkByName(folder_path.c_str())) return E_ERROR_INFO_NOT_PLAIN_FILE;
  ScopedHandle folder(CreateFileW(folder_path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!folder.IsValid()) return HResultFromLastError();
  HRESULT hr = CheckPlain(folder.Get(), true);
  if (FAILED(hr)) return hr;

  // With DELETE access the file read is the file deleted. A writer that does
  // not share deletion, or an access list that denies it, still lets the
  // file be read, as it would be without deleting it.
  DWORD access = FILE_READ_DATA | FILE_READ_ATTRIBUTES | DELETE;
  ScopedHandle file(OpenWithoutFollowing(path, access));
  if (!file.IsValid()) {
    const HRESULT error = HResultFromLastError();
    if (error != HResultFromWin32(ERROR_SHARING_VIOLATION) &&
        error != HResultFromWin32(ERROR_ACCESS_DENIED))
      return error;
    access &= ~DELETE;
    file.Reset(OpenWithoutFollowing(path, access));
    if (!file.IsValid()) return HResultFromLastError();
  }
  hr = CheckPlain(file.Get(), false);
  if (FAILED(hr)) return hr;
  // A reparse point can be set on a folder in place; look again, by handle
  // and by name, now that both are held.
  hr = CheckPlain(folder.Get(), true);
  if (FAILED(hr)) return hr;
  if (IsLinkByName(folder_path.c_str()) || IsLinkByName(path.c_str()))
    return E_ERROR_INFO_NOT_PLAIN_FILE;

  hr = ReadWholeOpenFile(file.Get(), bytes);
  if (FAILED(hr)) return hr;

  // Only through the handle that was checked, and only with DELETE access:
  // a name is never looked up again (it could lead elsewhere by now). A
  // file opened without DELETE (its writer does not share deletion) is read
  // and left for the next run.
  if (access & DELETE) DeleteOpenFile(file.Get());  // a failure leaves the file
  return S_OK;
}

std::wstring CollectErrorInfo() {
  std::wstring text;
  std::wstring path;
  std::vector<uint8_t> bytes;
  int location = kLocationPath;
  HRESULT hr = ErrorInfoPath(&path);
  if (SUCCEEDED(hr)) {
    if (!FileExists(path)) return text;
    location = kLocationRead;
    hr = TakeErrorInfoFile(path, &bytes);
  }
  if (FAILED(hr)) {
    Format(&text, kTraceEntryFormat, location, hr);
    return text;
  }

  // UTF-16LE code units; an odd last byte is dropped, a byte-order mark stays.
  text.resize(bytes.size() / 2);
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

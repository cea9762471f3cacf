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

// Whether |path| may be a link of any kind by its own name: a reparse point,
// or a name whose attributes cannot be read (gone, or replaced meanwhile),
// which cannot be shown to be none. Wine shows a Unix symbolic link to a
// folder as a reparse point only here, not through a handle.
bool MayBeLinkByName(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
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

HRESULT HoldErrorInfoFolder(const std::wstring& folder_path, ScopedHandle* folder) {
  // A missing folder gives the open's error below.
  const DWORD attributes = GetFileAttributesW(folder_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return E_ERROR_INFO_NOT_PLAIN_FILE;
  folder->Reset(CreateFileW(folder_path.c_str(),
                            FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder->IsValid()) return HResultFromLastError();
  return CheckPlain(folder->Get(), true);
}

HRESULT TakeErrorInfoFromFolder(HANDLE folder, const std::wstring& folder_path,
                                const wchar_t* name, std::wstring* text) {
  text->clear();
  // Relative to the held folder, with DELETE access, so that the file read
  // is the file deleted: the folder's name is not looked up again, as a
  // junction can be set on the folder itself meanwhile.
  constexpr DWORD kReadAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
  ScopedHandle file;
  HRESULT hr = OpenFileInFolder(folder, name, kReadAccess | DELETE, FILE_SHARE_READ, &file);
  // A file that may be read but not deleted is read and left: the elevated
  // setup's file, whose access list denies this unelevated run DELETE, or a
  // file another program reads without sharing deletion. It is opened again,
  // for reading only, relative to the same held folder and with the same
  // checks below. A program still writing it holds write access, which
  // this open does not share: it fails with a sharing violation as well,
  // and the file stays for the next run.
  const bool deletable = hr != HResultFromWin32(ERROR_ACCESS_DENIED) &&
                         hr != HResultFromWin32(ERROR_SHARING_VIOLATION);
  if (!deletable) hr = OpenFileInFolder(folder, name, kReadAccess, FILE_SHARE_READ, &file);
  if (FAILED(hr)) return hr;
  hr = CheckPlain(file.Get(), false);
  if (FAILED(hr)) return hr;
  // A reparse point can be set on a folder in place; look again now that
  // both are held, by handle and, for Wine's Unix links, by name.
  hr = CheckPlain(folder, true);
  if (FAILED(hr)) return hr;
  if (MayBeLinkByName(folder_path.c_str())) return E_ERROR_INFO_NOT_PLAIN_FILE;

  hr = ReadWholeOpenFile(file.Get(), text);
  // Only through the handle that was checked and read: a name is never
  // looked up again (it could lead elsewhere by now). A file too large to
  // read goes as well, or every later run would meet it again instead of
  // its setup's text; its trace entry reports it this time.
  if (deletable && (SUCCEEDED(hr) || hr == E_FILE_TOO_LARGE))
    DeleteOpenFile(file.Get());  // a failure leaves the file
  return hr;
}

HRESULT TakeErrorInfoFile(const std::wstring& path, std::wstring* text) {
  text->clear();
  // The last backslash: the folder is the text before it.
  size_t separator = path.size();
  while (separator > 0 && path[separator - 1] != L'\\') --separator;
  if (separator <= 1) return E_INVALIDARG;

  // The folder is held open without write or delete sharing for the whole
  // call, so that it cannot be renamed or deleted between the checks and the
  // reading and deleting below.
  const std::wstring folder_path = path.substr(0, separator - 1);
  ScopedHandle folder;
  const HRESULT hr = HoldErrorInfoFolder(folder_path, &folder);
  if (FAILED(hr)) return hr;
  return TakeErrorInfoFromFolder(folder.Get(), folder_path, path.c_str() + separator, text);
}

std::wstring CollectErrorInfo() {
  // The text is the file's UTF-16LE code units (an odd last byte dropped, a
  // byte-order mark kept), read straight into the string handed back.
  std::wstring text;
  std::wstring path;
  int location = kLocationPath;
  HRESULT hr = ErrorInfoPath(&path);
  if (SUCCEEDED(hr)) {
    if (!FileExists(path)) return text;
    location = kLocationRead;
    hr = TakeErrorInfoFile(path, &text);
  }
  if (FAILED(hr)) Format(&text, kTraceEntryFormat, location, hr);
  return text;
}

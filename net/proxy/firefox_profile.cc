#include "net/proxy/firefox_profile.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "common/error_util.h"
#include "common/file.h"
#include "common/shell_folder.h"

namespace tovali {

namespace {

// profiles.ini limits, in characters.
constexpr DWORD kSectionNamesSize = 2048;
constexpr DWORD kProfileNameSize = 256;
constexpr DWORD kProfilePathSize = 1024;

// Reads a value of at most |size| - 1 characters (|size| up to
// kProfilePathSize) into |buffer|, zero-filled first with one character to
// spare, so that the text ends inside.
void ReadIniString(const wchar_t* section, const wchar_t* key, DWORD size, const wchar_t* ini,
                   wchar_t (&buffer)[kProfilePathSize + 1]) {
  memset(buffer, 0, sizeof(buffer));
  GetPrivateProfileStringW(section, key, L"", buffer, size, ini);
}

}  // namespace

HRESULT GetFirefoxDefaultProfile(std::wstring* name, std::wstring* path) {
  name->clear();
  path->clear();
  std::wstring ini_path;
  HRESULT hr = GetShellFolderPath(CSIDL_APPDATA, &ini_path);
  if (FAILED(hr)) return hr;
  ini_path.append(L"\\Mozilla\\Firefox\\");
  const size_t folder_length = ini_path.size();  // the Firefox folder comes first
  ini_path.append(L"profiles.ini");
  if (!FileExists(ini_path)) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  const wchar_t* ini = ini_path.c_str();

  // Zero-filled with one character to spare, so every name ends inside; on
  // the heap, as 4 KB in the frame would need the stack probe in the
  // shipped build.
  std::wstring names(kSectionNamesSize + 1, L'\0');
  wchar_t* const sections = &names[0];
  const DWORD length = GetPrivateProfileSectionNamesW(sections, kSectionNamesSize, ini);
  const wchar_t* chosen = L"Profile0";
  const wchar_t* end = sections + (length < kSectionNamesSize ? length : kSectionNamesSize);
  for (const wchar_t* section = sections; section < end && *section;
       section += wcslen(section) + 1) {
    if (GetPrivateProfileIntW(section, L"Default", 0, ini) != 0) {
      chosen = section;
      break;
    }
  }

  wchar_t value[kProfilePathSize + 1];
  ReadIniString(chosen, L"Name", kProfileNameSize, ini, value);
  name->append(value);
  ReadIniString(chosen, L"Path", kProfilePathSize, ini, value);
  for (wchar_t* c = value; *c; ++c) {
    if (*c == L'/') *c = L'\\';
  }
  if (GetPrivateProfileIntW(chosen, L"IsRelative", 0, ini) != 0 && value[0] != L'\0') {
    path->append(ini, folder_length);
  }
  path->append(value);
  return S_OK;
}

}  // namespace tovali

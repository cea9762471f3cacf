#include "net/proxy/firefox_proxy_detector.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/shell_folder.h"
#include "common/string_util.h"
#include "net/proxy/proxy_detectors.h"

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

// A drive letter, a colon and a backslash, or a UNC name (read up to the
// first NUL, so a short text stops the test there).
bool IsAbsolutePath(const wchar_t* path) {
  if (path[0] == L'\\' && path[1] == L'\\') return true;
  // Setting bit 5 maps A-Z onto a-z and leaves a-z as they are.
  const unsigned letter = static_cast<unsigned>((path[0] | 0x20) - L'a');
  return letter < 26 && path[1] == L':' && path[2] == L'\\';
}

// A valid port text: empty, or a number from 1 to 65535.
bool IsPortText(const std::wstring& port) {
  long value = 0;
  return port.empty() || (ParseDecimalStrict(port.c_str(), &value) && value >= 1 && value <= 65535);
}

// Appends |text| to *out without a double quote at each end when both are
// there (StripQuotes without a copy). Returns how many characters it
// appended.
size_t AppendUnquoted(const std::wstring& text, std::wstring* out) {
  size_t begin = 0;
  size_t length = text.size();
  if (length >= 2 && text.front() == L'"' && text.back() == L'"') {
    begin = 1;
    length -= 2;
  }
  out->append(text.c_str() + begin, length);
  return length;
}

// Appends "<scheme>host[:port]" to *list, after a ";" when the list is not
// empty; nothing when the host (without its quotes) is empty.
void AppendProxy(const wchar_t* scheme, const std::wstring& quoted_host, const std::wstring& port,
                 std::wstring* list) {
  const size_t start = list->size();
  if (start != 0) list->append(L";");
  list->append(scheme);
  if (AppendUnquoted(quoted_host, list) == 0) {
    list->resize(start);
    return;
  }
  if (!port.empty()) list->append(L":").append(port);
}

}  // namespace

LineReader::LineReader() : cutter_(ReadFromFile, this) {}

bool LineReader::ReadFromFile(void* context, uint8_t* buffer, uint32_t size, uint32_t* read) {
  // One byte more than is left tells a file that has grown past the bound.
  LineReader* reader = static_cast<LineReader*>(context);
  if (size > reader->left_) size = reader->left_ + 1;
  if (FAILED(reader->file_.Read(size, buffer, read))) return false;
  if (*read > reader->left_) {
    reader->too_long_ = true;
    return false;
  }
  reader->left_ -= *read;
  return true;
}

HRESULT LineReader::Open(const std::wstring& path) {
  HRESULT hr = file_.Open(path);
  if (FAILED(hr)) return hr;
  DWORD high = 0;
  if (GetFileType(file_.handle()) != FILE_TYPE_DISK) {
    hr = HResultFromWin32(ERROR_BAD_FILE_TYPE);
  } else if (GetFileSize(file_.handle(), &high) > kMaxPrefsFileSize || high != 0) {
    hr = E_FILE_TOO_LARGE;  // an unreadable size (all ones) counts as too long
  }
  if (FAILED(hr)) {
    file_.Close();
    return hr;
  }
  uint8_t mark[2] = {0, 0};
  uint32_t read = 0;
  if (SUCCEEDED(file_.Read(sizeof(mark), mark, &read)) && read == 2 && mark[0] == 0xFF &&
      mark[1] == 0xFE) {
    return S_OK;
  }
  return file_.SeekToStart();
}

uint64_t LineReader::GetLastWriteTime() const {
  FILETIME time;
  if (!GetFileTime(file_.handle(), nullptr, nullptr, &time)) return 0;
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

HRESULT LineReader::ReadLine(char* line, size_t* length) {
  if (cutter_.ReadLine(line, length)) return S_OK;
  return too_long_ ? E_FILE_TOO_LARGE : E_FAIL;
}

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

void ParsePrefsLine(const char* line, PrefsLineMatcher& matcher, FirefoxProxyPrefs* prefs) {
  const std::wstring text = AnsiToWide(line);
  matcher.Match(text.c_str(), prefs);
}

HRESULT BuildProxyString(const std::wstring& http, const std::wstring& http_port,
                         const std::wstring& ssl, const std::wstring& ssl_port,
                         std::wstring* proxy) {
  if (!IsPortText(http_port) || !IsPortText(ssl_port)) return E_INVALIDARG;
  proxy->clear();
  AppendProxy(L"http=", http, http_port, proxy);
  AppendProxy(L"https=", ssl, ssl_port, proxy);
  return S_OK;
}

HRESULT ParsePrefsFile(const std::wstring& path, ProxyConfig* config) {
  ResetProxyConfig(config, L"FireFox");
  LineReader reader;
  const HRESULT hr = reader.Open(path);
  if (FAILED(hr)) return hr;
  return ParsePrefsFile(&reader, config);
}

HRESULT ParsePrefsFile(LineReader* reader, ProxyConfig* config) {
  ResetProxyConfig(config, L"FireFox");
  PrefsLineMatcher matcher(LowerChar);
  FirefoxProxyPrefs prefs;
  char line[kPrefsLineSize];
  size_t length = 0;
  HRESULT hr;
  while (SUCCEEDED(hr = reader->ReadLine(line, &length))) {
    if (ContainsProxyPrefsMarker(line, length)) ParsePrefsLine(line, matcher, &prefs);
  }
  if (hr == E_FILE_TOO_LARGE) return hr;
  if (prefs.type.empty()) return S_OK;
  long type = 0;
  if (!ParseDecimalStrict(prefs.type.c_str(), &type)) return E_UNEXPECTED;
  if (type & 4) config->wpad = true;
  if (type & 2) AppendUnquoted(prefs.autoconfig_url, &config->script_url);
  if (type & 1) {
    return BuildProxyString(prefs.http, prefs.http_port, prefs.ssl, prefs.ssl_port,
                            &config->proxy);
  }
  return S_OK;
}

HRESULT FirefoxProxyDetector::Detect(ProxyConfig& config) {
  if (IsEffectiveUserLocalSystem()) return E_FAIL;
  std::wstring name;
  std::wstring path;
  HRESULT hr = GetFirefoxDefaultProfile(&name, &path);
  if (FAILED(hr)) return hr;
  // A profile without a folder would name \prefs.js at the root of the
  // current drive, and a relative folder one under the current folder
  // (C:\Windows\Temp for the stub, which every user may write).
  if (path.empty()) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  if (!IsAbsolutePath(path.c_str())) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
  path += L"\\prefs.js";

  // Opened once, its type checked before anything else, and the time read
  // through that handle: no other open by name.
  LineReader reader;
  hr = reader.Open(path);
  if (FAILED(hr)) return hr;
  const uint64_t modified = reader.GetLastWriteTime();
  if (modified != 0 && modified == cached_prefs_last_modified_ &&
      lstrcmpiW(name.c_str(), cached_prefs_profile_name_.c_str()) == 0 &&
      lstrcmpiW(path.c_str(), cached_prefs_file_path_.c_str()) == 0) {
    config = cached_config_;
    return S_OK;
  }
  hr = ParsePrefsFile(&reader, &config);
  if (SUCCEEDED(hr) && modified != 0) {
    cached_prefs_profile_name_ = name;
    cached_prefs_file_path_ = path;
    cached_prefs_last_modified_ = modified;
    cached_config_ = config;
  }
  return hr;
}

}  // namespace tovali

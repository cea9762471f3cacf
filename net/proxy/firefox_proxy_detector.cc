#include "net/proxy/firefox_proxy_detector.h"

#include "common/error_util.h"
#include "common/user_info.h"
#include "net/proxy/firefox_prefs.h"
#include "net/proxy/firefox_profile.h"
#include "net/proxy/line_reader.h"

namespace tovali {

namespace {

// A drive letter, a colon and a backslash, or a UNC name (read up to the
// first NUL, so a short text stops the test there).
bool IsAbsolutePath(const wchar_t* path) {
  if (path[0] == L'\\' && path[1] == L'\\') return true;
  // Setting bit 5 maps A-Z onto a-z and leaves a-z as they are.
  const unsigned letter = static_cast<unsigned>((path[0] | 0x20) - L'a');
  return letter < 26 && path[1] == L':' && path[2] == L'\\';
}

}  // namespace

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

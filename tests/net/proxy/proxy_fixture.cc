/*
 * Implements the fixture helpers used by the proxy tests. Registry changes go through
 * ScopedSavedValue members, which put the old values back when the helper is destroyed.
 * ScopedDefaultBrowser also deletes keys that did not exist before. ScopedFirefoxFolder empties
 * the user's Mozilla folder on construction and removes it on destruction. MakeFolders creates a
 * path one level at a time, and Sources joins detector sources for comparison.
 */
#include "tests/net/proxy/proxy_fixture.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "common/shell_folder.h"
#include "net/http_client.h"
#include "tests/testlib/test_util.h"

namespace {

const wchar_t kStartMenuInternet[] = L"SOFTWARE\\Clients\\StartMenuInternet";
const wchar_t kOverrideKey[] = L"Software\\Ostrel\\UpdateDev";
const wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The handle opened here is closed when the scoped handle goes out of scope. Only the outcome of
// the open is kept.
bool KeyExists(HKEY root, const wchar_t* sub_key) {
  ScopedRegKeyHandle key;
  return RegOpenKeyExW(root, sub_key, 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

// Null deletes the whole StartMenuInternet key under |root|, and a key that is already absent also
// counts as success.
bool SetDefault(HKEY root, ScopedSavedValue* saved, const wchar_t* value) {
  if (!value) {
    const LONG status = SHDeleteKeyW(root, kStartMenuInternet);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }
  // The byte count includes the terminator. For example, "Opera" is 6 wide characters, which is 12
  // bytes.
  return saved->Set(REG_SZ, value, static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

}  // namespace

bool MakeFolders(const std::wstring& path) {
  // Starting at 3 skips the drive root. For "C:\a\b", i = 4 creates "C:\a", and i = 6 (the end)
  // creates "C:\a\b". A folder that already exists is not an error.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\') continue;
    const std::wstring part = path.substr(0, i);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return true;
}

// If the application-data folder cannot be found, both paths stay empty. Then ok() is false and
// the destructor removes nothing.
ScopedFirefoxFolder::ScopedFirefoxFolder() {
  std::wstring appdata;
  if (FAILED(GetShellFolderPath(CSIDL_APPDATA, &appdata))) return;
  mozilla_ = appdata + L"\\Mozilla";
  RemoveTree(mozilla_);
  // firefox_ is set only once the folders exist, so ok() also reports that the folders were
  // created.
  if (MakeFolders(mozilla_ + L"\\Firefox")) firefox_ = mozilla_ + L"\\Firefox";
}

ScopedFirefoxFolder::~ScopedFirefoxFolder() {
  if (!mozilla_.empty()) RemoveTree(mozilla_);
}

bool ScopedFirefoxFolder::WriteProfiles(const std::string& text) const {
  return WriteFileText(firefox_ + L"\\profiles.ini", text);
}

bool ScopedFirefoxFolder::WritePrefs(const std::wstring& relative, const std::string& bytes) const {
  const std::wstring folder = firefox_ + L"\\" + relative;
  return MakeFolders(folder) && WriteFileText(folder + L"\\prefs.js", bytes);
}

bool ScopedFirefoxFolder::WriteOneProfile(const std::wstring& name) const {
  // Each wide character is cut to one byte, so only ASCII profile names come through unchanged.
  const std::string narrow(name.begin(), name.end());
  // The profile path uses a forward slash and IsRelative=1, so it is resolved under the Firefox
  // folder.
  return WriteProfiles("[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=" + narrow +
                       "\r\nIsRelative=1\r\nPath=Profiles/" + narrow + "\r\nDefault=1\r\n");
}

// Whether each key exists is recorded once, here, before any Set call, so the destructor knows
// which keys to delete.
ScopedDefaultBrowser::ScopedDefaultBrowser()
    : user_(HKEY_CURRENT_USER, kStartMenuInternet, L""),
      machine_(HKEY_LOCAL_MACHINE, kStartMenuInternet, L""),
      user_existed_(KeyExists(HKEY_CURRENT_USER, kStartMenuInternet)),
      machine_existed_(KeyExists(HKEY_LOCAL_MACHINE, kStartMenuInternet)) {}

ScopedDefaultBrowser::~ScopedDefaultBrowser() {
  // Keys that were not there are removed again (the saved values then have
  // nothing to put back).
  if (!user_existed_) SHDeleteKeyW(HKEY_CURRENT_USER, kStartMenuInternet);
  if (!machine_existed_) SHDeleteKeyW(HKEY_LOCAL_MACHINE, kStartMenuInternet);
}

bool ScopedDefaultBrowser::Set(const wchar_t* user, const wchar_t* machine) {
  // If the HKCU change fails, HKLM is left untouched.
  return SetDefault(HKEY_CURRENT_USER, &user_, user) &&
         SetDefault(HKEY_LOCAL_MACHINE, &machine_, machine);
}

ScopedOstrelOverride::ScopedOstrelOverride(REGSAM view)
    : host_(HKEY_LOCAL_MACHINE, kOverrideKey, L"ProxyHost", view),
      port_(HKEY_LOCAL_MACHINE, kOverrideKey, L"ProxyPort", view) {}

bool ScopedOstrelOverride::Set(const wchar_t* host, const DWORD* port) {
  // Host and port are both written or deleted before the results are combined, so a failure on one
  // still lets the other change.
  const bool host_set =
      host ? host_.Set(REG_SZ, host, static_cast<DWORD>((wcslen(host) + 1) * sizeof(wchar_t)))
           : host_.Delete();
  const bool port_set = port ? port_.Set(REG_DWORD, port, sizeof(*port)) : port_.Delete();
  return host_set && port_set;
}

ScopedWinHttpDefaultProxy::ScopedWinHttpDefaultProxy()
    : settings_(HKEY_LOCAL_MACHINE, kConnectionsKey, L"WinHttpSettings") {}

// The real WinHTTP client writes the setting, and settings_ puts the old WinHttpSettings value
// back afterwards.
bool ScopedWinHttpDefaultProxy::Set(const wchar_t* proxy, const wchar_t* bypass) {
  tovali::WinHttp client;
  if (FAILED(client.Initialize())) return false;
  tovali::ProxyInfo info;
  info.access_type = proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
  if (proxy) info.proxy = proxy;
  if (bypass) info.bypass = bypass;
  return SUCCEEDED(client.SetDefaultProxyConfiguration(info));
}

// For example, three records with the sources Ostrel, IE and winhttp give "Ostrel,IE,winhttp". No
// records give an empty string.
std::wstring Sources(const std::vector<tovali::ProxyConfig>& configs) {
  std::wstring sources;
  for (const tovali::ProxyConfig& config : configs) {
    if (!sources.empty()) sources += L",";
    sources += config.source;
  }
  return sources;
}

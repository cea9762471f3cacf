#include "net/proxy/default_browser.h"

#include "common/reg_key.h"
#include "common/scoped_handle.h"

namespace tovali {

namespace {

constexpr wchar_t kInternetExplorer[] = L"IEXPLORE.EXE";
constexpr wchar_t kFirefox[] = L"FIREFOX.EXE";

// Reads the default value of SOFTWARE\Clients\StartMenuInternet under |root|
// into *name; leaves *name alone when the key or the value cannot be read.
void ReadStartMenuInternet(HKEY root, std::wstring* name) {
  RegKey key;
  if (SUCCEEDED(key.Open(root, L"SOFTWARE\\Clients\\StartMenuInternet", KEY_READ))) {
    key.QueryStringValue(nullptr, name);
  }
}

}  // namespace

HRESULT GetDefaultBrowserName(std::wstring* name) {
  name->clear();
  {
    // The hive of the user this thread acts as; HKEY_CURRENT_USER may still
    // be the process user's while the thread impersonates.
    ScopedRegKeyHandle user_root;
    HKEY opened = nullptr;
    if (RegOpenCurrentUser(KEY_READ, &opened) == ERROR_SUCCESS) user_root.Reset(opened);
    ReadStartMenuInternet(user_root ? user_root.Get() : HKEY_CURRENT_USER, name);
  }
  if (name->empty()) ReadStartMenuInternet(HKEY_LOCAL_MACHINE, name);
  if (name->empty()) name->append(kInternetExplorer);
  return S_OK;
}

HRESULT GetDefaultBrowserType(BrowserType* type) {
  std::wstring name;
  const HRESULT hr = GetDefaultBrowserName(&name);
  if (FAILED(hr)) return hr;
  if (lstrcmpiW(name.c_str(), kInternetExplorer) == 0) {
    *type = BROWSER_TYPE_IE;
  } else if (lstrcmpiW(name.c_str(), kFirefox) == 0) {
    *type = BROWSER_TYPE_FIREFOX;
  } else {
    *type = BROWSER_TYPE_OTHER;
  }
  return S_OK;
}

}  // namespace tovali

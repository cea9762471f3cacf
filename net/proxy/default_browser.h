// Which browser the user has chosen as the default one.
#ifndef OSTREL_NET_PROXY_DEFAULT_BROWSER_H_
#define OSTREL_NET_PROXY_DEFAULT_BROWSER_H_

#include <windows.h>

#include <string>

namespace tovali {

enum BrowserType {
  BROWSER_TYPE_OTHER = 0,
  BROWSER_TYPE_IE = 2,
  BROWSER_TYPE_FIREFOX = 3,
};

// The registered name of the default browser ("IEXPLORE.EXE",
// "FIREFOX.EXE", ...): the default value of SOFTWARE\Clients\StartMenuInternet
// in the hive of the user the thread acts as (RegOpenCurrentUser; the
// predefined HKEY_CURRENT_USER when that fails), else in HKLM, else
// "IEXPLORE.EXE". Never empty; always S_OK.
HRESULT GetDefaultBrowserName(std::wstring* name);

// The default browser's name classified: exactly "IEXPLORE.EXE" or
// "FIREFOX.EXE" in any letter case, or anything else. On failure of the name
// lookup (which does not happen) *type is not written.
HRESULT GetDefaultBrowserType(BrowserType* type);

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_DEFAULT_BROWSER_H_

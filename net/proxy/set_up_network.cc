#include "net/proxy/set_up_network.h"

#include "common/process_util.h"
#include "common/scoped_handle.h"
#include "common/user_info.h"
#include "net/proxy/default_browser.h"
#include "net/proxy/firefox_proxy_detector.h"
#include "net/proxy/proxy_detectors.h"

namespace tovali {

HRESULT SetUpNetwork() {
  return SetUpNetwork(GetConnectionManager(), ConnectionManagerSetupLock());
}

HRESULT SetUpNetwork(ConnectionManager* manager, Lockable* lock) {
  ScopedLock guard(lock);
  if (manager->initialized()) return S_FALSE;

  bool local_system = false;
  HRESULT hr = IsProcessLocalSystem(&local_system);
  if (FAILED(hr)) return hr;
  ScopedHandle token;
  // Without a console user the token stays empty: network work then runs as
  // LocalSystem itself.
  if (local_system) GetExplorerToken(&token);
  // The manager owns the token from here, and closes it when this fails.
  hr = manager->Initialize(token.Release());
  if (FAILED(hr)) return hr;

  // The default browser is the one of the user the network work acts for.
  const DWORD impersonation = ImpersonateUser(manager->token());
  manager->AddDetector(new OstrelProxyDetector(kOstrelProxyKey));
  BrowserType browser = BROWSER_TYPE_OTHER;
  GetDefaultBrowserType(&browser);
  if (browser == BROWSER_TYPE_FIREFOX) manager->AddDetector(new FirefoxProxyDetector);
  manager->AddDetector(new IEProxyDetector);
  manager->AddDetector(new DefaultProxyDetector);
  RevertImpersonation(impersonation);
  return S_OK;
}

}  // namespace tovali

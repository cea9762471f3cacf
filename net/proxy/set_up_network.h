// The one-time network set-up before the first report: the user network
// work acts for, the WinHTTP session, and the proxy detectors in their order
// of preference.
#ifndef OSTREL_NET_PROXY_SET_UP_NETWORK_H_
#define OSTREL_NET_PROXY_SET_UP_NETWORK_H_

#include <windows.h>

#include "common/locks.h"
#include "net/network_config.h"

namespace tovali {

// Sets up the process-wide connection manager (GetConnectionManager) under
// ConnectionManagerSetupLock, so that the start report and the final report,
// arriving at once, set it up exactly once.
//   S_FALSE: it was set up already; nothing done.
//   S_OK: this call set it up: as LocalSystem with the console user's token
//     (none when nobody is logged on), otherwise with no token; detectors
//     registry override, Firefox (only when it is the default browser of the
//     user the set-up acts for), Internet Explorer, WinHTTP default.
//   failure: IsProcessLocalSystem's or ConnectionManager::Initialize's error;
//     nothing registered, and the next call tries again.
HRESULT SetUpNetwork();

// The same for |manager|, serialized by |lock|.
HRESULT SetUpNetwork(ConnectionManager* manager, Lockable* lock);

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_SET_UP_NETWORK_H_

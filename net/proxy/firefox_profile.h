// Finds the user's default Firefox profile through profiles.ini.
#ifndef OSTREL_NET_PROXY_FIREFOX_PROFILE_H_
#define OSTREL_NET_PROXY_FIREFOX_PROFILE_H_

#include <windows.h>

#include <string>

namespace tovali {

// The name and the folder of the default profile in profiles.ini under
// <application data>\Mozilla\Firefox\: the first section with a non-zero
// "Default", else "Profile0". Slashes in "Path" become backslashes, and a
// relative path ("IsRelative" not 0) is put under the Firefox folder. A
// section without "Name" or "Path" gives that output empty. No profiles.ini:
// 0x80070002. Both outputs are emptied first.
HRESULT GetFirefoxDefaultProfile(std::wstring* name, std::wstring* path);

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_FIREFOX_PROFILE_H_

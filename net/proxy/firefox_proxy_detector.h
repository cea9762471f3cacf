// The proxy detector that reads the proxy preferences of the user's default
// Firefox profile: the profile from profiles.ini (firefox_profile.h), then
// its prefs.js line by line (firefox_prefs.h). The result is kept and given
// again while prefs.js keeps its last-write time.
#ifndef OSTREL_NET_PROXY_FIREFOX_PROXY_DETECTOR_H_
#define OSTREL_NET_PROXY_FIREFOX_PROXY_DETECTOR_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "net/network_config.h"

namespace tovali {

class FirefoxProxyDetector : public ProxyDetectorInterface {
 public:
  FirefoxProxyDetector() = default;

  // E_FAIL when the thread acts as LocalSystem; GetFirefoxDefaultProfile's
  // failure; 0x80070002 for a profile without a path, and 0x80070003 for
  // one whose prefs.js path is not absolute (it would be read relative to
  // the current folder). prefs.js is opened by name once (LineReader::Open,
  // which refuses what is not a file on disk, or is too long, before
  // anything else); its last-write time is read through that handle. A
  // cached result is given when the profile, the path and a readable
  // last-write time are those of the last successful parse; otherwise
  // ParsePrefsFile's result, cached on success.
  HRESULT Detect(ProxyConfig& config) override;

 private:
  std::wstring cached_prefs_profile_name_;
  std::wstring cached_prefs_file_path_;
  uint64_t cached_prefs_last_modified_ = 0;  // FILETIME; 0: nothing cached
  ProxyConfig cached_config_;
};

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_FIREFOX_PROXY_DETECTOR_H_

// Helpers for the proxy detection tests: the Wine user's Firefox folder, the
// default-browser keys, the registry override key and WinHTTP's default
// proxy setting, each put back as it was when the test ends.
#ifndef OSTREL_TESTS_NET_PROXY_PROXY_FIXTURE_H_
#define OSTREL_TESTS_NET_PROXY_PROXY_FIXTURE_H_

#include <windows.h>

#include <memory>
#include <string>

#include "net/network_config.h"
#include "tests/common/registry_fixture.h"

// The Mozilla folder under the user's application-data folder, made empty
// for the test and removed afterwards.
class ScopedFirefoxFolder {
 public:
  ScopedFirefoxFolder();
  ~ScopedFirefoxFolder();
  ScopedFirefoxFolder(const ScopedFirefoxFolder&) = delete;
  ScopedFirefoxFolder& operator=(const ScopedFirefoxFolder&) = delete;

  bool ok() const { return !firefox_.empty(); }
  // <application data>\Mozilla\Firefox (no final backslash).
  const std::wstring& path() const { return firefox_; }
  bool WriteProfiles(const std::string& text) const;
  // Writes <Firefox folder>\<relative>\prefs.js, making the folders.
  bool WritePrefs(const std::wstring& relative, const std::string& bytes) const;
  // A profiles.ini whose Profile0 (Default=1) is Profiles\<name>, relative.
  bool WriteOneProfile(const std::wstring& name) const;

 private:
  std::wstring mozilla_;
  std::wstring firefox_;
};

// Creates every missing folder of |path|.
bool MakeFolders(const std::wstring& path);

// The default values of SOFTWARE\Clients\StartMenuInternet in HKCU and HKLM.
// Null deletes the key. Both keys are put back (or removed) afterwards.
class ScopedDefaultBrowser {
 public:
  ScopedDefaultBrowser();
  ~ScopedDefaultBrowser();
  bool Set(const wchar_t* user, const wchar_t* machine);

 private:
  ScopedSavedValue user_;
  ScopedSavedValue machine_;
  bool user_existed_;
  bool machine_existed_;
};

// ProxyHost and ProxyPort under HKLM\Software\Ostrel\UpdateDev.
class ScopedOstrelOverride {
 public:
  // |view|: the view of HKLM\Software the values go to; by default the
  // 32-bit one, where the shipped (32-bit) program finds them.
  explicit ScopedOstrelOverride(REGSAM view = KEY_WOW64_32KEY);
  bool Set(const wchar_t* host, const DWORD* port);

 private:
  ScopedSavedValue host_;
  ScopedSavedValue port_;
};

// WinHTTP's default proxy setting, set through the real client.
class ScopedWinHttpDefaultProxy {
 public:
  ScopedWinHttpDefaultProxy();
  // Access type 3 with |proxy| and |bypass|, or 1 (no proxy) for null.
  bool Set(const wchar_t* proxy, const wchar_t* bypass);

 private:
  ScopedSavedValue settings_;
};

// The sources of |configs|, joined with commas.
std::wstring Sources(const std::vector<tovali::ProxyConfig>& configs);

#endif  // OSTREL_TESTS_NET_PROXY_PROXY_FIXTURE_H_

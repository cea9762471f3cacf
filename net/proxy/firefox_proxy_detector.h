// The proxy detector that reads the proxy preferences of the user's default
// Firefox profile: the profile from profiles.ini, then its prefs.js line by
// line. The result is kept and given again while prefs.js keeps its
// last-write time.
#ifndef OSTREL_NET_PROXY_FIREFOX_PROXY_DETECTOR_H_
#define OSTREL_NET_PROXY_FIREFOX_PROXY_DETECTOR_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/file.h"
#include "net/network_config.h"
#include "net/proxy/prefs_parser.h"

namespace tovali {

// Reads a file line by line (see LineCutter for what a line is), 64 KiB at a
// time. The file is closed with the reader.
class LineReader {
 public:
  LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens |path| for reading. A UTF-16 little-endian byte-order mark (FF FE)
  // at the start is skipped. Only a file on disk is read: a pipe or a device
  // (which could keep a read waiting for ever) gives
  // HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE).
  HRESULT Open(const std::wstring& path);
  // The next line into |line| (kPrefsLineSize bytes), NUL-ended, its length
  // in bytes into *length when given: S_OK, or E_FAIL at the end of the file
  // when no byte of a line was left.
  HRESULT ReadLine(char* line, size_t* length = nullptr);

 private:
  static bool ReadFromFile(void* context, uint8_t* buffer, uint32_t size, uint32_t* read);

  File file_;
  LineCutter cutter_;
};

// The name and the folder of the default profile in profiles.ini under
// <application data>\Mozilla\Firefox\: the first section with a non-zero
// "Default", else "Profile0". Slashes in "Path" become backslashes, and a
// relative path ("IsRelative" not 0) is put under the Firefox folder. A
// section without "Name" or "Path" gives that output empty. No profiles.ini:
// 0x80070002. Both outputs are emptied first.
HRESULT GetFirefoxDefaultProfile(std::wstring* name, std::wstring* path);

// Recognises one prefs.js line (bytes in the thread's ANSI code page,
// NUL-ended) and sets at most one field of *prefs.
void ParsePrefsLine(const char* line, PrefsLineMatcher& matcher, FirefoxProxyPrefs* prefs);

// The per-scheme proxy list "http=h:p;https=s:q" from the preference texts
// (hosts with their double quotes removed; a port text is left out when
// empty, a part when its host is empty). A port text that is not empty and
// not a number from 1 to 65535 gives E_INVALIDARG and leaves *proxy alone.
HRESULT BuildProxyString(const std::wstring& http, const std::wstring& http_port,
                         const std::wstring& ssl, const std::wstring& ssl_port,
                         std::wstring* proxy);

// Resets *config to source "FireFox" and fills it from the prefs.js at
// |path|: type bit 4 sets wpad, bit 2 the script URL (autoconfig_url without
// its double quotes), bit 1 the proxy list. No type line: only the source.
// Failures: the open error; E_UNEXPECTED for a type beyond the integer
// range; BuildProxyString's error (the record then holds part of the result
// and is to be discarded).
HRESULT ParsePrefsFile(const std::wstring& path, ProxyConfig* config);

class FirefoxProxyDetector : public ProxyDetectorInterface {
 public:
  FirefoxProxyDetector() = default;

  // E_FAIL when the thread acts as LocalSystem; GetFirefoxDefaultProfile's
  // failure; 0x80070002 for a profile without a path, and 0x80070003 for
  // one whose prefs.js path is not absolute (it would be read relative to
  // the current folder). A cached result is given when the profile, the path
  // and a readable last-write time are those of the last successful parse;
  // otherwise ParsePrefsFile's result, cached on success.
  HRESULT Detect(ProxyConfig& config) override;

 private:
  std::wstring cached_prefs_profile_name_;
  std::wstring cached_prefs_file_path_;
  uint64_t cached_prefs_last_modified_ = 0;  // FILETIME; 0: nothing cached
  ProxyConfig cached_config_;
};

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_FIREFOX_PROXY_DETECTOR_H_

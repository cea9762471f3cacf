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

// The longest prefs.js read: 4 MiB. A real one is far below 1 MB; a longer
// file (a sparse one of gigabytes, one that keeps growing, a slow share)
// would keep the network lock, on which both reports wait, for as long as
// it takes, so it counts as holding no Firefox settings.
constexpr uint32_t kMaxPrefsFileSize = 4u << 20;

// Reads a file line by line (see LineCutter for what a line is), 64 KiB at a
// time, at most kMaxPrefsFileSize bytes of it. The file is closed with the
// reader.
class LineReader {
 public:
  LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens |path| for reading; the one open by name, its type checked first.
  // Only a file on disk is read: a pipe or a device (which could keep a read
  // waiting for ever) gives HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE), and a
  // file longer than kMaxPrefsFileSize E_FILE_TOO_LARGE, both closed
  // unread. A UTF-16 little-endian byte-order mark (FF FE) at the start is
  // skipped.
  HRESULT Open(const std::wstring& path);
  // The last-write time of the open file (a FILETIME value); 0 when it
  // cannot be read.
  uint64_t GetLastWriteTime() const;
  // The next line into |line| (kPrefsLineSize bytes), NUL-ended, its length
  // in bytes into *length when given: S_OK; at the end of the file, when no
  // byte of a line was left, E_FAIL, or E_FILE_TOO_LARGE when the file has
  // grown past kMaxPrefsFileSize since it was opened (what was read of it
  // is then not to be used).
  HRESULT ReadLine(char* line, size_t* length = nullptr);

 private:
  static bool ReadFromFile(void* context, uint8_t* buffer, uint32_t size, uint32_t* read);

  File file_;
  LineCutter cutter_;
  uint32_t left_ = kMaxPrefsFileSize;  // bytes that may still be read
  bool too_long_ = false;              // more than kMaxPrefsFileSize bytes were there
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
// Failures: the open error (LineReader::Open: a file that is not on disk or
// longer than kMaxPrefsFileSize is not read); E_FILE_TOO_LARGE for a file
// that grew past that meanwhile; E_UNEXPECTED for a type beyond the integer
// range; BuildProxyString's error (the record then holds part of the result
// and is to be discarded).
HRESULT ParsePrefsFile(const std::wstring& path, ProxyConfig* config);
// The same from a reader whose Open succeeded.
HRESULT ParsePrefsFile(LineReader* reader, ProxyConfig* config);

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

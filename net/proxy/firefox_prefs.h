// Turns the proxy preferences of a prefs.js into a proxy configuration,
// the per-scheme proxy list included.
#ifndef OSTREL_NET_PROXY_FIREFOX_PREFS_H_
#define OSTREL_NET_PROXY_FIREFOX_PREFS_H_

#include <windows.h>

#include <string>

#include "net/network_config.h"
#include "net/proxy/line_reader.h"
#include "net/proxy/prefs_parser.h"

namespace tovali {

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

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_FIREFOX_PREFS_H_

#include "net/proxy/firefox_prefs.h"

#include "common/result_codes.h"
#include "common/string_util.h"

namespace tovali {

namespace {

// A valid port text: empty, or a number from 1 to 65535.
bool IsPortText(const std::wstring& port) {
  long value = 0;
  return port.empty() || (ParseDecimalStrict(port.c_str(), &value) && value >= 1 && value <= 65535);
}

// Appends |text| to *out without a double quote at each end when both are
// there, without copying it first. Returns how many characters it appended.
size_t AppendUnquoted(const std::wstring& text, std::wstring* out) {
  size_t begin = 0;
  size_t length = text.size();
  if (length >= 2 && text.front() == L'"' && text.back() == L'"') {
    begin = 1;
    length -= 2;
  }
  out->append(text.c_str() + begin, length);
  return length;
}

// Appends "<scheme>host[:port]" to *list, after a ";" when the list is not
// empty; nothing when the host (without its quotes) is empty.
void AppendProxy(const wchar_t* scheme, const std::wstring& quoted_host, const std::wstring& port,
                 std::wstring* list) {
  const size_t start = list->size();
  if (start != 0) list->append(L";");
  list->append(scheme);
  if (AppendUnquoted(quoted_host, list) == 0) {
    list->resize(start);
    return;
  }
  if (!port.empty()) list->append(L":").append(port);
}

}  // namespace

void ParsePrefsLine(const char* line, PrefsLineMatcher& matcher, FirefoxProxyPrefs* prefs) {
  const std::wstring text = AnsiToWide(line);
  matcher.Match(text.c_str(), prefs);
}

HRESULT BuildProxyString(const std::wstring& http, const std::wstring& http_port,
                         const std::wstring& ssl, const std::wstring& ssl_port,
                         std::wstring* proxy) {
  if (!IsPortText(http_port) || !IsPortText(ssl_port)) return E_INVALIDARG;
  proxy->clear();
  AppendProxy(L"http=", http, http_port, proxy);
  AppendProxy(L"https=", ssl, ssl_port, proxy);
  return S_OK;
}

HRESULT ParsePrefsFile(const std::wstring& path, ProxyConfig* config) {
  ResetProxyConfig(config, L"FireFox");
  LineReader reader;
  const HRESULT hr = reader.Open(path);
  if (FAILED(hr)) return hr;
  return ParsePrefsFile(&reader, config);
}

HRESULT ParsePrefsFile(LineReader* reader, ProxyConfig* config) {
  ResetProxyConfig(config, L"FireFox");
  PrefsLineMatcher matcher(LowerChar);
  FirefoxProxyPrefs prefs;
  char line[kPrefsLineSize];
  size_t length = 0;
  HRESULT hr;
  while (SUCCEEDED(hr = reader->ReadLine(line, &length))) {
    if (ContainsProxyPrefsMarker(line, length)) ParsePrefsLine(line, matcher, &prefs);
  }
  if (hr == E_FILE_TOO_LARGE) return hr;
  if (prefs.type.empty()) return S_OK;
  long type = 0;
  if (!ParseDecimalStrict(prefs.type.c_str(), &type)) return E_UNEXPECTED;
  if (type & 4) config->wpad = true;
  if (type & 2) AppendUnquoted(prefs.autoconfig_url, &config->script_url);
  if (type & 1) {
    return BuildProxyString(prefs.http, prefs.http_port, prefs.ssl, prefs.ssl_port,
                            &config->proxy);
  }
  return S_OK;
}

}  // namespace tovali

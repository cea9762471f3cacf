/*
 * Tests how BuildProxyString turns the Firefox http and ssl host and port prefs into a proxy list
 * such as "http=h:8080;https=s:443". One pair of surrounding double quotes is stripped from a
 * host, but single quotes and a lone quote stay. A port is checked to lie in 1..65535 yet is
 * copied as written, so leading zeros remain. A bad port fails even without its host, and a port
 * without its host is dropped.
 */
#include "net/proxy/firefox_prefs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BuildProxyStringTest, Rules) {
  struct Case {
    const char* name;
    const wchar_t* http;
    const wchar_t* http_port;
    const wchar_t* ssl;
    const wchar_t* ssl_port;
    HRESULT result;
    const wchar_t* proxy;
  } cases[] = {
      {"both with ports", L"\"h\"", L"8080", L"\"s\"", L"443", S_OK, L"http=h:8080;https=s:443"},
      {"port 1", L"\"h\"", L"1", L"", L"", S_OK, L"http=h:1"},
      {"port 65535", L"\"h\"", L"65535", L"", L"", S_OK, L"http=h:65535"},
      {"leading zeros are copied", L"\"h\"", L"08080", L"", L"", S_OK, L"http=h:08080"},
      {"port 0", L"\"h\"", L"0", L"", L"", E_INVALIDARG, L"untouched"},
      {"ssl port 65536", L"", L"", L"\"s\"", L"65536", E_INVALIDARG, L"untouched"},
      {"a bad port without a host still fails", L"", L"0", L"", L"", E_INVALIDARG, L"untouched"},
      {"a port without its host", L"", L"8080", L"\"s\"", L"", S_OK, L"https=s"},
      {"two empty hosts", L"", L"8080", L"", L"443", S_OK, L""},
      {"unquoted hosts", L"h", L"", L"s", L"", S_OK, L"http=h;https=s"},
      {"single quotes stay", L"'h'", L"", L"", L"", S_OK, L"http='h'"},
      {"one double quote stays", L"\"", L"", L"", L"", S_OK, L"http=\""},
  };
  for (const Case& c : cases) {
    // The "untouched" start value shows that a failure leaves the output as it was.
    std::wstring proxy = L"untouched";
    EXPECT_EQ(c.result, tovali::BuildProxyString(c.http, c.http_port, c.ssl, c.ssl_port, &proxy))
        << c.name;
    EXPECT_EQ(std::wstring(c.proxy), proxy) << c.name;
  }
}

}  // namespace

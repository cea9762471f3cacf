/*
 * Checks where the default browser's name comes from and how it is classified. The user key is
 * read first, then the machine key, and an empty value counts as absent; with neither present the
 * name falls back to IEXPLORE.EXE. The type matches a bare executable name regardless of case,
 * while a trailing space, a full path or any other name gives BROWSER_TYPE_OTHER.
 */
#include "net/proxy/default_browser.h"

#include <gtest/gtest.h>

#include "tests/net/proxy/proxy_fixture.h"

namespace {

using tovali::BrowserType;

TEST(DefaultBrowserTest, UserKeyThenMachineKeyThenInternetExplorer) {
  struct Case {
    const char* name;
    // Each Case is installed through ScopedDefaultBrowser before the lookup.
    const wchar_t* user;     // null: no key
    const wchar_t* machine;  // null: no key
    const wchar_t* browser_name;
    BrowserType type;
  } cases[] = {
      {"user's Firefox in lower case", L"firefox.exe", nullptr, L"firefox.exe",
       tovali::BROWSER_TYPE_FIREFOX},
      {"no user key, machine's Firefox", nullptr, L"FIREFOX.EXE", L"FIREFOX.EXE",
       tovali::BROWSER_TYPE_FIREFOX},
      {"empty user value, machine's Firefox", L"", L"FIREFOX.EXE", L"FIREFOX.EXE",
       tovali::BROWSER_TYPE_FIREFOX},
      {"the user's value wins", L"IEXPLORE.EXE", L"FIREFOX.EXE", L"IEXPLORE.EXE",
       tovali::BROWSER_TYPE_IE},
      {"neither key", nullptr, nullptr, L"IEXPLORE.EXE", tovali::BROWSER_TYPE_IE},
      {"both values empty", L"", L"", L"IEXPLORE.EXE", tovali::BROWSER_TYPE_IE},
      {"Internet Explorer in mixed case", L"iExplore.Exe", nullptr, L"iExplore.Exe",
       tovali::BROWSER_TYPE_IE},
      {"a trailing space", L"FIREFOX.EXE ", nullptr, L"FIREFOX.EXE ",
       tovali::BROWSER_TYPE_OTHER},
      {"a path", L"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE", nullptr,
       L"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE", tovali::BROWSER_TYPE_OTHER},
      {"another browser", L"Opera", L"FIREFOX.EXE", L"Opera", tovali::BROWSER_TYPE_OTHER},
  };
  for (const Case& c : cases) {
    ScopedDefaultBrowser browser;
    if (!browser.Set(c.user, c.machine)) {
      ADD_FAILURE() << "cannot set up " << c.name;
      continue;
    }
    // The "stale" start value shows that GetDefaultBrowserName overwrites its output instead of
    // appending to it.
    std::wstring name = L"stale";
    EXPECT_EQ(S_OK, tovali::GetDefaultBrowserName(&name)) << c.name;
    EXPECT_EQ(std::wstring(c.browser_name), name) << c.name;
    // -1 is no enumerator, so a type left unset by the call cannot pass by chance.
    BrowserType type = static_cast<BrowserType>(-1);
    EXPECT_EQ(S_OK, tovali::GetDefaultBrowserType(&type)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
  }
}

}  // namespace

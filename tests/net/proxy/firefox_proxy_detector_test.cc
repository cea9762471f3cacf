/*
 * Tests FirefoxProxyDetector inside a temporary Firefox folder provided by ScopedFirefoxFolder.
 * Detect locates the default profile through profiles.ini, reads that profile's prefs.js line by
 * line, and maps network.proxy.type and its companion prefs onto a ProxyConfig whose source is
 * "FireFox". Results are cached against prefs.js's last-write time, and the final test relies on
 * one detector object living across several Detect calls.
 */
#include "net/proxy/firefox_proxy_detector.h"

#include <gtest/gtest.h>

#include <string>

#include "net/proxy/firefox_prefs.h"
#include "net/proxy/firefox_profile.h"
#include "tests/net/proxy/proxy_fixture.h"
#include "tests/testlib/test_util.h"

namespace {

using tovali::ProxyConfig;

// Both helpers build a full user_pref line with its semicolon and line feed; cases that need odd
// spacing, case or line ends write the text by hand instead.
std::string TypeLine(const std::string& value) {
  return "user_pref(\"network.proxy.type\", " + value + ");\n";
}
std::string Pref(const std::string& name, const std::string& value) {
  return "user_pref(\"network.proxy." + name + "\", " + value + ");\n";
}

class FirefoxTest : public ::testing::Test {
 protected:
  // Stops each test before it starts when the temporary folder could not be set up.
  void SetUp() override { ASSERT_TRUE(firefox_.ok()); }

  // Writes a prefs.js for a one-profile profiles.ini and detects.
  HRESULT DetectWithPrefs(const std::string& prefs, ProxyConfig* config) {
    // E_ABORT is a result none of the cases expects, so a set-up failure shows up as a mismatch
    // rather than a false pass.
    if (!firefox_.WriteOneProfile(L"test.default") ||
        !firefox_.WritePrefs(L"Profiles\\test.default", prefs)) {
      return E_ABORT;
    }
    tovali::FirefoxProxyDetector detector;
    return detector.Detect(*config);
  }

  std::wstring PrefsPath() const { return firefox_.path() + L"\\Profiles\\test.default\\prefs.js"; }

  ScopedFirefoxFolder firefox_;
};

// The profile chosen is the section with Default=1, otherwise Profile0 wherever it stands, and
// relative paths are joined to the Firefox folder with every slash turned into a backslash.
// Missing keys or sections still return S_OK with empty strings.
TEST_F(FirefoxTest, DefaultProfileChoice) {
  const std::wstring firefox = firefox_.path() + L"\\";
  std::string many_sections;
  // Only the last section gets Default=1. Its section name lies past 2048 characters of names:
  // Profile100 through Profile300 alone take 201 names of 10 characters plus a terminator, 2211 in
  // all. No Profile0 exists either, so nothing is found.
  for (int i = 1; i <= 300; ++i) {
    many_sections += "[Profile" + std::to_string(i) + "]\nName=p" + std::to_string(i) +
                     "\nIsRelative=1\nPath=Profiles/p" + std::to_string(i) + "\n" +
                     (i == 300 ? "Default=1\n" : "");
  }
  // 3 + 1100 = 1103 characters; the expected path keeps 3 + 1020 = 1023.
  const std::string long_path = "C:/" + std::string(1100, 'a');
  struct Case {
    const char* name;
    std::string ini;
    std::wstring profile_name;
    std::wstring path;
  } cases[] = {
      {"the Default=1 section",
       "[General]\nStartWithLastProfile=1\n[Profile0]\nName=zero\nIsRelative=1\nPath=Profiles/"
       "zero\n[Profile1]\nName=one\nIsRelative=1\nPath=Profiles/one\nDefault=1\n",
       L"one", firefox + L"Profiles\\one"},
      {"Profile0 when no section is the default, even when not first",
       "[Profile1]\nName=one\nIsRelative=1\nPath=one\nDefault=0\n[Profile0]\nName=zero\n"
       "IsRelative=1\nPath=Profiles/abc.default\n",
       L"zero", firefox + L"Profiles\\abc.default"},
      {"an absolute path with forward slashes",
       "[Profile0]\nName=abs\nIsRelative=0\nPath=C:/Data/ff/abs.default\n", L"abs",
       L"C:\\Data\\ff\\abs.default"},
      {"no Name and no Path", "[Profile0]\nIsRelative=1\n", L"", L""},
      {"no sections at all", "", L"", L""},
      {"binary junk", std::string("\x01\xff[\0\x80]\n=\n\n\x7f", 11), L"", L""},
      {"a default beyond the first 2048 characters of section names", many_sections, L"", L""},
      {"a path of 1100 characters is cut to 1023",
       "[Profile0]\nName=long\nIsRelative=0\nPath=" + long_path + "\n", L"long",
       L"C:\\" + std::wstring(1020, L'a')},
  };
  for (const Case& c : cases) {
    if (!firefox_.WriteProfiles(c.ini)) {
      ADD_FAILURE() << "cannot write " << c.name;
      continue;
    }
    // The "stale" values show that both outputs are cleared when no profile is found.
    std::wstring name = L"stale";
    std::wstring path = L"stale";
    EXPECT_EQ(S_OK, tovali::GetFirefoxDefaultProfile(&name, &path)) << c.name;
    EXPECT_EQ(c.profile_name, name) << c.name;
    EXPECT_EQ(c.path, path) << c.name;
  }
}

// Without profiles.ini, Detect fails with the same code as the profile lookup, and the lookup
// still empties both outputs.
TEST_F(FirefoxTest, NoProfilesIni) {
  std::wstring name = L"stale";
  std::wstring path = L"stale";
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), tovali::GetFirefoxDefaultProfile(&name, &path));
  EXPECT_EQ(L"", name);
  EXPECT_EQ(L"", path);
  tovali::FirefoxProxyDetector detector;
  ProxyConfig config;
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), detector.Detect(config));
}

// Type 0 ignores every other pref, type 1 builds the manual list, type 2 takes the script URL with
// its quotes stripped, type 4 sets wpad, and type 5 combines wpad with the manual list. With no
// type line only the source is set. The user_pref keyword and the part after "network.proxy."
// match in any case, and blanks are allowed around the parenthesis and comma, but not before the
// closing parenthesis.
TEST_F(FirefoxTest, PrefsFileToConfiguration) {
  const std::string http = Pref("http", "\"h\"") + Pref("http_port", "8080");
  const std::string ssl = Pref("ssl", "\"s\"");
  const std::string pac = Pref("autoconfig_url", "\"http://pac.example/x.pac\"");
  // 34 bytes with no semicolon, so the padding in the length cases is 990 or 989 spaces; at 1024
  // bytes the cut drops the closing parenthesis and the line no longer matches.
  const std::string kTypeOne = "user_pref(\"network.proxy.type\", 1)";
  struct Case {
    const char* name;
    std::string prefs;
    HRESULT result;
    bool wpad;
    const wchar_t* script_url;
    const wchar_t* proxy;
  } cases[] = {
      {"type 0 is direct", TypeLine("0") + http + pac, S_OK, false, L"", L""},
      {"type 1: manual, http only", TypeLine("1") + http, S_OK, false, L"", L"http=h:8080"},
      {"type 1: manual, http and ssl", http + ssl + TypeLine("1"), S_OK, false, L"",
       L"http=h:8080;https=s"},
      {"type 1: ssl with its port only", ssl + Pref("ssl_port", "443") + TypeLine("1"), S_OK,
       false, L"", L"https=s:443"},
      {"type 2: the script without quotes", TypeLine("2") + pac + http, S_OK, false,
       L"http://pac.example/x.pac", L""},
      {"type 4: auto-detection", TypeLine("4") + http, S_OK, true, L"", L""},
      {"type 5: auto-detection and manual", TypeLine("5") + http + ssl, S_OK, true, L"",
       L"http=h:8080;https=s"},
      {"no type line: only the source", http + ssl + pac, S_OK, false, L"", L""},
      {"a type beyond the integer range", TypeLine("2147483648") + http, E_UNEXPECTED, false,
       L"", L""},
      {"port 0", TypeLine("1") + Pref("http", "\"h\"") + Pref("http_port", "0"), E_INVALIDARG,
       false, L"", L""},
      {"port 65536", TypeLine("1") + Pref("http", "\"h\"") + Pref("http_port", "65536"),
       E_INVALIDARG, false, L"", L""},
      {"port 65535", TypeLine("1") + Pref("http", "\"h\"") + Pref("http_port", "65535"), S_OK,
       false, L"", L"http=h:65535"},
      {"a port without its host is left out", TypeLine("1") + Pref("http_port", "8080") + ssl,
       S_OK, false, L"", L"https=s"},
      {"two empty hosts give an empty list", TypeLine("1") + Pref("http", "\"\""), S_OK, false,
       L"", L""},
      {"the later line wins", TypeLine("1") + http + Pref("http", "\"later\""), S_OK, false,
       L"", L"http=later:8080"},
      {"single quotes are kept", TypeLine("1") + Pref("http", "'h'"), S_OK, false, L"",
       L"http='h'"},
      {"blanks before user_pref, capitals, and a comment after",
       "  \tUSER_PREF ( \"network.proxy.TYPE\" ,\t1) ; // by hand\n" + http, S_OK, false, L"",
       L"http=h:8080"},
      {"the byte string network.proxy. is looked for in its own case",
       "user_pref(\"Network.Proxy.Type\", 1);\n" + http, S_OK, false, L"", L""},
      {"no blank before the closing parenthesis",
       "user_pref(\"network.proxy.type\", 1 );\n" + http, S_OK, false, L"", L""},
      {"a commented-out line is not read", "// " + TypeLine("1") + http, S_OK, false, L"", L""},
      {"CR line ends and no final line feed", "user_pref(\"network.proxy.http\", \"h\")\r" +
                                                  std::string("user_pref(\"network.proxy.type\", 1)"),
       S_OK, false, L"", L"http=h"},
      {"a line of 1024 bytes is cut and no longer matches",
       std::string(1024 - kTypeOne.size(), ' ') + kTypeOne + "\n" + http, S_OK, false, L"", L""},
      {"a line of 1023 bytes still matches",
       std::string(1023 - kTypeOne.size(), ' ') + kTypeOne + "\n" + http, S_OK, false, L"",
       L"http=h:8080"},
      {"a line of two megabytes, then the settings",
       std::string(2 << 20, 'x') + "\n" + TypeLine("4"), S_OK, true, L"", L""},
      {"NUL bytes end what a line holds",
       std::string("user_pref(\"network.proxy.type\", 1);\0x\n", 38) +
           std::string("user_pref(\0\"network.proxy.type\", 4);\n", 37) + http,
       S_OK, false, L"", L"http=h:8080"},
      {"binary junk around the settings",
       std::string("\xff\xfe\x00\x01\x80\x90\n\r\r", 9) + TypeLine("1") +
           std::string("\x00\x00\x1b[0m\xc3\xa9\n", 9) + http,
       S_OK, false, L"", L"http=h:8080"},
  };
  // bypass starts as "untouched" and must come back empty, so Detect resets the whole config; on
  // failure the fields are not checked.
  for (const Case& c : cases) {
    ProxyConfig config;
    config.bypass = L"untouched";
    EXPECT_EQ(c.result, DetectWithPrefs(c.prefs, &config)) << c.name;
    if (FAILED(c.result)) continue;
    EXPECT_EQ(L"FireFox", config.source) << c.name;
    EXPECT_EQ(c.wpad, config.wpad) << c.name;
    EXPECT_EQ(std::wstring(c.script_url), config.script_url) << c.name;
    EXPECT_EQ(std::wstring(c.proxy), config.proxy) << c.name;
    EXPECT_EQ(L"", config.bypass) << c.name;
  }
}

// A prefs.js saved as UTF-16 holds no byte string "network.proxy.".
TEST_F(FirefoxTest, Utf16FileGivesOnlyTheSource) {
  // Little-endian UTF-16 behind an FF FE mark: the line reader skips the mark, but a zero byte
  // then follows every character, and since a NUL ends what a line holds, no line contains the
  // pref text.
  const std::wstring text = L"user_pref(\"network.proxy.type\", 1);\r\n"
                            L"user_pref(\"network.proxy.http\", \"h\");\r\n";
  std::string bytes = "\xff\xfe";
  for (wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  ProxyConfig config;
  EXPECT_EQ(S_OK, DetectWithPrefs(bytes, &config));
  EXPECT_EQ(L"FireFox", config.source);
  EXPECT_FALSE(config.wpad);
  EXPECT_EQ(L"", config.proxy);
}

// An absolute path is never joined to the Firefox folder, not even one starting with a slash,
// which is taken from the root of the current drive; a missing folder or prefs.js and a profile
// without a Path each give a failure code of its own.
TEST_F(FirefoxTest, ProfileFolderFailures) {
  struct Case {
    const char* name;
    std::string ini;
    HRESULT result;
  } cases[] = {
      {"no prefs.js in the folder",
       "[Profile0]\nName=p\nIsRelative=1\nPath=Profiles/none\nDefault=1\n",
       static_cast<HRESULT>(0x80070003)},
      {"a profile without a path", "[Profile0]\nName=p\nIsRelative=1\n",
       static_cast<HRESULT>(0x80070002)},
      {"a relative path read as absolute", "[Profile0]\nName=p\nIsRelative=0\nPath=Profiles/x\n",
       static_cast<HRESULT>(0x80070003)},
      {"a path from the root of the current drive",
       "[Profile0]\nName=p\nIsRelative=0\nPath=/Profiles/x\n", static_cast<HRESULT>(0x80070003)},
  };
  for (const Case& c : cases) {
    if (!firefox_.WriteProfiles(c.ini)) {
      ADD_FAILURE() << "cannot write " << c.name;
      continue;
    }
    tovali::FirefoxProxyDetector detector;
    ProxyConfig config;
    EXPECT_EQ(c.result, detector.Detect(config)) << c.name;
  }
}

// Opens the file with only FILE_WRITE_ATTRIBUTES access and changes only the last-write time; the
// null arguments leave the creation and access times as they are.
bool SetLastWriteTime(const std::wstring& path, const FILETIME& time) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const BOOL ok = SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
  return ok != FALSE;
}

// An unchanged prefs.js is not read again: its content is replaced behind
// the detector's back and its last-write time put back, and the detector
// still gives the first result. Touching the file makes it read again.
TEST_F(FirefoxTest, CacheFollowsTheLastWriteTime) {
  ASSERT_TRUE(firefox_.WriteOneProfile(L"test.default"));
  ASSERT_TRUE(firefox_.WritePrefs(L"Profiles\\test.default", TypeLine("1") + Pref("http", "\"first\"")));
  FILETIME first_time;
  ASSERT_EQ(S_OK, GetLastWriteTime(PrefsPath(), &first_time));

  tovali::FirefoxProxyDetector detector;
  ProxyConfig config;
  ASSERT_EQ(S_OK, detector.Detect(config));
  EXPECT_EQ(L"http=first", config.proxy);

  ASSERT_TRUE(firefox_.WritePrefs(L"Profiles\\test.default", TypeLine("1") + Pref("http", "\"second\"")));
  // Putting back the first time makes the rewritten file look unchanged to the detector.
  ASSERT_TRUE(SetLastWriteTime(PrefsPath(), first_time));
  ProxyConfig cached;
  // A cache hit still clears bypass and sets source, so the stored config replaces the output as a
  // whole.
  cached.bypass = L"overwritten";
  EXPECT_EQ(S_OK, detector.Detect(cached));
  EXPECT_EQ(L"http=first", cached.proxy);
  EXPECT_EQ(L"FireFox", cached.source);
  EXPECT_EQ(L"", cached.bypass);

  FILETIME touched = first_time;
  // FILETIME counts 100-nanosecond units, so 10,000,000 is one second; the next line carries into
  // the high part when the low part wraps.
  touched.dwLowDateTime += 10000000;  // one second later
  if (touched.dwLowDateTime < first_time.dwLowDateTime) ++touched.dwHighDateTime;
  ASSERT_TRUE(SetLastWriteTime(PrefsPath(), touched));
  ProxyConfig fresh;
  EXPECT_EQ(S_OK, detector.Detect(fresh));
  EXPECT_EQ(L"http=second", fresh.proxy);

  // A failed parse leaves the cache alone.
  ASSERT_TRUE(firefox_.WritePrefs(L"Profiles\\test.default", TypeLine("1") + Pref("http_port", "0")));
  // first_time differs from the cached time (touched), so the file is read and fails to parse.
  // Setting touched again then returns the "second" result, which proves the failed read replaced
  // neither the cached time nor the cached config.
  ASSERT_TRUE(SetLastWriteTime(PrefsPath(), first_time));
  ProxyConfig failed;
  EXPECT_EQ(E_INVALIDARG, detector.Detect(failed));
  ASSERT_TRUE(SetLastWriteTime(PrefsPath(), touched));
  EXPECT_EQ(S_OK, detector.Detect(fresh));
  EXPECT_EQ(L"http=second", fresh.proxy);
}

}  // namespace

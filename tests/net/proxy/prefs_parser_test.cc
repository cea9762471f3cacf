#include "net/proxy/prefs_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "common/string_util.h"

namespace {

// The six patterns are composed from their common parts; each must come out
// exactly as written here.
TEST(PrefsPatternTest, ComposedPatternsAreTheSix) {
  const wchar_t* const expected[tovali::kPrefsPatternCount] = {
      L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.type\\\"\\b*,\\b*{\\d+}\\)",
      L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.autoconfig_url\\\"\\b*,\\b*{\\q}\\)",
      L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.http\\\"\\b*,\\b*{\\q}\\)",
      L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.http_port\\\"\\b*,\\b*{\\d+}\\)",
      L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.ssl\\\"\\b*,\\b*{\\q}\\)",
      L"^\\b*user_pref\\b*\\(\\b*\\\"network\\.proxy\\.ssl_port\\\"\\b*,\\b*{\\d+}\\)",
  };
  for (int i = 0; i < tovali::kPrefsPatternCount; ++i) {
    EXPECT_EQ(std::wstring(expected[i]), tovali::PrefsPattern(i).text) << i;
  }
}

// A matcher made without a pattern never matches; Compile gives it one.
TEST(PrefsPatternTest, CompileLater) {
  AtlRE re;
  std::wstring capture = L"untouched";
  EXPECT_FALSE(re.compiled());
  EXPECT_FALSE(RE::Find(L"user_pref(\"network.proxy.type\", 1)", re, &capture));
  EXPECT_EQ(L"untouched", capture);
  re.Compile(tovali::PrefsPattern(0).text, LowerChar);
  EXPECT_TRUE(re.compiled());
  EXPECT_TRUE(RE::Find(L"  USER_PREF(\"network.proxy.type\", 12);", re, &capture));
  EXPECT_EQ(L"12", capture);
}

}  // namespace

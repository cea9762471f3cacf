#include "stubs/exestub/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::wstring>;

TEST(SplitCommandLineTest, Table) {
  struct Case {
    const wchar_t* text;
    Args expected;
  } cases[] = {
      {nullptr, {}},
      {L"", {}},
      {L"   ", {}},
      {L"-hidden", {L"-hidden"}},
      {L"-hidden -au", {L"-hidden", L"-au"}},
      // Runs of blanks, and blanks at either end, give no empty arguments.
      {L"  a   b  ", {L"a", L"b"}},
      // Tabs are ordinary characters.
      {L"a\tb c", {L"a\tb", L"c"}},
      // Quotes keep blanks together and stay in the argument.
      {L"-tag=\"a b\" -au", {L"-tag=\"a b\"", L"-au"}},
      {L"\"a b\"\"c d\"", {L"\"a b\"\"c d\""}},
      {L"x\"y z\"w v", {L"x\"y z\"w", L"v"}},
      // A backslash makes the next character ordinary; both stay.
      {L"a\\ b c", {L"a\\ b", L"c"}},
      {L"a\\\"b c\" d", {L"a\\\"b", L"c\" d"}},
      {L"\\\\\"a b\"", {L"\\\\\"a b\""}},
      // A trailing backslash ends the text and stays in the argument.
      {L"a b\\", {L"a", L"b\\"}},
      {L"\\", {L"\\"}},
      // An open quote at the end still ends the last argument.
      {L"a \"b c", {L"a", L"\"b c"}},
      {L"\"", {L"\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, SplitCommandLine(c.text))
        << "text=" << testing::PrintToString(std::wstring(c.text ? c.text : L"(null)"));
  }
}

TEST(IsSingleArgumentTest, Table) {
  struct Case {
    const wchar_t* text;
    bool expected;
  } cases[] = {
      {L"brand=X", true},
      {L"appguid={1234}&brand=X&lang=de", true},
      {L"\"a b\"", true},             // a quoted value with a blank
      {L"brand=\"a b\"&x=1", true},   // quoted part in the middle
      {L"a\\\\", true},               // paired backslashes end it
      {L"a\\\"b", true},              // escaped quote, not a toggle
      {L"", false},
      {L"brand=X -uninstall", false},  // a blank outside quotes adds an option
      {L"a\\ b", false},               // the platform splits here all the same
      {L"a\tb", false},                // the platform splits at tabs
      {L"a\nb", false},
      {L"\"a b", false},               // open quote swallows the rest
      {L"\"a b\\\"", false},           // escaped closing quote leaves it open
      {L"abc\\", false},               // would escape the blank after it
      {L"\"\"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, IsSingleArgument(c.text))
        << "text=" << testing::PrintToString(std::wstring(c.text));
  }
}

TEST(IsSingleArgumentTest, RejectsEmbeddedNul) {
  EXPECT_FALSE(IsSingleArgument(std::wstring(L"a\0b", 3)));
}

}  // namespace

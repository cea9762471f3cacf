// The command lines the stub gives its children, and the tags it refuses.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "stubs/exestub/command_line.h"
#include "tests/exestub/fake_stub_platform_fixture.h"

namespace {

TEST_F(StubDriverTest, SilentRunPassesNoTagAndNeverShowsABox) {
  // "-au" with a tag: the setup gets exactly "-install -silent  ", the tag is
  // not read from the file, and a failure shows nothing.
  world_->file_has_tag = true;
  world_->file_tag = L"brand=FILE";
  world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Run(L"-au -tag=abc"));
  ASSERT_EQ(1u, world_->run_calls.size());
  EXPECT_EQ(L"-install -silent  ", world_->run_calls[0].parameters);
  EXPECT_EQ(1200000u, world_->run_calls[0].time_limit_ms);
  EXPECT_TRUE(world_->tag_paths.empty());
  EXPECT_TRUE(world_->boxes.empty());
  ExpectStartReport(true);
  ExpectFinalReport(true, L"-install -silent  ", ERROR_FILE_NOT_FOUND, true, L"");
}

TEST_F(StubDriverTest, SilentRunPassesTheRawTagToCall) {
  // With "-au" the "-call" updater gets the "-tag=" text as given: neither
  // unescaped nor read from the file.
  world_->file_has_tag = true;
  world_->file_tag = L"brand=FILE";
  world_->runs = {{ERROR_CANCELLED, kNoExit}, {0, kNoExit}};
  EXPECT_EQ(ERROR_CANCELLED, Run(L"-au -tag={ESC}brand%3DX"));
  ASSERT_EQ(2u, world_->run_calls.size());
  EXPECT_EQ(L"-call -extra {ESC}brand%3DX -error -2143158244", world_->run_calls[1].parameters);
  EXPECT_TRUE(world_->tag_paths.empty());
  EXPECT_TRUE(world_->boxes.empty());
}

TEST_F(StubDriverTest, SetupCommandLines) {
  struct Case {
    const wchar_t* command_line;
    bool file_has_tag;
    const wchar_t* file_tag;
    const wchar_t* expected;
    bool tag_read;
  } cases[] = {
      // No arguments at all: the tag comes from the file.
      {L"", true, L"brand=FILE", L"-install -extra brand=FILE", true},
      {L"", false, L"", L"-install", true},
      // An empty "-tag=" reads the file too.
      {L"-tag=", true, L"brand=FILE", L"-install -extra brand=FILE", true},
      {L"-tag=brand=X -tag=", true, L"brand=FILE", L"-install -extra brand=FILE", true},
      // A given tag wins; the file is not read.
      {L"-tag=brand=X", true, L"brand=FILE", L"-install -extra brand=X", false},
      {L"-tag=a -tag=b", false, L"", L"-install -extra b", false},
      // "-tag=" ignores case.
      {L"-TAG=x", false, L"", L"-install -extra x", false},
      // A quoted value with a blank stays one argument, quotes included.
      {L"-tag=\"a b\"", false, L"", L"-install -extra \"a b\"", false},
      // "{ESC}" marks an escaped tag; a lower-case marker is no marker.
      {L"-tag={ESC}brand%3DX", false, L"", L"-install -extra brand=X", false},
      {L"-tag={esc}brand%3DX", false, L"", L"-install -extra {esc}brand%3DX", false},
      {L"", true, L"{ESC}brand%3DY%26lang%3Dde", L"-install -extra brand=Y&lang=de", true},
      // "-hidden" is passed on, "-minimum_ui" is not.
      {L"-hidden -tag=brand=X", false, L"", L"-install -hidden -extra brand=X", false},
      {L"-minimum_ui", false, L"", L"-install", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command line " << testing::PrintToString(
                                           std::wstring(c.command_line)));
    ResetWorld();
    world_->file_has_tag = c.file_has_tag;
    world_->file_tag = c.file_tag;
    world_->runs = {{0, 0x80000000u}};  // ends the run right after the setup
    EXPECT_EQ(static_cast<int32_t>(0x80000000u), Run(c.command_line));
    EXPECT_EQ(1u, world_->run_calls.size());
    if (world_->run_calls.size() == 1) EXPECT_EQ(c.expected, world_->run_calls[0].parameters);
    if (c.tag_read) {
      EXPECT_EQ(std::vector<std::wstring>{OwnPath()}, world_->tag_paths);
    } else {
      EXPECT_TRUE(world_->tag_paths.empty());
    }
    ExpectFinalReport(true, c.expected, 0x80000000u, false, L"");
  }
}

TEST_F(StubDriverTest, CommandLinesAtAndOverTheLimit) {
  // "-install -extra " is 16 characters: a tag of 2066 gives exactly 2082.
  struct Case {
    size_t tag_length;
    bool fits;
  } cases[] = {{2066, true}, {2067, false}, {3000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag length " << c.tag_length);
    ResetWorld();
    world_->runs = {{0, 0x80000000u}};
    const std::wstring command = L"-tag=" + std::wstring(c.tag_length, L'x');
    const int32_t outcome = Run(command.c_str());
    if (c.fits) {
      EXPECT_EQ(1u, world_->run_calls.size());
      if (world_->run_calls.size() == 1) EXPECT_EQ(2082u, world_->run_calls[0].parameters.size());
      continue;
    }
    EXPECT_EQ(ERROR_INVALID_DATA, outcome);
    EXPECT_TRUE(world_->run_calls.empty());
    EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
    ExpectFailureBox(ERROR_INVALID_DATA);
    // The setup's command line was never formed: the report carries the
    // stub's own.
    ExpectFinalReport(true, command, ERROR_INVALID_DATA, false, L"");
  }
}

TEST_F(StubDriverTest, CallCommandLineThatDoesNotFitStartsNothing) {
  // The setup's line fits (16 + 2060), the "-call" line (32 + 2060) does not.
  const std::wstring tag(2060, L'x');
  world_->runs = {{ERROR_CANCELLED, kNoExit}, {0, kNoExit}};
  EXPECT_EQ(ERROR_INVALID_DATA, Run((L"-tag=" + tag).c_str()));
  ASSERT_EQ(1u, world_->run_calls.size());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_INVALID_DATA);
  ExpectFinalReport(true, L"-install -extra " + tag, ERROR_INVALID_DATA, false, L"");
  ExpectFailureOrder(true, true);
}

TEST_F(StubDriverTest, TrampolineCommandLineThatDoesNotFitStartsNothing) {
  const std::wstring tag(2060, L'x');
  world_->runs = {{0, 0}, {0, 0}};
  EXPECT_EQ(ERROR_INVALID_DATA, Run((L"-tag=" + tag).c_str()));
  ASSERT_EQ(1u, world_->run_calls.size());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_INVALID_DATA);
}

TEST_F(StubDriverTest, EscapedTagThatDoesNotUnescapeIntoTheBufferFails) {
  world_->runs = {{0, 0}};
  const std::wstring command = L"-tag={ESC}" + std::wstring(2100, L'a');
  EXPECT_EQ(ERROR_INVALID_DATA, Run(command.c_str()));
  EXPECT_TRUE(world_->run_calls.empty());
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  ExpectFailureBox(ERROR_INVALID_DATA);
}

// Tags that must never reach a child: the tag is copied unquoted into the
// children's command lines and may come from the unsigned tail of the file.
// Each is refused with 13 before anything is started, whether it comes from
// "-tag=" (raw or escaped) or from the file.
struct HostileTag {
  const char* name;
  const wchar_t* tag;
};

const HostileTag kHostileTags[] = {
    // A doubled quote inside quotes is a literal quote to the platform:
    // counting quotes reads this as one argument, the setup got three.
    {"doubled quote inside quotes", L"\"brand=X\"\" -foo \""},
    {"blank outside quotes", L"brand=X -uninstall"},
    {"tab", L"brand=X\t-uninstall"},
    {"line feed", L"brand=X\n-uninstall"},
    {"open quote swallows the rest", L"\"brand=X"},
    {"quote in the middle left open", L"a\"b"},
    {"trailing backslash joins the next option", L"brand=X\\"},
    {"three backslashes and a quote", L"a\\\\\\\"b -c"},
    {"DEL", L"brand=X\x7f"},
    {"control character", L"brand=X\x01"},
    {"outside ASCII", L"brand=\x00e9"},
    {"fullwidth quote", L"brand=\xff02X"},
    {"yen sign (a backslash in code page 932)", L"brand=X\x00a5"},
    {"two quoted parts", L"\"a\" \"b\""},
};

// "%XX" escapes of every character outside unreserved ASCII, for "{ESC}".
std::wstring Escaped(const std::wstring& text) {
  std::wstring out = L"{ESC}";
  wchar_t hex[8];
  for (wchar_t c : text) {
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) {
      out += c;
    } else if (c < 0x80) {
      swprintf(hex, 8, L"%%%02X", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += c;  // stays as it is after unescaping
    }
  }
  return out;
}

TEST_F(StubDriverTest, HostileTagsAreRefusedFromEverySource) {
  for (const HostileTag& t : kHostileTags) {
    enum Source { kOption, kEscapedOption, kFile, kEscapedFile };
    for (int source = kOption; source <= kEscapedFile; ++source) {
      const std::wstring tag =
          source == kEscapedOption || source == kEscapedFile ? Escaped(t.tag) : t.tag;
      // From "-tag=" only where the stub's own splitting keeps it whole: it
      // is then one argument of the stub, as a real caller could give it.
      const bool from_file = source == kFile || source == kEscapedFile;
      if (!from_file && SplitCommandLine((L"-tag=" + tag).c_str()).size() != 1) continue;
      SCOPED_TRACE(testing::Message() << t.name << ", source " << source);
      ResetWorld();
      world_->file_has_tag = true;
      world_->file_tag = from_file ? tag : L"brand=FILE";
      world_->runs = {{0, 0}, {0, 0}};
      const std::wstring command_line = from_file ? L"" : L"-tag=" + tag;
      EXPECT_EQ(ERROR_INVALID_DATA, Run(command_line.c_str()));
      EXPECT_TRUE(world_->run_calls.empty());
      EXPECT_EQ(1u, world_->deleted.size());
    }
  }
}

// The same tags with "-au" go only to the "-call" updater, which is then not
// started: the quote rules would swallow "-error" after it.
TEST_F(StubDriverTest, HostileTagsNeverReachTheCallUpdater) {
  for (const HostileTag& t : kHostileTags) {
    const std::wstring command_line = L"-au -tag=" + std::wstring(t.tag);
    if (SplitCommandLine(command_line.c_str()).size() != 2) continue;
    SCOPED_TRACE(t.name);
    ResetWorld();
    world_->runs = {{ERROR_CANCELLED, kNoExit}, {0, kNoExit}};
    EXPECT_EQ(ERROR_INVALID_DATA, Run(command_line.c_str()));
    EXPECT_EQ(1u, world_->run_calls.size());
    EXPECT_TRUE(world_->boxes.empty());
  }
}

// Tags that are fine stay exactly as they were.
TEST_F(StubDriverTest, PrintableSingleArgumentTagsPass) {
  struct Case {
    const wchar_t* tag;
    const wchar_t* setup;
  } cases[] = {
      {L"brand=X&lang=de", L"-install -extra brand=X&lang=de"},
      {L"\"a b\"", L"-install -extra \"a b\""},
      {L"a\\b", L"-install -extra a\\b"},
      {L"~!@#$%^*()_+`-={}|[]:;'<>?,./", L"-install -extra ~!@#$%^*()_+`-={}|[]:;'<>?,./"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.tag)));
    ResetWorld();
    world_->file_has_tag = true;
    world_->file_tag = c.tag;
    world_->runs = {{0, 0x80000000u}};
    Run(L"");
    EXPECT_EQ(1u, world_->run_calls.size());
    if (world_->run_calls.size() == 1) EXPECT_EQ(c.setup, world_->run_calls[0].parameters);
  }
}

TEST_F(StubDriverTest, SilentRunRefusesATagThatWouldSplitTheCallLine) {
  // With "-au" the tag goes only to "-call"; an open quote would swallow the
  // "-error" option after it.
  world_->runs = {{ERROR_CANCELLED, kNoExit}, {0, kNoExit}};
  EXPECT_EQ(ERROR_INVALID_DATA, Run(L"-au -tag=a\"b"));
  ASSERT_EQ(1u, world_->run_calls.size());
  EXPECT_EQ(L"-install -silent  ", world_->run_calls[0].parameters);
  EXPECT_EQ(std::vector<std::wstring>{WorkDir()}, world_->deleted);
  EXPECT_TRUE(world_->boxes.empty());
}

}  // namespace

#include "stubs/exestub/tag_reader.h"

#include <gtest/gtest.h>

#include "tests/exestub/tag_image.h"
#include "tests/testlib/test_util.h"

namespace {

const HRESULT kInvalidName = static_cast<HRESULT>(0x8007007B);
const HRESULT kOpenFailed = static_cast<HRESULT>(0x8007006E);
// What the destination holds before each call: a case without a tag must
// leave it so.
const wchar_t kUntouched[] = L"untouched";

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  const wchar_t* expected;  // kUntouched when there is no tag
};

TagImage Tagged(std::vector<uint8_t> block) {
  TagImage layout;
  layout.block = std::move(block);
  return layout;
}

std::vector<uint8_t> Build(TagImage layout) { return BuildTagImage(layout); }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"short form", Build(Tagged(ShortBlock("brand=ABCD&lang=de"))),
                   L"brand=ABCD&lang=de"});
  {
    TagImage layout;
    layout.cert_table = 0;
    cases.push_back({"unsigned", Build(layout), kUntouched});
  }
  cases.push_back({"signature not followed by Oact", Build(Tagged(ShortBlock("x"))), kUntouched});
  cases.back().bytes[kTestCertTable + 0x30 + 3] = 'x';  // "Oacx"
  cases.push_back({"file ends with the signature", Build(Tagged({})), kUntouched});
  // Offset 6 holds 00 05: read from there, the tag would start with a zero.
  cases.push_back({"length 0, long_length 5", Build(Tagged(LongBlock(5, "hello, world"))),
                   L"hello"});
  cases.push_back({"both lengths 0", Build(Tagged(LongBlock(0, "ignored"))), L""});
  for (uint8_t form : {0x80, 0x81, 0x83, 0x84}) {
    TagImage layout = Tagged(ShortBlock("brand=ABCD"));
    layout.der_length_form = form;
    cases.push_back({"other DER length form", Build(layout), kUntouched});
  }
  {
    TagImage layout = Tagged(ShortBlock("long signature"));
    layout.content_length = 0x1234;
    layout.block_at = 0x1240;
    cases.push_back({"L = 0x1234: block at table + 0x1240", Build(layout), L"long signature"});
    layout.content_length = 0x1235;  // the block belongs at 0x1248 now
    cases.push_back({"L = 0x1235: nothing at table + 0x1248", Build(layout), kUntouched});
    layout.content_length = 0x122C;  // 12 + L = 0x1238 exactly: no rounding
    layout.block_at = 0x1238;
    cases.push_back({"12 + L already a multiple of 8", Build(layout), L"long signature"});
  }
  {
    TagImage layout = Tagged(ShortBlock("brand=SIXTYFOUR"));
    layout.is64 = true;
    cases.push_back({"64-bit image", Build(layout), L"brand=SIXTYFOUR"});
    // The 64-bit entry is 16 bytes further on: the 32-bit slot holds nothing.
    std::vector<uint8_t> moved = Build(layout);
    PutLe32(&moved, kTestPeOffset + kCertEntry32, kTestCertTable);
    PutLe32(&moved, kTestPeOffset + kCertEntry64, 0);
    cases.push_back({"64-bit image, entry in the 32-bit slot", moved, kUntouched});
  }
  cases.push_back({"not MZ", Build(Tagged(ShortBlock("x"))), kUntouched});
  cases.back().bytes[0] = 'Z';
  cases.push_back({"not PE", Build(Tagged(ShortBlock("x"))), kUntouched});
  cases.back().bytes[kTestPeOffset + 2] = 'X';
  cases.push_back({"text file", std::vector<uint8_t>(1000, 'a'), kUntouched});
  cases.push_back({"ends at a zero byte", Build(Tagged(ShortBlock(std::string("ab\0cd", 5)))),
                   L"ab"});

  // Offsets and lengths that reach past the end.
  {
    TagImage layout = Tagged(ShortBlock("x"));
    layout.pe_offset = 0xFFFFFFF0;
    cases.push_back({"e_lfanew past the end", Build(layout), kUntouched});
    layout.pe_offset = kTestCertTable + 0x30 + 4;  // "PE" would straddle the end
    cases.push_back({"e_lfanew near the end", Build(layout), kUntouched});
  }
  {
    TagImage layout = Tagged(ShortBlock("x"));
    layout.cert_table = 0xFFFFFFF8;
    cases.push_back({"certificate table past the end", Build(layout), kUntouched});
    layout.cert_table = kTestCertTable + 0x30;  // 7 bytes before the end
    cases.push_back({"certificate table header cut", Build(layout), kUntouched});
  }
  {
    TagImage layout = Tagged(ShortBlock("x"));
    layout.content_length = 0xFFFF;
    layout.block_at = 0x30;  // the file ends long before table + 0x10010
    cases.push_back({"L past the end", Build(layout), kUntouched});
  }
  cases.push_back({"length past the end", Build(Tagged(ShortBlock("abc"))), kUntouched});
  cases.back().bytes.pop_back();  // length says 3, 2 bytes remain
  cases.push_back({"long_length past the end", Build(Tagged(LongBlock(0xFFFF, "abc"))),
                   kUntouched});
  cases.push_back({"tag exactly to the end", Build(Tagged(ShortBlock("abc"))), L"abc"});
  return cases;
}

TEST(ReadTagFromFileTest, CraftedFiles) {
  ScopedTempDir dir;
  int index = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::wstring path = dir.Child(L"case" + std::to_wstring(index++) + L".exe");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    std::wstring tag = kUntouched;
    EXPECT_EQ(S_OK, ReadTagFromFile(path.c_str(), &tag));
    EXPECT_EQ(std::wstring(c.expected), tag);
  }
}

// A tagged file cut at each boundary the search crosses: every cut loses the
// tag, none reads past the end, and only the whole file yields it.
TEST(ReadTagFromFileTest, TruncatedFiles) {
  ScopedTempDir dir;
  const std::vector<uint8_t> whole = Build(Tagged(LongBlock(3, "abc")));
  const size_t block = kTestCertTable + 0x30;
  const size_t cuts[] = {1, 2, 0x3C, 0x3F, 0x40, kTestPeOffset, kTestPeOffset + 3,
                         kTestPeOffset + 0x19, kTestPeOffset + kCertEntry32,
                         kTestPeOffset + kCertEntry32 + 3, kTestCertTable, kTestCertTable + 8,
                         kTestCertTable + 9, kTestCertTable + 11, kTestCertTable + 12, block,
                         block + 3, block + 5, block + 7, block + 8, whole.size() - 1};
  const std::wstring path = dir.Child(L"cut.exe");
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    ASSERT_LT(cut, whole.size());
    ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
    std::wstring tag = kUntouched;
    EXPECT_EQ(S_OK, ReadTagFromFile(path.c_str(), &tag));
    EXPECT_EQ(kUntouched, tag);
  }
  ASSERT_TRUE(WriteFileBytes(path, whole));
  std::wstring tag = kUntouched;
  EXPECT_EQ(S_OK, ReadTagFromFile(path.c_str(), &tag));
  EXPECT_EQ(L"abc", tag);
}

TEST(ReadTagFromFileTest, Errors) {
  ScopedTempDir dir;
  std::wstring tag = kUntouched;
  EXPECT_EQ(kInvalidName, ReadTagFromFile(nullptr, &tag));
  EXPECT_EQ(kOpenFailed, ReadTagFromFile(dir.Child(L"missing.exe").c_str(), &tag));
  EXPECT_EQ(kOpenFailed, ReadTagFromFile(dir.path().c_str(), &tag));  // a folder
  // A 0-byte file cannot be mapped.
  const std::wstring empty = dir.Child(L"empty.exe");
  ASSERT_TRUE(WriteFileBytes(empty, {}));
  EXPECT_EQ(kOpenFailed, ReadTagFromFile(empty.c_str(), &tag));
  // Someone holds the file open for writing: it cannot be shared for reading.
  const std::wstring busy = dir.Child(L"busy.exe");
  ASSERT_TRUE(WriteFileBytes(busy, Build(Tagged(ShortBlock("x")))));
  HANDLE writer = CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  EXPECT_EQ(kOpenFailed, ReadTagFromFile(busy.c_str(), &tag));
  CloseHandle(writer);
  EXPECT_EQ(kUntouched, tag);
  // Closed again: the file can now be deleted and the tag read.
  EXPECT_EQ(S_OK, ReadTagFromFile(busy.c_str(), &tag));
  EXPECT_EQ(L"x", tag);
  EXPECT_TRUE(DeleteFileW(busy.c_str()));
}

// The tag's bytes are text in the thread's ANSI code page, not Latin-1: the
// same bytes read differently under each thread locale.
TEST(ReadTagFromFileTest, ConvertsFromTheThreadsAnsiCodePage) {
  struct Case {
    const char* what;
    LCID locale;
    std::string bytes;
    const wchar_t* expected;
  } cases[] = {
      {"English (1252)", 0x0409, "brand=\x80\xE9", L"brand=\u20AC\u00E9"},
      {"Russian (1251)", 0x0419, "brand=\x80\xE9", L"brand=\u0402\u0439"},
      {"Greek (1253)", 0x0408, "lang=\xC1\xE9", L"lang=\u0391\u03B9"},
      {"Japanese (932)", 0x0411, "x=\x82\xA0\x83\x41", L"x=\u3042\u30A2"},
  };
  ScopedTempDir dir;
  const LCID original = GetThreadLocale();
  int index = 0;
  for (const Case& c : cases) {
    const std::wstring path = dir.Child(L"ansi" + std::to_wstring(index++) + L".exe");
    ASSERT_TRUE(WriteFileBytes(path, Build(Tagged(ShortBlock(c.bytes)))));
    EXPECT_TRUE(SetThreadLocale(c.locale)) << c.what;
    std::wstring tag = kUntouched;
    EXPECT_EQ(S_OK, ReadTagFromFile(path.c_str(), &tag)) << c.what;
    SetThreadLocale(original);
    EXPECT_EQ(std::wstring(c.expected), tag) << c.what;
  }
}

// The test program itself is a real, unsigned 64-bit image: reading it works
// and finds nothing, as for an untagged download.
TEST(ReadTagFromFileTest, OwnExecutableHasNoTag) {
  wchar_t self[MAX_PATH];
  ASSERT_LT(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
  std::wstring tag = kUntouched;
  EXPECT_EQ(S_OK, ReadTagFromFile(self, &tag));
  EXPECT_EQ(kUntouched, tag);
}

}  // namespace

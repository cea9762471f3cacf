/*
 * Tests RegKey against the real registry, using scratch keys made by ScopedTestKey under a test
 * parent for each root. Names given as text are split by SplitRootKey into a root handle and a
 * path. The static GetValue and ReadStringValue and the instance Open, Create, Close and Query
 * methods are checked for what they read. They are also checked for how they fail on missing keys,
 * unknown roots, unsupported types and oversized values, and for what they leave in their outputs
 * and held handle on failure. SplitMultiString is tested separately on unaligned buffers.
 */
#include "common/reg_key.h"

#include <gtest/gtest.h>

#include <cwctype>

#include "common/result_codes.h"
#include "tests/common/registry_fixture.h"

namespace {

const wchar_t kTestParent[] = L"Software\\OstrelTest";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// hKeY_cUrReNt_UsEr: every other letter's case flipped.
std::wstring Mixed(std::wstring text) {
  for (size_t i = 0; i < text.size(); i += 2) text[i] = static_cast<wchar_t>(towlower(text[i]));
  return text;
}

// Gives the raw in-memory bytes of the string, two per character on Windows. There is no
// terminator unless the string holds one, as std::wstring(L"hello", 6) does.
std::vector<uint8_t> Utf16Bytes(const std::wstring& text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  return std::vector<uint8_t>(p, p + text.size() * sizeof(wchar_t));
}

// A known root matches case-insensitively, in short or long form, against the whole text before
// the first backslash, so "HKLMX" matches nothing. rest points just past that backslash, or at the
// end when there is none. An unknown root, HKEY_CURRENT_CONFIG among them, returns nullptr yet
// still sets rest.
TEST(RegKeyTest, SplitRootKeySplitsTheName) {
  struct Case {
    const wchar_t* name;
    HKEY root;
    const wchar_t* rest;
  } cases[] = {
      {L"HKLM\\Software\\Ostrel", HKEY_LOCAL_MACHINE, L"Software\\Ostrel"},
      {L"HKLM", HKEY_LOCAL_MACHINE, L""},
      {L"hkcu\\", HKEY_CURRENT_USER, L""},
      {L"HKEY_USERS\\.DEFAULT", HKEY_USERS, L".DEFAULT"},
      {L"hkey_classes_root\\.txt", HKEY_CLASSES_ROOT, L".txt"},
      {L"HKEY_CURRENT_CONFIG\\Software", nullptr, L"Software"},
      {L"HKLMX\\a", nullptr, L"a"},
      {L"\\Software", nullptr, L"Software"},
      {L"", nullptr, L""},
  };
  for (const Case& c : cases) {
    const wchar_t* rest = nullptr;
    EXPECT_EQ(c.root, RegKey::SplitRootKey(c.name, &rest)) << c.name;
    EXPECT_EQ(std::wstring(c.rest), rest) << c.name;
  }
}

// Every root, in short and long form and in any letter case, reads the same
// real value.
TEST(RegKeyTest, EveryRootFormReadsTheRealKey) {
  // HKU and HKCR use parents of their own rather than kTestParent directly under the root.
  struct Root {
    HKEY key;
    const wchar_t* short_name;
    const wchar_t* long_name;
    const wchar_t* parent;
  } roots[] = {
      {HKEY_LOCAL_MACHINE, L"HKLM", L"HKEY_LOCAL_MACHINE", kTestParent},
      {HKEY_CURRENT_USER, L"HKCU", L"HKEY_CURRENT_USER", kTestParent},
      {HKEY_USERS, L"HKU", L"HKEY_USERS", L".DEFAULT\\Software\\OstrelTest"},
      {HKEY_CLASSES_ROOT, L"HKCR", L"HKEY_CLASSES_ROOT", L"OstrelTest"},
  };
  for (const Root& root : roots) {
    ScopedTestKey key(root.key, root.parent, L"roots");
    ASSERT_TRUE(key.ok()) << root.short_name;
    // The marker names the root, so a form that reached another root's key would read a different
    // text.
    const std::wstring marker = std::wstring(L"under ") + root.long_name;
    ASSERT_TRUE(key.SetString(L"v", marker));
    const std::wstring forms[] = {root.short_name, root.long_name, Lower(root.short_name),
                                  Lower(root.long_name), Mixed(root.long_name)};
    for (const std::wstring& form : forms) {
      const std::wstring full = form + L"\\" + key.sub_key();
      std::wstring text = L"stale";
      EXPECT_EQ(S_OK, RegKey::ReadStringValue(full.c_str(), L"v", &text)) << full;
      EXPECT_EQ(marker, text) << full;
      RegKey opened;
      EXPECT_EQ(S_OK, opened.Open(full.c_str(), KEY_READ)) << full;
      EXPECT_NE(nullptr, opened.key());
    }
  }
}

TEST(RegKeyTest, RootAloneOpensTheRootItself) {
  RegKey key;
  // With nothing after the root, the rest is empty and Open holds the root handle itself.
  ASSERT_EQ(S_OK, key.Open(L"HKLM", KEY_READ));
  ASSERT_NE(nullptr, key.key());
  // The handle is HKEY_LOCAL_MACHINE: its "Software" sub key opens.
  RegKey software;
  EXPECT_EQ(S_OK, software.Open(key.key(), L"Software", KEY_READ));
  // A missing value under the root: the key itself opened.
  RegValueData data;
  // GetValue takes the value name first and the key name second. The code matches the one a
  // missing value gives on a scratch key, which shows the key opened and only the value lookup
  // failed.
  EXPECT_EQ(static_cast<HRESULT>(0x80070002),
            RegKey::GetValue(L"no such value here", L"HKLM", REG_SZ, &data));
}

TEST(RegKeyTest, UnknownRootFailsDifferentlyForGetValueAndOpen) {
  const std::wstring name = L"HKEY_CURRENT_CONFIG\\Software";
  RegValueData data;
  // GetValue and ReadStringValue report an unknown root with one code. Open reports it with
  // E_REG_ROOT_NOT_FOUND, checked both as a number and by name. ReadStringValue empties its text,
  // and Open holds no key.
  EXPECT_EQ(static_cast<HRESULT>(0x80070003), RegKey::GetValue(L"v", name, REG_SZ, &data));
  std::wstring text = L"stale";
  EXPECT_EQ(static_cast<HRESULT>(0x80070003), RegKey::ReadStringValue(name.c_str(), L"v", &text));
  EXPECT_TRUE(text.empty());
  RegKey key;
  EXPECT_EQ(static_cast<HRESULT>(0x80070273), key.Open(name.c_str(), KEY_READ));
  EXPECT_EQ(E_REG_ROOT_NOT_FOUND, key.Open(name.c_str(), KEY_READ));
  EXPECT_EQ(nullptr, key.key());
}

// One row per kind of stored data, read back through GetValue as a string.
TEST(RegKeyTest, StringValuesReadBackExactly) {
  ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"strings");
  ASSERT_TRUE(key.ok());
  const std::wstring full = L"HKCU\\" + key.sub_key();
  // Strings read up to the first NUL, need no terminator, and drop an odd trailing byte, so 5
  // bytes give "ab" and 1 byte gives nothing. The type asked for decides how the bytes are read,
  // so text stored as REG_BINARY reads as a string. GetValue and QueryStringValue must agree, and
  // each overwrites the stale text.
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<uint8_t> stored;
    const wchar_t* expected;
  } cases[] = {
      {L"with_nul", REG_SZ, Utf16Bytes(std::wstring(L"hello", 6)), L"hello"},
      {L"without_nul", REG_SZ, Utf16Bytes(L"hello"), L"hello"},
      {L"odd_count", REG_SZ, {'a', 0, 'b', 0, 'c'}, L"ab"},
      {L"one_byte", REG_SZ, {'a'}, L""},
      {L"empty", REG_SZ, {}, L""},
      {L"only_nul", REG_SZ, {0, 0}, L""},
      {L"embedded_nul", REG_SZ, Utf16Bytes(std::wstring(L"ab\0cd", 6)), L"ab"},
      // Read as asked, whatever the stored type.
      {L"binary_text", REG_BINARY, Utf16Bytes(L"hi"), L"hi"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(key.SetRaw(c.name, c.type, c.stored.data(), static_cast<DWORD>(c.stored.size())))
        << c.name;
    RegValueData data;
    data.text = L"stale";
    EXPECT_EQ(S_OK, RegKey::GetValue(c.name, full, REG_SZ, &data)) << c.name;
    EXPECT_EQ(std::wstring(c.expected), data.text) << c.name;

    RegKey opened;
    ASSERT_EQ(S_OK, opened.Open(full.c_str(), KEY_READ));
    std::wstring text = L"stale";
    EXPECT_EQ(S_OK, opened.QueryStringValue(c.name, &text)) << c.name;
    EXPECT_EQ(std::wstring(c.expected), text) << c.name;
  }
}

TEST(RegKeyTest, DefaultValueIsReadWithANullName) {
  ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"default");
  // A null value name addresses the key's default value, both for the static read and for
  // QueryStringValue.
  ASSERT_TRUE(key.SetString(nullptr, L"the default"));
  std::wstring text;
  EXPECT_EQ(S_OK, RegKey::ReadStringValue((L"HKCU\\" + key.sub_key()).c_str(), nullptr, &text));
  EXPECT_EQ(L"the default", text);
  RegKey opened;
  ASSERT_EQ(S_OK, opened.Open(HKEY_CURRENT_USER, key.sub_key().c_str(), KEY_READ));
  text.clear();
  EXPECT_EQ(S_OK, opened.QueryStringValue(nullptr, &text));
  EXPECT_EQ(L"the default", text);
}

// Each row of GetValue's type table, read from real values.
TEST(RegKeyTest, GetValueReadsEveryTypeOfItsTable) {
  ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"types");
  ASSERT_TRUE(key.ok());
  const std::wstring full = L"HKCU\\" + key.sub_key();

  const uint8_t binary[] = {1, 2, 3, 0, 255};
  ASSERT_TRUE(key.SetRaw(L"binary", REG_BINARY, binary, sizeof(binary)));
  ASSERT_TRUE(key.SetRaw(L"empty_binary", REG_BINARY, nullptr, 0));
  const DWORD dword = 0xDEADBEEF;
  ASSERT_TRUE(key.SetRaw(L"dword", REG_DWORD, &dword, sizeof(dword)));
  const uint64_t qword = 0x0123456789ABCDEFull;
  ASSERT_TRUE(key.SetRaw(L"qword", REG_QWORD, &qword, sizeof(qword)));
  const std::wstring multi(L"a\0bc\0\0", 6);
  // Twelve bytes are six characters ending in two NULs, and they split into "a" and "bc". Eight
  // bytes cut off both terminators, which GetValue rejects with E_INVALIDARG.
  ASSERT_TRUE(key.SetRaw(L"multi", REG_MULTI_SZ, multi.data(), 12));
  ASSERT_TRUE(key.SetRaw(L"multi_bad", REG_MULTI_SZ, multi.data(), 8));  // a NUL b c
  ASSERT_TRUE(key.SetString(L"text", L"text value"));

  RegValueData data;
  EXPECT_EQ(S_OK, RegKey::GetValue(L"binary", full, REG_BINARY, &data));
  EXPECT_EQ(std::vector<uint8_t>(binary, binary + sizeof(binary)), data.bytes);
  // The vector is seeded with a byte, so the empty value must clear it rather than leave it as it
  // was.
  data.bytes = {9};
  EXPECT_EQ(S_OK, RegKey::GetValue(L"empty_binary", full, REG_BINARY, &data));
  EXPECT_TRUE(data.bytes.empty());

  EXPECT_EQ(S_OK, RegKey::GetValue(L"dword", full, REG_DWORD, &data));
  EXPECT_EQ(0xDEADBEEFu, data.dword);
  EXPECT_EQ(S_OK, RegKey::GetValue(L"qword", full, REG_QWORD, &data));
  EXPECT_EQ(0x0123456789ABCDEFull, data.qword);

  EXPECT_EQ(S_OK, RegKey::GetValue(L"multi", full, REG_MULTI_SZ, &data));
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"bc"}), data.strings);
  EXPECT_EQ(E_INVALIDARG, RegKey::GetValue(L"multi_bad", full, REG_MULTI_SZ, &data));

  EXPECT_EQ(S_OK, RegKey::GetValue(L"text", full, REG_SZ, &data));
  EXPECT_EQ(L"text value", data.text);

  // Types outside the table read nothing.
  for (DWORD type : {DWORD{REG_NONE}, DWORD{REG_EXPAND_SZ}, DWORD{REG_DWORD_BIG_ENDIAN},
                     DWORD{REG_LINK}, DWORD{12}}) {
    // Each of these types fails with E_REG_UNSUPPORTED_TYPE although the value exists.
    // REG_RESOURCE_LIST, checked below, gets a different code instead.
    EXPECT_EQ(E_REG_UNSUPPORTED_TYPE, RegKey::GetValue(L"text", full, type, &data)) << type;
  }
  EXPECT_EQ(static_cast<HRESULT>(0x8007065D),
            RegKey::GetValue(L"text", full, REG_RESOURCE_LIST, &data));
}

TEST(RegKeyTest, MissingValueOrKeyOfEveryTypeIsFileNotFound) {
  ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"missing");
  ASSERT_TRUE(key.ok());
  const std::wstring full = L"HKCU\\" + key.sub_key();
  for (DWORD type : {DWORD{REG_SZ}, DWORD{REG_BINARY}, DWORD{REG_DWORD}, DWORD{REG_MULTI_SZ},
                     DWORD{REG_QWORD}}) {
    // Every field is seeded, so each type's check shows a missing value leaves all of them
    // untouched. A missing key gives the same code as a missing value.
    RegValueData data;
    data.text = L"keep";
    data.dword = 7;
    data.qword = 8;
    data.bytes = {1};
    data.strings = {L"keep"};
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), RegKey::GetValue(L"absent", full, type, &data))
        << type;
    EXPECT_EQ(L"keep", data.text);
    EXPECT_EQ(7u, data.dword);
    EXPECT_EQ(8u, data.qword);
    EXPECT_EQ(std::vector<uint8_t>{1}, data.bytes);
    EXPECT_EQ(std::vector<std::wstring>{L"keep"}, data.strings);
    EXPECT_EQ(static_cast<HRESULT>(0x80070002),
              RegKey::GetValue(L"absent", full + L"\\no such key", type, &data));
  }
}

TEST(RegKeyTest, DwordReadsAtMostFourBytes) {
  ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"dword");
  const uint64_t wide = 5;
  // An eight-byte REG_DWORD does not fit the four-byte output, so the query fails with
  // ERROR_MORE_DATA and leaves 99 in place. A two-byte value is accepted and reads as 0x1234.
  ASSERT_TRUE(key.SetRaw(L"eight", REG_DWORD, &wide, sizeof(wide)));
  const uint16_t narrow = 0x1234;
  ASSERT_TRUE(key.SetRaw(L"two", REG_DWORD, &narrow, sizeof(narrow)));
  RegKey opened;
  ASSERT_EQ(S_OK, opened.Open(HKEY_CURRENT_USER, key.sub_key().c_str(), KEY_READ));
  DWORD value = 99;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MORE_DATA), opened.QueryDWORDValue(L"eight", &value));
  EXPECT_EQ(99u, value);
  EXPECT_EQ(S_OK, opened.QueryDWORDValue(L"two", &value));
  EXPECT_EQ(0x1234u, value);
}

TEST(RegKeyTest, ValuesAboveTheSizeLimitAreRefused) {
  ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"large");
  ASSERT_TRUE(key.ok());
  // Two bytes over the limit, a value must be refused by both Query methods and by GetValue, even
  // when REG_MULTI_SZ is asked for, and the outputs must stay as they were. At exactly the limit
  // the read passes. The 'x' bytes pair into non-NUL characters, so the text is half the byte
  // count long.
  std::vector<uint8_t> big(kMaxRegValueSize + 2, 'x');
  ASSERT_TRUE(key.SetRaw(L"too_big", REG_BINARY, big.data(), static_cast<DWORD>(big.size())));
  ASSERT_TRUE(key.SetRaw(L"at_limit", REG_BINARY, big.data(), kMaxRegValueSize));

  RegKey opened;
  ASSERT_EQ(S_OK, opened.Open(HKEY_CURRENT_USER, key.sub_key().c_str(), KEY_READ));
  std::vector<uint8_t> bytes = {7};
  EXPECT_EQ(E_FILE_TOO_LARGE, opened.QueryBinaryValue(L"too_big", &bytes));
  EXPECT_EQ(std::vector<uint8_t>{7}, bytes);
  std::wstring text = L"keep";
  EXPECT_EQ(E_FILE_TOO_LARGE, opened.QueryStringValue(L"too_big", &text));
  EXPECT_EQ(L"keep", text);
  RegValueData data;
  EXPECT_EQ(E_FILE_TOO_LARGE,
            RegKey::GetValue(L"too_big", L"HKCU\\" + key.sub_key(), REG_MULTI_SZ, &data));

  EXPECT_EQ(S_OK, opened.QueryBinaryValue(L"at_limit", &bytes));
  EXPECT_EQ(kMaxRegValueSize, bytes.size());
  EXPECT_EQ(S_OK, opened.QueryStringValue(L"at_limit", &text));
  EXPECT_EQ(kMaxRegValueSize / 2, text.size());
}

TEST(RegKeyTest, CreateMakesMissingLevelsAndOpensExistingKeys) {
  ScopedTestKey base(HKEY_CURRENT_USER, kTestParent, L"create");
  ASSERT_TRUE(base.ok());
  const std::wstring deep = base.sub_key() + L"\\one\\two\\three";
  RegKey key;
  // One Create call makes all three missing levels under the scratch key.
  ASSERT_EQ(S_OK, key.Create(HKEY_CURRENT_USER, deep.c_str()));
  ASSERT_NE(nullptr, key.key());
  const DWORD value = 42;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.key(), L"n", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof(value)));
  // Creating it again opens the existing key, value and all.
  RegKey again;
  ASSERT_EQ(S_OK, again.Create(HKEY_CURRENT_USER, deep.c_str()));
  DWORD read = 0;
  EXPECT_EQ(S_OK, again.QueryDWORDValue(L"n", &read));
  EXPECT_EQ(42u, read);
}

TEST(RegKeyTest, FailedOpenOrCreateKeepsTheKeyHeld) {
  ScopedTestKey base(HKEY_CURRENT_USER, kTestParent, L"keep");
  ASSERT_TRUE(base.SetString(L"v", L"still here"));
  RegKey key;
  ASSERT_EQ(S_OK, key.Open(HKEY_CURRENT_USER, base.sub_key().c_str(), KEY_READ));
  const HKEY held = key.key();
  // None of these failures, by relative path, full path, unknown root or null parent handle, may
  // drop or replace the handle already held. The value still reads through that handle afterwards.
  EXPECT_EQ(static_cast<HRESULT>(0x80070002),
            key.Open(HKEY_CURRENT_USER, (base.sub_key() + L"\\absent").c_str(), KEY_READ));
  EXPECT_EQ(static_cast<HRESULT>(0x80070002),
            key.Open((L"HKCU\\" + base.sub_key() + L"\\absent").c_str(), KEY_READ));
  EXPECT_EQ(E_REG_ROOT_NOT_FOUND, key.Open(L"HKXX\\Software", KEY_READ));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), key.Create(nullptr, L"child"));
  EXPECT_EQ(held, key.key());
  std::wstring text;
  EXPECT_EQ(S_OK, key.QueryStringValue(L"v", &text));
  EXPECT_EQ(L"still here", text);
}

TEST(RegKeyTest, CloseTwice) {
  ScopedTestKey base(HKEY_CURRENT_USER, kTestParent, L"close");
  RegKey key;
  // Close succeeds with nothing held, and again after a real close, with the handle left null.
  EXPECT_EQ(S_OK, key.Close());  // nothing held
  ASSERT_EQ(S_OK, key.Open(HKEY_CURRENT_USER, base.sub_key().c_str(), KEY_READ));
  EXPECT_EQ(S_OK, key.Close());
  EXPECT_EQ(nullptr, key.key());
  EXPECT_EQ(S_OK, key.Close());
}

// Opening through the virtual Close: a subclass sees the close of the key
// held before.
TEST(RegKeyTest, ReopenClosesThroughTheVirtualClose) {
  // Close is overridden to count calls; one Open followed by one Create is expected to reach it
  // twice. The destructor names CountingKey::Close directly, since the override is no longer
  // reached once RegKey's own destructor runs.
  struct CountingKey : RegKey {
    HRESULT Close() override {
      ++closes;
      return RegKey::Close();
    }
    ~CountingKey() override { CountingKey::Close(); }
    int closes = 0;
  };
  ScopedTestKey base(HKEY_CURRENT_USER, kTestParent, L"virtual");
  CountingKey key;
  ASSERT_EQ(S_OK, key.Open(HKEY_CURRENT_USER, base.sub_key().c_str(), KEY_READ));
  ASSERT_EQ(S_OK, key.Create(HKEY_CURRENT_USER, base.sub_key().c_str()));
  EXPECT_EQ(2, key.closes);
}

TEST(RegKeyTest, SplitMultiStringTable) {
  struct Case {
    std::wstring data;
    size_t size;  // bytes
    HRESULT result;
    std::vector<std::wstring> strings;
  } cases[] = {
      {std::wstring(L"a\0b\0\0", 5), 10, S_OK, {L"a", L"b"}},
      {std::wstring(L"a\0b\0\0", 5), 11, S_OK, {L"a", L"b"}},  // odd byte ignored
      {std::wstring(L"a\0b\0", 4), 8, E_INVALIDARG, {}},
      {std::wstring(L"ab\0", 3), 6, E_INVALIDARG, {}},
      {std::wstring(L"a\0\0b\0\0", 6), 12, S_OK, {L"a"}},  // stops at the empty text
      {std::wstring(L"\0\0", 2), 4, S_OK, {}},
      {std::wstring(L"x", 1), 2, S_OK, {}},  // one character
      {std::wstring(L"x", 1), 3, S_OK, {}},
      {std::wstring(), 0, S_OK, {}},
  };
  // The size is in bytes, and an odd last byte is ignored. The list must end with an empty string
  // or the result is E_INVALIDARG, and reading stops at the first empty string, so "a\0\0b\0\0"
  // yields only "a". A single character, at size 2 or 3, and size 0 all give no strings. The
  // output is replaced, and it is left empty on failure.
  for (const Case& c : cases) {
    // Copied one byte into a buffer, so the data is not aligned for wchar_t.
    std::vector<uint8_t> bytes(c.size + 1, 0xCC);
    // Copies no more than the string holds, so any byte past it, such as the eleventh byte for
    // size 11, keeps the filler.
    memcpy(bytes.data() + 1, c.data.data(), std::min(c.size, c.data.size() * sizeof(wchar_t)));
    std::vector<std::wstring> strings = {L"stale"};
    EXPECT_EQ(c.result, RegKey::SplitMultiString(bytes.data() + 1, c.size, &strings)) << c.size;
    EXPECT_EQ(c.strings, strings) << c.size;
  }
}

}  // namespace

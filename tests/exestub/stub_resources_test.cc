// The resources of the built stub: message texts in every language, the
// application manifest, the icon and the version information.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "stubs/exestub/stub_resource_ids.h"
#include "tests/exestub/stub_module_fixture.h"

namespace {

// Short names for the three string ids that every shipped language must carry.
constexpr UINT kCaption = IDS_CAPTION;
constexpr UINT kFailure = IDS_FAILURE;
constexpr UINT kUnsupported = IDS_UNSUPPORTED_OS;

// Czech, Danish, German, Greek, English, Spanish, Finnish, French, Italian,
// Japanese, Korean, Dutch, Norwegian, Polish, Russian, Swedish, Thai,
// Turkish, Chinese (Taiwan), Portuguese (Brazil), Chinese (PRC), English
// (United Kingdom).
const LANGID kLanguages[] = {5,  6,  7,  8,  9,  10, 11, 12,   16,   17,   18,
                             19, 20, 21, 25, 29, 30, 31, 1028, 1046, 2052, 2057};

// The bytes of one resource, or an empty range.
std::string ResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name, LANGID lang) {
  // The language is matched exactly, with no fallback; a missing resource, a failed load or a
  // failed lock all give an empty string, so callers cannot tell an empty resource from an absent
  // one.
  HRSRC found = FindResourceExW(module, type, name, lang);
  if (!found) return std::string();
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return std::string();
  return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// String |id| of language |lang| read straight from its string block (16
// counted strings), so that no language fallback can hide a missing text.
// Sets *found when the block and the string exist.
std::wstring StringOf(HMODULE module, UINT id, LANGID lang, bool* found) {
  *found = false;
  // String tables hold 16 strings per block, with block id id / 16 + 1 and slot id % 16; for
  // example, id 7330 lies in block 459 at slot 2, and id 16635 lies in block 1040 at slot 11.
  const std::string block =
      ResourceBytes(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), lang);
  size_t offset = 0;
  for (UINT i = 0; i < 16; ++i) {
    // Each slot is a 16-bit count of UTF-16 units followed by that many units, with no terminator,
    // so a block too short for a count or for a string ends the walk with nothing found.
    if (offset + 2 > block.size()) return std::wstring();
    uint16_t length;
    memcpy(&length, block.data() + offset, 2);
    offset += 2;
    if (offset + length * 2u > block.size()) return std::wstring();
    // An empty slot returns an empty text with found left false, so a zero-length entry counts as
    // a missing text.
    if (i == id % 16) {
      std::wstring text(length, L'\0');
      memcpy(&text[0], block.data() + offset, length * 2u);
      *found = length > 0;
      return text;
    }
    offset += length * 2u;
  }
  return std::wstring();
}

// The pattern is used as a FormatMessage template with one entry in a DWORD_PTR argument array, so
// %1!x! prints the code in lower-case hexadecimal; the output is capped at 1024 characters, and a
// failed call gives n = 0 and an empty string.
std::wstring FormatPattern(const std::wstring& pattern, DWORD code) {
  wchar_t out[1024];
  DWORD_PTR args[] = {code};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 pattern.c_str(), 0, 0, out, 1024,
                                 reinterpret_cast<va_list*>(args));
  return std::wstring(out, n);
}

// The search restarts one past each hit, so overlapping occurrences are counted too.
size_t Count(const std::wstring& text, const std::wstring& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class StubResourcesTest : public testing::Test {
 protected:
  // The module is shared by every test and never freed; the ASSERT stops a test early when the
  // stub could not be loaded.
  void SetUp() override {
    module_ = BuiltStubResources();
    ASSERT_NE(nullptr, module_) << "cannot load the built stub as data";
  }
  HMODULE module_ = nullptr;
};

TEST_F(StubResourcesTest, EveryLanguageHasAllThreeTexts) {
  for (LANGID lang : kLanguages) {
    SCOPED_TRACE(testing::Message() << "language " << lang);
    bool found = false;
    // The caption is the same untranslated name in every language.
    EXPECT_EQ(L"Ostrel Updater", StringOf(module_, kCaption, lang, &found));
    EXPECT_TRUE(found);

    const std::wstring failure = StringOf(module_, kFailure, lang, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(1u, Count(failure, L"%1!x!")) << "the outcome insert";
    EXPECT_EQ(0u, Count(failure, L"%") - Count(failure, L"%1!x!")) << "no other insert";
    // Only the British text is one paragraph, as its English original is.
    EXPECT_EQ(lang == 2057 ? 0u : 1u, Count(failure, L"\n"));
    EXPECT_LT(failure.size(), 256u) << "loaded into 256 characters";
    // The pattern writes the 0x prefix itself and the insert adds only the digits, so the
    // formatted text must hold 0x800704c7 exactly once.
    const std::wstring formatted = FormatPattern(failure, 0x800704C7u);
    EXPECT_EQ(1u, Count(formatted, L"0x800704c7")) << "formatted: lower-case hexadecimal";

    const std::wstring unsupported = StringOf(module_, kUnsupported, lang, &found);
    ASSERT_TRUE(found);
    // The product name and Windows stay untranslated and appear once each.
    EXPECT_EQ(1u, Count(unsupported, L"Ostrel Pack"));
    EXPECT_EQ(1u, Count(unsupported, L"Windows"));
    EXPECT_LT(unsupported.size(), 256u);
  }
}

TEST_F(StubResourcesTest, EnglishTextsAreExact) {
  // found is not checked here, but a missing string comes back empty and so fails the exact
  // comparison anyway.
  bool found = false;
  EXPECT_EQ(
      L"The installation can't continue (error code = 0x%1!x!).\n You can go back to the web "
      L"site and try again.",
      StringOf(module_, kFailure, 9, &found));
  EXPECT_EQ(L"Ostrel Pack is not supported on this version of Windows.",
            StringOf(module_, kUnsupported, 9, &found));
  EXPECT_EQ(
      L"The installation can't continue (error code = 0x%1!x!). You can go back to the "
      L"website and try again.",
      StringOf(module_, kFailure, 2057, &found));
  EXPECT_EQ(L"Ostrel Pack is not supported on this version of Windows.",
            StringOf(module_, kUnsupported, 2057, &found));
}

// Adds each language reported for the resource to the set passed through param; returning TRUE
// keeps the enumeration going.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR param) {
  reinterpret_cast<std::set<LANGID>*>(param)->insert(lang);
  return TRUE;
}

TEST_F(StubResourcesTest, TextsExistInExactlyTheShippedLanguages) {
  // The three ids live in two string blocks: 7330/7331 in 459, 16635 in 1040.
  const std::set<LANGID> expected(std::begin(kLanguages), std::end(kLanguages));
  // Set equality fails both on a missing language and on any extra one, and a block that does not
  // exist leaves the set empty.
  for (UINT block : {kCaption / 16 + 1, kUnsupported / 16 + 1}) {
    std::set<LANGID> langs;
    EnumResourceLanguagesW(module_, RT_STRING, MAKEINTRESOURCEW(block), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&langs));
    EXPECT_EQ(expected, langs) << "block " << block;
  }
}

TEST_F(StubResourcesTest, ManifestAsksForCommonControlsAndNoElevation) {
  // Manifest id 1 is looked up with the neutral language only; the same manifest under another
  // language would not be found.
  const std::string manifest = ResourceBytes(module_, RT_MANIFEST, MAKEINTRESOURCEW(1),
                                             MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  ASSERT_FALSE(manifest.empty());
  // The parts are searched as raw single-byte text, so the attributes must appear in exactly this
  // order and spacing.
  for (const char* part : {
           "level=\"asInvoker\"",
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
           "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\"",
           "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
       }) {
    EXPECT_NE(std::string::npos, manifest.find(part)) << part;
  }
}

// Only integer ids are collected; a group named by a string is skipped and would make the count
// below fail.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::set<WORD>*>(param)->insert(static_cast<WORD>(
        reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

#pragma pack(push, 2)
// One entry of an icon group resource: 14 bytes, packed to 2 so that no padding goes before bytes,
// and ending in the RT_ICON id of the image.
struct GroupIconEntry {
  BYTE width, height, colour_count, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(StubResourcesTest, IconGroupHasSmallAndLargeImages) {
  std::set<WORD> groups;
  EnumResourceNamesW(module_, RT_GROUP_ICON, CollectName, reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_EQ(1u, groups.size());
  const std::string group = ResourceBytes(module_, RT_GROUP_ICON, MAKEINTRESOURCEW(*groups.begin()),
                                          MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  // The group starts with a 6-byte header whose third WORD, at offset 4, is the image count.
  ASSERT_GE(group.size(), 6u);
  WORD count;
  memcpy(&count, group.data() + 4, 2);
  // The size must match exactly, with no trailing or missing bytes; two images, for example, need
  // 6 + 2 * 14 = 34 bytes.
  ASSERT_EQ(group.size(), 6u + count * sizeof(GroupIconEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry entry;
    memcpy(&entry, group.data() + 6 + i * sizeof(entry), sizeof(entry));
    sizes.insert(entry.width);
    EXPECT_EQ(entry.width, entry.height);
    const std::string image = ResourceBytes(module_, RT_ICON, MAKEINTRESOURCEW(entry.id),
                                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    EXPECT_EQ(entry.bytes, image.size()) << "image " << entry.id;
    // Each image is a bitmap of twice its height (colour and mask).
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(entry.width, header.biWidth);
    EXPECT_EQ(2 * entry.width, header.biHeight);
  }
  EXPECT_EQ((std::set<int>{16, 32}), sizes);
}

TEST_F(StubResourcesTest, VersionInformation) {
  const std::string version = ResourceBytes(module_, RT_VERSION, MAKEINTRESOURCEW(1),
                                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  ASSERT_FALSE(version.empty());
  const DWORD signature = 0xFEEF04BD;
  // The signature is searched in the byte order of the DWORD in memory; VS_FIXEDFILEINFO begins
  // with this dwSignature value.
  const size_t at = version.find(std::string(reinterpret_cast<const char*>(&signature), 4));
  ASSERT_NE(std::string::npos, at);
  VS_FIXEDFILEINFO fixed;
  ASSERT_LE(at + sizeof(fixed), version.size());
  memcpy(&fixed, version.data() + at, sizeof(fixed));
  // MAKELONG(low, high) puts the second argument in the high word, so these four values read
  // 2.4.1601.7122, the same version as the string checked below.
  EXPECT_EQ(MAKELONG(4, 2), fixed.dwFileVersionMS);
  EXPECT_EQ(MAKELONG(7122, 1601), fixed.dwFileVersionLS);
  EXPECT_EQ(MAKELONG(4, 2), fixed.dwProductVersionMS);
  EXPECT_EQ(MAKELONG(7122, 1601), fixed.dwProductVersionLS);

  // Returns the UTF-16 bytes including the terminating null, so a key cannot match just the start
  // of a longer string.
  auto wide = [](const wchar_t* text) {
    return std::string(reinterpret_cast<const char*>(text), wcslen(text) * 2 + 2);
  };
  const size_t name = version.find(wide(L"ProductName"));
  ASSERT_NE(std::string::npos, name);
  // The name is only searched somewhere after the key, not checked as that key's value.
  EXPECT_NE(std::string::npos, version.find(wide(L"Ostrel Updater"), name));
  EXPECT_NE(std::string::npos, version.find(wide(L"2.4.1601.7122")));
}

}  // namespace

// How much of a prefs.js is read, and what is read at all: a file longer than
// kMaxPrefsFileSize counts as holding no Firefox settings, and only a file on
// disk is opened for reading, its type checked before any other open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/result_codes.h"
#include "net/proxy/firefox_prefs.h"
#include "net/proxy/firefox_proxy_detector.h"
#include "net/proxy/line_reader.h"
#include "tests/net/proxy/proxy_fixture.h"

namespace {

using tovali::kMaxPrefsFileSize;
using tovali::ProxyConfig;

// Whether |path| was planted: by its folder's listing, as Wine cannot give
// the attributes of a FIFO by name.
bool Planted(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  const HANDLE found = FindFirstFileW(path.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  return true;
}

const std::string kTypeFour = "user_pref(\"network.proxy.type\", 4);\n";

class PrefsBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(firefox_.ok());
    ASSERT_TRUE(firefox_.WriteOneProfile(L"bound.default"));
  }
  ScopedFirefoxFolder firefox_;
};

// The bound counts every byte of the file: one at it is read whole (the
// type line at its very end counts), one byte more and nothing is.
TEST_F(PrefsBoundTest, FileUpToTheBoundIsReadLongerIsNot) {
  struct Case {
    const char* name;
    size_t size;
    HRESULT result;
  } cases[] = {
      {"one byte short", kMaxPrefsFileSize - 1, S_OK},
      {"exactly the bound", kMaxPrefsFileSize, S_OK},
      {"one byte more", kMaxPrefsFileSize + 1, E_FILE_TOO_LARGE},
  };
  for (const Case& c : cases) {
    const std::string prefs = std::string(c.size - kTypeFour.size(), '\n') + kTypeFour;
    ASSERT_TRUE(firefox_.WritePrefs(L"Profiles\\bound.default", prefs)) << c.name;
    tovali::FirefoxProxyDetector detector;
    ProxyConfig config;
    EXPECT_EQ(c.result, detector.Detect(config)) << c.name;
    if (SUCCEEDED(c.result)) EXPECT_TRUE(config.wpad) << c.name;
    ProxyConfig parsed;
    EXPECT_EQ(c.result,
              tovali::ParsePrefsFile(firefox_.path() + L"\\Profiles\\bound.default\\prefs.js",
                                     &parsed))
        << c.name;
  }
}

// Files named prefs.js planted from the Linux side (tests/net/proxy/
// plant_prefs.sh): a 20 GB sparse file is refused by its size before a byte
// is read; a FIFO and a device are refused by their type (a read could wait
// for ever or never end); a folder cannot be opened as a file. The detector
// returns at once in each case.
TEST_F(PrefsBoundTest, PlantedFilesAreNotRead) {
  struct Case {
    const char* name;
    const char* folder;
    HRESULT result;
  } cases[] = {
      {"a sparse file of 20 GB", "sparse", E_FILE_TOO_LARGE},
      {"a FIFO", "fifo", HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)},
      {"a character device", "device", HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE)},
      {"a folder", "folder", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
  };
  for (const Case& c : cases) {
    const std::string folder = std::string("C:/ostrel_prefs/") + c.folder;
    const std::wstring path =
        L"C:\\ostrel_prefs\\" + std::wstring(c.folder, c.folder + strlen(c.folder)) +
        L"\\prefs.js";
    ASSERT_TRUE(Planted(path)) << c.name << ": not planted (plant_prefs.sh)";
    ASSERT_TRUE(firefox_.WriteProfiles("[Profile0]\nName=planted\nIsRelative=0\nPath=" + folder +
                                       "\nDefault=1\n"));
    tovali::FirefoxProxyDetector detector;
    ProxyConfig config;
    EXPECT_EQ(c.result, detector.Detect(config)) << c.name;
    tovali::LineReader reader;
    EXPECT_EQ(c.result, reader.Open(path)) << c.name;
    char line[tovali::kPrefsLineSize];
    EXPECT_EQ(E_FAIL, reader.ReadLine(line)) << c.name << ": nothing to read";
  }
}

}  // namespace

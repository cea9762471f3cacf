/*
 * Tests the loader that fills the global WinHTTP entry-point table g_winhttp. The first group
 * calls LoadWinHttpTable and UnloadWinHttpTable in this process and checks the table directly.
 * Because the table is shared, each of these tests ends with it loaded again. The later tests use
 * RunTableProbe to run the probe program in a fresh temporary directory with a chosen
 * WinHttpOrder, then read its key=value output with ProbeValue. That lets each probe start with a
 * clean table and its own set of files in the system folder, which SystemFolderFile plants and
 * removes.
 */
#include "net/winhttp_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "net/http_client.h"
#include "tests/net/net_test_util.h"
#include "tests/testlib/test_util.h"

namespace {

using tovali::g_winhttp;
using tovali::LoadWinHttpTable;
using tovali::UnloadWinHttpTable;

// Compares every byte of the table, module handle included, against a static table whose members
// are all zero.
bool TableIsZero() {
  static const tovali::WinHttpTable kZero = {};
  return memcmp(&g_winhttp, &kZero, sizeof(kZero)) == 0;
}

// Stands in for WinHttpCheckPlatform; its address tells whether a later load wrote over the field.
BOOL WINAPI MarkerCheckPlatform() { return 7; }

constexpr WinHttpOrder kWinHttpDisabled = WinHttpOrder::kDisabled;
constexpr WinHttpOrder kWinHttpNativeFirst = WinHttpOrder::kNativeFirst;

// Puts a file into the system folder for one test and takes it away after.
class SystemFolderFile {
 public:
  // CopyFileW with FALSE overwrites any file already at the path; ok_ records only whether the
  // copy worked. The destructor deletes the path even when the copy failed.
  SystemFolderFile(const std::wstring& source, const std::wstring& name)
      : path_(SystemPath(name)) {
    ok_ = CopyFileW(source.c_str(), path_.c_str(), FALSE) != FALSE;
  }
  ~SystemFolderFile() { DeleteFileW(path_.c_str()); }
  bool ok() const { return ok_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool ok_;
};

// Once the table holds a module, a second load must return true and keep the marker, so it neither
// looks up nor rewrites any entry. The saved pointer is put back so later tests call the real
// export.
TEST(WinHttpTableTest, SecondLoadLooksAtNothingAgain) {
  ASSERT_TRUE(LoadWinHttpTable());
  ASSERT_NE(nullptr, g_winhttp.module);
  const auto saved = g_winhttp.WinHttpCheckPlatform;
  g_winhttp.WinHttpCheckPlatform = MarkerCheckPlatform;
  EXPECT_TRUE(LoadWinHttpTable());
  EXPECT_EQ(&MarkerCheckPlatform, g_winhttp.WinHttpCheckPlatform);
  g_winhttp.WinHttpCheckPlatform = saved;
}

TEST(WinHttpTableTest, LoadsEveryEntryFromTheSystemLibrary) {
  ASSERT_TRUE(LoadWinHttpTable());
  const void* const* fields = reinterpret_cast<const void* const*>(&g_winhttp);
  // Reads the table as 26 pointer-sized slots: the 25 entries listed below plus the module handle.
  for (int i = 0; i < 26; ++i) EXPECT_NE(nullptr, fields[i]) << "field " << i;
  // Only the fake libraries export this name, so a null result shows the system library was
  // loaded.
  EXPECT_EQ(nullptr, GetProcAddress(g_winhttp.module, "OstrelFakeWinHttp"));
  // Every field holds the export of its own name: the names written out
  // here, apart from the table's own list.
  struct Entry {
    const char* name;
    size_t offset;
  } entries[] = {
      {"WinHttpAddRequestHeaders", offsetof(tovali::WinHttpTable, WinHttpAddRequestHeaders)},
      {"WinHttpCheckPlatform", offsetof(tovali::WinHttpTable, WinHttpCheckPlatform)},
      {"WinHttpCloseHandle", offsetof(tovali::WinHttpTable, WinHttpCloseHandle)},
      {"WinHttpConnect", offsetof(tovali::WinHttpTable, WinHttpConnect)},
      {"WinHttpCrackUrl", offsetof(tovali::WinHttpTable, WinHttpCrackUrl)},
      {"WinHttpCreateUrl", offsetof(tovali::WinHttpTable, WinHttpCreateUrl)},
      {"WinHttpDetectAutoProxyConfigUrl", offsetof(tovali::WinHttpTable, WinHttpDetectAutoProxyConfigUrl)},
      {"WinHttpGetIEProxyConfigForCurrentUser", offsetof(tovali::WinHttpTable, WinHttpGetIEProxyConfigForCurrentUser)},
      {"WinHttpGetDefaultProxyConfiguration", offsetof(tovali::WinHttpTable, WinHttpGetDefaultProxyConfiguration)},
      {"WinHttpGetProxyForUrl", offsetof(tovali::WinHttpTable, WinHttpGetProxyForUrl)},
      {"WinHttpOpen", offsetof(tovali::WinHttpTable, WinHttpOpen)},
      {"WinHttpOpenRequest", offsetof(tovali::WinHttpTable, WinHttpOpenRequest)},
      {"WinHttpQueryAuthSchemes", offsetof(tovali::WinHttpTable, WinHttpQueryAuthSchemes)},
      {"WinHttpQueryDataAvailable", offsetof(tovali::WinHttpTable, WinHttpQueryDataAvailable)},
      {"WinHttpQueryHeaders", offsetof(tovali::WinHttpTable, WinHttpQueryHeaders)},
      {"WinHttpQueryOption", offsetof(tovali::WinHttpTable, WinHttpQueryOption)},
      {"WinHttpReadData", offsetof(tovali::WinHttpTable, WinHttpReadData)},
      {"WinHttpReceiveResponse", offsetof(tovali::WinHttpTable, WinHttpReceiveResponse)},
      {"WinHttpSendRequest", offsetof(tovali::WinHttpTable, WinHttpSendRequest)},
      {"WinHttpSetDefaultProxyConfiguration", offsetof(tovali::WinHttpTable, WinHttpSetDefaultProxyConfiguration)},
      {"WinHttpSetCredentials", offsetof(tovali::WinHttpTable, WinHttpSetCredentials)},
      {"WinHttpSetOption", offsetof(tovali::WinHttpTable, WinHttpSetOption)},
      {"WinHttpSetStatusCallback", offsetof(tovali::WinHttpTable, WinHttpSetStatusCallback)},
      {"WinHttpSetTimeouts", offsetof(tovali::WinHttpTable, WinHttpSetTimeouts)},
      {"WinHttpWriteData", offsetof(tovali::WinHttpTable, WinHttpWriteData)},
  };
  for (const Entry& entry : entries) {
    void* field = nullptr;
    // memcpy reads the function pointer at its offset as raw bytes, without casting the member's
    // type.
    memcpy(&field, reinterpret_cast<const char*>(&g_winhttp) + entry.offset, sizeof(field));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(g_winhttp.module, entry.name)), field)
        << entry.name;
  }
}

// Unloading must be harmless on a table that is already empty.
TEST(WinHttpTableTest, UnloadingAnEmptyTableOnlyZeroesIt) {
  UnloadWinHttpTable();
  ASSERT_TRUE(TableIsZero());
  // Stray entries without a module: nothing to release, everything zeroed.
  g_winhttp.WinHttpCheckPlatform = MarkerCheckPlatform;
  UnloadWinHttpTable();
  EXPECT_TRUE(TableIsZero());
  // Reloads so that later tests in this process find the table filled.
  EXPECT_TRUE(LoadWinHttpTable());  // leave it loaded for the other tests
}

TEST(WinHttpTableTest, UnloadReleasesTheLibraryAndZeroes) {
  ASSERT_TRUE(LoadWinHttpTable());
  UnloadWinHttpTable();
  EXPECT_TRUE(TableIsZero());
  EXPECT_TRUE(LoadWinHttpTable());
  EXPECT_NE(nullptr, g_winhttp.module);
}

// A library of the same name beside the program is not loaded, although the
// loader would take it for a load by bare name (shown by the probe's "bare").
TEST(WinHttpTableTest, PlantedLibraryBesideTheProgramIsNotLoaded) {
  ScopedTempDir dir;
  ASSERT_TRUE(CopyFileW((TestBinDir() + L"\\winhttp5.dll").c_str(),
                        dir.Child(L"winhttp.dll").c_str(), FALSE));
  // Even with a winhttp.dll copied into the probe's directory, the native-first load must report
  // the system library.
  const std::string out = RunTableProbe(dir.path(), kWinHttpNativeFirst, L"load");
  EXPECT_EQ("1", ProbeValue(out, "load")) << out;
  EXPECT_EQ("system", ProbeValue(out, "module")) << out;
  // In a process of its own: a load by bare name would return the module
  // already loaded under that name.
  const std::string bare = RunTableProbe(dir.path(), kWinHttpNativeFirst, L"bare");
  EXPECT_EQ("fake", ProbeValue(bare, "bare")) << bare;
}

TEST(WinHttpTableTest, FallsBackToWinHttp5FromTheSystemFolder) {
  // With the native library disabled, the loader falls back to winhttp5.dll in the system folder,
  // here the fake copy.
  SystemFolderFile library(TestBinDir() + L"\\winhttp5.dll", L"winhttp5.dll");
  ASSERT_TRUE(library.ok());
  ScopedTempDir dir;
  const std::string out = RunTableProbe(dir.path(), kWinHttpDisabled, L"load");
  EXPECT_EQ("1", ProbeValue(out, "load")) << out;
  EXPECT_EQ("fake", ProbeValue(out, "module")) << out;
}

TEST(WinHttpTableTest, WinHttp5BesideTheProgramIsNotLoaded) {
  ScopedTempDir dir;
  ASSERT_TRUE(CopyFileW((TestBinDir() + L"\\winhttp5.dll").c_str(),
                        dir.Child(L"winhttp5.dll").c_str(), FALSE));
  // A winhttp5.dll found only beside the program must not be used: the load fails and the table
  // stays all zero.
  const std::string out = RunTableProbe(dir.path(), kWinHttpDisabled, L"load zero");
  EXPECT_EQ("0", ProbeValue(out, "load")) << out;
  EXPECT_EQ("1", ProbeValue(out, "zero")) << out;
}

// A library one name short is released, leaves the table zero, and a later
// load tries again (here finding the complete library in its place).
TEST(WinHttpTableTest, LibraryLackingOneNameIsReleasedAndRetriedLater) {
  // The incomplete library is installed in the system folder under the fallback name.
  SystemFolderFile library(TestBinDir() + L"\\winhttp_lacking.dll", L"winhttp5.dll");
  ASSERT_TRUE(library.ok());
  const std::wstring complete = TestBinDir() + L"\\winhttp5.dll";
  ScopedTempDir dir;
  // Probe steps in order: the first load fails, the table is zero, and no winhttp5.dll is still
  // loaded. The complete library is then copied over the incomplete one, and the second load
  // succeeds.
  const std::string out = RunTableProbe(
      dir.path(), kWinHttpDisabled,
      L"load zero loaded winhttp5.dll copy \"" + complete + L"\" \"" + library.path() + L"\" load");
  // Splitting the output at the copy line keeps one load result in each half, so the two loads are
  // checked separately.
  const std::string first = out.substr(0, out.find("copy="));
  EXPECT_EQ("0", ProbeValue(first, "load")) << out;
  EXPECT_EQ("1", ProbeValue(out, "zero")) << out;
  EXPECT_EQ("0", ProbeValue(out, "loaded")) << out;
  EXPECT_EQ("1", ProbeValue(out, "copy")) << out;
  const std::string second = out.substr(out.find("copy="));
  EXPECT_EQ("1", ProbeValue(second, "load")) << out;
  EXPECT_EQ("fake", ProbeValue(second, "module")) << out;
}

TEST(WinHttpTableTest, NoLibraryAtAllLeavesTheManagerUninitialized) {
  ScopedTempDir dir;
  // With no library available, the table stays zero and ConnectionManager::Initialize returns the
  // fixed HRESULT checked below.
  const std::string out = RunTableProbe(dir.path(), kWinHttpDisabled, L"load zero manager");
  EXPECT_EQ("0", ProbeValue(out, "load")) << out;
  EXPECT_EQ("1", ProbeValue(out, "zero")) << out;
  EXPECT_EQ("0x80040890", ProbeValue(out, "manager")) << out;
}

}  // namespace

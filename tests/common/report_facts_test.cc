// The report's facts taken from the host: the report path from the
// product's key, the product's key in the 32-bit view, the user id, and
// GatherReportFacts as a whole. The query and the URL built from the facts
// are tested in report_builder_test.cc.
#include "common/report_builder.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/host_facts.h"
#include "common/string_util.h"
#include "tests/common/registry_fixture.h"

namespace {

const wchar_t kTestParent[] = L"Software\\OstrelTest";

// Trailing slashes of home_path are dropped and a leading one is kept, giving "//beta/install"; an
// absent or empty value gives "/install".
TEST(ReportPathTest, HomePathCases) {
  struct Case {
    const char* name;
    const wchar_t* home_path;  // null: no value
    const wchar_t* path;
  } cases[] = {
      {"absent", nullptr, L"/install"},
      {"empty", L"", L"/install"},
      {"beta", L"beta", L"/beta/install"},
      {"beta/", L"beta/", L"/beta/install"},
      {"/beta", L"/beta", L"//beta/install"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh key of its own, deleted at the end of its iteration.
    ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"product");
    ASSERT_TRUE(key.ok());
    if (c.home_path) {
      ASSERT_TRUE(key.SetString(L"home_path", c.home_path));
    }
    EXPECT_EQ(c.path, GetReportPathFromKey((L"HKCU\\" + key.sub_key()).c_str())) << c.name;
  }
  EXPECT_EQ(L"/install", GetReportPathFromKey(L"HKCU\\Software\\OstrelTest\\no such key"));
}

// The product's own key is read in the 32-bit view of HKLM\Software, where
// the shipped (32-bit) program and the product's other programs keep it,
// whatever the bitness of this build: home_path and old_version in the
// 64-bit view alone are not the product's.
TEST(ProductKeyTest, ReadInThe32BitView) {
  const std::wstring sub_key = L"Software\\Ostrel\\Ostrel Updater";
  struct Case {
    const char* name;
    REGSAM view;
    const wchar_t* path;
    const wchar_t* old_version;
  } cases[] = {
      {"32-bit view", KEY_WOW64_32KEY, L"/view32/install", L"1.2.3.4"},
      {"64-bit view", KEY_WOW64_64KEY, L"/install", L""},
  };
  for (const Case& c : cases) {
    // The other view's values are deleted so that only c.view holds any; the 64-bit case then
    // expects the defaults. The four objects are destroyed in reverse order, each putting back its
    // own value.
    const REGSAM other = c.view == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    ScopedSavedValue other_home(HKEY_LOCAL_MACHINE, sub_key, L"home_path", other);
    ScopedSavedValue other_version(HKEY_LOCAL_MACHINE, sub_key, L"old_version", other);
    ScopedSavedValue home(HKEY_LOCAL_MACHINE, sub_key, L"home_path", c.view);
    ScopedSavedValue version(HKEY_LOCAL_MACHINE, sub_key, L"old_version", c.view);
    static const wchar_t kHome[] = L"view32";
    static const wchar_t kVersion[] = L"1.2.3.4";
    // Without rights to HKLM the case is reported and skipped rather than ending the test. The
    // sizes include the terminating NUL.
    if (!other_home.Delete() || !other_version.Delete() ||
        !home.Set(REG_SZ, kHome, sizeof(kHome)) || !version.Set(REG_SZ, kVersion, sizeof(kVersion))) {
      ADD_FAILURE() << "cannot set up " << c.name;
      continue;
    }
    EXPECT_EQ(c.path, GetReportPath()) << c.name;
    ReportFacts facts;
    GatherReportFacts(kProductKeyName, L"", 0, false, L"", true, &facts);
    EXPECT_EQ(c.old_version, facts.old_version) << c.name;
  }
}

// 36 characters, hyphens at offsets 8, 13, 18 and 23, and upper-case hex digits everywhere else;
// no braces.
bool IsUserIdForm(const std::wstring& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const wchar_t c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != L'-') return false;
    } else if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) {
      return false;
    }
  }
  return true;
}

TEST(UserIdTest, GuidFormKeptUntilReplaced) {
  UserId user_id(CoCreateGuid);
  const std::wstring first = user_id.GetOrCreate();
  EXPECT_TRUE(IsUserIdForm(first)) << testing::PrintToString(first);
  // GetOrCreate keeps returning the same id until Create replaces it.
  EXPECT_EQ(first, user_id.GetOrCreate());
  EXPECT_EQ(S_OK, user_id.Create());
  const std::wstring second = user_id.GetOrCreate();
  EXPECT_TRUE(IsUserIdForm(second)) << testing::PrintToString(second);
  EXPECT_NE(first, second);
}

// Always yields the same GUID unless result, shared by every user of the struct, holds a failure.
struct FixedGuid {
  static HRESULT WINAPI Create(GUID* guid) {
    if (FAILED(result)) return result;
    // {6B29FC40-CA47-1067-B31D-00DD010662DA}
    *guid = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
    return S_OK;
  }
  static HRESULT result;
};
HRESULT FixedGuid::result = S_OK;

TEST(UserIdTest, FailedCreationLeavesItEmptyAndIsTriedAgain) {
  UserId user_id(FixedGuid::Create);
  FixedGuid::result = E_OUTOFMEMORY;
  EXPECT_EQ(E_OUTOFMEMORY, user_id.Create());
  // A failed creation leaves the id empty, and the next GetOrCreate tries again.
  EXPECT_EQ(L"", user_id.GetOrCreate());
  FixedGuid::result = S_OK;
  EXPECT_EQ(L"6B29FC40-CA47-1067-B31D-00DD010662DA", user_id.GetOrCreate());
  FixedGuid::result = E_OUTOFMEMORY;
  EXPECT_EQ(E_OUTOFMEMORY, user_id.Create());
  // A failed Create after a success keeps the earlier id.
  EXPECT_EQ(L"6B29FC40-CA47-1067-B31D-00DD010662DA", user_id.GetOrCreate());
  // result is static, so it is reset for any later test.
  FixedGuid::result = S_OK;
}

// A GUID source that is slow and counts its calls, so that threads arriving
// together would all create an id of their own unless the first creation is
// serialized.
struct SlowGuid {
  static HRESULT WINAPI Create(GUID* guid) {
    InterlockedIncrement(&calls);
    // The sleep widens the window in which a second thread could also reach creation.
    Sleep(2);
    return CoCreateGuid(guid);
  }
  static volatile LONG calls;
};
volatile LONG SlowGuid::calls = 0;

struct RaceInput {
  UserId* user_id;
  HANDLE go;
  std::wstring result;
};

// Every thread blocks on the same event so that all call GetOrCreate together.
DWORD WINAPI RaceThread(void* param) {
  RaceInput* input = static_cast<RaceInput*>(param);
  WaitForSingleObject(input->go, INFINITE);
  input->result = input->user_id->GetOrCreate();
  return 0;
}

TEST(UserIdTest, FirstCreationRacedByManyThreadsHappensOnce) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 20; ++round) {
    UserId user_id(SlowGuid::Create);
    // Each round has a new UserId and a zeroed count, so each round checks a first creation.
    SlowGuid::calls = 0;
    // Manual reset, not signaled: one SetEvent releases every waiting thread at once.
    ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(go.IsValid());
    RaceInput inputs[kThreads];
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
      inputs[i].user_id = &user_id;
      inputs[i].go = go.Get();
      threads[i] = CreateThread(nullptr, 0, RaceThread, &inputs[i], 0, nullptr);
      ASSERT_NE(nullptr, threads[i]);
    }
    SetEvent(go.Get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(kThreads, threads, TRUE, 60000));
    for (HANDLE t : threads) CloseHandle(t);
    // Sixteen threads in each of 20 rounds must lead to exactly one call of the GUID source.
    EXPECT_EQ(1, SlowGuid::calls) << "round " << round;
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_TRUE(IsUserIdForm(inputs[i].result)) << "round " << round << " thread " << i;
      EXPECT_EQ(inputs[0].result, inputs[i].result) << "round " << round << " thread " << i;
    }
  }
}

TEST(GatherReportFactsTest, FromTheHost) {
  ScopedTestKey key(HKEY_CURRENT_USER, kTestParent, L"product");
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key.SetString(L"old_version", L"2.3.1500.7"));
  const std::wstring product_key = L"HKCU\\" + key.sub_key();

  ReportFacts start;
  // The arguments are the product key, command line, outcome, start flag, error text, silent flag
  // and output.
  GatherReportFacts(product_key.c_str(), L"", 0, true, L"", true, &start);
  EXPECT_TRUE(start.start);
  EXPECT_TRUE(start.silent);
  EXPECT_EQ(L"2.3.1500.7", start.old_version);
  EXPECT_EQ(L"", start.brand);
  EXPECT_TRUE(IsUserIdForm(start.user_id)) << testing::PrintToString(start.user_id);
  EXPECT_EQ(7, start.os_code);  // Wine reports Windows 7
  // A start report carries no free space; the final report below does.
  EXPECT_EQ(0u, start.free_bytes);

  ReportFacts final_report;
  GatherReportFacts(product_key.c_str(), L"-install -extra x=1&brand=QA_7&lang=de", 0x80420061, false,
                    L"trace", false, &final_report);
  EXPECT_FALSE(final_report.start);
  EXPECT_EQ(L"QA_7", final_report.brand);
  EXPECT_EQ(0x80420061u, final_report.outcome);
  EXPECT_EQ(L"trace", final_report.error_info);
  EXPECT_EQ(start.user_id, final_report.user_id) << "one user id per process";
  EXPECT_GT(final_report.free_bytes, 0u);
  EXPECT_EQ(IsUserAdmin(), final_report.is_admin);
  for (wchar_t c : final_report.country) EXPECT_FALSE(c >= L'A' && c <= L'Z') << "gl is lower-case";

  ReportFacts nothing_stored;
  GatherReportFacts(L"HKCU\\Software\\OstrelTest\\no such key", L"", 0, false, L"", false,
                    &nothing_stored);
  EXPECT_EQ(L"", nothing_stored.old_version);
}

}  // namespace

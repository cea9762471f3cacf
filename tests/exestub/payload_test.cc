#include "stubs/exestub/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "stubs/exestub/payload_resources.h"
#include "tests/exestub/payload_record_builder.h"
#include "tests/testlib/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Raw(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::wstring CurrentDirectory() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetCurrentDirectoryW(ARRAYSIZE(path), path);
  return std::wstring(path, n < ARRAYSIZE(path) ? n : 0);
}

// Every file below |root|, by relative path ("a\b"), with its content;
// folders appear with a trailing backslash.
std::map<std::wstring, std::string> Tree(const std::wstring& root, const std::wstring& prefix = L"") {
  std::map<std::wstring, std::string> tree;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return tree;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[prefix + name + L"\\"] = "";
      for (const auto& entry : Tree(root + L"\\" + name, prefix + name + L"\\")) {
        tree.insert(entry);
      }
    } else {
      // Contents only of small files: the test libraries would flood a
      // failure message.
      const Bytes content = ReadFileBytes(root + L"\\" + name);
      tree[prefix + name] =
          content.size() <= 256 ? Text(content) : "<" + std::to_string(content.size()) + " bytes>";
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return tree;
}

std::string Describe(const std::map<std::wstring, std::string>& tree) {
  std::string out;
  for (const auto& entry : tree) {
    out += std::string(entry.first.begin(), entry.first.end()) + " ";
  }
  return out;
}

// Each test runs from a current directory of its own, so that the restoring
// of the current directory can be checked after every extraction.
class ExtractPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = CurrentDirectory();
    home_ = sandbox_.Child(L"home");
    target_ = sandbox_.Child(L"target");
    ASSERT_TRUE(CreateDirectoryW(home_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(home_.c_str()));
  }
  void TearDown() override { SetCurrentDirectoryW(saved_dir_.c_str()); }

  // A copy of the plain fixture library with |records| added as RCDATA
  // resources (id, bytes), in the sandbox.
  std::wstring MakeModule(const std::vector<std::pair<WORD, Bytes>>& records) {
    const std::wstring path = sandbox_.Child(L"crafted" + std::to_wstring(++modules_) + L".dll");
    EXPECT_TRUE(CopyFileW(Fixture(L"payload_fixture_plain.dll").c_str(), path.c_str(), FALSE));
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    EXPECT_NE(nullptr, update);
    for (const auto& record : records) {
      EXPECT_TRUE(UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(record.first),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                  const_cast<uint8_t*>(record.second.data()),
                                  static_cast<DWORD>(record.second.size())));
    }
    EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
    return path;
  }

  static std::wstring Fixture(const wchar_t* name) { return TestBinDir() + L"\\" + name; }

  // The current directory is the one the test started the call from.
  void ExpectHomeIsCurrent() { EXPECT_EQ(home_, CurrentDirectory()); }

  ScopedTempDir sandbox_;
  std::wstring home_;
  std::wstring target_;
  std::wstring saved_dir_;
  int modules_ = 0;
};

// The packer's output, linked by the build exactly as the stub's payload is.
TEST_F(ExtractPayloadTest, WritesThePackedFolder) {
  ASSERT_EQ(S_OK, ExtractPayload(target_.c_str(), Fixture(L"payload_fixture_packed.dll").c_str()));
  ExpectHomeIsCurrent();
  const std::map<std::wstring, std::string> expected = {
      {L"top.txt", "top-level file\r\n"},
      {L"empty.dat", ""},
      {L"2.4.1601.7122\\", ""},
      {L"2.4.1601.7122\\HTML\\", ""},
      {L"2.4.1601.7122\\HTML\\x.css", "body { color: black; }\n"},
      {L"2.4.1601.7122\\de\\", ""},
      {L"2.4.1601.7122\\de\\strings.mui", "de strings\n"},
  };
  EXPECT_EQ(expected, Tree(target_)) << Describe(Tree(target_));
}

TEST_F(ExtractPayloadTest, CraftedRecords) {
  const std::wstring module = MakeModule({
      {1001, PayloadRecordBytes("dup.txt", "first")},
      {1002, Raw("MZ not a record, just data")},   // another kind of RCDATA
      {1003, Raw("oR")},                             // too short for the magic
      {1004, PayloadRecordBytes(".\\OstrelUpdater.exe", "updater")},
      {1005, PayloadRecordBytes("2.4.1601.7122\\HTML\\x.css", "css")},
      {1006, PayloadRecordBytes("empty.bin", "")},
      {1007, PayloadRecordBytes("dup.txt", "second")},           // the later id wins
      {1008, PayloadRecordBytes("2.4.1601.7122\\HTML\\y.gif", "gif")},
  });
  ASSERT_EQ(S_OK, ExtractPayload(target_.c_str(), module.c_str()));
  ExpectHomeIsCurrent();
  const std::map<std::wstring, std::string> expected = {
      {L"dup.txt", "second"},
      {L"OstrelUpdater.exe", "updater"},
      {L"2.4.1601.7122\\", ""},
      {L"2.4.1601.7122\\HTML\\", ""},
      {L"2.4.1601.7122\\HTML\\x.css", "css"},
      {L"2.4.1601.7122\\HTML\\y.gif", "gif"},
      {L"empty.bin", ""},
  };
  EXPECT_EQ(expected, Tree(target_)) << Describe(Tree(target_));
}

// Every file is made new: what sits at a name already (planted there before
// the stub got to it) is never written through, and the extraction fails.
TEST_F(ExtractPayloadTest, RefusesAFileThatIsThereAlready) {
  ASSERT_TRUE(WriteFileText(target_ + L"\\a.txt", "planted"));
  EXPECT_EQ(static_cast<HRESULT>(0x80070050),  // ERROR_FILE_EXISTS
            ExtractPayload(target_.c_str(), MakeModule({{1001, PayloadRecordBytes("a.txt", "new")}}).c_str()));
  EXPECT_EQ("planted", Text(ReadFileBytes(target_ + L"\\a.txt")));
}

// Two records of one name: the later one replaces the file the earlier one
// wrote in the same extraction, whatever the case of the name (outside ASCII
// too). The same file spelled otherwise is not the same name: it fails as a
// file that is there already, and the earlier file stays.
TEST_F(ExtractPayloadTest, LaterRecordOfTheSameNameReplacesTheEarlier) {
  struct Case {
    const char* what;
    const char* earlier;
    const char* later;
    HRESULT result;
    std::map<std::wstring, std::string> tree;
  } cases[] = {
      {"same name", "a.txt", "a.txt", S_OK, {{L"a.txt", "second"}}},
      {"other case", "d\\a.txt", "D\\A.TXT", S_OK, {{L"d\\", ""}, {L"d\\a.txt", "second"}}},
      {"other case outside ASCII", "\xE9.txt", "\xC9.txt", S_OK, {{L"\u00E9.txt", "second"}}},
      {"spelled otherwise", ".\\a.txt", "a.txt", static_cast<HRESULT>(0x80070050),
       {{L"a.txt", "first and longer"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(target_);
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    const std::wstring module = MakeModule({
        {1001, PayloadRecordBytes(c.earlier, "first and longer")},
        {1002, PayloadRecordBytes(c.later, "second")},
    });
    EXPECT_EQ(c.result, ExtractPayload(target_.c_str(), module.c_str()));
    EXPECT_EQ(c.tree, Tree(target_)) << Describe(Tree(target_));
  }
}

// Many records, each name written twice, the second time in upper case and
// 150 records later: every file holds its later record's content.
TEST_F(ExtractPayloadTest, ManyRecordsEachWrittenTwice) {
  constexpr int kNames = 150;
  std::vector<std::pair<WORD, Bytes>> records;
  std::map<std::wstring, std::string> expected = {{L"dir\\", ""}};
  for (int i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    records.push_back(
        {static_cast<WORD>(1001 + i), PayloadRecordBytes("dir\\f" + n + ".txt", "first")});
    records.push_back({static_cast<WORD>(1001 + kNames + i),
                       PayloadRecordBytes("DIR\\F" + n + ".TXT", "second " + n)});
    expected[L"dir\\f" + std::to_wstring(i) + L".txt"] = "second " + n;
  }
  ASSERT_EQ(S_OK, ExtractPayload(target_.c_str(), MakeModule(records).c_str()));
  EXPECT_EQ(expected, Tree(target_)) << Describe(Tree(target_));
}

// Extraction works by full paths: the current folder is never made the
// target, not even for a moment (the start-report thread runs meanwhile).
// A relative name resolved against the current folder would land in home_.
TEST_F(ExtractPayloadTest, NeverUsesTheCurrentFolder) {
  ASSERT_EQ(S_OK, ExtractPayload(target_.c_str(), MakeModule({{1001, PayloadRecordBytes("x\\y.txt", "y")}}).c_str()));
  ExpectHomeIsCurrent();
  EXPECT_TRUE(Tree(home_).empty()) << Describe(Tree(home_));
  const std::map<std::wstring, std::string> expected = {{L"x\\", ""}, {L"x\\y.txt", "y"}};
  EXPECT_EQ(expected, Tree(target_)) << Describe(Tree(target_));
}

TEST_F(ExtractPayloadTest, MissingTargetFolderWritesNothing) {
  const std::wstring missing = sandbox_.Child(L"missing");
  const HRESULT expected = static_cast<HRESULT>(0x80070002);  // ERROR_FILE_NOT_FOUND
  const std::wstring module = MakeModule({{1001, PayloadRecordBytes(".\\a.txt", "a")}});
  const auto before = Tree(sandbox_.path());

  EXPECT_EQ(expected, ExtractPayload(missing.c_str(), module.c_str()));
  ExpectHomeIsCurrent();
  EXPECT_EQ(before, Tree(sandbox_.path())) << Describe(Tree(sandbox_.path()));
}

TEST_F(ExtractPayloadTest, ModuleWithoutRcdata) {
  EXPECT_EQ(static_cast<HRESULT>(0x80070715),
            ExtractPayload(target_.c_str(), Fixture(L"payload_fixture_plain.dll").c_str()));
  ExpectHomeIsCurrent();
  EXPECT_TRUE(Tree(target_).empty());
}

TEST_F(ExtractPayloadTest, MissingModule) {
  const HRESULT hr = ExtractPayload(target_.c_str(), sandbox_.Child(L"no_such.dll").c_str());
  EXPECT_TRUE(hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) ||
              hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      << std::hex << hr;
  ExpectHomeIsCurrent();
}

// A file that cannot be created stops the extraction with the platform's
// code; what was written before stays, nothing after it is written.
TEST_F(ExtractPayloadTest, FileThatCannotBeCreatedStops) {
  const std::wstring module = MakeModule({
      {1001, PayloadRecordBytes("before.txt", "b")},
      {1002, PayloadRecordBytes("held.txt", "new")},
      {1003, PayloadRecordBytes("after.txt", "a")},
  });
  const std::wstring held = target_ + L"\\held.txt";
  ASSERT_TRUE(WriteFileText(held, "held"));
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(static_cast<HRESULT>(0x80070050), ExtractPayload(target_.c_str(), module.c_str()));
  CloseHandle(h);
  ExpectHomeIsCurrent();
  const std::map<std::wstring, std::string> expected = {{L"before.txt", "b"}, {L"held.txt", "held"}};
  EXPECT_EQ(expected, Tree(target_)) << Describe(Tree(target_));
}

// Records that break the layout or aim outside the target folder fail the
// extraction with E_PAYLOAD_BAD_RECORD and write nothing for themselves or
// after them, inside the sandbox or anywhere else.
TEST_F(ExtractPayloadTest, BadRecordsWriteNothingOutside) {
  // Absolute targets the bad names would reach; none may come into being.
  const wchar_t* const kEscapes[] = {L"C:\\ostrel_payload_escape.txt",
                                     L"C:\\ostrel_payload_escape\\x.txt"};
  struct Case {
    const char* what;
    Bytes record;
  } cases[] = {
      {"name of 260 bytes", PayloadRecordBytes(std::string(260, 'n'), "x")},
      {"name of 300 bytes", PayloadRecordBytes(std::string(300, 'n'), "x")},
      {"name past the end", PayloadRecordBytes("escape.txt", "", 40)},
      {"data past the end", PayloadRecordBytes("escape.txt", "data", -1, 5)},
      {"data size near 4 GiB", PayloadRecordBytes("escape.txt", "data", -1, 0xFFFFFFFFll)},
      {"header cut short", Raw("oRES\x01\x00\x00\x00")},
      {"parent element", PayloadRecordBytes("..\\escape.txt", "x")},
      {"parent element deeper", PayloadRecordBytes("sub\\..\\..\\escape.txt", "x")},
      {"parent element, forward slash", PayloadRecordBytes("../escape.txt", "x")},
      {"parent element with a space", PayloadRecordBytes(".. \\escape.txt", "x")},
      {"absolute name", PayloadRecordBytes("C:\\ostrel_payload_escape.txt", "x")},
      {"absolute name, forward slashes", PayloadRecordBytes("C:/ostrel_payload_escape/x.txt", "x")},
      {"drive-relative name", PayloadRecordBytes("C:ostrel_payload_escape.txt", "x")},
      {"leading backslash", PayloadRecordBytes("\\ostrel_payload_escape.txt", "x")},
      {"leading forward slash", PayloadRecordBytes("/ostrel_payload_escape.txt", "x")},
      {"long-path prefix", PayloadRecordBytes("\\\\?\\C:\\ostrel_payload_escape.txt", "x")},
      {"NUL inside the name", PayloadRecordBytes(std::string("ok.txt\0..\\x", 11), "x")},
      {"empty name", PayloadRecordBytes("", "x")},
      {"no file-name part", PayloadRecordBytes("sub\\", "x")},
      {"device name", PayloadRecordBytes("sub\\NUL.txt", "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring module = MakeModule({
        {1001, PayloadRecordBytes("before.txt", "b")},
        {1002, c.record},
        {1003, PayloadRecordBytes("after.txt", "a")},
    });
    RemoveTree(target_);
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    // The sandbox holds the modules, home and target.
    auto expected_sandbox = Tree(sandbox_.path());
    expected_sandbox[L"target\\before.txt"] = "b";

    EXPECT_EQ(E_PAYLOAD_BAD_RECORD, ExtractPayload(target_.c_str(), module.c_str()));
    ExpectHomeIsCurrent();
    EXPECT_EQ(expected_sandbox, Tree(sandbox_.path())) << Describe(Tree(sandbox_.path()));
    for (const wchar_t* escape : kEscapes) {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(escape));
      DeleteFileW(escape);
    }
  }
}

// A file's full path may have 259 characters (MAX_PATH less the
// terminator), a folder's 247 (CreateDirectoryW's limit on Windows; Wine
// makes longer ones, which nothing could then remove by the usual paths). A
// record past either fails the extraction with ERROR_BAD_PATHNAME before
// anything is made for it, whatever Wine would allow.
TEST_F(ExtractPayloadTest, RefusesPathsPastTheLimitsBeforeMakingThem) {
  // A target folder of 200 characters: names are written after its 201st.
  const std::wstring target = sandbox_.Child(std::wstring(200 - sandbox_.path().size() - 1, L't'));
  ASSERT_EQ(200u, target.size());
  const std::string folder_247(246 - 200, 'f');  // 201 + 46 = 247
  struct Case {
    const char* what;
    std::string name;
    bool written;
  } cases[] = {
      {"folder of 247, file of 259", folder_247 + "\\" + std::string(11, 'x'), true},
      {"file of 260", std::string(59, 'x'), false},
      {"folder of 248", folder_247 + "g\\y", false},
      {"folder of 248 below a folder that fits", folder_247 + "\\g\\y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(target);
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    const std::wstring module = MakeModule({
        {1001, PayloadRecordBytes("before.txt", "b")},
        {1002, PayloadRecordBytes(c.name, "long")},
        {1003, PayloadRecordBytes("after.txt", "a")},
    });
    std::map<std::wstring, std::string> expected = {{L"before.txt", "b"}};
    if (c.written) {
      const std::wstring name(c.name.begin(), c.name.end());
      expected[name.substr(0, name.find(L'\\') + 1)] = "";
      expected[name] = "long";
      expected[L"after.txt"] = "a";
    }
    EXPECT_EQ(c.written ? S_OK : HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME),
              ExtractPayload(target.c_str(), module.c_str()));
    ExpectHomeIsCurrent();
    EXPECT_EQ(expected, Tree(target)) << Describe(Tree(target));
  }
}

// The walk alone, without the writer: which records it hands out, in which
// order, and how a failure ends it.
using ForEachPayloadRecordTest = ExtractPayloadTest;

struct SeenRecords {
  std::vector<std::string> names;  // each with its data after a '='
  size_t fail_at = SIZE_MAX;       // the record whose function call fails
};

HRESULT RecordSeen(const PayloadRecord& record, void* context) {
  SeenRecords* seen = static_cast<SeenRecords*>(context);
  seen->names.push_back(std::string(record.name, record.name_length) + "=" +
                        std::string(reinterpret_cast<const char*>(record.data), record.data_size));
  return seen->names.size() == seen->fail_at ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : S_OK;
}

// The walk over a module of records, loaded the way the stub loads itself.
HRESULT Walk(const std::wstring& module_path, SeenRecords* seen) {
  HMODULE module = LoadLibraryExW(module_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(nullptr, module);
  if (module == nullptr) return E_FAIL;
  const HRESULT hr = ForEachPayloadRecord(module, RecordSeen, seen);
  FreeLibrary(module);
  return hr;
}

TEST_F(ForEachPayloadRecordTest, HandsOutEveryRecordInResourceOrder) {
  const std::wstring module = MakeModule({
      {1003, PayloadRecordBytes("c.txt", "3")},
      {1001, PayloadRecordBytes("a\\b.txt", "1")},
      {1002, Raw("MZ not a record, just data")},
      {1004, PayloadRecordBytes("empty", "")},
  });
  SeenRecords seen;
  EXPECT_EQ(S_OK, Walk(module, &seen));
  const std::vector<std::string> expected = {"a\\b.txt=1", "c.txt=3", "empty="};
  EXPECT_EQ(expected, seen.names);
  EXPECT_TRUE(Tree(target_).empty());  // the walk writes nothing
}

TEST_F(ForEachPayloadRecordTest, PackedFixtureGivesEveryFile) {
  SeenRecords seen;
  EXPECT_EQ(S_OK, Walk(Fixture(L"payload_fixture_packed.dll"), &seen));
  std::sort(seen.names.begin(), seen.names.end());
  // The packer names the top level's files ".\name".
  const std::vector<std::string> expected = {
      ".\\empty.dat=", ".\\top.txt=top-level file\r\n",
      "2.4.1601.7122\\HTML\\x.css=body { color: black; }\n",
      "2.4.1601.7122\\de\\strings.mui=de strings\n"};
  EXPECT_EQ(expected, seen.names);
}

TEST_F(ForEachPayloadRecordTest, FirstFailureEndsTheWalk) {
  const std::wstring module = MakeModule({
      {1001, PayloadRecordBytes("a", "1")},
      {1002, PayloadRecordBytes("b", "2")},
      {1003, PayloadRecordBytes("c", "3")},
  });
  // The function's own failure is returned, and nothing after it is seen.
  SeenRecords failing;
  failing.fail_at = 2;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), Walk(module, &failing));
  EXPECT_EQ(std::vector<std::string>({"a=1", "b=2"}), failing.names);

  // A bad record is never handed out, and ends the walk.
  const std::wstring bad = MakeModule({
      {1001, PayloadRecordBytes("a", "1")},
      {1002, PayloadRecordBytes("b", "2", -1, 100)},  // data past the end
      {1003, PayloadRecordBytes("c", "3")},
  });
  SeenRecords seen;
  EXPECT_EQ(E_PAYLOAD_BAD_RECORD, Walk(bad, &seen));
  EXPECT_EQ(std::vector<std::string>({"a=1"}), seen.names);

  SeenRecords none;
  EXPECT_EQ(static_cast<HRESULT>(0x80070715), Walk(Fixture(L"payload_fixture_plain.dll"), &none));
  EXPECT_TRUE(none.names.empty());
}

}  // namespace

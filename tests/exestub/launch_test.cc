#include "stubs/exestub/launch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/file.h"
#include "common/scoped_handle.h"
#include "tests/testlib/test_util.h"

namespace {

std::wstring ExitWith() { return TestBinDir() + L"\\exit_with.exe"; }

// Waits (bounded) until |path| exists and holds a process id.
DWORD WaitForProcessIdFile(const std::wstring& path) {
  for (int i = 0; i < 600; ++i) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (!bytes.empty()) return strtoul(std::string(bytes.begin(), bytes.end()).c_str(), nullptr, 10);
    Sleep(100);
  }
  return 0;
}

struct ExitCase {
  const wchar_t* argument;
  DWORD expected;
};

TEST(RunAndWaitTest, ReportsTheProgramsExitCode) {
  const ExitCase cases[] = {
      {L"3", 3u},
      {L"0", 0u},
      {L"-5", static_cast<DWORD>(-5)},
      // The stub's own outcome codes are negative as 32-bit signed numbers.
      {L"-2143158174", 0x80420062u},
  };
  for (const ExitCase& c : cases) {
    DWORD exit_code = 0xDEADBEEF;
    EXPECT_EQ(0u, RunAndWait(ExitWith().c_str(), c.argument, TestBinDir().c_str(), INFINITE, &exit_code))
        << c.argument;
    EXPECT_EQ(c.expected, exit_code) << c.argument;
  }
}

TEST(RunAndWaitTest, PassesParametersAndWorkingDirectory) {
  ScopedTempDir dir;
  DWORD exit_code = 0;
  // A relative file name lands in the working directory given.
  ASSERT_EQ(0u, RunAndWait(ExitWith().c_str(), L"7 0 started.txt", dir.path().c_str(), INFINITE, &exit_code));
  EXPECT_EQ(7u, exit_code);
  EXPECT_TRUE(FileExists(dir.Child(L"started.txt")));
}

TEST(RunAndWaitTest, WithoutDestinationAFinishedProgramGivesZero) {
  EXPECT_EQ(0u, RunAndWait(ExitWith().c_str(), L"42", TestBinDir().c_str(), INFINITE, nullptr));
}

TEST(RunAndWaitTest, MissingProgramGivesTheShellsCode) {
  ScopedTempDir dir;
  DWORD exit_code = 0xDEADBEEF;
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
            RunAndWait(dir.Child(L"missing.exe").c_str(), L"", dir.path().c_str(), INFINITE, &exit_code));
  EXPECT_EQ(0xDEADBEEFu, exit_code);
}

TEST(RunAndWaitTest, TimeLimitGivesTimeoutAndLeavesTheProgramRunning) {
  ScopedTempDir dir;
  DWORD exit_code = 0xDEADBEEF;
  // The child writes its id, then sleeps far longer than the limit.
  EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT),
            RunAndWait(ExitWith().c_str(), L"9 600000 pid.txt", dir.path().c_str(), 200, &exit_code));
  EXPECT_EQ(0xDEADBEEFu, exit_code);

  const DWORD pid = WaitForProcessIdFile(dir.Child(L"pid.txt"));
  ASSERT_NE(0u, pid);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(nullptr, process);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(process, 0));
  TerminateProcess(process, 0);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

void MakeTree(const std::wstring& root) {
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  ASSERT_TRUE(WriteFileText(root + L"\\top.txt", "top"));
  ASSERT_TRUE(WriteFileText(root + L"\\a\\b\\deep.bin", "deep"));
}

TEST(DeleteDirectoryTreeTest, DeletesANestedTree) {
  ScopedTempDir dir;
  const std::wstring root = dir.Child(L"work");
  MakeTree(root);
  EXPECT_TRUE(DeleteDirectoryTree(root.c_str()));
  EXPECT_FALSE(FileExists(root));
  EXPECT_TRUE(FileExists(dir.path()));
}

TEST(DeleteDirectoryTreeTest, RefusesAndDeletesNothing) {
  ScopedTempDir dir;
  const std::wstring root = dir.Child(L"work");
  MakeTree(root);
  // The same folder written 260 characters long ("\." components).
  std::wstring long_path = root;
  if ((260 - long_path.size()) % 2) long_path += L"\\a\\..";
  while (long_path.size() < 260) long_path += L"\\.";
  ASSERT_EQ(260u, long_path.size());

  // A drive's root, also written so that only ".." makes it one.
  const std::wstring refused[] = {L"", root + L"\\", long_path, L"C:\\",
                                  L"C:\\ostrel_no_such_folder\\.."};
  for (const std::wstring& path : refused) {
    EXPECT_FALSE(DeleteDirectoryTree(path.c_str())) << path.size();
    EXPECT_TRUE(FileExists(root + L"\\a\\b\\deep.bin")) << path.size();
  }
  EXPECT_TRUE(FileExists(L"C:\\windows\\system32"));
}

TEST(DeleteDirectoryTreeTest, StopsAtAnEmbeddedNull) {
  // Only the name before the null is deleted; the text after it is not read
  // as a second name of the shell's list.
  ScopedTempDir dir;
  const std::wstring first = dir.Child(L"first");
  const std::wstring second = dir.Child(L"second");
  MakeTree(first);
  MakeTree(second);
  std::wstring path = first;
  path.push_back(L'\0');
  path += second;
  EXPECT_TRUE(DeleteDirectoryTree(path.c_str()));
  EXPECT_FALSE(FileExists(first));
  EXPECT_TRUE(FileExists(second + L"\\a\\b\\deep.bin"));
}

// "\\?\" and the full path: the platform then takes it as it is, past
// MAX_PATH characters.
std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

// Every entry below |root| (any length), by path relative to it; folders end
// with a backslash.
std::set<std::wstring> Entries(const std::wstring& root, const std::wstring& prefix = L"") {
  std::set<std::wstring> entries;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Long(root + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entries.insert(prefix + name + L"\\");
      for (const std::wstring& e : Entries(root + L"\\" + name, prefix + name + L"\\"))
        entries.insert(e);
    } else {
      entries.insert(prefix + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

// Makes |relative| below |root|: a folder when it ends with a backslash,
// else a file, by "\\?\" path, whatever its length.
void Make(const std::wstring& root, const std::wstring& relative) {
  const std::wstring path = Long(root + L"\\" + relative);
  if (relative.back() == L'\\') {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << path.size() << " " << GetLastError();
  } else {
    ASSERT_TRUE(WriteFileText(path, "x")) << path.size();
  }
}

// The work folder as unpacking and the programs started in it can leave it:
// a folder whose own path has 259 characters (its listing pattern passes
// MAX_PATH), files and folders past MAX_PATH below it, and files beside
// them. An entry that cannot be removed (a file in use) stays with the
// folders above it; everything else goes.
TEST(DeleteDirectoryTreeTest, RemovesEverythingItCanWhateverItsLength) {
  struct Case {
    const char* what;
    const wchar_t* held;  // a file kept open without delete sharing, or none
    std::set<std::wstring> left;
  };
  for (const Case& c : {
           Case{"nothing in use", nullptr, {}},
           Case{"a file in use at the top", L"held.txt", {L"held.txt"}},
           Case{"a file in use past MAX_PATH", L"A\\B\\held.txt", {L"A\\", L"A\\B\\", L"A\\B\\held.txt"}},
       }) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::wstring root = dir.Child(L"work");
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    // A: the folder of 259 characters; B: 100 characters more.
    const std::wstring name_a(259 - root.size() - 1, L'a');
    const std::wstring name_b(99, L'b');
    std::vector<std::wstring> made = {L"top.txt",
                                      L"held.txt",
                                      name_a + L"\\",
                                      name_a + L"\\f.txt",
                                      name_a + L"\\" + name_b + L"\\",
                                      name_a + L"\\" + name_b + L"\\g.txt",
                                      name_a + L"\\" + name_b + L"\\held.txt",
                                      name_a + L"\\" + name_b + L"\\c\\",
                                      name_a + L"\\" + name_b + L"\\c\\h.txt",
                                      L"z.txt"};
    for (const std::wstring& entry : made) Make(root, entry);
    auto expand = [&](std::wstring name) {
      for (size_t at; (at = name.find(L'A')) != std::wstring::npos;) name.replace(at, 1, name_a);
      for (size_t at; (at = name.find(L'B')) != std::wstring::npos;) name.replace(at, 1, name_b);
      return name;
    };
    ScopedHandle held;
    if (c.held) {
      held.Reset(CreateFileW(Long(root + L"\\" + expand(c.held)).c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held.IsValid());
    }

    EXPECT_EQ(c.held == nullptr, DeleteDirectoryTree(root.c_str()));
    std::set<std::wstring> left;
    for (const std::wstring& entry : c.left) left.insert(expand(entry));
    EXPECT_EQ(left, Entries(root));
    EXPECT_EQ(c.held == nullptr, !FileExists(root));
    held.Reset();
    DeleteDirectoryTree(root.c_str());
  }
}

// The walk goes 64 levels deep at most: what lies deeper stays, with the
// folders above it, and everything beside them goes.
TEST(DeleteDirectoryTreeTest, TreeDeeperThanItsBoundStaysBelowIt) {
  ScopedTempDir dir;
  const std::wstring root = dir.Child(L"work");
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  std::wstring level;
  std::set<std::wstring> left;
  for (int depth = 1; depth <= 70; ++depth) {
    level += L"d\\";
    Make(root, level);
    left.insert(level);
    Make(root, level + L"beside.txt");
  }
  Make(root, level + L"deepest.txt");
  left.insert(level + L"deepest.txt");
  // Level 65 and below are never entered: their files stay as well.
  std::wstring kept = L"";
  for (int depth = 1; depth <= 70; ++depth) {
    kept += L"d\\";
    if (depth >= 65) left.insert(kept + L"beside.txt");
  }

  EXPECT_FALSE(DeleteDirectoryTree(root.c_str()));
  EXPECT_EQ(left, Entries(root));
}

}  // namespace

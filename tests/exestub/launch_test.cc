#include "stubs/exestub/launch.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file.h"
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

  const std::wstring refused[] = {L"", root + L"\\", long_path, L"C:\\"};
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

}  // namespace

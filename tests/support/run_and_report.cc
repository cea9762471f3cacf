// run_and_report [--env NAME=VALUE]... [--cwd DIR] [--timeout-ms N] -- COMMAND_LINE
//
// Starts COMMAND_LINE (one argument: the whole command line, program name
// included, passed to CreateProcessW unchanged), waits for it and prints its
// full 32-bit exit code:
//
//   exit code 0x80420062 (-2143158174)
//
// A Linux shell sees only the low 8 bits of a Wine program's exit code, so the
// end-to-end tests read this line instead. The child inherits this program's
// environment with the --env assignments applied: Wine takes the Windows
// environment from the registry rather than from Linux for TEMP and TMP, so
// this is how a test gives a program its own temporary folder.
//
// --timeout-ms is a safety net for a program that never ends (a box nobody
// closes): the program is terminated and "timed out" is printed instead.
// Exit status: the child's exit code; 2 for a usage error, 3 when the program
// could not be started, 4 on a time-out. A start that Wine reports as
// ERROR_INTERNAL_ERROR (the new process died in Wine's loader) is tried again,
// up to three times, with a note on standard error.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kStartAttempts = 3;

int Usage(const char* problem) {
  fprintf(stderr,
          "run_and_report: %s\n"
          "usage: run_and_report [--env NAME=VALUE]... [--cwd DIR] [--timeout-ms N]"
          " -- COMMAND_LINE\n",
          problem);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring cwd;
  DWORD timeout_ms = INFINITE;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return Usage("option without a value");
    std::wstring value = argv[++i];
    if (arg == L"--env") {
      size_t eq = value.find(L'=');
      if (eq == std::wstring::npos || eq == 0) return Usage("--env needs NAME=VALUE");
      std::wstring name = value.substr(0, eq);
      if (!SetEnvironmentVariableW(name.c_str(), value.c_str() + eq + 1)) {
        return Usage("cannot set the environment variable");
      }
    } else if (arg == L"--cwd") {
      cwd = value;
    } else if (arg == L"--timeout-ms") {
      wchar_t* end = nullptr;
      unsigned long parsed = wcstoul(value.c_str(), &end, 10);
      if (value.empty() || *end != L'\0') return Usage("--timeout-ms needs a number");
      timeout_ms = static_cast<DWORD>(parsed);
    } else {
      return Usage("unknown option");
    }
  }
  if (i != argc - 1) return Usage("expected exactly one command line after --");

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // Wine answers ERROR_INTERNAL_ERROR when the new process died before it
  // reached the Wine server (its loader failed to start, as happens now and
  // then on a loaded machine): none of the program's code ran, so starting
  // it again is safe. Any other failure is the test's answer.
  for (int attempt = 1;; ++attempt) {
    // CreateProcessW may write into the command-line buffer.
    std::wstring command_line = argv[i];
    command_line.push_back(L'\0');
    if (CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
      break;
    }
    DWORD error = GetLastError();
    if (error == ERROR_INTERNAL_ERROR && attempt < kStartAttempts) {
      fprintf(stderr, "run_and_report: the program did not start (error %lu), again\n", error);
      Sleep(1000);
      continue;
    }
    printf("CreateProcessW failed: error %lu\n", error);
    fflush(stdout);
    return 3;
  }
  CloseHandle(process.hThread);
  DWORD wait = WaitForSingleObject(process.hProcess, timeout_ms);
  if (wait != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, ERROR_TIMEOUT);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hProcess);
    printf("timed out\n");
    fflush(stdout);
    return 4;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) {
    DWORD error = GetLastError();
    CloseHandle(process.hProcess);
    printf("GetExitCodeProcess failed: error %lu\n", error);
    fflush(stdout);
    return 3;
  }
  CloseHandle(process.hProcess);
  printf("exit code 0x%08lX (%ld)\n", static_cast<unsigned long>(code), static_cast<long>(code));
  fflush(stdout);
  return static_cast<int>(code);
}

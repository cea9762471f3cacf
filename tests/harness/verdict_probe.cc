// A GoogleTest program that ends the way OSTREL_VERDICT_PROBE says, in its
// second of three tests: test_gtest_verdict.py shows that gtest_verdict.py
// fails every run that does not reach gtest's own summary.
//   (unset)  all three tests pass
//   exit0    exit(0) in the middle of the run
//   crash    a write through a null pointer
//   overflow unbounded recursion until the stack is gone
//   fail     the second test fails
//   skip     the second test is skipped
//   hang     the second test never ends (a thread of its own waits too)
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "gtest/gtest.h"

namespace {

const char* Mode() {
  const char* mode = std::getenv("OSTREL_VERDICT_PROBE");
  return mode ? mode : "";
}

// Each frame keeps a buffer the compiler cannot drop, so the recursion runs
// out of stack instead of being turned into a loop.
int Recurse(volatile int depth) {
  volatile char frame[4096];
  frame[depth % sizeof(frame)] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

DWORD WINAPI WaitForever(void*) {
  Sleep(INFINITE);
  return 0;
}

TEST(VerdictProbe, First) { SUCCEED(); }

TEST(VerdictProbe, Second) {
  const char* mode = Mode();
  if (std::strcmp(mode, "skip") == 0) GTEST_SKIP() << "skipped as asked";
  if (std::strcmp(mode, "exit0") == 0) std::exit(0);
  if (std::strcmp(mode, "hang") == 0) {
    CloseHandle(CreateThread(nullptr, 0, WaitForever, nullptr, 0, nullptr));
    Sleep(INFINITE);
  }
  if (std::strcmp(mode, "crash") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (std::strcmp(mode, "overflow") == 0) EXPECT_NE(Recurse(0), 0);
  EXPECT_STRNE(mode, "fail") << "failing as asked";
}

TEST(VerdictProbe, Third) { SUCCEED(); }

}  // namespace

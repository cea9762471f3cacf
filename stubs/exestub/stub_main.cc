// The stub's process entry point: a Unicode GUI program without a window
// class or a message loop of its own.
//
// The stub is linked without the C run-time's start-up code (-nostartfiles):
// that code (argument vectors, the environment, stdio set-up, floating-point
// and exception-filter hooks, TLS support, pseudo-relocations) cost about
// 11 KB of a download that must stay small, and the stub uses none of it. What
// the start-up did that the stub does need is done here, in the same order:
// static constructors run before RunStub, static destructors (registered with
// atexit, which the compiler calls for every static object with a destructor)
// run after it in reverse order, and the outcome code becomes the process's
// exit code through ExitProcess, as exit() did. The functions of msvcrt.dll the
// product uses (memcpy, wcslen, ...) need no start-up: the DLL sets itself up.
//
// The exit may come while a report thread the run gave up on is still at
// work (StubDriver::JoinReports): nothing such a thread uses has a static
// destructor or an exit function that tears it down (locks, the user id,
// the report-id table and WinHTTP live until the process ends), so what
// runs here under it is only the report-id table's merge (report_ids.cc).
#include <windows.h>

#include <stddef.h>

#include "common/export_lookup.h"
#include "stubs/exestub/stub_driver.h"

// Provided by the linker.
extern "C" IMAGE_DOS_HEADER __ImageBase;
extern "C" void (*__CTOR_LIST__[])();
extern "C" void (*__DTOR_LIST__[])();

namespace {

// The functions given to atexit (every static destructor among them), last
// registered first in the list. All are registered while the static
// constructors run (the build has no function-local static with a
// destructor); the push is still atomic, so that a registration from
// another thread cannot lose one.
struct ExitFunction {
  void (*function)();
  ExitFunction* next;
};
ExitFunction* volatile g_exit_functions = nullptr;

void RunStaticConstructors() {
  // The linker's list: -1 (or a count), the pointers, 0. Run last to first,
  // as the run time did, so that the highest-priority objects come first.
  size_t count = reinterpret_cast<size_t>(__CTOR_LIST__[0]);
  if (count == static_cast<size_t>(-1)) {
    for (count = 0; __CTOR_LIST__[count + 1] != nullptr; ++count) {
    }
  }
  for (size_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

void RunStaticDestructors() {
  // The run time registered its .dtors walk after the constructors, so it
  // ran first.
  for (size_t i = 1; __DTOR_LIST__[i] != nullptr; ++i) __DTOR_LIST__[i]();
  for (ExitFunction* entry = g_exit_functions; entry != nullptr; entry = entry->next) {
    entry->function();
  }
}

// The text after the program's name, the way the run time cut it for
// wWinMain: the name ends at the first blank outside quotes, and the blanks
// after it are skipped.
const wchar_t* ArgumentsAfterProgramName(const wchar_t* text) {
  bool in_quotes = false;
  while (*text > L' ' || (*text != L'\0' && in_quotes)) {
    if (*text == L'"') in_quotes = !in_quotes;
    ++text;
  }
  while (*text != L'\0' && *text <= L' ') ++text;
  return text;
}

}  // namespace

// Returns 0 once |function| is registered, nonzero when no memory was left
// for it.
extern "C" int atexit(void (*function)()) {
  auto* entry = static_cast<ExitFunction*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ExitFunction)));
  if (entry == nullptr) return -1;
  entry->function = function;
  do {
    entry->next = g_exit_functions;
  } while (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_exit_functions),
                                             entry, entry->next) != entry->next);
  return 0;
}

// Named by -e in stubs/exestub/CMakeLists.txt. Windows enters a 32-bit
// program with the stack aligned to 4 bytes only. The shipped build's own
// code expects no more (-mpreferred-stack-boundary=2), library code built
// for 16 may: the entry realigns the stack for it.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void StubEntry() {
  NarrowLibrarySearch();
  RunStaticConstructors();
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(&__ImageBase);
  const int32_t outcome = RunStub(ArgumentsAfterProgramName(GetCommandLineW()),
                                  RealStubPlatform(instance));
  RunStaticDestructors();
  ExitProcess(static_cast<UINT>(outcome));
}

// Run-time support for the shipped build, which has no exceptions.
//
// operator new and delete go straight to the process heap. The standard
// library's throw helpers end the process: without exceptions a container
// cannot report a failed allocation to its caller, so every allocation whose
// size comes from outside input is checked against a limit before it is made
// (see the readers in common/ and stubs/exestub/), and what is left here is
// genuine exhaustion of memory, which nothing could recover from anyway.
#include <windows.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

// The one instantiation of the common containers (see build_config.h); --gc-sections
// drops the members nothing calls.
template class std::basic_string<char>;
template class std::basic_string<wchar_t>;
template class std::vector<unsigned char>;
template class std::vector<unsigned long>;
template class std::vector<std::wstring>;

namespace {

[[noreturn]] void FailFast() {
  // TerminateProcess rather than ExitProcess: no static destructor may run on
  // a heap that just failed us.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(E_OUTOFMEMORY));
  for (;;) {
  }
}

void* Allocate(std::size_t size) {
  void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
  if (!p) FailFast();
  return p;
}

void Release(void* p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace std {
void __throw_bad_alloc() { FailFast(); }
void __throw_bad_array_new_length() { FailFast(); }
void __throw_length_error(const char*) { FailFast(); }
void __throw_logic_error(const char*) { FailFast(); }
void __throw_out_of_range(const char*) { FailFast(); }
void __throw_out_of_range_fmt(const char*, ...) { FailFast(); }
void __throw_invalid_argument(const char*) { FailFast(); }
void __throw_bad_function_call() { FailFast(); }
void __throw_system_error(int) { FailFast(); }
}  // namespace std

// The compiler emits calls to these for pure virtual slots and guarded
// statics; the library's versions pull in its verbose terminate handler.
extern "C" void __cxa_pure_virtual() { FailFast(); }

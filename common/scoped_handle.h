// Scoped owners for the platform's handle kinds: each releases what it holds
// when destroyed, so that no early return can leak a handle.
#ifndef OSTREL_COMMON_SCOPED_HANDLE_H_
#define OSTREL_COMMON_SCOPED_HANDLE_H_

#include <windows.h>

// Owns one value of a handle kind described by Traits:
//   static T Invalid();             the "holds nothing" value
//   static bool IsValid(T);         whether a value must be released
//   static void Release(T);         releases a valid value
template <typename Traits>
class ScopedGeneric {
 public:
  using Type = decltype(Traits::Invalid());

  ScopedGeneric() : value_(Traits::Invalid()) {}
  explicit ScopedGeneric(Type value) : value_(value) {}
  ~ScopedGeneric() { Reset(); }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;
  ScopedGeneric(ScopedGeneric&& other) noexcept : value_(other.Release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Type Get() const { return value_; }
  bool IsValid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return IsValid(); }

  // Releases the current value and takes |value|.
  void Reset(Type value = Traits::Invalid()) {
    if (Traits::IsValid(value_)) Traits::Release(value_);
    value_ = value;
  }
  // Gives up ownership without releasing.
  Type Release() {
    Type v = value_;
    value_ = Traits::Invalid();
    return v;
  }
  // Releases the current value and returns the address of the empty slot, for
  // functions that hand a new value out through a pointer.
  Type* Receive() {
    Reset();
    return &value_;
  }

 private:
  Type value_;
};

// Kernel handles: files, processes, threads, tokens, mutexes, mappings. Both
// null and INVALID_HANDLE_VALUE mean "nothing", because the platform uses
// either depending on the call.
struct KernelHandleTraits {
  static HANDLE Invalid() { return nullptr; }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Release(HANDLE h) { CloseHandle(h); }
};
using ScopedHandle = ScopedGeneric<KernelHandleTraits>;

struct MapViewTraits {
  static const void* Invalid() { return nullptr; }
  static bool IsValid(const void* p) { return p != nullptr; }
  static void Release(const void* p) { UnmapViewOfFile(p); }
};
using ScopedMapView = ScopedGeneric<MapViewTraits>;

struct ModuleTraits {
  static HMODULE Invalid() { return nullptr; }
  static bool IsValid(HMODULE m) { return m != nullptr; }
  static void Release(HMODULE m) { FreeLibrary(m); }
};
using ScopedModule = ScopedGeneric<ModuleTraits>;

// Memory the platform hands out with LocalAlloc (ConvertSidToStringSidW, ...).
struct LocalMemTraits {
  static void* Invalid() { return nullptr; }
  static bool IsValid(void* p) { return p != nullptr; }
  static void Release(void* p) { LocalFree(p); }
};
using ScopedLocalMem = ScopedGeneric<LocalMemTraits>;

// A SID from AllocateAndInitializeSid.
struct SidTraits {
  static PSID Invalid() { return nullptr; }
  static bool IsValid(PSID p) { return p != nullptr; }
  static void Release(PSID p) { FreeSid(p); }
};
using ScopedSid = ScopedGeneric<SidTraits>;

struct RegKeyHandleTraits {
  static HKEY Invalid() { return nullptr; }
  static bool IsValid(HKEY k) { return k != nullptr; }
  static void Release(HKEY k) { RegCloseKey(k); }
};
using ScopedRegKeyHandle = ScopedGeneric<RegKeyHandleTraits>;

// Sets the process error mode for the lifetime of the object.
class ScopedErrorMode {
 public:
  explicit ScopedErrorMode(UINT mode) : previous_(SetErrorMode(mode)) {}
  ~ScopedErrorMode() { SetErrorMode(previous_); }
  ScopedErrorMode(const ScopedErrorMode&) = delete;
  ScopedErrorMode& operator=(const ScopedErrorMode&) = delete;

 private:
  UINT previous_;
};

#endif  // OSTREL_COMMON_SCOPED_HANDLE_H_

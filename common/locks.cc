#include "common/locks.h"

#include "common/error_util.h"
#include "common/export_lookup.h"
#include "common/host_facts.h"

namespace {

using CreateMutexExWFunction = HANDLE(WINAPI*)(SECURITY_ATTRIBUTES* attributes,
                                                const wchar_t* name, DWORD flags, DWORD access);

// Looked up at run time: XP's kernel32 does not export it. Every thread that
// looks it up stores the same address.
CreateMutexExWFunction volatile g_create_mutex_ex = nullptr;

// What a peer needs of the mutex: wait on it and release it.
constexpr DWORD kMutexPeerAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;  // 0x00100001

}  // namespace

LLock::LLock() { InitializeCriticalSection(&section_); }

LLock::~LLock() { DeleteCriticalSection(&section_); }

bool LLock::Lock() {
  EnterCriticalSection(&section_);
  return true;
}

bool LLock::Unlock() {
  LeaveCriticalSection(&section_);
  return true;
}

GLock::~GLock() = default;  // the scoped handle closes the mutex

bool GLock::Lock() { return Lock(INFINITE); }

bool GLock::Lock(DWORD timeout_ms) {
  if (!mutex_) return false;
  const DWORD wait = WaitForSingleObject(mutex_.Get(), timeout_ms);
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

bool GLock::Unlock() {
  if (!mutex_) return false;
  return ReleaseMutex(mutex_.Get()) != FALSE;
}

HRESULT GLock::Create(const wchar_t* name, SECURITY_ATTRIBUTES* attributes) {
  mutex_.Reset();
  ResolveVistaCreateFunctions();
  const CreateMutexExWFunction create_ex = g_create_mutex_ex;
  // Flags 0: the caller does not own the new mutex. Either call opens the
  // mutex when another process created it first.
  mutex_.Reset(create_ex != nullptr ? create_ex(attributes, name, 0, kMutexPeerAccess)
                                    : CreateMutexW(attributes, FALSE, name));
  if (!mutex_) return HResultFromLastError();
  return S_OK;
}

bool IsHandleSignaled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

void ResolveVistaCreateFunctions() {
  if (g_create_mutex_ex != nullptr || !IsVistaOrLater()) return;
  g_create_mutex_ex =
      LookUpLoadedExport<CreateMutexExWFunction>(kKernel32Name, "CreateMutexExW");
}

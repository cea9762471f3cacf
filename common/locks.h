// Lock classes: a process-local lock over a critical section, a machine-wide
// lock over a named mutex, and a scoped guard for either.
#ifndef OSTREL_COMMON_LOCKS_H_
#define OSTREL_COMMON_LOCKS_H_

#include <windows.h>

#include "common/scoped_handle.h"

// Something that can be locked and unlocked; ScopedLock guards either kind.
class Lockable {
 public:
  // True when the lock is held afterwards.
  virtual bool Lock() = 0;
  // True when the lock was released.
  virtual bool Unlock() = 0;
  virtual ~Lockable() = default;
};

// Serializes the threads of one process. Not copyable.
class LLock : public Lockable {
 public:
  LLock();
  LLock(const LLock&) = delete;
  LLock& operator=(const LLock&) = delete;

  // Enters the critical section; always true.
  bool Lock() override;
  // Leaves the critical section; always true.
  bool Unlock() override;
  ~LLock() override;

 private:
  CRITICAL_SECTION section_;
};

// Serializes processes through a named mutex. Holds no mutex until Create()
// succeeds; without one every lock operation fails. Not copyable.
class GLock : public Lockable {
 public:
  GLock() = default;
  GLock(const GLock&) = delete;
  GLock& operator=(const GLock&) = delete;

  // Lock(INFINITE).
  bool Lock() override;
  // Releases the mutex; true when that succeeded (false when this thread
  // does not own it or there is no mutex).
  bool Unlock() override;
  // Closes the mutex handle, if any.
  ~GLock() override;
  // Waits up to |timeout_ms| milliseconds. True when the mutex was acquired,
  // including when its previous holder died without releasing it (the wait
  // reports it abandoned, and this thread owns it now).
  virtual bool Lock(DWORD timeout_ms);

  // Creates the mutex |name| without owning it, or opens it when another
  // process created it first. Where the platform has CreateMutexExW (Vista
  // and 7) the handle asks only SYNCHRONIZE | MUTEX_MODIFY_STATE; elsewhere
  // CreateMutexW, which asks full access when it opens an existing mutex.
  // |attributes| may be null. Replaces any mutex held before; on failure
  // returns the converted last error and holds none.
  HRESULT Create(const wchar_t* name, SECURITY_ATTRIBUTES* attributes);

  HANDLE handle() const { return mutex_.Get(); }

 private:
  ScopedHandle mutex_;
};

// Locks a Lockable for its own lifetime. The result of Lock() is ignored:
// the guarded code runs once whether or not the lock was obtained.
class ScopedLock {
 public:
  explicit ScopedLock(Lockable* lock) : lock_(lock) { lock_->Lock(); }
  ~ScopedLock() { lock_->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable* lock_;
};

// True when a wait on |handle| with no timeout ends with WAIT_OBJECT_0 (for
// an auto-reset event or a mutex, the wait itself consumes the signal).
bool IsHandleSignaled(HANDLE handle);

// Looks CreateMutexExW up once on Vista and later (IsVistaOrLater); keeps
// null elsewhere. Safe to call more than once.
void ResolveVistaCreateFunctions();

#endif  // OSTREL_COMMON_LOCKS_H_

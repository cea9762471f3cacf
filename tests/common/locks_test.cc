/*
 * Tests the locks. LLock and GLock (a named mutex) each keep two threads' read-yield-write
 * increments from being lost. ScopedLock is checked against a recording Lockable. GLock is also
 * checked with no mutex, without ownership, against a mutex held by a child process run as XP and
 * as Windows 7, and after an owner has died. IsHandleSignaled is checked on manual-reset and
 * auto-reset events.
 */
#include "common/locks.h"

#include <gtest/gtest.h>

#include "common/scoped_handle.h"
#include "tests/common/mutex_holder_fixture.h"
#include "tests/common/registry_fixture.h"

namespace {

// Two threads add to a counter with a read, a yield and a write, which loses
// updates unless the lock keeps them apart.
struct Counter {
  // The lock is not owned here; it outlives both threads because RunTwoThreads waits for them to
  // end.
  Lockable* lock;
  int value = 0;
};

DWORD WINAPI AddUnderLock(void* param) {
  Counter* counter = static_cast<Counter*>(param);
  for (int i = 0; i < 500; ++i) {
    ScopedLock guard(counter->lock);
    const int seen = counter->value;
    // Yielding between the read and the write lets the other thread run in between. Without the
    // lock, increments would be lost and the total would fall below 2 × 500 = 1000.
    SwitchToThread();
    counter->value = seen + 1;
  }
  return 0;
}

void RunTwoThreads(Counter* counter) {
  ScopedHandle a(CreateThread(nullptr, 0, AddUnderLock, counter, 0, nullptr));
  ScopedHandle b(CreateThread(nullptr, 0, AddUnderLock, counter, 0, nullptr));
  // ASSERT in a void helper only returns from the helper, so a failed thread start shows up in the
  // caller as a wrong count.
  ASSERT_TRUE(a.IsValid() && b.IsValid());
  WaitForSingleObject(a.Get(), INFINITE);
  WaitForSingleObject(b.Get(), INFINITE);
}

TEST(LocksTest, LLockSerializesThreads) {
  LLock lock;
  Counter counter{&lock};
  RunTwoThreads(&counter);
  EXPECT_EQ(1000, counter.value);
  // Once both threads are done, the lock must be free again.
  EXPECT_TRUE(lock.Lock());
  EXPECT_TRUE(lock.Unlock());
}

TEST(LocksTest, GLockSerializesThreads) {
  GLock lock;
  ASSERT_EQ(S_OK, lock.Create(UniqueName(L"OstrelTestThreads").c_str(), nullptr));
  Counter counter{&lock};
  RunTwoThreads(&counter);
  EXPECT_EQ(1000, counter.value);
}

struct RecordingLock : Lockable {
  // Counts the calls and returns grant, so the test can see that ScopedLock still unlocks when
  // Lock reported false.
  bool Lock() override {
    ++locks;
    return grant;
  }
  bool Unlock() override {
    ++unlocks;
    return grant;
  }
  bool grant = true;
  int locks = 0;
  int unlocks = 0;
};

TEST(LocksTest, ScopedLockLocksAndUnlocksOnceWhateverTheResult) {
  for (bool grant : {true, false}) {
    RecordingLock lock;
    lock.grant = grant;
    int runs = 0;
    {
      ScopedLock guard(&lock);
      EXPECT_EQ(1, lock.locks);
      EXPECT_EQ(0, lock.unlocks);
      ++runs;
    }
    EXPECT_EQ(1, runs);
    EXPECT_EQ(1, lock.locks);
    EXPECT_EQ(1, lock.unlocks);
  }
}

TEST(LocksTest, GLockWithoutAMutexFails) {
  GLock lock;
  EXPECT_EQ(nullptr, lock.handle());
  // With no handle, the timed Lock, the untimed Lock and Unlock all fail.
  EXPECT_FALSE(lock.Lock(0));
  EXPECT_FALSE(lock.Lock());
  EXPECT_FALSE(lock.Unlock());
  // A name the platform refuses leaves none either.
  EXPECT_TRUE(FAILED(lock.Create(L"Global\\Ostrel\\Test\\No\\Such\\Directory", nullptr)));
  EXPECT_EQ(nullptr, lock.handle());
}

TEST(LocksTest, GLockUnlockNeedsOwnership) {
  GLock lock;
  ASSERT_EQ(S_OK, lock.Create(UniqueName(L"Global\\OstrelTestOwn").c_str(), nullptr));
  // Unlock fails when this thread does not own the mutex. After one Lock and Unlock, a second
  // Unlock fails because ownership has already been given back.
  EXPECT_FALSE(lock.Unlock());
  EXPECT_TRUE(lock.Lock(0));
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(lock.Unlock());
}

// The holder runs as XP (CreateMutexW) or as Windows 7 (CreateMutexExW with
// SYNCHRONIZE | MUTEX_MODIFY_STATE); either shares the mutex with this
// process.
TEST(LocksTest, GLockOfAnotherProcessBlocksUntilReleased) {
  for (const wchar_t* version : {L"winxp", L"win7"}) {
    SCOPED_TRACE(version);
    VersionedProgram program(L"hold_mutex", version);
    ASSERT_TRUE(program.ok());
    const std::wstring name = UniqueName(L"Global\\OstrelTestHeld");
    GLock lock;
    ASSERT_EQ(S_OK, lock.Create(name.c_str(), nullptr));
    Holder holder;
    ASSERT_TRUE(holder.Start(program.path(), name, L"release"));
    // Lock(0) does not wait, so it fails at once while the child owns the mutex.
    EXPECT_FALSE(lock.Lock(0));  // held elsewhere: false at once
    EXPECT_FALSE(lock.Unlock());
    // Finish lets the child release the mutex and exit with 0, after which an unbounded Lock
    // succeeds.
    EXPECT_EQ(0u, holder.Finish());
    EXPECT_TRUE(lock.Lock(INFINITE));
    EXPECT_TRUE(lock.Unlock());
  }
}

TEST(LocksTest, AbandonedMutexCountsAsAcquired) {
  const std::wstring name = UniqueName(L"Global\\OstrelTestAbandoned");
  GLock lock;
  ASSERT_EQ(S_OK, lock.Create(name.c_str(), nullptr));
  Holder holder;
  ASSERT_TRUE(holder.Start(SupportProgramPath(L"hold_mutex"), name, L"die"));
  EXPECT_FALSE(lock.Lock(0));
  EXPECT_EQ(0u, holder.Finish());  // ended while owning the mutex
  // The raw wait reports WAIT_ABANDONED but still gives this thread ownership, which ReleaseMutex
  // hands back before the second round.
  EXPECT_EQ(static_cast<DWORD>(WAIT_ABANDONED), WaitForSingleObject(lock.handle(), 0));
  ReleaseMutex(lock.handle());
  // Abandon it again and go through GLock this time.
  Holder again;
  ASSERT_TRUE(again.Start(SupportProgramPath(L"hold_mutex"), name, L"die"));
  EXPECT_EQ(0u, again.Finish());
  // GLock::Lock treats an abandoned mutex as acquired, so a following Unlock succeeds.
  EXPECT_TRUE(lock.Lock(0));
  EXPECT_TRUE(lock.Unlock());
}

TEST(LocksTest, IsHandleSignaled) {
  ScopedHandle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(IsHandleSignaled(manual.Get()));
  SetEvent(manual.Get());
  EXPECT_TRUE(IsHandleSignaled(manual.Get()));
  EXPECT_TRUE(IsHandleSignaled(manual.Get()));
  ScopedHandle automatic(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  EXPECT_TRUE(IsHandleSignaled(automatic.Get()));
  EXPECT_FALSE(IsHandleSignaled(automatic.Get()));  // the wait took the signal
  // A null handle reads as not signaled.
  EXPECT_FALSE(IsHandleSignaled(nullptr));
}

}  // namespace

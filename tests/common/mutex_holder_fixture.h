// A helper process that holds a named mutex for the lock tests.
#ifndef OSTREL_TESTS_COMMON_MUTEX_HOLDER_FIXTURE_H_
#define OSTREL_TESTS_COMMON_MUTEX_HOLDER_FIXTURE_H_

#include <windows.h>

#include <string>

#include "common/scoped_handle.h"

// Runs hold_mutex, which takes |mutex_name| and reports ready. Its mode is
// "release" or "die".
class Holder {
 public:
  // True once the holder owns the mutex; false when it ended without it.
  bool Start(const std::wstring& exe, const std::wstring& mutex_name, const wchar_t* mode);
  // Lets the holder go on and waits for its end; returns its exit code.
  DWORD Finish();

 private:
  std::wstring ready_name_;
  std::wstring go_name_;
  ScopedHandle ready_;
  ScopedHandle go_;
  ScopedHandle process_;
};

#endif  // OSTREL_TESTS_COMMON_MUTEX_HOLDER_FIXTURE_H_

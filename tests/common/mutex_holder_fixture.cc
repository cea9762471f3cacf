/*
 * Drives the hold_mutex child. Start creates two named manual-reset events, passes their names
 * together with the mutex name and mode on the command line, and waits until the child either
 * signals ready or exits. Finish sets the go event and collects the child's exit code, so it
 * belongs after a successful Start.
 */
#include "tests/common/mutex_holder_fixture.h"

#include "tests/common/registry_fixture.h"

bool Holder::Start(const std::wstring& exe, const std::wstring& mutex_name, const wchar_t* mode) {
  ready_name_ = UniqueName(L"OstrelTestReady");
  go_name_ = UniqueName(L"OstrelTestGo");
  ready_.Reset(CreateEventW(nullptr, TRUE, FALSE, ready_name_.c_str()));
  go_.Reset(CreateEventW(nullptr, TRUE, FALSE, go_name_.c_str()));
  if (!ready_.IsValid() || !go_.IsValid()) return false;
  if (!StartProgram(exe, L"\"" + mutex_name + L"\" " + ready_name_ + L" " + go_name_ + L" " + mode,
                    &process_)) {
    return false;
  }
  // Either the holder holds the mutex, or it ended without getting there.
  HANDLE handles[] = {ready_.Get(), process_.Get()};
  // When both handles are signaled, WaitForMultipleObjects reports the lowest index, so ready
  // wins. A child that exited without signaling gives index 1 and false.
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

DWORD Holder::Finish() {
  SetEvent(go_.Get());
  WaitForSingleObject(process_.Get(), INFINITE);
  // 0xFFFFFFFF is returned if GetExitCodeProcess fails.
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process_.Get(), &code);
  return code;
}

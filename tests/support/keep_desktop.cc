// keep_desktop
//
// Keeps the Wine desktop of its prefix alive until its standard input ends:
// it joins the desktop with a message-only window, prints "ready" and pumps
// messages (so that nothing sent to it ever waits) until a second thread sees
// the end of standard input.
//
// Why: Wine's desktop process ends a moment after the last program that used
// it has gone, and the next program that needs the desktop (the stub does)
// starts it again and waits for it, up to ten seconds, far longer than a
// whole stub run. Test
// runs that start one program after another with pauses in between would pay
// that on nearly every run.
// Exit status: 0; 1 when the window could not be made.

#include <windows.h>

#include <cstdio>

namespace {

DWORD WINAPI WaitForEndOfInput(void* main_thread_id) {
  char buffer[256];
  DWORD read = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
  }
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(main_thread_id)), WM_QUIT, 0,
                     0);
  return 0;
}

}  // namespace

int wmain() {
  // Without a display Wine makes no top-level window, but a message-only
  // window still joins the process to the desktop.
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OstrelKeepDesktop";
  RegisterClassW(&window_class);
  GetDesktopWindow();
  HWND window = CreateWindowExW(0, L"OstrelKeepDesktop", L"keep_desktop", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    printf("cannot make a window: error %lu\n", GetLastError());
    fflush(stdout);
    return 1;
  }
  // The message queue must exist before the other thread posts to it.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  HANDLE reader = CreateThread(
      nullptr, 0, WaitForEndOfInput,
      reinterpret_cast<void*>(static_cast<DWORD_PTR>(GetCurrentThreadId())), 0, nullptr);
  if (!reader) {
    DestroyWindow(window);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
  CloseHandle(reader);
  return 0;
}

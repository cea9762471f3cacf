#include "stubs/exestub/foreground_window.h"

HWND CreateForegroundWindow() {
  // The platform's default rectangle: 0 - CW_USEDEFAULT as width and height
  // wraps around to CW_USEDEFAULT itself in 32-bit arithmetic, which a pop-up
  // turns into a zero-size window at the origin. The class is a system one,
  // so nothing is registered and no message loop is needed.
  const int default_size =
      static_cast<int>(0u - static_cast<unsigned int>(CW_USEDEFAULT));
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", nullptr, WS_POPUP | WS_VISIBLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, default_size, default_size,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return nullptr;

  // The window has no owner, so it is centred in the desktop's work area.
  RECT work = {};
  RECT own = {};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) && GetWindowRect(window, &own)) {
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    const int x = work.left + ((work.right - work.left) - width) / 2;
    const int y = work.top + ((work.bottom - work.top) - height) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SetForegroundWindow(window);
  return window;
}

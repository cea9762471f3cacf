// The stub's invisible foreground window.
#ifndef OSTREL_STUBS_EXESTUB_FOREGROUND_WINDOW_H_
#define OSTREL_STUBS_EXESTUB_FOREGROUND_WINDOW_H_

#include <windows.h>

#include "common/scoped_handle.h"

// Creates a zero-size visible pop-up tool window of the "STATIC" class,
// centres it in the desktop's work area and brings it to the foreground, so
// that the programs the stub starts (and its error box) may take the
// foreground from it. Returns the window, which the caller destroys with
// DestroyWindow, or null when it could not be created.
HWND CreateForegroundWindow();

// Owns the window: destroys it when the owner goes away.
struct WindowTraits {
  static HWND Invalid() { return nullptr; }
  static bool IsValid(HWND w) { return w != nullptr; }
  static void Release(HWND w) { DestroyWindow(w); }
};
using ScopedWindow = ScopedGeneric<WindowTraits>;

#endif  // OSTREL_STUBS_EXESTUB_FOREGROUND_WINDOW_H_

// The stub's entry point: a Unicode GUI program without a window class or a
// message loop of its own.
#include <windows.h>

#include "stubs/exestub/stub_driver.h"

// |command_line| is the text after the program's name; the outcome code of
// the run becomes the process's exit code.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  return static_cast<int>(RunStub(command_line, RealStubPlatform(instance)));
}

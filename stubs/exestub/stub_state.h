// Everything the stub driver holds for the whole run.
#ifndef OSTREL_STUBS_EXESTUB_STUB_STATE_H_
#define OSTREL_STUBS_EXESTUB_STUB_STATE_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stubs/exestub/foreground_window.h"
#include "stubs/exestub/stub_limits.h"

struct StubState {
  std::vector<std::wstring> args;  // tokens of the command-line text
  bool hidden = false;             // "-hidden"
  bool minimum_ui = false;         // "-minimum_ui"
  bool au = false;                 // "-au"
  std::wstring extra;              // the tag text ("-tag=" or the file's tag)
  DWORD child_exit = static_cast<DWORD>(E_FAIL);  // exit code of the last program
  // The stub's own command-line text, replaced by the setup's command line
  // as soon as that is formed; the final report reads the brand from it.
  std::wstring report_command_line;
  std::wstring error_info;
  ScopedWindow window;
  // Not cleared up front: each is written by the step that forms it, and a
  // run whose step failed ends without reading it.
  wchar_t own_path[MAX_PATH];    // the stub's own file
  wchar_t temp_base[MAX_PATH];   // ends with a backslash
  wchar_t work_dir[kPathCapacity];
  wchar_t setup_path[kPathCapacity];
  wchar_t updater_path[kPathCapacity];
  std::wstring command;  // the command line of the program about to start
};

#endif  // OSTREL_STUBS_EXESTUB_STUB_STATE_H_

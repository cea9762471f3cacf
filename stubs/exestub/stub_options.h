// The stub's own options: which Windows versions it runs on, the arguments
// it takes, and when a run must never show a box.
#ifndef OSTREL_STUBS_EXESTUB_STUB_OPTIONS_H_
#define OSTREL_STUBS_EXESTUB_STUB_OPTIONS_H_

#include <windows.h>

#include <string>
#include <vector>

#include "stubs/exestub/stub_state.h"

// Two options the stub takes and also passes on to its children, as written.
constexpr wchar_t kHiddenOption[] = L"-hidden";
constexpr wchar_t kMinimumUiOption[] = L"-minimum_ui";

// True for Windows XP (5.1), Vista (6.0) and 7 (6.1).
bool IsSupportedWindowsVersion(DWORD major, DWORD minor);

// Applies |args| in order to the flags and the tag text of *state: "-hidden",
// "-minimum_ui" and "-au" exactly; "-tag=" ignoring case (a later one
// replaces an earlier one). False at the first other argument; the flags
// seen before it stay set.
bool ParseStubOptions(const std::vector<std::wstring>& args, StubState* state);

// True when the run must suppress every box: "-hidden" or "-au" appears
// anywhere among |args| (also after an argument that ends the parse, and
// before the version check takes effect), or the process runs as
// LocalSystem (|is_local_system|), where nobody may be there to close it.
bool RunSuppressesBox(const std::vector<std::wstring>& args, bool is_local_system);

#endif  // OSTREL_STUBS_EXESTUB_STUB_OPTIONS_H_

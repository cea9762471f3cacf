#include "stubs/exestub/child_command_line.h"

#include <shellapi.h>

#include "common/scoped_handle.h"

namespace {

// The arguments the platform's rules make of |parameters| after a plain
// program name (the first token has rules of its own: no backslash escapes).
// argv[0] is that name; null when the platform cannot split the text.
wchar_t** Split(const wchar_t* parameters, int* count) {
  std::wstring line;
  line.assign(L"x ").append(parameters);
  return CommandLineToArgvW(line.c_str(), count);
}

}  // namespace

bool SplitAsOneArgument(const std::wstring& text, std::wstring* argument) {
  int count = 0;
  ScopedLocalMem argv(text.empty() ? nullptr : Split(text.c_str(), &count));
  if (!argv || count != 2) return false;
  *argument = static_cast<wchar_t**>(argv.Get())[1];
  return true;
}

bool SplitsInto(const wchar_t* parameters, const wchar_t* const* expected, int count) {
  int split_count = 0;
  ScopedLocalMem argv(Split(parameters, &split_count));
  if (!argv || split_count != count + 1) return false;
  wchar_t** args = static_cast<wchar_t**>(argv.Get());
  for (int i = 0; i < count; ++i)
    if (lstrcmpW(args[i + 1], expected[i]) != 0) return false;
  return true;
}

#include "stubs/exestub/child_command_line.h"

#include <shellapi.h>

#include "common/scoped_handle.h"

bool SplitParameters(const std::wstring& parameters, std::vector<std::wstring>* args) {
  // A plain program name first: the platform reads the first token by rules
  // of its own (no backslash escapes).
  const std::wstring line = L"x " + std::wstring(parameters.c_str());
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  if (argv == nullptr) return false;
  ScopedLocalMem owner(argv);
  args->clear();
  for (int i = 1; i < count; ++i) args->push_back(argv[i]);
  return count >= 1;
}

bool SplitAsOneArgument(const std::wstring& text, std::wstring* argument) {
  std::vector<std::wstring> args;
  if (text.empty() || !SplitParameters(text, &args) || args.size() != 1) return false;
  *argument = args[0];
  return true;
}

bool SplitsInto(const std::wstring& parameters, const std::vector<std::wstring>& expected) {
  std::vector<std::wstring> args;
  return SplitParameters(parameters, &args) && args == expected;
}

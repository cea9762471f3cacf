#include "stubs/exestub/child_command_line.h"

#include <shellapi.h>

#include "common/scoped_handle.h"
#include "stubs/exestub/command_line.h"

namespace {

// The arguments the platform's rules make of |parameters| after a plain
// program name (the first token has rules of its own: no backslash escapes),
// in memory the caller frees with LocalFree; argv[0] is that name. Null when
// the platform cannot split the text.
wchar_t** Split(const wchar_t* parameters, int* count) {
  std::wstring line;
  line.assign(L"x ").append(parameters);
  return CommandLineToArgvW(line.c_str(), count);
}

}  // namespace

void ChildCommandLine::Add(const wchar_t* argument) {
  Append(argument, lstrlenW(argument));
  meant_.emplace_back(argument);
}

void ChildCommandLine::AddQuoted(const wchar_t* argument) {
  std::wstring quoted(L"\"");
  quoted.append(argument).push_back(L'"');
  Append(quoted.c_str(), quoted.size());
  meant_.emplace_back(argument);
}

void ChildCommandLine::AddSingleArgument(const std::wstring& text) {
  int count = 0;
  ScopedLocalMem argv(text.empty() || !IsSingleArgument(text) ? nullptr
                                                               : Split(text.c_str(), &count));
  if (!argv || count != 2) {
    refused_ = true;
    return;
  }
  Append(text.c_str(), text.size());
  meant_.emplace_back(static_cast<wchar_t**>(argv.Get())[1]);
}

void ChildCommandLine::Append(const wchar_t* text, size_t length) {
  const size_t blank = text_.empty() ? 0 : 1;
  if (length > max_length_ || text_.size() + blank > max_length_ - length) {
    refused_ = true;
    return;
  }
  if (blank) text_.push_back(L' ');
  text_.append(text, length);
}

bool ChildCommandLine::Finish(std::wstring* text) {
  // The one check for overflow and refused arguments.
  if (refused_ || text_.empty()) return false;
  int count = 0;
  ScopedLocalMem argv(Split(text_.c_str(), &count));
  if (!argv || count != static_cast<int>(meant_.size()) + 1) return false;
  wchar_t** args = static_cast<wchar_t**>(argv.Get());
  for (size_t i = 0; i < meant_.size(); ++i)
    if (lstrcmpW(args[i + 1], meant_[i].c_str()) != 0) return false;
  text->swap(text_);
  return true;
}

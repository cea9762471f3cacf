// The command lines the stub gives its children, built one argument at a
// time and checked the way the child will read them: split by the platform's
// own rules (CommandLineToArgvW). The tag goes into these command lines
// unquoted and may come from the unsigned part of the file, so the stub
// starts a child only when the split gives exactly the arguments it meant,
// the tag being exactly one of them.
#ifndef OSTREL_STUBS_EXESTUB_CHILD_COMMAND_LINE_H_
#define OSTREL_STUBS_EXESTUB_CHILD_COMMAND_LINE_H_

#include <windows.h>

#include <string>
#include <vector>

// The text after a child's name: arguments separated by one blank each, no
// blank before the first. Each Add records the argument the child must read;
// a text that would be longer than |max_length| characters, or an argument
// that cannot reach the child as meant, is recorded too and refuses the
// whole line at Finish.
class ChildCommandLine {
 public:
  explicit ChildCommandLine(size_t max_length) : max_length_(max_length) {}
  ChildCommandLine(const ChildCommandLine&) = delete;
  ChildCommandLine& operator=(const ChildCommandLine&) = delete;

  // Appends |argument| as it is; the child must read it unchanged.
  void Add(const wchar_t* argument);
  // Appends |argument| between double quotes; the child must read it
  // without them.
  void AddQuoted(const wchar_t* argument);
  // Appends |text| unquoted where it must reach the child as exactly one
  // argument, whether the child splits by the stub's rules or the
  // platform's: IsSingleArgument (printable ASCII only: outside ASCII an
  // ANSI child on an East Asian system can read a character as a backslash)
  // and one argument by CommandLineToArgvW, which makes of it the argument
  // the child must read (a quoted text loses its quotes, for example).
  void AddSingleArgument(const std::wstring& text);

  // Moves the text to *text and returns true when it is not empty, no
  // argument was refused, it fits the maximum length and it splits by the
  // platform's rules into exactly the arguments added, in order. Otherwise
  // returns false and leaves *text alone.
  bool Finish(std::wstring* text);

 private:
  // Appends a blank (unless the text is empty) and |length| characters of
  // |text|; past the maximum length nothing more is appended and the line is
  // refused.
  void Append(const wchar_t* text, size_t length);

  const size_t max_length_;
  std::wstring text_;
  std::vector<std::wstring> meant_;  // the arguments the child must read
  bool refused_ = false;
};

#endif  // OSTREL_STUBS_EXESTUB_CHILD_COMMAND_LINE_H_

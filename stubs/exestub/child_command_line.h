// Checking a child's command line the way the child will read it: split by
// the platform's own rules (CommandLineToArgvW). The tag goes into these
// command lines unquoted and may come from the unsigned part of the file, so
// the stub starts a child only when the split gives exactly the arguments it
// meant, the tag being exactly one of them.
#ifndef OSTREL_STUBS_EXESTUB_CHILD_COMMAND_LINE_H_
#define OSTREL_STUBS_EXESTUB_CHILD_COMMAND_LINE_H_

#include <windows.h>

#include <string>

// The one argument a child reads from |text| put alone after its name (a
// quoted text loses its quotes, for example). False when |text| is empty or
// would be read as no argument or as more than one.
bool SplitAsOneArgument(const std::wstring& text, std::wstring* argument);

// True when |parameters| (the text after a program's name) splits by the
// platform's rules into exactly the |count| arguments |expected|, in order.
bool SplitsInto(const wchar_t* parameters, const wchar_t* const* expected, int count);

#endif  // OSTREL_STUBS_EXESTUB_CHILD_COMMAND_LINE_H_

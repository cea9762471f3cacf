// Splitting the stub's command line into arguments, and checking that a text
// stays one argument when it is put into a child's command line.
//
// Both are pure functions over text (no platform calls), so that they can be
// compiled natively for fuzzing.
#ifndef OSTREL_STUBS_EXESTUB_COMMAND_LINE_H_
#define OSTREL_STUBS_EXESTUB_COMMAND_LINE_H_

#include <string>
#include <vector>

// Splits |text| (zero-terminated, or null for none) into arguments.
// Only the blank (U+0020) separates arguments, and only outside double
// quotes; a tab is an ordinary character. A double quote toggles the
// in-quotes state and stays in the argument. A backslash makes the next
// character ordinary (it neither toggles quotes nor separates) and both stay
// in the argument; a backslash as the last character simply ends the text.
// The end of the text ends the last argument, even inside an open quote.
// Nothing is ever removed from an argument, and empty arguments are dropped.
std::vector<std::wstring> SplitCommandLine(const wchar_t* text);

// True when |text| would reach a child program as exactly one argument when
// it is inserted unquoted between blanks into that program's command line,
// whether the child splits by the rules above or by the platform's usual
// rules (blank or tab outside quotes; backslashes before a quote escape it):
// |text| is not empty, is printable ASCII only (0x20 to 0x7E: no control
// character, no DEL, nothing outside ASCII), has no blank outside double
// quotes, no quote left open at its end, and does not end in a backslash
// (which would join it with what follows). The stub also splits the finished
// command line by the platform's rules (child_command_line.h), which catch
// what counting quotes cannot ("" inside quotes is a literal quote there).
bool IsSingleArgument(const std::wstring& text);

#endif  // OSTREL_STUBS_EXESTUB_COMMAND_LINE_H_

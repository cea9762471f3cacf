// Percent-encoding of the values that go into a report's query, and cutting
// such a text to a length without breaking an escape. No platform calls:
// fuzzed natively (fuzz/query_escape_fuzzer.cc).
//
// The values come partly from outside (the error_info file, which every
// account may write, and registry texts): inserted as they are, a "&", "#"
// or "%" in them would rewrite the query, and "%41" would reach the server
// as "A". Every value is therefore sent as the UTF-8 bytes of its text, each
// byte outside A-Z a-z 0-9 - . _ ~ written as "%" and two upper-case
// hexadecimal digits. A value made only of those characters is sent as it
// is.
#ifndef OSTREL_COMMON_QUERY_ESCAPE_H_
#define OSTREL_COMMON_QUERY_ESCAPE_H_

#include <cstddef>
#include <string>

// The escaped form of |value|, read as UTF-16: a surrogate pair is one code
// point; a surrogate without its partner becomes U+FFFD.
std::wstring EscapeQueryValue(const std::wstring& value);

// Appends to *out the escaped form of the longest beginning of |value|
// (|length| code units) whose escape has at most |max_length| characters,
// whole characters only: exactly the first EscapedPrefixLength(escaped,
// |max_length|) characters of EscapeQueryValue's result, made without
// escaping anything that is not kept. So a bound on the output bounds the
// work and the memory, whatever the length of |value|.
void AppendEscapedQueryValue(const wchar_t* value, size_t length, size_t max_length,
                             std::wstring* out);

// The length of the longest beginning of |text| that has at most
// |max_length| characters and ends neither inside one "%XY" escape nor
// between the escapes of one character's UTF-8 bytes. |text| is query text
// whose escapes EscapeQueryValue wrote; when it is no longer than
// |max_length| the whole length is returned. At most 11 characters below
// |max_length| otherwise (one four-byte character is 12).
size_t EscapedPrefixLength(const std::wstring& text, size_t max_length);

#endif  // OSTREL_COMMON_QUERY_ESCAPE_H_

// Small text helpers shared by the stub, the reporting and the proxy code.
// Text is UTF-16 unless a helper says otherwise.
#ifndef OSTREL_COMMON_STRING_UTIL_H_
#define OSTREL_COMMON_STRING_UTIL_H_

#include <windows.h>

#include <cstdint>
#include <string>

// The length of a text literal, without its terminator, in wchar_t.
template <size_t size>
constexpr size_t LiteralLength(const wchar_t (&)[size]) {
  return size - 1;
}

// One printf-style formatting call produces at most this many characters;
// longer output is cut.
constexpr int kMaxFormattedLength = 1024;

// The lower-case form of one code unit: below 0x80 only A-Z change; from 0x80
// on the platform's CharLowerW decides.
wchar_t LowerChar(wchar_t c);

// |text| (zero-terminated, or null) converted in the thread's ANSI code page.
// Null, or a text that converts to nothing, gives an empty string.
std::wstring AnsiToWide(const char* text);

// The unescaped text goes to *destination. Room is 2084 characters plus the
// terminator: a longer result fails with the platform's HRESULT and leaves
// *destination undefined.
constexpr int kMaxUnescapedLength = 2084;
HRESULT UnescapeUrl(const std::wstring& escaped, std::wstring* destination);

// A-Z, a-z, 0-9 and '_'.
bool IsIdentifierChar(wchar_t c);

// Index of the first backslash in the zero-terminated |text|, or -1.
int FindBackslash(const wchar_t* text);

// Divides *value by |divisor| (1 to 2^24 - 1) in place and returns the
// remainder, in 32-bit arithmetic: the 32-bit build then needs none of the
// compiler's 64-bit division helpers.
uint32_t DivideBySmall(uint64_t* value, uint32_t divisor);

// wcstol in base 10 into *value; true only when no range error was raised, at
// least one digit was consumed and nothing follows the number.
bool ParseDecimalStrict(const wchar_t* text, long* value);

// printf-style formatting through the platform's wvnsprintfW ("%s" is a wide
// string). Produces at most kMaxFormattedLength characters; longer output is
// cut. Format() replaces *out, AppendFormat() appends to it.
void Format(std::wstring* out, const wchar_t* format, ...);
void AppendFormat(std::wstring* out, const wchar_t* format, ...);

#endif  // OSTREL_COMMON_STRING_UTIL_H_

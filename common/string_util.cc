#include "common/string_util.h"

#include <shlwapi.h>

#include <cerrno>
#include <cstdarg>
#include <cwchar>

wchar_t LowerChar(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 0x20) : c;
  // CharLowerW treats a pointer whose high word is zero as one character.
  return static_cast<wchar_t>(
      reinterpret_cast<ULONG_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

std::wstring AnsiToWide(const char* text) {
  std::wstring out;
  if (!text) return out;
  const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 1) return out;
  out.resize(static_cast<size_t>(needed));
  const int written = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, &out[0], needed);
  out.resize(written > 0 ? static_cast<size_t>(written - 1) : 0);
  return out;
}

HRESULT UnescapeUrl(const std::wstring& escaped, std::wstring* destination) {
  // UrlUnescapeW takes a non-const input although it does not change it
  // without URL_UNESCAPE_INPLACE; copy to stay within the contract. The room
  // for the result is on the heap: 4 KB in the frame would need the stack
  // probe in the shipped build.
  std::wstring input(escaped);
  std::wstring buffer(kMaxUnescapedLength + 1, L'\0');
  DWORD size = kMaxUnescapedLength + 1;
  const HRESULT hr = UrlUnescapeW(&input[0], &buffer[0], &size, 0);
  if (FAILED(hr)) return hr;
  destination->assign(buffer.data(), size);
  return S_OK;
}

bool IsIdentifierChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

int FindBackslash(const wchar_t* text) {
  for (int i = 0; text && text[i]; ++i)
    if (text[i] == L'\\') return i;
  return -1;
}

uint32_t DivideBySmall(uint64_t* value, uint32_t divisor) {
  // Long division a byte at a time: the remainder stays below the divisor,
  // so remainder * 256 + byte fits in 32 bits.
  uint64_t quotient = 0;
  uint32_t remainder = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const uint32_t part = (remainder << 8) | static_cast<uint32_t>((*value >> shift) & 0xFF);
    quotient = (quotient << 8) | (part / divisor);
    remainder = part % divisor;
  }
  *value = quotient;
  return remainder;
}

bool ParseDecimalStrict(const wchar_t* text, long* value) {
  if (!text) return false;
  wchar_t* end = nullptr;
  errno = 0;
  const long parsed = wcstol(text, &end, 10);
  // wcstol leaves |end| at |text| when it found no digit.
  if (errno == ERANGE || end == text || *end != L'\0') return false;
  *value = parsed;
  return true;
}

namespace {

void AppendFormatV(std::wstring* out, const wchar_t* format, va_list args) {
  wchar_t buffer[kMaxFormattedLength + 1];
  // wvnsprintfW writes at most size - 1 characters and a terminator, cutting
  // longer output; a negative count means it cut.
  const int written = wvnsprintfW(buffer, kMaxFormattedLength + 1, format, args);
  buffer[kMaxFormattedLength] = L'\0';
  (void)written;
  out->append(buffer);
}

}  // namespace

void Format(std::wstring* out, const wchar_t* format, ...) {
  out->clear();
  va_list args;
  va_start(args, format);
  AppendFormatV(out, format, args);
  va_end(args);
}

void AppendFormat(std::wstring* out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(out, format, args);
  va_end(args);
}

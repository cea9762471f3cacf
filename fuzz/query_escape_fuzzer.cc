// Fuzzes EscapeQueryValue, EscapedPrefixLength and AppendEscapedQueryValue. The first two bytes of the
// input are a length limit; the rest is read as UTF-16LE code units.
//
// Properties of EscapeQueryValue:
// - the result holds only A-Z a-z 0-9 - . _ ~ and escapes "%XY" with two
//   upper-case hexadecimal digits;
// - its escapes, decoded, are well-formed UTF-8 whose code points are those
//   of the input (a surrogate pair is one code point, a lone surrogate
//   U+FFFD), with each unreserved character standing for itself;
// - a value made only of unreserved characters comes back unchanged.
// Properties of EscapedPrefixLength on the escaped text, for the limit:
// - the whole length when the text fits, else at most the limit and at
//   most 11 below it;
// - the text cut there still decodes to whole code points, the first ones
//   of the input.
// AppendEscapedQueryValue with the limit appends exactly that cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <algorithm>
#include <vector>

#include "common/query_escape.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsUnreserved(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'-' || c == L'.' || c == L'_' || c == L'~';
}

int UpperHex(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The code points of UTF-16 |units|, lone surrogates as U+FFFD.
std::vector<uint32_t> CodePoints(const std::wstring& units) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t c = static_cast<uint32_t>(units[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      points.push_back(0xFFFD);
    } else {
      points.push_back(c);
    }
  }
  return points;
}

// Decodes escaped text strictly: the bytes must be well-formed UTF-8 in
// shortest form, ending with a whole code point.
std::vector<uint32_t> Decode(const std::wstring& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      FUZZ_CHECK(IsUnreserved(text[i]));
      bytes.push_back(static_cast<uint8_t>(text[i]));
      continue;
    }
    FUZZ_CHECK(i + 2 < text.size());
    const int high = UpperHex(text[i + 1]);
    const int low = UpperHex(text[i + 2]);
    FUZZ_CHECK(high >= 0 && low >= 0);
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
  std::vector<uint32_t> points;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = bytes[i];
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    FUZZ_CHECK(length != 0 && lead < 0xF5 && i + length <= bytes.size());
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      FUZZ_CHECK((bytes[i + k] & 0xC0) == 0x80);
      point = point << 6 | (bytes[i + k] & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    FUZZ_CHECK(point >= kSmallest[length] && point <= 0x10FFFF);
    FUZZ_CHECK(point < 0xD800 || point > 0xDFFF);
    points.push_back(point);
    i += length;
  }
  return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t limit = data[0] | data[1] << 8;
  std::wstring value;
  for (size_t i = 2; i + 1 < size; i += 2) value += static_cast<wchar_t>(data[i] | data[i + 1] << 8);

  const std::wstring escaped = EscapeQueryValue(value);
  const std::vector<uint32_t> points = CodePoints(value);
  FUZZ_CHECK(Decode(escaped) == points);
  bool all_unreserved = true;
  for (wchar_t c : value) all_unreserved = all_unreserved && IsUnreserved(c);
  if (all_unreserved) FUZZ_CHECK(escaped == value);

  const size_t kept = EscapedPrefixLength(escaped, limit);
  if (escaped.size() <= limit) {
    FUZZ_CHECK(kept == escaped.size());
  } else {
    FUZZ_CHECK(kept <= limit && kept + 11 >= limit);
  }
  // The bounded escape is that cut, made without escaping the rest.
  std::wstring bounded = L"x";
  AppendEscapedQueryValue(value.data(), value.size(), limit, &bounded);
  FUZZ_CHECK(bounded == L"x" + escaped.substr(0, kept));
  const std::vector<uint32_t> kept_points = Decode(escaped.substr(0, kept));
  FUZZ_CHECK(kept_points.size() <= points.size());
  FUZZ_CHECK(std::equal(kept_points.begin(), kept_points.end(), points.begin()));
  return 0;
}

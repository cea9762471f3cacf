#include "common/query_escape.h"

#include <cstdint>

namespace {

bool IsUnreserved(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// Value of a hexadecimal digit, or -1.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// The byte of the escape that ends at |end| (text[end - 3] is '%'), or -1
// when no escape ends there.
int EscapedByteEndingAt(const std::wstring& text, size_t end) {
  if (end < 3 || text[end - 3] != L'%') return -1;
  const int high = HexValue(text[end - 2]);
  const int low = HexValue(text[end - 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// How many bytes a UTF-8 sequence that starts with |lead| has; 0 for a
// continuation byte.
int SequenceLength(int lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

void AppendEscapedQueryValue(const wchar_t* value, size_t length, size_t max_length,
                             std::wstring* out) {
  static const char kHex[] = "0123456789ABCDEF";
  // One character's escape: up to four bytes of three characters each.
  wchar_t escaped[12];
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(value[i]);
    size_t count = 0;
    if (IsUnreserved(c)) {
      escaped[count++] = static_cast<wchar_t>(c);
    } else {
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length &&
          static_cast<uint32_t>(value[i + 1]) >= 0xDC00 &&
          static_cast<uint32_t>(value[i + 1]) <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(value[++i]) - 0xDC00);
      } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        c = 0xFFFD;
      }
      // UTF-8: a lead byte, then |continuations| bytes of 6 bits each.
      static const uint8_t kLeadBits[] = {0x00, 0xC0, 0xE0, 0xF0};
      const int continuations = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
      for (int k = continuations; k >= 0; --k) {
        const uint32_t byte = k == continuations ? kLeadBits[continuations] | c >> (6 * k)
                                                 : 0x80 | (c >> (6 * k) & 0x3F);
        escaped[count++] = L'%';
        escaped[count++] = static_cast<wchar_t>(kHex[byte >> 4]);
        escaped[count++] = static_cast<wchar_t>(kHex[byte & 0xF]);
      }
    }
    // Whole characters only, and nothing past the first that does not fit.
    if (count > max_length) return;
    max_length -= count;
    out->append(escaped, count);
  }
}

std::wstring EscapeQueryValue(const std::wstring& value) {
  std::wstring out;
  AppendEscapedQueryValue(value.data(), value.size(), static_cast<size_t>(-1), &out);
  return out;
}

size_t EscapedPrefixLength(const std::wstring& text, size_t max_length) {
  if (text.size() <= max_length) return text.size();
  size_t end = max_length;
  // Not inside one escape.
  if (end >= 1 && text[end - 1] == L'%') {
    end -= 1;
  } else if (end >= 2 && text[end - 2] == L'%') {
    end -= 2;
  }
  // Not inside one character: step back over the continuation bytes to the
  // escape of the sequence's first byte and keep the character only when
  // all of its bytes are there.
  size_t start = end;
  int continuations = 0;
  int byte;
  while ((byte = EscapedByteEndingAt(text, start)) >= 0 && SequenceLength(byte) == 0) {
    start -= 3;
    ++continuations;
  }
  if (byte >= 0 && SequenceLength(byte) != continuations + 1) return start - 3;
  // Continuation bytes without a first byte are not ours; drop them.
  return byte < 0 ? start : end;
}

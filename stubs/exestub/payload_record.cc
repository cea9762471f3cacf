#include "stubs/exestub/payload_record.h"

#include <cstring>

namespace {

constexpr char kMagic[4] = {'o', 'R', 'E', 'S'};
constexpr size_t kDataSizeOffset = 18;
constexpr size_t kNameLengthOffset = 22;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The platform opens a device for these element names whatever the folder
// and the extension: "NUL.txt" and "dir\COM1" both reach a device.
bool IsDeviceName(const char* element, size_t length) {
  size_t base = 0;
  while (base < length && element[base] != '.') ++base;
  while (base > 0 && element[base - 1] == ' ') --base;
  // The base name in upper case, zero-padded; no device name is longer than
  // seven characters.
  constexpr size_t kNameSize = 8;
  if (base >= kNameSize) return false;
  char upper[kNameSize] = {};
  for (size_t i = 0; i < base; ++i) upper[i] = UpperAscii(element[i]);
  static const char kDevices[][kNameSize] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (memcmp(upper, device, kNameSize) == 0) return true;
  }
  if (base == 4 && (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0)) {
    // Digits 1-9, and the superscripts 1, 2, 3 of the Western code page
    // (0xB9, 0xB2, 0xB3), which newer systems also treat as device numbers.
    const unsigned char digit = static_cast<unsigned char>(upper[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

bool IsDotsAndSpaces(const char* element, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (element[i] != '.' && element[i] != ' ') return false;
  }
  return true;
}

}  // namespace

bool IsSafePayloadName(const char* name, size_t length) {
  if (length == 0 || length > kMaxPayloadNameLength) return false;
  // Element by element; a leading separator makes the first one empty.
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    for (; end < length && !IsSeparator(name[end]); ++end) {
      if (name[end] == '\0' || name[end] == ':') return false;
    }
    const char* element = name + start;
    const size_t element_length = end - start;
    const bool last = end == length;
    if (element_length == 0) return false;
    if (IsDotsAndSpaces(element, element_length) && (element_length != 1 || element[0] != '.' || last)) {
      return false;
    }
    if (IsDeviceName(element, element_length)) return false;
    start = end + 1;
  }
  return true;
}

PayloadRecordKind ParsePayloadRecord(const uint8_t* bytes, size_t size, PayloadRecord* record) {
  if (size < sizeof(kMagic) || memcmp(bytes, kMagic, sizeof(kMagic)) != 0) {
    return PayloadRecordKind::kNotARecord;
  }
  if (size < kPayloadRecordHeaderSize) return PayloadRecordKind::kBadRecord;
  const size_t name_length = ReadLe16(bytes + kNameLengthOffset);
  const uint32_t data_size = ReadLe32(bytes + kDataSizeOffset);
  // Compared piecewise so that no sum can wrap around.
  const size_t room = size - kPayloadRecordHeaderSize;
  if (name_length > room || data_size > room - name_length) return PayloadRecordKind::kBadRecord;
  const char* name = reinterpret_cast<const char*>(bytes + kPayloadRecordHeaderSize);
  if (!IsSafePayloadName(name, name_length)) return PayloadRecordKind::kBadRecord;
  record->name = name;
  record->name_length = name_length;
  record->data = bytes + kPayloadRecordHeaderSize + name_length;
  record->data_size = data_size;
  return PayloadRecordKind::kRecord;
}

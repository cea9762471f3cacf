// Fuzzes ParsePayloadRecord with whole resources, and IsSafePayloadName with
// the same bytes taken as a name. libFuzzer hands over a heap buffer of
// exactly |size| bytes, so AddressSanitizer catches any read outside it.
//
// Properties:
// - no "oRES" magic, and only then, means kNotARecord; every kind but
//   kRecord leaves the output untouched;
// - an accepted record's name and data lie inside the resource, directly
//   after the header, with the lengths its header gives;
// - an accepted name stays inside the folder it is resolved against: no
//   drive or stream (':'), no NUL, no leading separator, and walking its
//   elements the way the platform normalizes them ("." stays, ".." climbs,
//   trailing dots and blanks are trimmed) never climbs above the folder and
//   ends on a file name; no element opens a DOS device;
// - the verdict equals a second reading of the documented rules, so a safe
//   name is not refused either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "stubs/exestub/payload_record.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string> Elements(const std::string& name) {
  std::vector<std::string> elements(1);
  for (char c : name) {
    if (IsSeparator(c)) {
      elements.emplace_back();
    } else {
      elements.back() += c;
    }
  }
  return elements;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// An element the platform opens as a device: the part before the first dot,
// without trailing blanks, is a device name.
bool NamesDevice(const std::string& element) {
  std::string base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = Upper(base);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

// The documented rules, read a second time over a list of elements.
bool ReferenceIsSafe(const std::string& name) {
  if (name.empty() || name.size() > kMaxPayloadNameLength) return false;
  if (name.find('\0') != std::string::npos || name.find(':') != std::string::npos) return false;
  const std::vector<std::string> elements = Elements(name);
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string& element = elements[i];
    const bool last = i + 1 == elements.size();
    if (element.empty()) return false;  // also a leading separator
    if (element.find_first_not_of(". ") == std::string::npos && (element != "." || last)) {
      return false;
    }
    if (NamesDevice(element)) return false;
  }
  return true;
}

// What must hold for every accepted name, whatever the rules say: resolved
// against a folder it names a file inside that folder.
void CheckStaysInside(const std::string& name) {
  FUZZ_CHECK(!name.empty() && name.size() <= kMaxPayloadNameLength);
  FUZZ_CHECK(name.find(':') == std::string::npos);
  FUZZ_CHECK(name.find('\0') == std::string::npos);
  FUZZ_CHECK(!IsSeparator(name[0]));
  int depth = 0;
  std::string last_element;
  for (const std::string& element : Elements(name)) {
    if (element == ".") {
      last_element = element;
      continue;
    }
    std::string trimmed = element;
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
    if (element.compare(0, 2, "..") == 0 && trimmed.empty()) {
      --depth;  // "..", and forms such as ".. " that are trimmed to it
    } else {
      ++depth;
    }
    FUZZ_CHECK(depth >= 0);
    FUZZ_CHECK(!trimmed.empty());
    FUZZ_CHECK(!NamesDevice(element));
    last_element = trimmed;
  }
  FUZZ_CHECK(depth >= 1);
  FUZZ_CHECK(!last_element.empty() && last_element != ".");
}

uint32_t Le(const uint8_t* p, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes as a bare name (not terminated, exactly |size| long).
  const std::string as_name(reinterpret_cast<const char*>(data), size);
  const bool safe = IsSafePayloadName(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(safe == ReferenceIsSafe(as_name));
  if (safe) CheckStaysInside(as_name);

  // The bytes as a resource.
  static const char kSentinelName[] = "untouched";
  static const uint8_t kSentinelData[] = {0xA5};
  PayloadRecord record;
  record.name = kSentinelName;
  record.name_length = 7777;
  record.data = kSentinelData;
  record.data_size = 8888;
  const PayloadRecordKind kind = ParsePayloadRecord(data, size, &record);

  const bool magic = size >= 4 && memcmp(data, "oRES", 4) == 0;
  FUZZ_CHECK((kind == PayloadRecordKind::kNotARecord) == !magic);
  if (kind != PayloadRecordKind::kRecord) {
    FUZZ_CHECK(record.name == kSentinelName && record.name_length == 7777);
    FUZZ_CHECK(record.data == kSentinelData && record.data_size == 8888);
  }

  bool expect_record = false;
  if (magic && size >= kPayloadRecordHeaderSize) {
    const uint64_t name_length = Le(data + 22, 2);
    const uint64_t data_size = Le(data + 18, 4);
    expect_record = kPayloadRecordHeaderSize + name_length + data_size <= size &&
                    ReferenceIsSafe(std::string(reinterpret_cast<const char*>(data) + 24, name_length));
  }
  FUZZ_CHECK((kind == PayloadRecordKind::kRecord) == expect_record);
  if (kind != PayloadRecordKind::kRecord) return 0;

  // Accepted: the parts lie where the header says, inside the resource.
  const uint8_t* name = reinterpret_cast<const uint8_t*>(record.name);
  FUZZ_CHECK(name == data + kPayloadRecordHeaderSize);
  FUZZ_CHECK(record.name_length == Le(data + 22, 2));
  FUZZ_CHECK(record.name_length >= 1 && record.name_length <= kMaxPayloadNameLength);
  FUZZ_CHECK(record.data == name + record.name_length);
  FUZZ_CHECK(record.data_size == Le(data + 18, 4));
  const uint64_t data_offset = static_cast<uint64_t>(record.data - data);
  FUZZ_CHECK(data_offset <= size && record.data_size <= size - data_offset);
  CheckStaysInside(std::string(record.name, record.name_length));
  return 0;
}

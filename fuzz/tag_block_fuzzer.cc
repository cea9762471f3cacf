// Fuzzes FindTag with whole files. libFuzzer hands over a heap buffer of
// exactly |size| bytes, so AddressSanitizer catches any read outside it.
//
// Properties:
// - a found tag lies inside the data, and the block in front of it says so:
//   "Oact" with the tag's length in the first length field (tag at +6), or a
//   zero first field and the length in the second (tag at +8);
// - the answer equals that of a straightforward second reading of the
//   layout (MZ, PE offset at 0x3C, optional header magic, certificate table
//   entry, DER SEQUENCE header, block at table + roundup8(12 + L));
// - a miss leaves both outputs untouched;
// - the data may end right after the tag, and not one byte earlier.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "stubs/exestub/tag_block.h"

namespace {

constexpr size_t kUntouched = static_cast<size_t>(0xA5A5A5A5u);

// The layout read a second time, with every bound checked in 64 bits against
// the size before the bytes are looked at.
struct Reader {
  const uint8_t* data;
  uint64_t size;
  bool Has(uint64_t offset, uint64_t count) const { return offset + count <= size; }
  uint64_t Le(uint64_t offset, int count) const {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | data[offset + i];
    return value;
  }
  uint64_t Be16(uint64_t offset) const { return uint64_t{data[offset]} << 8 | data[offset + 1]; }
};

bool ReferenceFindTag(const uint8_t* data, size_t size, uint64_t* offset, uint64_t* length) {
  const Reader r{data, size};
  if (!r.Has(0, 0x40) || data[0] != 'M' || data[1] != 'Z') return false;
  const uint64_t pe = r.Le(0x3C, 4);
  if (!r.Has(pe, 4) || memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  if (!r.Has(pe + 0x18, 2)) return false;
  const uint64_t entry = pe + (r.Le(pe + 0x18, 2) == 0x20B ? 0xA8 : 0x98);
  if (!r.Has(entry, 4)) return false;
  const uint64_t table = r.Le(entry, 4);
  if (table == 0) return false;
  if (!r.Has(table + 8, 4) || data[table + 8] != 0x30 || data[table + 9] != 0x82) return false;
  const uint64_t end_of_signature = 12 + r.Be16(table + 10);
  const uint64_t block = table + (end_of_signature + 7) / 8 * 8;
  if (!r.Has(block, 6) || memcmp(data + block, "Oact", 4) != 0) return false;
  uint64_t tag_length = r.Be16(block + 4);
  uint64_t tag_start = block + 6;
  if (tag_length == 0) {
    if (!r.Has(block + 6, 2)) return false;
    tag_length = r.Be16(block + 6);
    tag_start = block + 8;
  }
  if (!r.Has(tag_start, tag_length)) return false;
  *offset = tag_start;
  *length = tag_length;
  return true;
}

// FindTag over an exactly sized copy of the first |size| bytes.
bool FindTagInPrefix(const uint8_t* data, size_t size, size_t* offset, size_t* length) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) memcpy(copy.get(), data, size);
  return FindTag(copy.get(), size, offset, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = kUntouched;
  size_t length = kUntouched;
  const bool found = FindTag(data, size, &offset, &length);

  uint64_t expected_offset = 0;
  uint64_t expected_length = 0;
  FUZZ_CHECK(found == ReferenceFindTag(data, size, &expected_offset, &expected_length));
  if (!found) {
    FUZZ_CHECK(offset == kUntouched && length == kUntouched);
    return 0;
  }
  FUZZ_CHECK(offset == expected_offset && length == expected_length);

  // Inside the data, sums checked without wrapping.
  FUZZ_CHECK(offset <= size && length <= size - offset);
  FUZZ_CHECK(length <= 0xFFFF);
  // The block in front of the tag announces exactly this tag.
  FUZZ_CHECK(offset >= 6);
  const uint8_t* at = data + offset;
  const bool short_form = memcmp(at - 6, "Oact", 4) == 0 && length != 0 &&
                          (size_t{at[-2]} << 8 | at[-1]) == length;
  const bool long_form = offset >= 8 && memcmp(at - 8, "Oact", 4) == 0 && at[-4] == 0 &&
                         at[-3] == 0 && (size_t{at[-2]} << 8 | at[-1]) == length;
  FUZZ_CHECK(short_form || long_form);

  // Nothing after the tag is needed, and all of the tag is.
  size_t prefix_offset = kUntouched;
  size_t prefix_length = kUntouched;
  FUZZ_CHECK(FindTagInPrefix(data, offset + length, &prefix_offset, &prefix_length));
  FUZZ_CHECK(prefix_offset == offset && prefix_length == length);
  prefix_offset = kUntouched;
  prefix_length = kUntouched;
  FUZZ_CHECK(!FindTagInPrefix(data, offset + length - 1, &prefix_offset, &prefix_length));
  FUZZ_CHECK(prefix_offset == kUntouched && prefix_length == kUntouched);
  return 0;
}

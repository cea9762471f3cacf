#include "stubs/exestub/tag_block.h"

#include <cstring>

namespace {

constexpr uint32_t kPeSignatureOffsetField = 0x3C;
constexpr uint32_t kOptionalHeaderMagicOffset = 0x18;  // from the PE signature
constexpr uint16_t kMagic64 = 0x20B;
constexpr uint32_t kCertEntryOffset32 = 0x98;  // from the PE signature
constexpr uint32_t kCertEntryOffset64 = 0xA8;

// |count| bytes (2 or 4) at |p|, little-endian, or big-endian with
// |big_endian|.
uint32_t Read(const uint8_t* p, int count, bool big_endian) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 8 | p[big_endian ? i : count - 1 - i];
  return v;
}

}  // namespace

bool FindTag(const uint8_t* data, size_t size, size_t* tag_offset, size_t* tag_length) {
  if (!data) return false;
  // The bytes at |offset| when |count| of them lie inside the data, else
  // null. Offsets are 64-bit sums of a few 32-bit values (read from the
  // file or fixed), so no sum can wrap.
  const auto at = [data, size](uint64_t offset, uint64_t count) -> const uint8_t* {
    return offset + count <= size ? data + offset : nullptr;
  };

  const uint8_t* dos = at(0, kPeSignatureOffsetField + 4);
  if (!dos || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t pe = Read(dos + kPeSignatureOffsetField, 4, false);
  const uint8_t* header = at(pe, kOptionalHeaderMagicOffset + 2);
  if (!header || memcmp(header, "PE\0\0", 4) != 0) return false;

  // The stub ships as a 32-bit image; a 64-bit optional header (the test
  // build reads its own 64-bit file) moves the data directory by 16 bytes.
  const bool is64 = Read(header + kOptionalHeaderMagicOffset, 2, false) == kMagic64;
  const uint8_t* entry = at(pe + (is64 ? kCertEntryOffset64 : kCertEntryOffset32), 4);
  if (!entry) return false;
  const uint64_t table = Read(entry, 4, false);
  if (table == 0) return false;

  // The signature is a DER SEQUENCE with a two-byte length; any other length
  // form means the block is not where we would look for it.
  const uint8_t* sequence = at(table + 8, 4);
  if (!sequence || sequence[0] != 0x30 || sequence[1] != 0x82) return false;

  // 8 bytes of entry header, 4 of SEQUENCE header, then the content.
  const uint64_t block = table + ((12 + Read(sequence + 2, 2, true) + 7) & ~7u);
  const uint8_t* tag_block = at(block, 6);
  if (!tag_block || memcmp(tag_block, "Oact", 4) != 0) return false;
  uint64_t start = block + 6;
  uint32_t length = Read(tag_block + 4, 2, true);
  if (length == 0) {
    if (!at(block, 8)) return false;
    length = Read(tag_block + 6, 2, true);
    start = block + 8;
  }
  if (!at(start, length)) return false;

  *tag_offset = static_cast<size_t>(start);
  *tag_length = length;
  return true;
}

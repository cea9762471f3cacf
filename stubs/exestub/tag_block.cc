#include "stubs/exestub/tag_block.h"

#include <cstring>

namespace {

constexpr uint32_t kPeSignatureOffsetField = 0x3C;
constexpr uint32_t kOptionalHeaderMagicOffset = 0x18;  // from the PE signature
constexpr uint16_t kMagic64 = 0x20B;
constexpr uint32_t kCertEntryOffset32 = 0x98;  // from the PE signature
constexpr uint32_t kCertEntryOffset64 = 0xA8;

// A view of the file that answers only for ranges it holds. Every offset
// is given as a base and an addend that are checked before they are added,
// so no sum can wrap: a base is always an offset already known to lie
// within the data, or one read from it and checked here first.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // True when [base + add, base + add + count) lies inside the data.
  bool Has(size_t base, size_t add, size_t count) const {
    return add <= size_ && base <= size_ - add && count <= size_ - add - base;
  }
  bool Matches(size_t base, size_t add, const char* text, size_t count) const {
    return Has(base, add, count) && memcmp(data_ + base + add, text, count) == 0;
  }
  // |count| bytes (2 or 4) little-endian, or big-endian with |big_endian|.
  bool Read(size_t base, size_t add, size_t count, bool big_endian, uint32_t* value) const {
    if (!Has(base, add, count)) return false;
    const uint8_t* p = data_ + base + add;
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 8 | p[big_endian ? i : count - 1 - i];
    *value = v;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

size_t RoundUp8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

}  // namespace

bool FindTag(const uint8_t* data, size_t size, size_t* tag_offset, size_t* tag_length) {
  if (!data) return false;
  const Bytes bytes(data, size);

  uint32_t pe = 0;
  if (!bytes.Matches(0, 0, "MZ", 2) || !bytes.Read(0, kPeSignatureOffsetField, 4, false, &pe))
    return false;
  if (!bytes.Matches(pe, 0, "PE\0\0", 4)) return false;

  // The stub ships as a 32-bit image; a 64-bit optional header (the test
  // build reads its own 64-bit file) moves the data directory by 16 bytes.
  uint32_t magic = 0;
  if (!bytes.Read(pe, kOptionalHeaderMagicOffset, 2, false, &magic)) return false;
  const uint32_t entry = magic == kMagic64 ? kCertEntryOffset64 : kCertEntryOffset32;
  uint32_t table = 0;
  if (!bytes.Read(pe, entry, 4, false, &table) || table == 0) return false;

  // The signature is a DER SEQUENCE with a two-byte length; any other length
  // form means the block is not where we would look for it.
  uint32_t content_length = 0;
  if (!bytes.Matches(table, 8, "\x30\x82", 2) || !bytes.Read(table, 10, 2, true, &content_length))
    return false;

  // 8 bytes of entry header, 4 of SEQUENCE header, then the content.
  const size_t to_block = RoundUp8(12 + content_length);
  if (!bytes.Matches(table, to_block, "Oact", 4)) return false;
  const size_t block = table + to_block;  // inside the data: checked above
  uint32_t length = 0;
  if (!bytes.Read(block, 4, 2, true, &length)) return false;
  size_t start = block + 6;
  if (length == 0) {
    if (!bytes.Read(block, 6, 2, true, &length)) return false;
    start = block + 8;
  }
  if (!bytes.Has(start, 0, length)) return false;

  *tag_offset = start;
  *tag_length = length;
  return true;
}

#include "stubs/exestub/tag_block.h"

namespace {

constexpr uint32_t kPeSignatureOffsetField = 0x3C;
constexpr uint32_t kOptionalHeaderMagicOffset = 0x18;  // from the PE signature
constexpr uint16_t kMagic64 = 0x20B;
constexpr uint32_t kCertEntryOffset32 = 0x98;  // from the PE signature
constexpr uint32_t kCertEntryOffset64 = 0xA8;

// A view of the file that answers only for ranges it holds. Offsets are kept
// in 64 bits: every file offset read from the data is at most 2^32 - 1 and
// every addend below 2^17, so no sum can wrap, even where size_t is 32 bits.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // True when [offset, offset + count) lies inside the data.
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool Matches(uint64_t offset, const char* text, uint64_t count) const {
    if (!Has(offset, count)) return false;
    for (uint64_t i = 0; i < count; ++i)
      if (data_[offset + i] != static_cast<uint8_t>(text[i])) return false;
    return true;
  }
  bool ReadLe16(uint64_t offset, uint32_t* value) const {
    if (!Has(offset, 2)) return false;
    *value = data_[offset] | (static_cast<uint32_t>(data_[offset + 1]) << 8);
    return true;
  }
  bool ReadLe32(uint64_t offset, uint32_t* value) const {
    if (!Has(offset, 4)) return false;
    *value = data_[offset] | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
             (static_cast<uint32_t>(data_[offset + 2]) << 16) |
             (static_cast<uint32_t>(data_[offset + 3]) << 24);
    return true;
  }
  bool ReadBe16(uint64_t offset, uint32_t* value) const {
    if (!Has(offset, 2)) return false;
    *value = (static_cast<uint32_t>(data_[offset]) << 8) | data_[offset + 1];
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

uint64_t RoundUp8(uint64_t n) { return (n + 7) & ~static_cast<uint64_t>(7); }

}  // namespace

bool FindTag(const uint8_t* data, size_t size, size_t* tag_offset, size_t* tag_length) {
  if (!data) return false;
  const Bytes bytes(data, size);

  uint32_t pe = 0;
  if (!bytes.Matches(0, "MZ", 2) || !bytes.ReadLe32(kPeSignatureOffsetField, &pe)) return false;
  if (!bytes.Matches(pe, "PE\0\0", 4)) return false;

  // The stub ships as a 32-bit image; a 64-bit optional header (the test
  // build reads its own 64-bit file) moves the data directory by 16 bytes.
  uint32_t magic = 0;
  if (!bytes.ReadLe16(static_cast<uint64_t>(pe) + kOptionalHeaderMagicOffset, &magic)) return false;
  const uint32_t entry = magic == kMagic64 ? kCertEntryOffset64 : kCertEntryOffset32;
  uint32_t table = 0;
  if (!bytes.ReadLe32(static_cast<uint64_t>(pe) + entry, &table) || table == 0) return false;

  // The signature is a DER SEQUENCE with a two-byte length; any other length
  // form means the block is not where we would look for it.
  uint32_t content_length = 0;
  if (!bytes.Matches(static_cast<uint64_t>(table) + 8, "\x30\x82", 2) ||
      !bytes.ReadBe16(static_cast<uint64_t>(table) + 10, &content_length))
    return false;

  // 8 bytes of entry header, 4 of SEQUENCE header, then the content.
  const uint64_t block = static_cast<uint64_t>(table) + RoundUp8(12 + content_length);
  if (!bytes.Matches(block, "Oact", 4)) return false;
  uint32_t length = 0;
  if (!bytes.ReadBe16(block + 4, &length)) return false;
  uint64_t start = block + 6;
  if (length == 0) {
    if (!bytes.ReadBe16(block + 6, &length)) return false;
    start = block + 8;
  }
  if (!bytes.Has(start, length)) return false;

  *tag_offset = static_cast<size_t>(start);
  *tag_length = length;
  return true;
}

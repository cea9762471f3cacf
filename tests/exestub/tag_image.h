// Builds small fake executables that carry (or almost carry) a download tag,
// for the tag block and tag reader tests. Only the bytes the tag search
// follows are real; the rest of the headers is zeros.
#ifndef OSTREL_TESTS_EXESTUB_TAG_IMAGE_H_
#define OSTREL_TESTS_EXESTUB_TAG_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

// Where the builder puts things (offsets from the start of the file).
constexpr uint32_t kTestPeOffset = 0x80;
constexpr uint32_t kTestCertTable = 0x200;
// Where the certificate-table entry sits, from the PE signature.
constexpr uint32_t kCertEntry32 = 0x98;
constexpr uint32_t kCertEntry64 = 0xA8;

struct TagImage {
  bool is64 = false;
  uint32_t pe_offset = kTestPeOffset;  // the value stored at 0x3C
  uint32_t cert_table = kTestCertTable;  // the value in the directory; 0: unsigned
  uint8_t der_length_form = 0x82;  // second byte of the signature data
  uint32_t content_length = 0x20;  // L
  // Where the block goes, from the certificate table; -1 means where the
  // reader looks: roundup8(12 + L).
  int64_t block_at = -1;
  std::vector<uint8_t> block;  // the bytes placed there (may be empty)
};

inline void PutLe32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  if (out->size() < at + 4) out->resize(at + 4);
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The file's bytes. The PE signature and the certificate table are written
// at the builder's own offsets whatever the stored values say, so a layout can
// point the stored offsets elsewhere (past the end, for instance).
inline std::vector<uint8_t> BuildTagImage(const TagImage& layout) {
  std::vector<uint8_t> out(kTestCertTable, 0);
  out[0] = 'M';
  out[1] = 'Z';
  PutLe32(&out, 0x3C, layout.pe_offset);
  out[kTestPeOffset] = 'P';
  out[kTestPeOffset + 1] = 'E';
  out[kTestPeOffset + 0x18] = 0x0B;  // magic 0x10B or 0x20B
  out[kTestPeOffset + 0x19] = layout.is64 ? 0x02 : 0x01;
  PutLe32(&out, kTestPeOffset + (layout.is64 ? kCertEntry64 : kCertEntry32), layout.cert_table);
  if (layout.cert_table == 0) return out;

  const uint32_t signature_end = 12 + layout.content_length;
  const uint32_t rounded = (signature_end + 7) & ~7u;
  const size_t block_at = layout.block_at < 0 ? rounded : static_cast<size_t>(layout.block_at);
  const size_t table_size = block_at + layout.block.size();
  out.resize(kTestCertTable + (table_size > signature_end ? table_size : signature_end), 0);
  uint8_t* table = &out[kTestCertTable];
  PutLe32(&out, kTestCertTable, static_cast<uint32_t>(table_size));  // dwLength
  table[4] = 0x00;  // revision 0x0200
  table[5] = 0x02;
  table[6] = 0x02;  // PKCS#7 signed data
  table[8] = 0x30;
  table[9] = layout.der_length_form;
  table[10] = static_cast<uint8_t>(layout.content_length >> 8);
  table[11] = static_cast<uint8_t>(layout.content_length);
  for (uint32_t i = 0; i < layout.content_length; ++i) table[12 + i] = 0xA5;
  for (size_t i = 0; i < layout.block.size(); ++i) table[block_at + i] = layout.block[i];
  return out;
}

// "Oact", a two-byte big-endian length and |tag|.
inline std::vector<uint8_t> ShortBlock(const std::string& tag) {
  std::vector<uint8_t> b = {'O', 'a', 'c', 't', static_cast<uint8_t>(tag.size() >> 8),
                            static_cast<uint8_t>(tag.size())};
  b.insert(b.end(), tag.begin(), tag.end());
  return b;
}

// "Oact", a zero length, a two-byte big-endian long_length and |tag|.
inline std::vector<uint8_t> LongBlock(uint32_t long_length, const std::string& tag) {
  std::vector<uint8_t> b = {'O', 'a', 'c', 't', 0, 0, static_cast<uint8_t>(long_length >> 8),
                            static_cast<uint8_t>(long_length)};
  b.insert(b.end(), tag.begin(), tag.end());
  return b;
}

#endif  // OSTREL_TESTS_EXESTUB_TAG_IMAGE_H_

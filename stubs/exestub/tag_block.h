// Finding the download tag inside the bytes of an executable file. Pure byte
// parsing with no platform calls, so that it can be compiled natively and fed
// arbitrary input.
//
// Layout (offsets from the start of the file unless said otherwise):
//   0                  "MZ"
//   0x3C               offset of the "PE\0\0" signature, little-endian
//   PE + 0x18          optional header magic: 0x10B (32-bit) or 0x20B (64-bit)
//   PE + 0x98 / 0xA8   file offset of the certificate table (data-directory
//                      entry 4 of the 32-bit / 64-bit optional header); 0 means
//                      the file is not signed
//   table + 8          0x30 0x82: the signature's DER SEQUENCE, two-byte length
//   table + 10         L, the SEQUENCE's content length, big-endian
//   table + roundup8(12 + L)   the tag block:
//     0  "Oact"
//     4  length, big-endian; when not 0 the tag follows at 6
//     6  long_length, big-endian, only when length is 0; the tag follows at 8
#ifndef OSTREL_STUBS_EXESTUB_TAG_BLOCK_H_
#define OSTREL_STUBS_EXESTUB_TAG_BLOCK_H_

#include <cstddef>
#include <cstdint>

// Looks for the tag in the |size| bytes at |data| (the whole file). On
// success returns true and sets *tag_offset and *tag_length (in bytes; the
// length may be 0) so that the tag lies entirely inside the data. Returns
// false, leaving both untouched, when the data is no executable, is not
// signed, carries no block, or when any offset or length reaches past the
// end: nothing outside [data, data + size) is ever read.
bool FindTag(const uint8_t* data, size_t size, size_t* tag_offset, size_t* tag_length);

#endif  // OSTREL_STUBS_EXESTUB_TAG_BLOCK_H_

// The byte layout of one payload record and its checks. Pure functions over
// bytes (no platform calls, no windows.h), so the parser also builds natively
// for fuzzing.
//
// A record, all integers little-endian, no padding:
//   0  4  magic "oRES"
//   4  6  reserved (01 00 00 00 00 00 when written by tools/pack_payload.py)
//   10 8  modified_time, a FILETIME (not read here)
//   18 4  data_size
//   22 2  name_length
//   24 name_length  name: relative path, 8-bit, backslash-separated
//   24 + name_length  data_size bytes of data
#ifndef OSTREL_STUBS_EXESTUB_PAYLOAD_RECORD_H_
#define OSTREL_STUBS_EXESTUB_PAYLOAD_RECORD_H_

#include <cstddef>
#include <cstdint>

constexpr size_t kPayloadRecordHeaderSize = 24;
// Longest name, in bytes: one less than the 260-byte buffer it is copied to.
constexpr size_t kMaxPayloadNameLength = 259;

enum class PayloadRecordKind {
  kRecord,      // a well-formed record with a safe name
  kNotARecord,  // no "oRES" magic (fewer than 4 bytes included): not ours
  kBadRecord,   // has the magic but breaks the layout or names an unsafe path
};

// One parsed record. The pointers point into the bytes that were parsed and
// live as long as they do; |name| is not terminated.
struct PayloadRecord {
  const char* name = nullptr;
  size_t name_length = 0;  // in bytes, 1 to kMaxPayloadNameLength
  const uint8_t* data = nullptr;
  uint32_t data_size = 0;  // in bytes
};

// Parses the |size| bytes at |bytes| (a whole RCDATA resource). kRecord fills
// *record; the other kinds leave it untouched. A record is bad when its
// header is cut short, when name_length or data_size reach past |size|, or
// when IsSafePayloadName refuses the name. Bytes after the data are ignored.
PayloadRecordKind ParsePayloadRecord(const uint8_t* bytes, size_t size, PayloadRecord* record);

// Whether |name| (|length| bytes, not terminated) can only name a file inside
// the folder it is resolved against. Both '\' and '/' count as separators,
// because the platform's path functions accept either. Refused:
// - an empty name, or one of kMaxPayloadNameLength + 1 bytes or more;
// - a NUL byte, or a ':' anywhere (drives such as "C:x", and alternate
//   data streams);
// - a leading separator (rooted and UNC names, "\\?\" and "\\.\" forms);
// - an empty element ("a\\b", a trailing separator: no file-name part);
// - an element made only of dots and spaces other than a single "."
//   (".." and the forms the platform trims to it, such as ".. " or "...");
//   a "." as the last element (no file-name part);
// - a DOS device name as an element, with or without extension (CON, PRN,
//   AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$): writing to it would reach a
//   device instead of a file.
bool IsSafePayloadName(const char* name, size_t length);

#endif  // OSTREL_STUBS_EXESTUB_PAYLOAD_RECORD_H_

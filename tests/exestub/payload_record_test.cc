/*
 * Checks the record parser and the name filter against records built byte for byte by
 * PayloadRecordBytes. ParsePayloadRecord sorts input three ways. Input without the magic gives
 * kNotARecord and leaves the output alone. A header or sizes that reach past the given length give
 * kBadRecord. A whole record gives kRecord, with name and data pointing into the input.
 * IsSafePayloadName is checked from a table of accepted and refused names.
 */
#include "stubs/exestub/payload_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/exestub/payload_record_builder.h"

namespace {

// Takes the vector by value, so the caller's bytes stay whole; used below to cut a record to 23
// bytes, one short of the 24-byte header.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(ParsePayloadRecordTest, ReadsTheFields) {
  const std::vector<uint8_t> bytes = PayloadRecordBytes("2.4\\HTML\\x.css", "abc");
  PayloadRecord record;
  ASSERT_EQ(PayloadRecordKind::kRecord, ParsePayloadRecord(bytes.data(), bytes.size(), &record));
  EXPECT_EQ("2.4\\HTML\\x.css", std::string(record.name, record.name_length));
  EXPECT_EQ(3u, record.data_size);
  EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(record.data), record.data_size));
  // The name starts at byte 24, after the magic, reserved bytes, time, four-byte data size and
  // two-byte name length; the data follows it directly, here at 24 + 14 = 38.
  EXPECT_EQ(bytes.data() + 24 + record.name_length, record.data);
}

TEST(ParsePayloadRecordTest, EmptyDataAndTrailingBytes) {
  std::vector<uint8_t> bytes = PayloadRecordBytes(".\\empty", "");
  PayloadRecord record;
  ASSERT_EQ(PayloadRecordKind::kRecord, ParsePayloadRecord(bytes.data(), bytes.size(), &record));
  EXPECT_EQ(0u, record.data_size);
  // Padding after the data does not matter.
  bytes.push_back(0);
  ASSERT_EQ(PayloadRecordKind::kRecord, ParsePayloadRecord(bytes.data(), bytes.size(), &record));
  EXPECT_EQ(0u, record.data_size);
}

// Anything shorter than the four magic bytes, or with magic that differs even in case ('s' for
// 'S'), is no record at all.
TEST(ParsePayloadRecordTest, WithoutMagicIsNoRecord) {
  const std::vector<std::vector<uint8_t>> cases = {
      {}, {'o'}, {'o', 'R', 'E'}, {'o', 'R', 'E', 's'}, {'X', 'R', 'E', 'S', 0, 0, 0, 0}};
  for (const auto& bytes : cases) {
    PayloadRecord record;
    // Sentinel: a parser that wrote to the record for a non-record would change it.
    record.data_size = 77;
    EXPECT_EQ(PayloadRecordKind::kNotARecord,
              ParsePayloadRecord(bytes.data(), bytes.size(), &record))
        << bytes.size();
    EXPECT_EQ(77u, record.data_size);  // untouched
  }
}

// Four magic bytes with nothing after them count as broken, not as no record. The wrapping case
// stores 0xFFFFFFE7 with a one-byte name: 24 + 1 + 0xFFFFFFE7 is 2^32, which is 0 in 32-bit
// arithmetic.
TEST(ParsePayloadRecordTest, SizesPastTheEndAreBad) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"magic only", {'o', 'R', 'E', 'S'}},
      {"header cut short", Cut(PayloadRecordBytes("a", "b"), 23)},
      {"name past the end", PayloadRecordBytes("abc", "", 4)},
      {"name far past the end", PayloadRecordBytes("abc", "", 0xFFFF)},
      {"data one past the end", PayloadRecordBytes("a", "data", -1, 5)},
      {"data size near 4 GiB", PayloadRecordBytes("a", "data", -1, 0xFFFFFFFFll)},
      {"data size wrapping with the name", PayloadRecordBytes("a", "data", -1, 0xFFFFFFFFll - 24)},
      {"name of 260 bytes", PayloadRecordBytes(std::string(260, 'n'), "x")},
      {"name of 65535 bytes", PayloadRecordBytes(std::string(65535, 'n'), "x")},
  };
  for (const Case& c : cases) {
    PayloadRecord record;
    EXPECT_EQ(PayloadRecordKind::kBadRecord, ParsePayloadRecord(c.bytes.data(), c.bytes.size(), &record))
        << c.what;
  }
  // The longest name allowed.
  const std::vector<uint8_t> longest = PayloadRecordBytes(std::string(259, 'n'), "x");
  PayloadRecord record;
  EXPECT_EQ(PayloadRecordKind::kRecord, ParsePayloadRecord(longest.data(), longest.size(), &record));
}

// Dots inside an element pass, but elements made only of dots or blanks, empty elements, drive
// prefixes, colons, NULs and device names with or without an extension fail; superscript digits
// after COM or LPT count as device digits, \xB4 does not.
TEST(IsSafePayloadNameTest, Table) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {".\\OstrelUpdater.exe", true},
      {"OstrelUpdater.exe", true},
      {"2.4.1601.7122\\HTML\\x.css", true},
      {"2.4.1601.7122\\pt-br\\x.mui", true},
      {"a\\.\\b", true},
      {"a..b", true},
      {"..a", true},
      {"a.", true},
      {"console.txt", true},
      {"COM10", true},
      {"COM", true},
      {"nul_file", true},
      {"", false},
      {"..", false},
      {"..\\escape.txt", false},
      {"a\\..\\..\\escape.txt", false},
      {"a\\..", false},
      {"../escape.txt", false},
      {"a/../../escape.txt", false},
      {".. \\escape.txt", false},
      {"...\\escape.txt", false},
      {" \\escape.txt", false},
      {".", false},
      {"a\\.", false},
      {".\\", false},
      {"a\\", false},
      {"a/", false},
      {"a\\\\b", false},
      {"\\escape.txt", false},
      {"/escape.txt", false},
      {"\\\\server\\share\\x", false},
      {"\\\\?\\C:\\x", false},
      {"\\\\.\\pipe\\x", false},
      {"C:\\escape.txt", false},
      {"C:escape.txt", false},
      {"c:/escape.txt", false},
      {"a\\b:stream", false},
      {std::string("a\0b", 3), false},
      {std::string("a\\b\0", 4), false},
      {"NUL", false},
      {"nul.txt", false},
      {"a\\con", false},
      {"CON .txt", false},
      {"aux", false},
      {"PRN.log", false},
      {"sub\\COM1.txt", false},
      {"lpt9", false},
      {"COM\xB9", false},
      {"com\xB2", false},
      {"LPT\xB3.txt", false},
      {"sub\\lpt\xB2", false},
      {"COM\xB4", true},
      {"CONIN$", false},
      {"conout$", false},
      {std::string(259, 'n'), true},
      {std::string(260, 'n'), false},
  };
  for (const Case& c : cases) {
    // The size is passed apart from the data, so embedded NUL bytes reach the check instead of
    // ending the name.
    EXPECT_EQ(c.safe, IsSafePayloadName(c.name.data(), c.name.size())) << "\"" << c.name << "\"";
  }
}

}  // namespace

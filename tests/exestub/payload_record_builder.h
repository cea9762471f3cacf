// Builds payload records byte for byte, as the packer writes them, for the
// extraction and record-parsing tests.
#ifndef OSTREL_TESTS_EXESTUB_PAYLOAD_RECORD_BUILDER_H_
#define OSTREL_TESTS_EXESTUB_PAYLOAD_RECORD_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

// A record with the given name and data; |name_length| and |data_size|
// replace the stored fields when not negative (to craft broken records).
inline std::vector<uint8_t> PayloadRecordBytes(const std::string& name, const std::string& data,
                                               long name_length = -1, int64_t data_size = -1) {
  const uint32_t n = name_length < 0 ? static_cast<uint32_t>(name.size())
                                     : static_cast<uint32_t>(name_length);
  const uint32_t d = data_size < 0 ? static_cast<uint32_t>(data.size())
                                   : static_cast<uint32_t>(data_size);
  // Magic, the reserved bytes, and a last-write time (2013-07-01 UTC).
  std::vector<uint8_t> r = {'o', 'R', 'E', 'S', 1, 0, 0, 0, 0, 0,
                            0, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01};
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(d >> (8 * i)));
  r.push_back(static_cast<uint8_t>(n));
  r.push_back(static_cast<uint8_t>(n >> 8));
  r.insert(r.end(), name.begin(), name.end());
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

#endif  // OSTREL_TESTS_EXESTUB_PAYLOAD_RECORD_BUILDER_H_

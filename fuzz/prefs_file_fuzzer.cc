// Fuzzes the reading of a prefs.js: LineCutter over the input bytes, fed in
// whole reads and in small pieces, and PrefsLineMatcher over every line that
// holds "network.proxy." (each byte widened to one character, standing in
// for the code-page conversion).
//
// Properties:
// - the lines are those of a plain split written out here: a line ends at
//   each LF and at each CR, only its first 1023 bytes are kept (NULs
//   included), then a NUL, and the length given is the kept length;
//   a last piece without a line end is a line when it is not empty; and the
//   cutting does not depend on how the bytes arrive;
// - the marker search gives strstr's answer on the line's text;
// - the six texts are what the hand-written reading of each line gives,
//   the first preference that a line holds counting, the last such line
//   winning.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/preference_line.h"
#include "net/proxy/prefs_parser.h"

namespace {

using namespace tovali;

struct Source {
  const uint8_t* data;
  size_t size;
  size_t position;
  uint32_t piece;  // the most bytes one read hands out
};

bool ReadPiece(void* context, uint8_t* buffer, uint32_t size, uint32_t* read) {
  Source* source = static_cast<Source*>(context);
  size_t count = source->size - source->position;
  if (count > size) count = size;
  if (count > source->piece) count = source->piece;
  std::memcpy(buffer, source->data + source->position, count);
  source->position += count;
  *read = static_cast<uint32_t>(count);
  return true;
}

// The plain split.
std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' || data[i] == '\r') {
      lines.push_back(line);
      line.clear();
      open = false;
      continue;
    }
    if (line.size() < kPrefsLineSize - 1) line += static_cast<char>(data[i]);
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

std::vector<std::string> CutLines(const uint8_t* data, size_t size, uint32_t piece) {
  Source source = {data, size, 0, piece};
  LineCutter cutter(ReadPiece, &source);
  std::vector<std::string> lines;
  char line[kPrefsLineSize];
  size_t length = 0;
  while (cutter.ReadLine(line, &length)) {
    FUZZ_CHECK(length < kPrefsLineSize && line[length] == '\0');
    lines.push_back(std::string(line, length));
  }
  FUZZ_CHECK(!cutter.ReadLine(line));  // the end stays the end
  FUZZ_CHECK(source.position == size);
  return lines;
}

std::wstring Widen(const std::string& bytes) {
  std::wstring text;
  for (unsigned char c : bytes) text += static_cast<wchar_t>(c);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> expected = SplitLines(data, size);
  const std::vector<std::string> whole = CutLines(data, size, kLineReadSize);
  FUZZ_CHECK(whole == expected);
  const uint32_t piece = size ? 1 + data[0] % 13 : 1;
  FUZZ_CHECK(CutLines(data, size, piece) == expected);

  PrefsLineMatcher matcher(nullptr);
  FirefoxProxyPrefs prefs;
  FirefoxProxyPrefs reference_prefs;
  for (const std::string& line : whole) {
    const bool marked = std::strstr(line.c_str(), kProxyPrefsMarker) != nullptr;
    FUZZ_CHECK(ContainsProxyPrefsMarker(line.data(), line.size()) == marked);
    if (!marked) continue;
    // The text up to the first NUL, as the parser reads it.
    const std::wstring text = Widen(line.substr(0, line.find('\0')));
    const int index = matcher.Match(text.c_str(), &prefs);
    int expected_index = -1;
    for (int i = 0; i < kPrefsPatternCount && expected_index < 0; ++i) {
      if (reference::ReadPreferenceLine(text, reference::kPreferences[i].name,
                                        reference::kPreferences[i].quoted,
                                        &(reference_prefs.*kPrefsFields[i]))) {
        expected_index = i;
      }
    }
    FUZZ_CHECK(index == expected_index);
  }
  for (int i = 0; i < kPrefsPatternCount; ++i) {
    FUZZ_CHECK(prefs.*kPrefsFields[i] == reference_prefs.*kPrefsFields[i]);
  }
  return 0;
}

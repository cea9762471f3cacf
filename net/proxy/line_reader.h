// Reads prefs.js line by line, within a bound on how much of it is read.
#ifndef OSTREL_NET_PROXY_LINE_READER_H_
#define OSTREL_NET_PROXY_LINE_READER_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/file.h"
#include "net/proxy/prefs_parser.h"

namespace tovali {

// The longest prefs.js read: 4 MiB. A real one is far below 1 MB; a longer
// file (a sparse one of gigabytes, one that keeps growing, a slow share)
// would keep the network lock, on which both reports wait, for as long as
// it takes, so it counts as holding no Firefox settings.
constexpr uint32_t kMaxPrefsFileSize = 4u << 20;

// Reads a file line by line (see LineCutter for what a line is), 64 KiB at a
// time, at most kMaxPrefsFileSize bytes of it. The file is closed with the
// reader.
class LineReader {
 public:
  LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens |path| for reading; the one open by name, its type checked first.
  // Only a file on disk is read: a pipe or a device (which could keep a read
  // waiting for ever) gives HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE), and a
  // file longer than kMaxPrefsFileSize E_FILE_TOO_LARGE, both closed
  // unread. A UTF-16 little-endian byte-order mark (FF FE) at the start is
  // skipped.
  HRESULT Open(const std::wstring& path);
  // The last-write time of the open file (a FILETIME value); 0 when it
  // cannot be read.
  uint64_t GetLastWriteTime() const;
  // The next line into |line| (kPrefsLineSize bytes), NUL-ended, its length
  // in bytes into *length when given: S_OK; at the end of the file, when no
  // byte of a line was left, E_FAIL, or E_FILE_TOO_LARGE when the file has
  // grown past kMaxPrefsFileSize since it was opened (what was read of it
  // is then not to be used).
  HRESULT ReadLine(char* line, size_t* length = nullptr);

 private:
  static bool ReadFromFile(void* context, uint8_t* buffer, uint32_t size, uint32_t* read);

  File file_;
  LineCutter cutter_;
  uint32_t left_ = kMaxPrefsFileSize;  // bytes that may still be read
  bool too_long_ = false;              // more than kMaxPrefsFileSize bytes were there
};

}  // namespace tovali

#endif  // OSTREL_NET_PROXY_LINE_READER_H_

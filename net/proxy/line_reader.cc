/*
 * Opens a file only if it is a disk file within kMaxPrefsFileSize, skips a UTF-16 little-endian
 * mark, then hands out lines through a LineCutter that pulls bytes from ReadFromFile. Each read
 * there is charged against left_; crossing that bound sets too_long_, so ReadLine reports
 * E_FILE_TOO_LARGE instead of a plain end.
 */
#include "net/proxy/line_reader.h"

#include "common/error_util.h"
#include "common/result_codes.h"

namespace tovali {

LineReader::LineReader() : cutter_(ReadFromFile, this) {}

bool LineReader::ReadFromFile(void* context, uint8_t* buffer, uint32_t size, uint32_t* read) {
  // One byte more than is left tells a file that has grown past the bound.
  LineReader* reader = static_cast<LineReader*>(context);
  // With 10 bytes left, a 65536-byte request becomes 11; getting all 11 proves the file grew.
  if (size > reader->left_) size = reader->left_ + 1;
  if (FAILED(reader->file_.Read(size, buffer, read))) return false;
  if (*read > reader->left_) {
    reader->too_long_ = true;
    return false;
  }
  reader->left_ -= *read;
  return true;
}

HRESULT LineReader::Open(const std::wstring& path) {
  HRESULT hr = file_.Open(path);
  if (FAILED(hr)) return hr;
  DWORD high = 0;
  if (GetFileType(file_.handle()) != FILE_TYPE_DISK) {
    hr = HResultFromWin32(ERROR_BAD_FILE_TYPE);
  } else if (GetFileSize(file_.handle(), &high) > kMaxPrefsFileSize || high != 0) {
    hr = E_FILE_TOO_LARGE;  // an unreadable size (all ones) counts as too long
  }
  if (FAILED(hr)) {
    file_.Close();
    return hr;
  }
  uint8_t mark[2] = {0, 0};
  uint32_t read = 0;
  if (SUCCEEDED(file_.Read(sizeof(mark), mark, &read)) && read == 2 && mark[0] == 0xFF &&
      mark[1] == 0xFE) {
    return S_OK;
  }
  // Without the mark, the two bytes just read belong to the text, so reading restarts at the
  // beginning.
  return file_.SeekToStart();
}

uint64_t LineReader::GetLastWriteTime() const {
  FILETIME time;
  if (!GetFileTime(file_.handle(), nullptr, nullptr, &time)) return 0;
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

HRESULT LineReader::ReadLine(char* line, size_t* length) {
  if (cutter_.ReadLine(line, length)) return S_OK;
  return too_long_ ? E_FILE_TOO_LARGE : E_FAIL;
}

}  // namespace tovali

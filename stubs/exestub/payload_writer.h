// Writing payload records, one at a time, below a target folder; finding
// them is payload_resources.h's.
#ifndef OSTREL_STUBS_EXESTUB_PAYLOAD_WRITER_H_
#define OSTREL_STUBS_EXESTUB_PAYLOAD_WRITER_H_

#include <windows.h>

#include <cstddef>
#include <string>

#include "stubs/exestub/payload_record.h"
#include "stubs/exestub/written_names.h"

// The longest full path of a payload file, and of a folder made for one, in
// wchar_t: MAX_PATH less the terminator, and the shorter limit of
// CreateDirectoryW on Windows (MAX_PATH - 12, room for an 8.3 name).
constexpr size_t kMaxPayloadPathLength = MAX_PATH - 1;
constexpr size_t kMaxPayloadFolderPathLength = MAX_PATH - 12 - 1;

class PayloadWriter {
 public:
  // |target_dir|: the full path of an existing folder, which nothing but
  // this writer writes into (its access list).
  explicit PayloadWriter(const wchar_t* target_dir);
  PayloadWriter(const PayloadWriter&) = delete;
  PayloadWriter& operator=(const PayloadWriter&) = delete;

  // Writes |record| to a new file of its name below the target folder,
  // making the folders the name contains. A file that is there already
  // fails, unless this writer wrote it for an earlier record of the same
  // name (equal but for case, as WrittenNames compares): it is replaced.
  // Returns S_OK, or:
  // - 0x800700A1 (ERROR_BAD_PATHNAME) when the file's full path would pass
  //   kMaxPayloadPathLength, or its folder's kMaxPayloadFolderPathLength:
  //   nothing is made for it (Wine would make both, Windows neither);
  // - the HRESULT form of the last error at the failing step (making a
  //   folder, creating or writing the file); a file whose write failed is
  //   deleted.
  // Works by full paths only: the process's current folder is not changed.
  HRESULT Write(const PayloadRecord& record);

 private:
  // The target folder without its trailing backslashes, then one backslash
  // (base_length_ characters); each record's name is written after it.
  std::wstring path_;
  size_t base_length_ = 0;
  // The last folder made or found (relative to the target folder, not
  // terminated, last_folder_length_ characters): records of one folder
  // follow each other, so most records need no folder call.
  wchar_t last_folder_[kMaxPayloadNameLength];  // read only up to the length
  size_t last_folder_length_ = 0;
  // The names written, so that a later record of the same name replaces the
  // file instead of failing on it (ignoring case, as the file system does).
  // Looked up in constant time: a search through every earlier name made
  // the extraction quadratic in the number of files (601 files: 180,000
  // comparisons).
  WrittenNames written_;
};

#endif  // OSTREL_STUBS_EXESTUB_PAYLOAD_WRITER_H_

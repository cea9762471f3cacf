// A read-only file and the file-system queries the stub and the reporting
// code share.
#ifndef OSTREL_COMMON_FILE_H_
#define OSTREL_COMMON_FILE_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/scoped_handle.h"

// A read-only handle on one file, closed when the object is destroyed.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens |path| for reading (shared for reading only). On success the
  // position is 0 and the file is read-only; else HResultFromLastError().
  HRESULT Open(const std::wstring& path);
  // Closes the handle, which is invalid afterwards whatever the result.
  HRESULT Close();
  // The 32-bit size; the all-ones size gives E_FAIL.
  HRESULT GetSize(uint32_t* size) const;
  // Moves to offset 0.
  HRESULT SeekToStart();
  // One ReadFile of |count| bytes into |buffer|; *read (optional) gets the
  // number of bytes read.
  HRESULT Read(uint32_t count, void* buffer, uint32_t* read);
  // Seeks to the start and reads min(|max_count|, size) bytes.
  HRESULT ReadFromStart(uint32_t max_count, void* buffer, uint32_t* read);

  HANDLE handle() const { return handle_.Get(); }
  const std::wstring& name() const { return name_; }
  bool read_only() const { return read_only_; }
  uint32_t position() const { return position_; }

 private:
  ScopedHandle handle_;
  std::wstring name_;
  bool read_only_ = false;
  uint32_t position_ = 0;
};

// The largest file ReadWholeFile reads unless told otherwise: 16 MiB. The
// files read whole (error_info, prefs.js) are small; a larger one is refused
// rather than allocated for.
constexpr uint32_t kDefaultMaxWholeFileSize = 16u << 20;

// Appends the whole content of |path| to *bytes (an empty file leaves it
// unchanged and succeeds). A file larger than |max_size| gives
// E_FILE_TOO_LARGE and reads nothing; fewer bytes than the size give
// E_UNEXPECTED. The file is closed on every path.
HRESULT ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes,
                      uint32_t max_size = kDefaultMaxWholeFileSize);

// ReadWholeFile over a file the caller has opened (with FILE_READ_DATA), for
// callers that must check what they opened before reading it. Reads from
// offset 0 and leaves the file position after what was read; the handle stays
// open and the caller's. A file of 4 GiB or more counts as larger than
// |max_size|.
HRESULT ReadWholeOpenFile(HANDLE file, std::vector<uint8_t>* bytes,
                          uint32_t max_size = kDefaultMaxWholeFileSize);

// The same as UTF-16 little-endian text: *text becomes the file's bytes read
// as code units, two bytes each, an odd last byte dropped (a byte-order mark
// is kept as a character). The bytes go straight into the text, so a large
// file is held once. On failure *text is empty.
HRESULT ReadWholeOpenFile(HANDLE file, std::wstring* text,
                          uint32_t max_size = kDefaultMaxWholeFileSize);

// Deletes the file or folder open as |file| (opened with DELETE access): it
// goes when its last handle is closed. Always the very object that was
// opened, whatever its name has become meanwhile, so a check made on the
// handle holds for what is deleted; a name is never looked up again. A
// folder must be empty by then. Works on every system since XP (through
// ntdll's NtSetInformationFile, looked up at run time).
HRESULT DeleteOpenFile(HANDLE file);

// Opens the file |name| (one name, no path) in the folder open as |folder|,
// relative to that handle, into *file: the folder's own name is never looked
// up again, so the file is looked for in the very folder held, wherever its
// name has gone. A reparse point named |name| (symbolic link, junction) is
// opened itself, never followed, and a folder named |name| is refused.
// |access| as for CreateFileW (SYNCHRONIZE is added: reads are synchronous),
// |share| the sharing left to others. Through ntdll's NtCreateFile, looked up
// at run time (every system since XP). Failures: the platform's code as an
// HRESULT (a missing file 0x80070002); *file is then left alone.
HRESULT OpenFileInFolder(HANDLE folder, const wchar_t* name, DWORD access, DWORD share,
                         ScopedHandle* file);

// Makes the folder |path| (a terminated full path) and every level of it
// that is missing after its first |fixed_length| characters, which are never
// made nor looked at (a drive's root, or a folder the caller made itself).
// Each level is made with CreateDirectoryW and no security attributes: it
// gets what its parent passes on, as any folder the user makes there would.
// A level that exists already, or was made meanwhile by someone else, is
// gone through only when it is a plain folder by its name: a reparse point
// there (junction, symbolic link, or a Unix link that Wine shows as one)
// gives E_STOPPED_ON_LINK and a file
// HRESULT_FROM_WIN32(ERROR_DIRECTORY), and nothing is made below it. Every
// level is looked at, one attribute query each, before the next is made
// inside it. |path| is cut and restored in place while the levels
// are made. S_OK when the folder exists afterwards as a plain folder, else
// the HRESULT of the failing step; levels made before a failure stay.
HRESULT MakeFolderLevels(wchar_t* path, size_t fixed_length);

// True when |path| names an existing file or folder.
bool FileExists(const std::wstring& path);
// True when |path| names an existing folder.
bool IsDirectory(const std::wstring& path);
// The last-write time of a file or folder.
HRESULT GetLastWriteTime(const std::wstring& path, FILETIME* time);

#endif  // OSTREL_COMMON_FILE_H_

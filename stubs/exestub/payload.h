// Unpacking the payload records carried in an executable's RCDATA resources:
// the walk (payload_resources.h) handing each record to the writer
// (payload_writer.h).
#ifndef OSTREL_STUBS_EXESTUB_PAYLOAD_H_
#define OSTREL_STUBS_EXESTUB_PAYLOAD_H_

#include <windows.h>

// Writes every payload record of the executable |module_path| below the
// folder |target_dir| (a full path), creating the folders the names contain,
// in ascending resource order. Every file is created new: a file that is
// there already fails the extraction, except one written by an earlier
// record of the same name in this call (equal but for case, as WrittenNames
// compares), which the later record replaces. The time taken grows in
// proportion to the number and size of the records.
// RCDATA resources without the record magic are skipped. Returns 0 when
// every record was written, else:
// - the HRESULT form of the last error at the failing step (loading the
//   module, finding |target_dir|, making a folder, creating or writing a
//   file); a failure whose last error is 0 gives E_FAIL, never success;
//   0x8007010B (ERROR_DIRECTORY) when |target_dir| is no folder;
// - 0x80070715 (1813, ERROR_RESOURCE_TYPE_NOT_FOUND) when the executable has
//   no RCDATA resource at all;
// - 0x800700A1 (ERROR_BAD_PATHNAME) for a record whose file's full path
//   would pass kMaxPayloadPathLength, or its folder's
//   kMaxPayloadFolderPathLength (payload_writer.h): nothing is made for it
//   (Wine would make both, Windows neither);
// - E_PAYLOAD_BAD_RECORD (0x8007000D) for a record that breaks the layout
//   (sizes past the end of its resource) or whose name could reach outside
//   |target_dir| (see IsSafePayloadName): nothing is written for it.
// The first failure ends the extraction: files written before it stay (the
// caller deletes the folder), a file whose write failed is deleted. Works by
// full paths only: the process's current directory is never changed.
HRESULT ExtractPayload(const wchar_t* target_dir, const wchar_t* module_path);

#endif  // OSTREL_STUBS_EXESTUB_PAYLOAD_H_

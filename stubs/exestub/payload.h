// Unpacking the payload records carried in an executable's RCDATA resources.
#ifndef OSTREL_STUBS_EXESTUB_PAYLOAD_H_
#define OSTREL_STUBS_EXESTUB_PAYLOAD_H_

#include <windows.h>

#include <string>

// Writes every payload record of the executable |module_path| below
// |target_dir|, creating the folders the names contain, in ascending resource
// order (a later record of the same name replaces the file). RCDATA resources
// without the record magic are skipped. Returns 0 when every record was
// written, else:
// - the HRESULT form of the last error at the failing step (loading the
//   module, entering |target_dir|, creating or writing a file); a failure
//   whose last error is 0 gives E_FAIL, never success;
// - 0x80070715 (1813, ERROR_RESOURCE_TYPE_NOT_FOUND) when the executable has
//   no RCDATA resource at all;
// - E_PAYLOAD_BAD_RECORD (0x8007000D) for a record that breaks the layout
//   (sizes past the end of its resource) or whose name could reach outside
//   |target_dir| (see IsSafePayloadName): nothing is written for it.
// The first failure ends the extraction: files written before it stay (the
// caller deletes the folder), a file whose write failed is deleted.
// The process's current directory is |target_dir| during the call and is
// restored before it returns, on every path; nothing else may depend on the
// current directory meanwhile.
HRESULT ExtractPayload(const std::wstring& target_dir, const std::wstring& module_path);

#endif  // OSTREL_STUBS_EXESTUB_PAYLOAD_H_

/*
 * Unpacks an executable's payload: the module is loaded as data, the target is checked to be a
 * folder, then each record goes through a callback to one PayloadWriter.
 */
#include "stubs/exestub/payload.h"

#include "common/error_util.h"
#include "common/scoped_handle.h"
#include "stubs/exestub/payload_resources.h"
#include "stubs/exestub/payload_writer.h"

namespace {

// Adapts the walk's plain callback: |writer| is the PayloadWriter below, and a failed write stops
// the walk.
HRESULT WriteRecord(const PayloadRecord& record, void* writer) {
  return static_cast<PayloadWriter*>(writer)->Write(record);
}

}  // namespace

HRESULT ExtractPayload(const wchar_t* target_dir, const wchar_t* module_path) {
  // The records point into this module's resources, so it stays loaded until the walk ends.
  ScopedModule module(LoadLibraryExW(module_path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return HResultFromLastError();

  // Nothing is written, and no folder made, unless the target is a folder.
  const DWORD attributes = GetFileAttributesW(target_dir);
  if (attributes == INVALID_FILE_ATTRIBUTES) return HResultFromLastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return HResultFromWin32(ERROR_DIRECTORY);

  PayloadWriter writer(target_dir);
  return ForEachPayloadRecord(module.Get(), WriteRecord, &writer);
}

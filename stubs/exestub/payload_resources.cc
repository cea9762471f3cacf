#include "stubs/exestub/payload_resources.h"

#include "common/error_util.h"
#include "common/result_codes.h"

namespace {

// The walk across the enumeration, and the first failure it met. The
// failure is kept here rather than in the last error because the platform
// may overwrite the last error when a callback stops the enumeration (newer
// systems set their own "stopped by the caller" code).
struct Walk {
  PayloadRecordFunction function;
  void* context;
  HRESULT result;
};

// Hands out the record in one resource, if it holds one. Returns FALSE
// (with walk->result set) to stop the enumeration at the first failure.
BOOL CALLBACK VisitResource(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  Walk* walk = reinterpret_cast<Walk*>(param);
  HRSRC resource = FindResourceW(module, name, RT_RCDATA);
  if (!resource) return TRUE;
  HGLOBAL loaded = LoadResource(module, resource);
  if (!loaded) return TRUE;
  const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  if (!bytes) return TRUE;

  PayloadRecord record;
  switch (ParsePayloadRecord(bytes, SizeofResource(module, resource), &record)) {
    case PayloadRecordKind::kNotARecord:
      return TRUE;
    case PayloadRecordKind::kBadRecord:
      walk->result = E_PAYLOAD_BAD_RECORD;
      return FALSE;
    case PayloadRecordKind::kRecord:
      break;
  }
  walk->result = walk->function(record, walk->context);
  return SUCCEEDED(walk->result);
}

}  // namespace

HRESULT ForEachPayloadRecord(HMODULE module, PayloadRecordFunction function, void* context) {
  Walk walk = {function, context, S_OK};
  // Wine leaves the last error untouched when the module has no RCDATA at
  // all, where Windows sets 1813; clearing it first tells the cases apart.
  SetLastError(ERROR_SUCCESS);
  if (EnumResourceNamesW(module, RT_RCDATA, VisitResource, reinterpret_cast<LONG_PTR>(&walk)))
    return S_OK;
  if (FAILED(walk.result)) return walk.result;
  return HResultFromWin32(LastErrorOr(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

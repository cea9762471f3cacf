// Finding the payload records among an executable's RCDATA resources: hands
// out each record's bytes; writing them is payload_writer.h's.
#ifndef OSTREL_STUBS_EXESTUB_PAYLOAD_RESOURCES_H_
#define OSTREL_STUBS_EXESTUB_PAYLOAD_RESOURCES_H_

#include <windows.h>

#include "stubs/exestub/payload_record.h"

// Takes one record; a failure stops the walk. |record| points into the
// module's resource bytes, which live as long as the module stays loaded.
using PayloadRecordFunction = HRESULT (*)(const PayloadRecord& record, void* context);

// Hands every payload record among the RCDATA resources of |module| to
// |function| (with |context|), in ascending resource order. Resources
// without the record magic are skipped. Returns S_OK when every record was
// handed out and taken, else, at the first failure, which ends the walk:
// - the failure |function| returned;
// - E_PAYLOAD_BAD_RECORD for a record that breaks the layout or names an
//   unsafe path (ParsePayloadRecord): it is not handed out;
// - 0x80070715 (1813, ERROR_RESOURCE_TYPE_NOT_FOUND) when the module has no
//   RCDATA resource at all;
// - the HRESULT form of the enumeration's last error otherwise.
HRESULT ForEachPayloadRecord(HMODULE module, PayloadRecordFunction function, void* context);

#endif  // OSTREL_STUBS_EXESTUB_PAYLOAD_RESOURCES_H_

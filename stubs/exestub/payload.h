// Unpacking the payload records carried in an executable's RCDATA resources.
#ifndef OSTREL_STUBS_EXESTUB_PAYLOAD_H_
#define OSTREL_STUBS_EXESTUB_PAYLOAD_H_

#include <windows.h>

#include <string>

// Writes every payload record of the executable |module_path| below
// |target_dir|, creating the folders the names contain. Returns 0 when every
// record was written, else the HRESULT form of the last error at the failing
// step; files written before a failure stay.
HRESULT ExtractPayload(const std::wstring& target_dir, const std::wstring& module_path);

#endif  // OSTREL_STUBS_EXESTUB_PAYLOAD_H_

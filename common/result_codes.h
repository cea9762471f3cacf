// Every result code this program defines, in one place, with explicit numbers.
#ifndef OSTREL_COMMON_RESULT_CODES_H_
#define OSTREL_COMMON_RESULT_CODES_H_

#include <windows.h>

// The stub refuses this Windows version (only XP, Vista and 7 are supported).
constexpr HRESULT E_STUB_UNSUPPORTED_OS = static_cast<HRESULT>(0x80420062);
// Starting the setup was cancelled; sent to the updater after "-call -error".
constexpr HRESULT E_STUB_SETUP_START_CANCELLED = static_cast<HRESULT>(0x8042001C);
// A full registry key name whose root component is unknown (RegKey::Open).
constexpr HRESULT E_REG_ROOT_NOT_FOUND = static_cast<HRESULT>(0x80070273);
// GetValue was asked for a value type it does not read.
constexpr HRESULT E_REG_UNSUPPORTED_TYPE = static_cast<HRESULT>(0x8007065D);
// No drive letter maps a kernel device path.
constexpr HRESULT E_DEVICE_NOT_MAPPED = static_cast<HRESULT>(0x8007000F);
// No explorer.exe process matched.
constexpr HRESULT E_NO_EXPLORER = static_cast<HRESULT>(0x80070490);
// Network results.
constexpr HRESULT E_NET_OFFLINE = static_cast<HRESULT>(0x80040801);
constexpr HRESULT E_NET_CANCELLED = static_cast<HRESULT>(0x80040882);
constexpr HRESULT E_NET_NOT_INITIALIZED = static_cast<HRESULT>(0x80040890);
constexpr HRESULT E_NET_RANGE_NOT_SUPPORTED = static_cast<HRESULT>(0x80040891);
constexpr HRESULT E_NET_BAD_STATUS = static_cast<HRESULT>(0x800423FF);
// An HTTP status s that ends a request is reported as E_NET_HTTP_STATUS_BASE + s.
constexpr HRESULT E_NET_HTTP_STATUS_BASE = static_cast<HRESULT>(0x80042000);
constexpr HRESULT E_NET_HTTP_STATUS(int status) {
  return static_cast<HRESULT>(0x80042000u + static_cast<unsigned>(status));
}

// Data too large for its use, refused before anything is allocated for it:
// a file (ReadWholeFile), a registry value (kMaxRegValueSize), a response
// body kept in memory or response headers past the transport's limit.
// ERROR_FILE_TOO_LARGE.
constexpr HRESULT E_FILE_TOO_LARGE = static_cast<HRESULT>(0x800700DF);

// A payload record that breaks the record layout or names a path outside the
// target folder (ExtractPayload): the extraction stops, nothing is written
// for it.
constexpr HRESULT E_PAYLOAD_BAD_RECORD = static_cast<HRESULT>(0x8007000D);  // ERROR_INVALID_DATA

// The error_info file, or its shared folder, is not what a plain file there
// looks like (a link, a junction, a folder, or a file with more than one
// name): it is neither read nor deleted. ERROR_CANT_ACCESS_FILE.
constexpr HRESULT E_ERROR_INFO_NOT_PLAIN_FILE = static_cast<HRESULT>(0x80070780);

// A folder to be made, or gone through to make one, is a link, junction or
// other reparse point (MakeFolderLevels): nothing is made through it.
// ERROR_STOPPED_ON_SYMLINK (681), which the toolchain's headers lack.
constexpr HRESULT E_STOPPED_ON_LINK = static_cast<HRESULT>(0x800702A9);

#endif  // OSTREL_COMMON_RESULT_CODES_H_

// The error_info file that the unpacked programs leave for the final report.
#ifndef OSTREL_STUBS_EXESTUB_ERROR_INFO_H_
#define OSTREL_STUBS_EXESTUB_ERROR_INFO_H_

#include <windows.h>

#include <string>

// Picks up the error_info text and deletes the file. When the file cannot be
// reached, returns one trace entry "location:0xhresult:stubs\exestub\stub:"
// naming the failing step instead. Never fails; empty when there is no file.
std::wstring CollectErrorInfo();

// The full path of the error_info file, creating its shared folder when it is
// missing.
HRESULT ErrorInfoPath(std::wstring* path);

// Creates |folder| (and missing levels above) with an access list that lets
// every account write it. 0 when created, 1 when it existed, else the
// HRESULT form of the platform's code.
HRESULT CreateSharedFolder(const std::wstring& folder);

#endif  // OSTREL_STUBS_EXESTUB_ERROR_INFO_H_

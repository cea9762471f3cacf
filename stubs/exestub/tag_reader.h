// Reading the download tag stamped after an executable's signature.
#ifndef OSTREL_STUBS_EXESTUB_TAG_READER_H_
#define OSTREL_STUBS_EXESTUB_TAG_READER_H_

#include <windows.h>

#include <string>

// Reads the download tag of the executable |path| (32- or 64-bit image) into
// *tag, converted from the thread's ANSI code page. Returns
// HRESULT_FROM_WIN32(ERROR_INVALID_NAME) for a null path,
// HRESULT_FROM_WIN32(ERROR_OPEN_FAILED) when the file cannot be opened, mapped
// or viewed (a 0-byte file cannot be mapped), else 0 whether or not a tag was
// found. Without a tag *tag is left untouched; a tag of no characters empties
// it. A file whose offsets or lengths reach past its end has no tag. The file
// is closed again before the call returns.
HRESULT ReadTagFromFile(const wchar_t* path, std::wstring* tag);

#endif  // OSTREL_STUBS_EXESTUB_TAG_READER_H_

// Reading the download tag stamped after an executable's signature.
#ifndef OSTREL_STUBS_EXESTUB_TAG_READER_H_
#define OSTREL_STUBS_EXESTUB_TAG_READER_H_

#include <windows.h>

#include <string>

// Reads the tag of the executable |path| into *tag. Returns
// HRESULT_FROM_WIN32(ERROR_INVALID_NAME) for a null path,
// HRESULT_FROM_WIN32(ERROR_OPEN_FAILED) when the file cannot be opened or
// mapped, else 0 whether or not a tag was found; without a tag *tag is left
// untouched.
HRESULT ReadTagFromFile(const wchar_t* path, std::wstring* tag);

#endif  // OSTREL_STUBS_EXESTUB_TAG_READER_H_

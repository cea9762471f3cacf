#include "stubs/exestub/tag_reader.h"

HRESULT ReadTagFromFile(const wchar_t* path, std::wstring* tag) { return S_OK; }

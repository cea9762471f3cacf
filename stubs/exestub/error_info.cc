#include "stubs/exestub/error_info.h"

std::wstring CollectErrorInfo() { return std::wstring(); }
HRESULT ErrorInfoPath(std::wstring* path) { return E_NOTIMPL; }
HRESULT CreateSharedFolder(const std::wstring& folder) { return E_NOTIMPL; }

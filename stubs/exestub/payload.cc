#include "stubs/exestub/payload.h"

HRESULT ExtractPayload(const std::wstring& target_dir, const std::wstring& module_path) {
  return E_NOTIMPL;
}

#include "common/report_builder.h"

// Reporting is not built yet: nothing is sent.
HRESULT SendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                   const std::wstring& error_info, bool start) {
  return E_NOTIMPL;
}

#include "net/report_sender.h"

#include <memory>
#include <vector>

#include "common/report_builder.h"
#include "net/fallback_request.h"
#include "net/network_config.h"
#include "net/proxy/set_up_network.h"
#include "net/simple_request.h"

namespace tovali {

HRESULT SendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                   const std::wstring& error_info, bool start) {
  const HRESULT set_up = SetUpNetwork();
  if (FAILED(set_up)) return set_up;  // nothing is sent; the next report tries again

  ConnectionManager* manager = GetConnectionManager();
  std::unique_ptr<FallbackRequest> request;
  if (!CreateFallbackRequest(&request, manager->session(), manager->token()))
    return E_OUTOFMEMORY;
  request->AddRequest(new SimpleRequest());

  ReportFacts facts;
  GatherReportFacts(kProductKeyName, command_line, outcome, silent, error_info, start, &facts);
  std::vector<uint8_t> response;  // discarded
  const HRESULT hr = request->Get(BuildReportUrl(GetReportPath(), facts, kReportHost), &response);
  DestroyFallbackRequest(&request);
  return hr;
}

}  // namespace tovali

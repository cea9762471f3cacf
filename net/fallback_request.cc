#include "net/fallback_request.h"

#include "common/result_codes.h"

namespace tovali {

// Not built yet: Get fails with E_NOTIMPL.
FallbackRequest::FallbackRequest(HINTERNET session, HANDLE token)
    : session_(session),
      token_(token),
      cancel_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      manager_(GetConnectionManager()) {}

FallbackRequest::~FallbackRequest() {
  for (HttpRequestInterface* request : requests_) delete request;
}

void FallbackRequest::AddRequest(HttpRequestInterface* request) { requests_.push_back(request); }

HRESULT FallbackRequest::Get(const std::wstring& url, std::vector<uint8_t>* response) {
  return E_NOTIMPL;
}

bool CreateFallbackRequest(std::unique_ptr<FallbackRequest>* owner, HINTERNET session,
                           HANDLE token) {
  owner->reset(new FallbackRequest(session, token));
  return true;
}

void DestroyFallbackRequest(std::unique_ptr<FallbackRequest>* owner) { owner->reset(); }

bool IsMachineOnline() { return true; }

}  // namespace tovali

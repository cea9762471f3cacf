#include "common/report_builder.h"

#include <objbase.h>

#include <memory>
#include <vector>

#include "common/host_facts.h"
#include "common/query_escape.h"
#include "common/reg_key.h"
#include "common/report_ids.h"
#include "common/string_util.h"
#include "net/fallback_request.h"
#include "net/network_config.h"
#include "net/proxy/set_up_network.h"
#include "net/simple_request.h"

#ifndef OSTREL_REPORT_HOST
#error "OSTREL_REPORT_HOST must name the report host (CMake cache variable)"
#endif

const wchar_t kProductKeyName[] = L"HKLM\\Software\\Ostrel\\Ostrel Updater";
const wchar_t kOldVersionValue[] = L"old_version";
const wchar_t kHomePathValue[] = L"home_path";
const wchar_t kReportVersion[] = L"2.4.1601.7122";
const wchar_t kReportHost[] = L"" OSTREL_REPORT_HOST;

namespace {

constexpr wchar_t kBrandKey[] = L"brand=";
constexpr size_t kBrandKeyLength = 6;
constexpr wchar_t kReportPathTail[] = L"install";

// When a field of the query is written.
enum class Presence { kAlways, kSilent, kWithErrorInfo };

// One field of the query, in the order of the query. A |formatted| field is
// written as one printf-style piece, which may not pass
// kMaxFormattedLength characters.
struct QueryField {
  const wchar_t* key;
  Presence presence;
  bool formatted;
  std::wstring (*value)(const ReportFacts& facts);
};

const QueryField kQueryFields[] = {
    {L"qx_app", Presence::kAlways, false,
     [](const ReportFacts& f) {
       return std::wstring(f.start ? L"OstrelUpdaterStart" : L"OstrelUpdater");
     }},
    {L"v", Presence::kAlways, false, [](const ReportFacts&) { return std::wstring(kReportVersion); }},
    {L"old_v", Presence::kAlways, false, [](const ReportFacts& f) { return f.old_version; }},
    {L"hl", Presence::kAlways, false, [](const ReportFacts&) { return std::wstring(); }},
    {L"gl", Presence::kAlways, false, [](const ReportFacts& f) { return f.country; }},
    {L"brand", Presence::kAlways, false, [](const ReportFacts& f) { return f.brand; }},
    {L"userid", Presence::kAlways, false, [](const ReportFacts& f) { return f.user_id; }},
    {L"ec", Presence::kAlways, true,
     [](const ReportFacts& f) { return IntToDecimal(static_cast<int64_t>(f.outcome)); }},
    {L"au", Presence::kSilent, false, [](const ReportFacts&) { return std::wstring(L"1"); }},
    {L"os", Presence::kAlways, true, [](const ReportFacts& f) { return IntToDecimal(f.os_code); }},
    {L"einfo", Presence::kWithErrorInfo, true, [](const ReportFacts& f) { return f.error_info; }},
    // The low 32 bits of the count of millions, read as signed.
    {L"fd", Presence::kWithErrorInfo, true,
     [](const ReportFacts& f) {
       return IntToDecimal(static_cast<int32_t>(static_cast<uint32_t>(f.free_bytes / 1000000)));
     }},
    {L"ia", Presence::kWithErrorInfo, true,
     [](const ReportFacts& f) { return std::wstring(f.is_admin ? L"1" : L"0"); }},
};

bool IsPresent(Presence presence, const ReportFacts& facts) {
  switch (presence) {
    case Presence::kSilent: return facts.silent;
    case Presence::kWithErrorInfo: return !facts.error_info.empty();
    default: return true;
  }
}

// Whether |product_key| holds a "home_path" value, whatever its type.
bool HasHomePathIn(const std::wstring& product_key) {
  RegKey key;
  if (FAILED(key.Open(product_key, KEY_READ))) return false;
  return RegQueryValueExW(key.key(), kHomePathValue, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

UserId g_user_id(CoCreateGuid);

}  // namespace

std::wstring ExtractBrand(const std::wstring& command_line) {
  const size_t at = command_line.find(kBrandKey);
  if (at == std::wstring::npos) return std::wstring();
  size_t end = at + kBrandKeyLength;
  while (end < command_line.size() && IsIdentifierChar(command_line[end])) ++end;
  return command_line.substr(at + kBrandKeyLength, end - at - kBrandKeyLength);
}

UserId::UserId(CreateGuidFunction create_guid) : create_guid_(create_guid) {}

HRESULT UserId::Create() {
  ScopedLock guard(&lock_);
  return CreateLocked();
}

std::wstring UserId::GetOrCreate() {
  ScopedLock guard(&lock_);
  if (id_.empty()) CreateLocked();  // a failure leaves it empty
  return id_;
}

HRESULT UserId::CreateLocked() {
  GUID guid;
  const HRESULT hr = create_guid_(&guid);
  if (FAILED(hr)) {
    RecordReportId(kReportIdUserIdFailure);
    return hr;
  }
  wchar_t text[40];
  // "{" + 36 characters + "}": keep what is between the braces.
  if (StringFromGUID2(guid, text, 40) != 39) return E_UNEXPECTED;
  id_.assign(text + 1, 36);
  return S_OK;
}

HRESULT CreateUserId() { return g_user_id.Create(); }

namespace {

std::wstring GetHomePathFromKey(const std::wstring& product_key) {
  std::wstring home_path;
  if (!HasHomePathIn(product_key) ||
      FAILED(RegKey::ReadStringValue(product_key, kHomePathValue, &home_path))) {
    return std::wstring();
  }
  if (!home_path.empty() && home_path.back() != L'/') home_path.push_back(L'/');
  return home_path;
}

}  // namespace

std::wstring GetReportPathFromKey(const std::wstring& product_key) {
  return L"/" + GetHomePathFromKey(product_key) + kReportPathTail;
}

bool HasHomePath() { return HasHomePathIn(kProductKeyName); }

std::wstring GetHomePath() { return GetHomePathFromKey(kProductKeyName); }

std::wstring GetReportPath() { return GetReportPathFromKey(kProductKeyName); }

std::wstring MakeUrl(const std::wstring& path, const std::wstring& host, uint16_t port) {
  std::wstring head;
  Format(&head, L"%s%s:%hu%s", port == 443 ? L"https://" : L"http://", host.c_str(), port,
         !path.empty() && path[0] == L'/' ? L"" : L"/");
  // The whole URL is one formatted piece; cut the path where no escape
  // breaks, so that formatting cuts nothing more.
  const size_t limit = static_cast<size_t>(kMaxFormattedLength);
  const size_t room = head.size() < limit ? limit - head.size() : 0;
  const std::wstring kept = path.substr(0, EscapedPrefixLength(path, room));
  std::wstring url;
  Format(&url, L"%s%s", head.c_str(), kept.c_str());
  return url;
}

void GatherReportFacts(const std::wstring& product_key, const std::wstring& command_line,
                       uint32_t outcome, bool silent, const std::wstring& error_info, bool start,
                       ReportFacts* facts) {
  *facts = ReportFacts();
  facts->start = start;
  facts->brand = ExtractBrand(command_line);
  facts->outcome = outcome;
  facts->silent = silent;
  facts->error_info = error_info;
  GetUserCountryCode(&facts->country);  // a failure leaves it empty
  if (!facts->country.empty())
    CharLowerBuffW(&facts->country[0], static_cast<DWORD>(facts->country.size()));
  RegKey::ReadStringValue(product_key, kOldVersionValue, &facts->old_version);
  facts->user_id = g_user_id.GetOrCreate();
  facts->os_code = GetOsCode();
  if (!error_info.empty()) {
    GetProgramFilesFreeSpace(&facts->free_bytes);  // a failure leaves 0
    facts->is_admin = IsUserAdmin();
  }
}

std::wstring ComposeReportQuery(const ReportFacts& facts) {
  std::wstring query;
  for (const QueryField& field : kQueryFields) {
    if (!IsPresent(field.presence, facts)) continue;
    std::wstring piece = query.empty() ? L"?" : L"&";
    piece += field.key;
    piece += L'=';
    const std::wstring value = EscapeQueryValue(field.value(facts));
    const size_t room =
        field.formatted ? static_cast<size_t>(kMaxFormattedLength) - piece.size() : value.size();
    piece.append(value, 0, EscapedPrefixLength(value, room));
    query += piece;
  }
  return query;
}

std::wstring CapReportPath(const std::wstring& path_and_query) {
  return path_and_query.substr(0, EscapedPrefixLength(path_and_query, kMaxReportPathLength));
}

std::wstring BuildReportUrl(const std::wstring& report_path, const ReportFacts& facts,
                            const std::wstring& host) {
  return MakeUrl(CapReportPath(report_path + ComposeReportQuery(facts)), host, kReportPort);
}

HRESULT SendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                   const std::wstring& error_info, bool start) {
  const HRESULT set_up = tovali::SetUpNetwork();
  if (FAILED(set_up)) return set_up;  // nothing is sent; the next report tries again

  tovali::ConnectionManager* manager = tovali::GetConnectionManager();
  std::unique_ptr<tovali::FallbackRequest> request;
  if (!tovali::CreateFallbackRequest(&request, manager->session(), manager->token()))
    return E_OUTOFMEMORY;
  request->AddRequest(new tovali::SimpleRequest());

  ReportFacts facts;
  GatherReportFacts(kProductKeyName, command_line, outcome, silent, error_info, start, &facts);
  std::vector<uint8_t> response;  // discarded
  const HRESULT hr = request->Get(BuildReportUrl(GetReportPath(), facts, kReportHost), &response);
  tovali::DestroyFallbackRequest(&request);
  return hr;
}

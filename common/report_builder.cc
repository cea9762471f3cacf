#include "common/report_builder.h"

#include <objbase.h>

#include <cwchar>

#include "common/host_facts.h"
#include "common/product_version.h"
#include "common/query_escape.h"
#include "common/reg_key.h"
#include "common/report_ids.h"
#include "common/string_util.h"

#ifndef OSTREL_REPORT_HOST
#error "OSTREL_REPORT_HOST must name the report host (CMake cache variable)"
#endif

const wchar_t kProductKeyName[] = L"HKLM\\Software\\Ostrel\\Ostrel Updater";
const wchar_t kOldVersionValue[] = L"old_version";
const wchar_t kHomePathValue[] = L"home_path";
const wchar_t kReportVersion[] = L"" OSTREL_VERSION_TEXT;
const wchar_t kReportHost[] = L"" OSTREL_REPORT_HOST;

namespace {

// The key of the brand in a command line (and in the report's query).
constexpr wchar_t kBrandKey[] = L"brand=";
constexpr size_t kBrandKeyLength = LiteralLength(kBrandKey);
constexpr wchar_t kReportPathTail[] = L"install";

// Appends |key| (which carries its "&" and "=") and the escaped |value|.
void AppendEscaped(std::wstring* query, const wchar_t* key, const std::wstring& value) {
  query->append(key);
  query->append(EscapeQueryValue(value));
}

// Whether |product_key| holds a "home_path" value, whatever its type.
bool HasHomePathIn(const wchar_t* product_key) {
  RegKey key;
  if (FAILED(key.Open(product_key, KEY_READ | kProductKeyView))) return false;
  return RegQueryValueExW(key.key(), kHomePathValue, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

// Never destroyed: a report thread the stub gave up on may still read it
// while the process ends.
UserId* const g_user_id = new UserId(CoCreateGuid);

}  // namespace

std::wstring ExtractBrand(const std::wstring& command_line) {
  std::wstring brand;
  const wchar_t* text = command_line.c_str();
  const size_t size = command_line.size();
  for (size_t at = 0; at + kBrandKeyLength <= size; ++at) {
    if (wmemcmp(text + at, kBrandKey, kBrandKeyLength) != 0) continue;
    size_t end = at + kBrandKeyLength;
    while (end < size && IsIdentifierChar(text[end])) ++end;
    brand.append(text + at + kBrandKeyLength, end - at - kBrandKeyLength);
    break;
  }
  return brand;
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
  // StringFromGUID2 writes the GUID between braces, and a terminator: keep
  // what is between the braces.
  constexpr int kGuidLength = 36;
  constexpr int kGuidTextSize = 1 + kGuidLength + 1 + 1;
  wchar_t text[kGuidTextSize];
  if (StringFromGUID2(guid, text, kGuidTextSize) != kGuidTextSize) return E_UNEXPECTED;
  id_.assign(text + 1, kGuidLength);
  return S_OK;
}

HRESULT CreateUserId() { return g_user_id->Create(); }

namespace {

// Appends the "home_path" value under |product_key| to *out, with a "/"
// after it when it lacks one; nothing when the value is missing, empty or
// unreadable.
void AppendHomePath(const wchar_t* product_key, std::wstring* out) {
  std::wstring home_path;
  if (!HasHomePathIn(product_key) ||
      FAILED(RegKey::ReadStringValue(product_key, kHomePathValue, &home_path, kProductKeyView)) ||
      home_path.empty()) {
    return;
  }
  out->append(home_path);
  if (home_path.back() != L'/') out->push_back(L'/');
}

}  // namespace

std::wstring GetReportPathFromKey(const wchar_t* product_key) {
  std::wstring path;
  path.push_back(L'/');
  AppendHomePath(product_key, &path);
  path.append(kReportPathTail);
  return path;
}

bool HasHomePath() { return HasHomePathIn(kProductKeyName); }

std::wstring GetHomePath() {
  std::wstring home_path;
  AppendHomePath(kProductKeyName, &home_path);
  return home_path;
}

std::wstring GetReportPath() { return GetReportPathFromKey(kProductKeyName); }

std::wstring MakeUrl(const std::wstring& path, const wchar_t* host, uint16_t port) {
  std::wstring url;
  Format(&url, L"http%s://%s:%hu%s", port == 443 ? L"s" : L"", host, port,
         !path.empty() && path[0] == L'/' ? L"" : L"/");
  // The whole URL is one formatted piece; cut the path where no escape
  // breaks, so that it stays within that piece's bound.
  const size_t limit = static_cast<size_t>(kMaxFormattedLength);
  const size_t room = url.size() < limit ? limit - url.size() : 0;
  url.append(path.c_str(), EscapedPrefixLength(path, room));
  return url;
}

void GatherReportFacts(const wchar_t* product_key, const std::wstring& command_line,
                       uint32_t outcome, bool silent, const std::wstring& error_info, bool start,
                       ReportFacts* facts) {
  facts->start = start;
  facts->brand = ExtractBrand(command_line);
  facts->outcome = outcome;
  facts->silent = silent;
  // Only the beginning that can reach the query: no copy of a long text.
  facts->error_info.assign(error_info, 0, kMaxSentErrorInfoLength);
  facts->country.clear();
  GetUserCountryCode(&facts->country);  // a failure leaves it empty
  if (!facts->country.empty())
    CharLowerBuffW(&facts->country[0], static_cast<DWORD>(facts->country.size()));
  RegKey::ReadStringValue(product_key, kOldVersionValue, &facts->old_version, kProductKeyView);
  facts->user_id = g_user_id->GetOrCreate();
  facts->os_code = GetOsCode();
  facts->free_bytes = 0;
  facts->is_admin = false;
  if (!error_info.empty()) {
    GetProgramFilesFreeSpace(&facts->free_bytes);  // a failure leaves 0
    facts->is_admin = IsUserAdmin();
  }
}

std::wstring ComposeReportQuery(const ReportFacts& facts) {
  // The constant values and the numbers need no escape: they are made of
  // unreserved characters only.
  std::wstring query;
  Format(&query, L"?qx_app=OstrelUpdater%s&v=%s", facts.start ? L"Start" : L"", kReportVersion);
  AppendEscaped(&query, L"&old_v=", facts.old_version);
  // "hl" is always sent empty.
  AppendEscaped(&query, L"&hl=&gl=", facts.country);
  AppendEscaped(&query, L"&brand=", facts.brand);
  AppendEscaped(&query, L"&userid=", facts.user_id);
  AppendFormat(&query, L"&ec=%u%s&os=%d", facts.outcome, facts.silent ? L"&au=1" : L"",
               facts.os_code);
  if (!facts.error_info.empty()) {
    // One formatted piece: the key and as much of the escaped text as fits,
    // cut where no escape breaks. Only what is kept is escaped (the text
    // may be megabytes long).
    query.append(kErrorInfoKey);
    AppendEscapedQueryValue(facts.error_info.data(), facts.error_info.size(),
                            kMaxFormattedLength - LiteralLength(kErrorInfoKey), &query);
    // The low 32 bits of the count of millions, read as signed.
    uint64_t millions = facts.free_bytes;
    DivideBySmall(&millions, 1000000);
    AppendFormat(&query, L"&fd=%d&ia=%d", static_cast<int32_t>(static_cast<uint32_t>(millions)),
                 facts.is_admin ? 1 : 0);
  }
  return query;
}

void CapReportPath(std::wstring* path_and_query) {
  path_and_query->resize(EscapedPrefixLength(*path_and_query, kMaxReportPathLength));
}

std::wstring BuildReportUrl(const std::wstring& report_path, const ReportFacts& facts,
                            const wchar_t* host) {
  std::wstring path_and_query(report_path);
  path_and_query.append(ComposeReportQuery(facts));
  CapReportPath(&path_and_query);
  return MakeUrl(path_and_query, host, kReportPort);
}

// Composing the start and final reports: one HTTP GET to the report host
// whose query carries everything. Sending it is the network code's
// (net/report_sender.h).
#ifndef OSTREL_COMMON_REPORT_BUILDER_H_
#define OSTREL_COMMON_REPORT_BUILDER_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/locks.h"
#include "common/string_util.h"

// The product's registry key and the two values the reports read from it.
extern const wchar_t kProductKeyName[];    // "HKLM\Software\Ostrel\Ostrel Updater"
extern const wchar_t kOldVersionValue[];   // "old_version"
extern const wchar_t kHomePathValue[];     // "home_path"
// The version every report carries (OSTREL_VERSION_TEXT).
extern const wchar_t kReportVersion[];
// The report host: a build setting (CMake OSTREL_REPORT_HOST), a host name
// or an IPv4 literal.
extern const wchar_t kReportHost[];
constexpr uint16_t kReportPort = 80;
// The longest path plus query sent, in wchar_t.
constexpr size_t kMaxReportPathLength = 2048;

// The "home_path" value exists under the product key.
bool HasHomePath();
// The "home_path" value with a "/" appended when it lacks one; empty when
// the value is missing, empty or unreadable.
std::wstring GetHomePath();
// "/" + GetHomePath() + "install".
std::wstring GetReportPath();

// "http://" (or "https://" for port 443), |host|, ":" and the port, then
// |path| (after a "/" when it does not begin with one). At most
// kMaxFormattedLength characters: a longer |path| is cut first, never
// inside an escape (EscapedPrefixLength).
std::wstring MakeUrl(const std::wstring& path, const wchar_t* host, uint16_t port);

// Creates a new user id and makes it the process-wide one. On failure the
// failure is counted (kReportIdUserIdFailure) and the id keeps its value.
HRESULT CreateUserId();

// ---- Parts exposed for tests ------------------------------------------------

// The brand in a command-line text: the identifier characters (A-Z a-z 0-9
// _) that directly follow the first "brand="; empty without one.
std::wstring ExtractBrand(const std::wstring& command_line);

// The per-run user id, one per process (or per test object): empty until
// the first report fills it, then kept. Both reports of a run may ask at the
// same moment; the lock makes the first creation happen once, so both read
// the same whole value.
class UserId {
 public:
  // |create_guid| stands in for CoCreateGuid in tests.
  using CreateGuidFunction = HRESULT(WINAPI*)(GUID* guid);
  explicit UserId(CreateGuidFunction create_guid);
  UserId(const UserId&) = delete;
  UserId& operator=(const UserId&) = delete;

  // A new GUID in registry format without braces (36 characters, upper-case
  // hexadecimal) replaces the id. On failure the failure is counted and the
  // id keeps its value.
  HRESULT Create();
  // The id, created first when it is empty; empty when that failed (the
  // next call tries again).
  std::wstring GetOrCreate();

 private:
  HRESULT CreateLocked();

  CreateGuidFunction create_guid_;
  LLock lock_;
  std::wstring id_;
};

// The error-info piece of a report's query begins with this key.
constexpr wchar_t kErrorInfoKey[] = L"&einfo=";
// The most code units of an error-info text that can reach the query: the
// error-info piece is one formatted piece (kMaxFormattedLength characters,
// key included), each code unit gives at least one character of the
// escape, and one more unit tells whether the last kept one is half of a
// surrogate pair.
constexpr size_t kMaxSentErrorInfoLength = kMaxFormattedLength - LiteralLength(kErrorInfoKey) + 1;

// Everything one report's query is made of.
struct ReportFacts {
  bool start = false;          // qx_app: the start report's name
  std::wstring old_version;    // old_v
  std::wstring country;        // gl, already lower-case
  std::wstring brand;          // brand
  std::wstring user_id;        // userid
  uint32_t outcome = 0;        // ec
  bool silent = false;         // au=1 when set
  int os_code = 0;             // os
  std::wstring error_info;     // einfo (GatherReportFacts keeps the first
                               // kMaxSentErrorInfoLength units); fd and ia
                               // come only with it
  uint64_t free_bytes = 0;     // fd, in units of 1,000,000 bytes
  bool is_admin = false;       // ia
};

// Gathers the facts of one report from the host: "old_version" under
// |product_key| (opened in kProductKeyView, as every key of the product),
// the user's country, the process-wide user id (created when empty), the OS
// code and, with an error-info text, the free space and the administrator
// check. Lookups that fail leave their value empty or 0.
void GatherReportFacts(const wchar_t* product_key, const std::wstring& command_line,
                       uint32_t outcome, bool silent, const std::wstring& error_info, bool start,
                       ReportFacts* facts);

// The query, from "?qx_app=" on, every value escaped (EscapeQueryValue). The
// piece that begins with kErrorInfoKey has at most kMaxFormattedLength
// characters: the text is cut, never inside an escape.
std::wstring ComposeReportQuery(const ReportFacts& facts);

// Cuts *path_and_query to its first kMaxReportPathLength characters, fewer
// when the cut would fall inside an escape; shorter texts stay unchanged.
void CapReportPath(std::wstring* path_and_query);

// The report path of a product key (opened in kProductKeyView): "/" + its
// home path + "install".
std::wstring GetReportPathFromKey(const wchar_t* product_key);

// The whole URL of a report: CapReportPath(report_path + query), through
// MakeUrl with |host| and kReportPort.
std::wstring BuildReportUrl(const std::wstring& report_path, const ReportFacts& facts,
                            const wchar_t* host);

#endif  // OSTREL_COMMON_REPORT_BUILDER_H_

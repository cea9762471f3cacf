/*
 * Builds the StubPlatform of a real run by pointing each entry at its Windows API or library
 * implementation. The report wait limits come from the network unit's constants, and texts are
 * loaded from the given module. The driver calls the system only through this table.
 */
#include "stubs/exestub/stub_platform.h"

#include "common/user_info.h"
#include "net/report_sender.h"
#include "net/time_limits.h"
#include "stubs/exestub/error_info.h"
#include "stubs/exestub/launch.h"
#include "stubs/exestub/payload.h"
#include "stubs/exestub/tag_reader.h"
#include "stubs/exestub/work_dir.h"

namespace {

BOOL WINAPI GetVersionExWrapper(OSVERSIONINFOW* info) { return GetVersionExW(info); }

// A token that cannot be read counts as LocalSystem: a box that nobody can
// close would keep the process from ever ending.
bool RunsAsLocalSystem() {
  // IsProcessLocalSystem's result is ignored, so this preset true stands whenever the call leaves
  // the flag unset.
  bool local_system = true;
  IsProcessLocalSystem(&local_system);
  return local_system;
}

}  // namespace

StubPlatform RealStubPlatform(HINSTANCE instance) {
  StubPlatform platform;
  platform.get_version = GetVersionExWrapper;
  platform.is_local_system = RunsAsLocalSystem;
  platform.extract_payload = ExtractPayload;
  platform.read_tag_from_file = ReadTagFromFile;
  platform.run_and_wait = RunAndWait;
  platform.delete_directory_tree = DeleteDirectoryTree;
  platform.collect_error_info = CollectErrorInfo;
  platform.send_report = tovali::SendReport;
  platform.cancel_reports = tovali::CancelReports;
  platform.report_join_ms = tovali::kReportsJoinMs;
  platform.report_cancel_wait_ms = tovali::kReportCancelWaitMs;
  platform.message_box = MessageBoxW;
  // The stub's own image, from which the driver's LoadStringW calls load the caption,
  // unsupported-OS and failure texts.
  platform.string_module = instance;
  return platform;
}

// Report ids: counts of how often certain failure points were reached in
// this run, added at exit into a table kept in the registry for the whole
// machine, under a machine-wide mutex so that processes ending together do
// not lose each other's counts.
#ifndef OSTREL_COMMON_REPORT_IDS_H_
#define OSTREL_COMMON_REPORT_IDS_H_

#include <windows.h>

#include <cstdint>

#include "common/locks.h"
#include "common/report_ids_record.h"

// The per-run user id could not be created.
constexpr uint32_t kReportIdUserIdFailure = 0x0E41DB6B;

// Where the machine's table is kept (REG_BINARY, kReportIdsRecordSize bytes).
extern const wchar_t kReportIdsKeyName[];    // "HKLM\Software\Ostrel\Ostrel Updater\Shared"
extern const wchar_t kReportIdsValueName[];  // "report_ids"
// The mutex that guards it, in the global namespace so that processes of
// every session share it.
extern const wchar_t kReportIdsLockName[];

// Counts one occurrence of |id| in the process-wide table (dropped when the
// table already holds kMaxReportIds other ids). Always true. Any thread.
bool RecordReportId(uint32_t id);

// Security attributes that let every account open the report-ids mutex:
// a descriptor with a present but null DACL (see report_ids.cc for why no
// narrower DACL is used). Built on the first successful call and shared for
// the life of the process; null when building fails (the next call tries
// again). Not for concurrent first calls: the static constructor makes it.
SECURITY_ATTRIBUTES* GetAllAccessSecurityAttributes();

// Reads the stored table. True when the value exists, is exactly
// kReportIdsRecordSize bytes and its count is within the table; false for
// anything else (missing, unreadable, another size, a corrupt count), which
// leaves *record untouched.
bool LoadReportIds(ReportIdsRecord* record);

// Writes |record| as the stored table, creating the key when missing. The
// result is the first failure, else that of closing the key.
HRESULT StoreReportIds(const ReportIdsRecord& record);

// How long the merge at exit waits for the machine-wide mutex. Every account
// may open it (see GetAllAccessSecurityAttributes), so a hostile one can hold
// it for ever; past this limit the merge is skipped and the run's counts are
// lost, but the process still ends.
constexpr DWORD kReportIdsMergeWaitMs = 3000;

// What the process-wide table does at exit. Nothing when |record| has no
// entry or |is_low_integrity|() holds (asked only when there is something to
// store: a Low-integrity process cannot write the machine's key). Otherwise,
// under |lock|, waited for at most |wait_ms|: a stored table that
// LoadReportIds accepts gets |record| merged into it and is written back;
// anything else is replaced by |record|. When |lock| holds no mutex the
// merge runs unguarded; when the wait runs out it is skipped. Failures are
// not reported: the counts of the run are lost, nothing else.
void FlushReportIds(const ReportIdsRecord& record, bool (*is_low_integrity)(), GLock* lock,
                    DWORD wait_ms = kReportIdsMergeWaitMs);

// The process-wide table with its machine-wide mutex. Exactly one instance
// lives in the program (report_ids.cc), made before every other static
// object and never destroyed: a report thread the stub gave up on may still
// record an id while the process ends. Its counts are merged at normal exit
// by Flush, run by the exit list after every other exit function. Tests
// make instances of their own.
class ReportIds : public GLock {
 public:
  // Opens or creates the mutex kReportIdsLockName with
  // GetAllAccessSecurityAttributes(); without a mutex the merge runs
  // unguarded. The table starts empty.
  ReportIds();
  // Flush(), then the mutex is closed.
  ~ReportIds() override;

  // Counts one occurrence of |id|; threads of this process are serialized.
  void Record(uint32_t id);
  // A copy of the table.
  ReportIdsRecord Snapshot();
  // Takes the counts recorded so far out of the table, under its lock, and
  // merges them into the stored one: FlushReportIds(counts,
  // IsLowIntegrityProcess, this). Counts recorded later wait for the next
  // Flush.
  void Flush();

 private:
  LLock table_lock_;
  ReportIdsRecord record_ = {};
};

#endif  // OSTREL_COMMON_REPORT_IDS_H_

#include "common/report_ids.h"

#include <cstdlib>
#include <vector>

#include "common/error_util.h"
#include "common/reg_key.h"
#include "common/user_info.h"

const wchar_t kReportIdsKeyName[] = L"HKLM\\Software\\Ostrel\\Ostrel Updater\\Shared";
const wchar_t kReportIdsValueName[] = L"report_ids";
const wchar_t kReportIdsLockName[] =
    L"Global\\_QX_Report_Ids_Lock_E6BF7C01-86AE-4a70-8CC9-9BD6FD4F98A6";

namespace {

SECURITY_DESCRIPTOR g_all_access_descriptor;
SECURITY_ATTRIBUTES g_all_access_attributes;
bool g_all_access_built = false;

}  // namespace

// Why a null DACL and not a narrower one (SYNCHRONIZE | MUTEX_MODIFY_STATE
// for everyone, full control for SYSTEM and Administrators): on XP, and on
// Windows 8 and later where IsVistaOrLater() is false, a process opens the
// mutex with CreateMutexW, which asks MUTEX_ALL_ACCESS of an existing mutex.
// Under a narrower DACL every such process of another, non-administrator
// account (an XP Power User may write HKLM\Software) would fail to open it
// and merge unguarded, losing counts; the product's other programs that
// share this table may open it the same way. Waiting on the mutex, the one
// thing a hostile account could abuse, needs only SYNCHRONIZE, which every
// peer must have under any DACL.
SECURITY_ATTRIBUTES* GetAllAccessSecurityAttributes() {
  if (g_all_access_built) return &g_all_access_attributes;
  if (!InitializeSecurityDescriptor(&g_all_access_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&g_all_access_descriptor, TRUE, nullptr, FALSE)) {
    return nullptr;
  }
  g_all_access_attributes.nLength = sizeof(g_all_access_attributes);
  g_all_access_attributes.lpSecurityDescriptor = &g_all_access_descriptor;
  g_all_access_attributes.bInheritHandle = FALSE;
  g_all_access_built = true;
  return &g_all_access_attributes;
}

bool LoadReportIds(ReportIdsRecord* record) {
  // GetValue with REG_BINARY, without the other types' readers.
  RegKey key;
  std::vector<uint8_t> bytes;
  if (FAILED(key.Open(kReportIdsKeyName, KEY_READ | kProductKeyView)) ||
      FAILED(key.QueryBinaryValue(kReportIdsValueName, &bytes)) || FAILED(key.Close())) {
    return false;
  }
  return ParseReportIdsRecord(bytes.data(), bytes.size(), record);
}

HRESULT StoreReportIds(const ReportIdsRecord& record) {
  const wchar_t* sub_key = nullptr;
  const HKEY root = RegKey::SplitRootKey(kReportIdsKeyName, &sub_key);
  if (root == nullptr) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
  RegKey key;
  HRESULT hr = key.Create(root, sub_key, kProductKeyView);
  if (FAILED(hr)) return hr;
  const LONG status = RegSetValueExW(key.key(), kReportIdsValueName, 0, REG_BINARY,
                                     reinterpret_cast<const BYTE*>(&record), sizeof(record));
  hr = key.Close();
  return status != ERROR_SUCCESS ? HResultFromWin32(status) : hr;
}

void FlushReportIds(const ReportIdsRecord& record, bool (*is_low_integrity)(), GLock* lock,
                    DWORD wait_ms) {
  if (record.count == 0 || is_low_integrity()) return;
  // Without a mutex (its creation failed) the merge runs unguarded, as it
  // always has; a mutex that stays held past the limit skips it.
  const bool guarded = lock->handle() != nullptr;
  if (guarded && !lock->Lock(wait_ms)) return;
  struct Release {
    GLock* lock;
    ~Release() {
      if (lock) lock->Unlock();
    }
  } release = {guarded ? lock : nullptr};
  ReportIdsRecord stored;
  if (LoadReportIds(&stored)) {
    MergeReportIds(&stored, record);
    if (stored.count != 0) StoreReportIds(stored);
  } else {
    StoreReportIds(record);
  }
}

ReportIds::ReportIds() { Create(kReportIdsLockName, GetAllAccessSecurityAttributes()); }

ReportIds::~ReportIds() { Flush(); }

void ReportIds::Flush() {
  ReportIdsRecord taken;
  {
    ScopedLock guard(&table_lock_);
    taken = record_;
    record_ = ReportIdsRecord{};
  }
  FlushReportIds(taken, IsLowIntegrityProcess, this);
}

void ReportIds::Record(uint32_t id) {
  // Two threads can fail to create the user id at the same moment; without
  // the lock both could take the same free entry and lose a count.
  ScopedLock guard(&table_lock_);
  CountReportId(&record_, id);
}

ReportIdsRecord ReportIds::Snapshot() {
  ScopedLock guard(&table_lock_);
  return record_;
}

// The one table of the program. It is made, and its merge registered with
// the exit list, by the first static initializer of the program (its
// priority; objects of the default priority are ordered only within one
// source file, a priority orders them across the whole program), so that
// any static object or thread that records an id finds it, and, the exit
// list running last registered first, the merge at exit comes after every
// other exit function. It is never destroyed (see ReportIds).
namespace {

ReportIds* g_report_ids = nullptr;

void FlushProcessReportIds() { g_report_ids->Flush(); }

struct ProcessReportIds {
  ProcessReportIds() {
    g_report_ids = new ReportIds();
    atexit(FlushProcessReportIds);
  }
} g_process_report_ids __attribute__((init_priority(101)));

}  // namespace

bool RecordReportId(uint32_t id) {
  g_report_ids->Record(id);
  return true;
}

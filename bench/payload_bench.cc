// Benchmark: unpacking the payload records this program carries (the same
// ExtractPayload the stub runs, over a payload shaped like the product's)
// against copying the same files with CopyFileW, one file at a time.
//
//   payload_bench.exe [runs]
//   payload_bench.exe --cold extract|copy REFERENCE TEMP
//
// The second form is one cold, single shot in a fresh process (bench/run
// starts it many times, rotating the order of the two): "extract" makes a
// work folder in TEMP as the stub does (random name, protected access list)
// and unpacks into it; "copy" makes a folder in TEMP and copies the tree
// REFERENCE into it. The folder's creation is timed with the work; the
// folder is deleted afterwards, untimed. Prints "cold <what> <ms>".
//
// Each run unpacks into a fresh folder and copies the first unpacked tree
// into another fresh folder; the two are interleaved so that drift affects
// both alike. Only the work is timed: creating the empty target folder and
// deleting it afterwards are not. Prints minimum, median and maximum in
// milliseconds. Not a test: nothing is asserted about the times.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stubs/exestub/payload.h"
#include "stubs/exestub/stub_limits.h"
#include "stubs/exestub/work_dir.h"

namespace {

struct TreeStats {
  int files = 0;
  int folders = 0;
  unsigned long long bytes = 0;
};

// Copies every file below |from| into |to| (which exists), creating the
// folders on the way. False at the first failure.
bool CopyTree(const std::wstring& from, const std::wstring& to, TreeStats* stats) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring source = from + L"\\" + name;
    const std::wstring target = to + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = CreateDirectoryW(target.c_str(), nullptr) && CopyTree(source, target, stats);
      ++stats->folders;
    } else {
      ok = CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
      ++stats->files;
      stats->bytes += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
  } while (ok && FindNextFileW(find, &data));
  FindClose(find);
  return ok;
}

void DeleteTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

void Report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  printf("%-36s min %8.2f ms  median %8.2f ms  max %8.2f ms\n", what, times.front(),
         times[times.size() / 2], times.back());
}

}  // namespace

int ColdShot(const std::wstring& what, const std::wstring& reference, const std::wstring& temp) {
  wchar_t self[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 1;
  wchar_t folder[kPathCapacity] = L"";
  LARGE_INTEGER t0, t1;
  bool ok = false;
  QueryPerformanceCounter(&t0);
  if (what == L"extract") {
    ok = SUCCEEDED(CreateWorkDir(temp.c_str(), folder, kPathCapacity, kMaxPathLength)) &&
         SUCCEEDED(ExtractPayload(folder, self));
  } else if (what == L"copy") {
    wsprintfW(folder, L"%scopy_%lu", temp.c_str(), GetCurrentProcessId());
    TreeStats stats;
    ok = CreateDirectoryW(folder, nullptr) && CopyTree(reference, folder, &stats);
  }
  QueryPerformanceCounter(&t1);
  if (folder[0]) DeleteTree(folder);
  if (!ok) return 1;
  printf("cold %ls %.2f\n", what.c_str(), Milliseconds(t0, t1));
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wstring(argv[1]) == L"--cold") return ColdShot(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::wstring(argv[1]) == L"--prepare") {
    // The reference tree for the cold copies: the payload unpacked once.
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 1;
    DeleteTree(argv[2]);
    return CreateDirectoryW(argv[2], nullptr) && SUCCEEDED(ExtractPayload(argv[2], self)) ? 0 : 1;
  }
  const int runs = argc > 1 ? _wtoi(argv[1]) : 20;
  if (runs < 1) {
    fprintf(stderr, "usage: payload_bench.exe [runs >= 1]\n");
    return 2;
  }
  wchar_t self[MAX_PATH];
  wchar_t temp[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH) || !GetTempPathW(MAX_PATH, temp)) return 1;
  wchar_t base_name[MAX_PATH];
  wsprintfW(base_name, L"%sostrel_bench_%lu", temp, GetCurrentProcessId());
  const std::wstring base = base_name;
  DeleteTree(base);
  if (!CreateDirectoryW(base.c_str(), nullptr)) return 1;

  // The reference tree every copy run reads.
  const std::wstring reference = base + L"\\reference";
  CreateDirectoryW(reference.c_str(), nullptr);
  HRESULT hr = ExtractPayload(reference.c_str(), self);
  if (FAILED(hr)) {
    fprintf(stderr, "ExtractPayload failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    DeleteTree(base);
    return 1;
  }

  std::vector<double> extract_times, copy_times;
  TreeStats stats;
  for (int run = 0; run < runs; ++run) {
    const std::wstring unpacked = base + L"\\unpacked";
    const std::wstring copied = base + L"\\copied";
    CreateDirectoryW(unpacked.c_str(), nullptr);
    CreateDirectoryW(copied.c_str(), nullptr);
    LARGE_INTEGER t0, t1, t2;
    QueryPerformanceCounter(&t0);
    hr = ExtractPayload(unpacked.c_str(), self);
    QueryPerformanceCounter(&t1);
    stats = TreeStats();
    const bool copy_ok = CopyTree(reference, copied, &stats);
    QueryPerformanceCounter(&t2);
    DeleteTree(unpacked);
    DeleteTree(copied);
    if (FAILED(hr) || !copy_ok) {
      fprintf(stderr, "run %d failed: extract 0x%08lx, copy %s\n", run,
              static_cast<unsigned long>(hr), copy_ok ? "ok" : "failed");
      DeleteTree(base);
      return 1;
    }
    extract_times.push_back(Milliseconds(t0, t1));
    copy_times.push_back(Milliseconds(t1, t2));
  }
  DeleteTree(base);

  printf("payload: %d files in %d folders, %llu bytes; %d runs\n", stats.files, stats.folders,
         stats.bytes, runs);
  Report("ExtractPayload (own resources)", extract_times);
  Report("CopyFileW per file (+ folders)", copy_times);
  return 0;
}

// Benchmark: the memory a large error_info costs the stub. One run collects
// an error_info file of the size given, as the stub does at the end of a
// run (CollectErrorInfo), and builds the final report's URL from it
// (GatherReportFacts, BuildReportUrl: what SendReport does with the text
// before it sends), then prints the process's peak of committed memory:
//
//   error_info_bench.exe BYTES
//   peak 31457280 bytes, einfo 1017 characters
//
// The file is BYTES bytes of UTF-16LE, U+4E00 over and over (nine escaped
// characters each, the most one code unit can cost). bench/run runs it for
// 16 MiB, the largest file read, and for a small file, each in a fresh
// process, and prints both peaks and their difference. Not a test: nothing
// is asserted.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/export_lookup.h"
#include "common/report_builder.h"
#include "stubs/exestub/error_info.h"

namespace {

using GetProcessMemoryInfoFunction = BOOL(WINAPI*)(HANDLE, PROCESS_MEMORY_COUNTERS*, DWORD);

// PeakPagefileUsage, the peak of committed private memory; 0 when it cannot
// be read. Kernel32 has the function from Windows 7 on, psapi.dll before.
size_t PeakCommitted() {
  auto get = LookUpLoadedExport<GetProcessMemoryInfoFunction>(kKernel32Name,
                                                              "K32GetProcessMemoryInfo");
  if (!get) get = LookUpExportAs<GetProcessMemoryInfoFunction>(LoadSystemLibrary(L"psapi.dll"),
                                                               "GetProcessMemoryInfo");
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (!get || !get(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return counters.PeakPagefileUsage;
}

bool WriteErrorInfo(size_t bytes) {
  std::wstring path;
  if (FAILED(ErrorInfoPath(&path))) return false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::wstring chunk(32768, L'\x4E00');
  bool ok = true;
  for (size_t left = bytes; ok && left > 0;) {
    const DWORD part = static_cast<DWORD>(left < chunk.size() * 2 ? left : chunk.size() * 2);
    DWORD written = 0;
    ok = WriteFile(file, chunk.data(), part, &written, nullptr) && written == part;
    left -= part;
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: error_info_bench BYTES\n");
    return 2;
  }
  const size_t bytes = wcstoul(argv[1], nullptr, 10);
  if (!WriteErrorInfo(bytes)) {
    fprintf(stderr, "error_info_bench: cannot write the error_info file\n");
    return 1;
  }
  // The same steps as the stub's end of a run, up to the request.
  std::wstring error_info;
  error_info = CollectErrorInfo();
  ReportFacts facts;
  GatherReportFacts(kProductKeyName, L"-install -extra brand=BENCH", 0xFFFFFFFF, false,
                    error_info, false, &facts);
  const std::wstring url = BuildReportUrl(GetReportPath(), facts, kReportHost);
  const size_t begin = url.find(L"&einfo=");
  // The URL's own bound may cut the query inside the piece.
  size_t end = url.find(L"&fd=");
  if (end == std::wstring::npos) end = url.size();
  printf("peak %zu bytes, text %zu units, einfo %zu characters\n", PeakCommitted(),
         error_info.size(), begin == std::wstring::npos ? 0 : end - begin - 7);
  return 0;
}

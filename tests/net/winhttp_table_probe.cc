// Runs the WinHTTP entry-point table's loader in a process of its own, so
// that a test can choose the library overrides and the files in the system
// folder it starts with. Usage: winhttp_table_probe OUT_FILE ACTION...
//   load      LoadWinHttpTable; writes "load=0|1" and "module=none|fake|system"
//   zero      writes "zero=1" when all 26 fields are zero
//   bare      LoadLibraryW(L"winhttp") by bare name; writes "bare=fake|system|none"
//   copy SRC DST   CopyFileW, writes "copy=0|1"
//   manager   ConnectionManager::Initialize; writes "manager=0x%08x"
//   loaded NAME    writes "loaded=1" when a module of that file name is loaded
#include <windows.h>

#include <cstdio>
#include <string>

#include "net/network_config.h"
#include "net/winhttp_table.h"

namespace {

const char* Kind(HMODULE module) {
  if (module == nullptr) return "none";
  return GetProcAddress(module, "OstrelFakeWinHttp") != nullptr ? "fake" : "system";
}

bool TableIsZero() {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&tovali::g_winhttp);
  for (size_t i = 0; i < sizeof(tovali::g_winhttp); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  FILE* out = _wfopen(argv[1], L"wb");
  if (out == nullptr) return 3;
  for (int i = 2; i < argc; ++i) {
    const std::wstring action = argv[i];
    if (action == L"load") {
      const bool loaded = tovali::LoadWinHttpTable();
      fprintf(out, "load=%d\nmodule=%s\n", loaded ? 1 : 0, Kind(tovali::g_winhttp.module));
    } else if (action == L"zero") {
      fprintf(out, "zero=%d\n", TableIsZero() ? 1 : 0);
    } else if (action == L"bare") {
      fprintf(out, "bare=%s\n", Kind(LoadLibraryW(L"winhttp")));
    } else if (action == L"copy" && i + 2 < argc) {
      fprintf(out, "copy=%d\n", CopyFileW(argv[i + 1], argv[i + 2], FALSE) ? 1 : 0);
      i += 2;
    } else if (action == L"loaded" && i + 1 < argc) {
      fprintf(out, "loaded=%d\n", GetModuleHandleW(argv[i + 1]) != nullptr ? 1 : 0);
      i += 1;
    } else if (action == L"manager") {
      tovali::ConnectionManager manager;
      fprintf(out, "manager=0x%08lx\n", static_cast<unsigned long>(manager.Initialize(nullptr)));
    } else {
      fprintf(out, "unknown action\n");
    }
  }
  fclose(out);
  return 0;
}

// Run-time lookup of functions exported by system libraries.
//
// The program must start on Windows XP, so nothing newer than XP is
// imported: functions of later systems (Vista's SetFileInformationByHandle,
// CreateMutexExW) and every entry point of a library that is loaded only when
// needed (WinHTTP) are looked up here, by name, at the moment they are used.
// This is the one place that does so; callers get a typed function pointer or
// null and must cope with null (the function does not exist on this system).
//
// Libraries are never loaded by a bare name, which would search the program's
// folder (writable by every user under the temporary folder) first:
// LoadSystemLibrary loads only from the system folder. The program imports
// only libraries that every supported Windows loads from its list of known
// system libraries whatever the program's folder holds (OSTREL_SYSTEM_LIBS in
// the top CMakeLists.txt, checked on the shipped file); every other library
// is reached through LookUpSystemExport below.
#ifndef OSTREL_COMMON_EXPORT_LOOKUP_H_
#define OSTREL_COMMON_EXPORT_LOOKUP_H_

#include <windows.h>

// The address of the export |name| of |module|; null when |module| is null
// or does not export |name|.
FARPROC LookUpExport(HMODULE module, const char* name);

// The same, as a function pointer of type Function:
//   auto f = LookUpExportAs<CreateMutexExWFunction>(module, "CreateMutexExW");
template <typename Function>
Function LookUpExportAs(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(LookUpExport(module, name));
}

// The export |name| of the library |module_name| (for example
// L"kernel32.dll") when that library is loaded in the process already; never
// loads it (GetModuleHandleW). Null when it is not loaded or lacks |name|.
// L"kernel32.dll", kept once for every lookup in it.
extern const wchar_t kKernel32Name[];

template <typename Function>
Function LookUpLoadedExport(const wchar_t* module_name, const char* name) {
  return LookUpExportAs<Function>(GetModuleHandleW(module_name), name);
}

// Loads the library |file_name| (for example L"winhttp.dll") from the system
// folder by its full path. Returns the module (the caller frees it with
// FreeLibrary, or holds it in a ScopedModule), or null with the last error
// set. An empty name, one with a path separator or a colon, or one that
// does not fit beside the system folder's path gives ERROR_BAD_PATHNAME.
HMODULE LoadSystemLibrary(const wchar_t* file_name);

// System libraries that are loaded from the system folder by full path
// (LoadSystemLibrary), once, and kept until the process ends: those the
// program uses but does not import, and those WinHTTP loads by bare name
// when a feature first needs them (see LoadWinHttpTable). Their names are in
// kSystemLibraryNames (export_lookup.cc), in this order.
enum SystemLibrary {
  kPsapiLibrary,     // psapi.dll: process lists and image names
  kWtsapiLibrary,    // wtsapi32.dll: terminal-service sessions
  // From here on, the libraries WinHTTP loads by name (kFirstWinHttpLibrary).
  kIphlpapiLibrary,  // iphlpapi.dll: the network interface table; WinHTTP's too
  kDhcpcsvcLibrary,  // dhcpcsvc.dll: WinHTTP's proxy discovery through DHCP
  kCrypt32Library,   // crypt32.dll: WinHTTP's certificates
  kSecur32Library,   // secur32.dll: WinHTTP's authentication
  kSystemLibraryCount,
  kFirstWinHttpLibrary = kIphlpapiLibrary
};

// |library|, loaded from the system folder by full path the first time and
// kept loaded until the process ends, so that what its functions hand out
// (memory freed through another of its exports) stays valid, and so that a
// later load of its bare name, by any code of the process, finds this module
// instead of searching. Null, with the last error set, when it cannot be
// loaded. Any thread may call it.
HMODULE GetSystemLibrary(SystemLibrary library);

// The export |name| of GetSystemLibrary(|library|). Null, with the last error
// set, when the library cannot be loaded or lacks |name|.
FARPROC LookUpSystemExport(SystemLibrary library, const char* name);

template <typename Function>
Function LookUpSystemExportAs(SystemLibrary library, const char* name) {
  return reinterpret_cast<Function>(LookUpSystemExport(library, name));
}

// Takes the program's folder out of the searches of every library loaded
// by name from here on, where the system allows it; the stub's entry calls
// it first. The stub runs from a downloads folder or from C:\Windows\Temp,
// where anyone may leave a DLL. Its imports are resolved before its first
// line, so it imports only known system libraries and loads the others by
// full path; this covers the libraries that system code loads by name later
// (ShellExecuteExW, COM, security packages). SetDefaultDllDirectories
// (Windows 8, and Vista and 7 with update 2533623) leaves only the system
// folder in the search. Without it, SetDllDirectoryW with an empty text (XP
// SP1 and later) takes out at least the current folder, another place a
// planted file could wait; the program's own folder stays first there by the
// system's rules. Both are looked up: XP lacks the first, XP before SP1 the
// second. Nothing is reported; a system without either keeps its search.
void NarrowLibrarySearch();

#endif  // OSTREL_COMMON_EXPORT_LOOKUP_H_

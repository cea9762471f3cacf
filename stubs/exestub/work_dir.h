// The stub's work folder: a new folder under the temporary folder that only
// this run can have made, which nobody but LocalSystem, the Administrators
// and the run's own user may enter.
//
// As LocalSystem the temporary folder is C:\Windows\Temp, where every user
// may create files and folders: a predictable name could be taken first, or
// be made a link to somewhere else, and an inherited access list would let
// users swap the programs the stub is about to start.
#ifndef OSTREL_STUBS_EXESTUB_WORK_DIR_H_
#define OSTREL_STUBS_EXESTUB_WORK_DIR_H_

#include <windows.h>

#include <cstdint>

#include "common/access_list.h"

// The folder name: "ois" followed by kWorkDirSuffixDigits lower-case
// hexadecimal digits of the system's random generator.
constexpr wchar_t kWorkDirPrefix[] = L"ois";
constexpr size_t kWorkDirSuffixDigits = 16;
// Names tried before giving up when each is taken already.
constexpr int kWorkDirAttempts = 8;

// The security descriptor the work folder is created with: a protected
// access list (nothing inherited from the temporary folder) that allows
// GENERIC_ALL to LocalSystem (S-1-5-18), the Administrators (S-1-5-32-544)
// and the process's own user (left out when it is LocalSystem), each entry
// passed on to every file and folder made inside. The descriptor points into
// the object, which must outlive its use and must not be copied.
class WorkDirSecurity {
 public:
  WorkDirSecurity() = default;
  WorkDirSecurity(const WorkDirSecurity&) = delete;
  WorkDirSecurity& operator=(const WorkDirSecurity&) = delete;

  // Builds the descriptor; on failure the HRESULT of the failing call.
  HRESULT Build();
  SECURITY_ATTRIBUTES* attributes() { return list_.attributes(); }
  PACL acl() { return list_.acl(); }

 private:
  AccessList list_;
};

// Fills |buffer| with |count| random bytes from the system's generator
// (RtlGenRandom, on every system since XP). False when the generator fails.
bool RandomBytes(void* buffer, ULONG count);

// Creates a new work folder in |temp_base| (which ends with a backslash) and
// writes its path to |work_dir| (|capacity| wchar_t). The folder is made with
// CreateDirectoryW, which fails on any name that exists (a folder, a file or
// a link), and with WorkDirSecurity; a name that exists already is replaced
// by a new random one, up to kWorkDirAttempts times. When the temporary
// folder itself is missing (ERROR_PATH_NOT_FOUND), its missing levels below
// the root are made first, once, as ordinary folders (MakeFolderLevels: the
// default security their parent passes on, and never through a link); the
// work folder is then made in it as above. Returns S_OK, or
// HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME) when the path would be empty or
// longer than |max_length| characters, or the HRESULT of the failing step
// (never 0). On failure no work folder was created; levels of the temporary
// folder made by the call stay.
// |create_directory| is CreateDirectoryW but for tests, which look at the
// descriptor handed to it (Wine keeps no access list given to a new folder).
using CreateDirectoryFunction = BOOL(WINAPI*)(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
HRESULT CreateWorkDir(const wchar_t* temp_base, wchar_t* work_dir, DWORD capacity,
                      DWORD max_length, CreateDirectoryFunction create_directory = CreateDirectoryW);

#endif  // OSTREL_STUBS_EXESTUB_WORK_DIR_H_

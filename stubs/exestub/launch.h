// Starting a program through the shell and waiting for it; deleting a tree.
#ifndef OSTREL_STUBS_EXESTUB_LAUNCH_H_
#define OSTREL_STUBS_EXESTUB_LAUNCH_H_

#include <windows.h>

#include <string>

// Starts |file| with |parameters| in |directory| and waits up to
// |time_limit_ms| (INFINITE for no limit). Returns a Win32 code: 0 when the
// program ended in time (and, when |exit_code| is given, its exit code was
// stored there); ERROR_TIMEOUT when the wait did not end with the program's
// end (the program keeps running); else the platform's code from starting the
// program or reading its exit code. Never shows anything itself.
DWORD RunAndWait(const std::wstring& file, const std::wstring& parameters,
                 const std::wstring& directory, DWORD time_limit_ms, DWORD* exit_code);

// Deletes |directory| and everything in it, silently and outright. Refuses
// (false) an empty path, one of 260 characters or more, or one ending in a
// backslash. True when the shell reported success.
bool DeleteDirectoryTree(const std::wstring& directory);

#endif  // OSTREL_STUBS_EXESTUB_LAUNCH_H_

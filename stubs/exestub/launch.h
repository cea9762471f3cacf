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
DWORD RunAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                 DWORD time_limit_ms, DWORD* exit_code);

// Deletes the folder |directory| and everything in it, silently and
// outright, by handle: each entry is opened itself (never through a link),
// checked, and deleted through that handle. A link found inside (junction,
// symbolic link, or a Unix link that Wine shows as a reparse point) is
// removed itself and never entered: what it points to stays. Entries are
// reached by "\\?\" paths, whatever their length. What cannot be removed
// (a file in use, a tree deeper than 64 levels) stays with the folders
// above it; everything else goes. Refuses (false, nothing deleted) a null
// or empty path, one of 260 characters or more, one ending in a backslash
// (also once "." and ".." are resolved), and a path that is no plain
// folder. True when everything was deleted.
bool DeleteDirectoryTree(const wchar_t* directory);

#endif  // OSTREL_STUBS_EXESTUB_LAUNCH_H_

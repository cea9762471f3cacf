// Paths of the platform's special folders.
#ifndef OSTREL_COMMON_SHELL_FOLDER_H_
#define OSTREL_COMMON_SHELL_FOLDER_H_

#include <windows.h>

#include <string>

// The file-system path of the special folder |csidl| (CSIDL_*), through the
// shell's item list and the desktop folder's parsing name. Returns the first
// failing step's HRESULT; everything obtained is released on every path.
HRESULT GetShellFolderPath(int csidl, std::wstring* path);

// GetShellFolderPath; with |create|, a folder that does not exist (the call
// gives 0x80070002, or its path does not exist) is asked for again with
// CSIDL_FLAG_CREATE, which makes the platform create it.
HRESULT GetFolderPath(int csidl, bool create, std::wstring* path);

#endif  // OSTREL_COMMON_SHELL_FOLDER_H_

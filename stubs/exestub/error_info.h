// The error_info file that the unpacked programs leave for the final report.
#ifndef OSTREL_STUBS_EXESTUB_ERROR_INFO_H_
#define OSTREL_STUBS_EXESTUB_ERROR_INFO_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/access_list.h"
#include "common/scoped_handle.h"

// Picks up the error_info text and deletes the file (see TakeErrorInfoFile:
// a file that may be read but not deleted is read and left). When the file
// cannot be reached, returns one trace entry
// "location:0xhresult:stubs\exestub\stub:" naming the failing step instead
// (642: the path or its folder; 652: the file exists but cannot be read, or
// is refused as not a plain file, and then stays where it is, or is too
// large to read, and is then deleted). Never fails; empty when there is no
// file.
std::wstring CollectErrorInfo();

// The full path of the error_info file, creating its shared folder when it is
// missing. On failure the content of *path is undefined.
HRESULT ErrorInfoPath(std::wstring* path);

// Creates |folder| (and missing levels above) with an access list that lets
// every account write it. 0 when created, 1 when it existed, else the
// HRESULT form of the platform's code.
HRESULT CreateSharedFolder(const std::wstring& folder);

// The security descriptor CreateSharedFolder gives the folder: a
// discretionary access list of exactly one access-allowed entry, for
// Everyone (S-1-1-0), mask GENERIC_ALL | STANDARD_RIGHTS_ALL (0x101F0000),
// entry flags 0 (not passed on to what the folder will contain). On failure
// the content of *list is undefined.
HRESULT BuildSharedFolderAcl(AccessList* list);

// Reads the file |path| as UTF-16LE text into *text (an odd last byte
// dropped) and deletes it through the very handle it was read by
// (DeleteOpenFile, on every system), never by name. The folder holding it is
// writable by every account, so the folder is held without write or delete
// sharing throughout (HoldErrorInfoFolder) and the file is opened once,
// relative to that handle, without following links
// (TakeErrorInfoFromFolder). The file is refused with
// E_ERROR_INFO_NOT_PLAIN_FILE, unread and undeleted, when it is a folder, a
// link or junction, or has more than one name, or when its folder is a link
// or junction (by handle or by name, a name that cannot be looked at
// counting as one). A file that cannot be opened with DELETE access (access
// denied, or a sharing violation) is opened once more the same way for
// reading only: when that succeeds (a reader that does not share deletion,
// a file this account may read but not delete) its text is read and the
// file stays; when it fails too (a program still writing it) the open's
// error is returned and the file stays. A file above
// kDefaultMaxWholeFileSize gives E_FILE_TOO_LARGE, unread, and is deleted
// all the same when it was opened with DELETE access. On failure *text is
// empty, and the file stays except in that last case.
HRESULT TakeErrorInfoFile(const std::wstring& path, std::wstring* text);

// The two steps of TakeErrorInfoFile, for tests that act between them.
// Opens |folder_path| itself (never what a link there points to), checked
// to be a plain folder by name and by handle, into *folder, shared for
// reading only.
HRESULT HoldErrorInfoFolder(const std::wstring& folder_path, ScopedHandle* folder);
// Opens |name| relative to the held |folder| (OpenFileInFolder), checks it
// and the folder again, reads it into *text and deletes it, as
// TakeErrorInfoFile says. |folder_path| is
// the folder's name, looked at only to refuse one that is (or may be) a link
// by name now, which Wine shows only that way.
HRESULT TakeErrorInfoFromFolder(HANDLE folder, const std::wstring& folder_path,
                                const wchar_t* name, std::wstring* text);

#endif  // OSTREL_STUBS_EXESTUB_ERROR_INFO_H_

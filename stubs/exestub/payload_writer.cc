#include "stubs/exestub/payload_writer.h"

#include <cstring>
#include <cwchar>

#include "common/error_util.h"
#include "common/file.h"
#include "common/scoped_handle.h"

PayloadWriter::PayloadWriter(const wchar_t* target_dir) {
  size_t length = wcslen(target_dir);
  while (length > 0 && target_dir[length - 1] == L'\\') --length;
  path_.append(target_dir, length);
  path_.push_back(L'\\');
  base_length_ = length + 1;
}

HRESULT PayloadWriter::Write(const PayloadRecord& record) {
  // The full path: each byte of the name becomes the character of the same
  // value (a safe name holds no NUL). The folder is the name up to its last
  // backslash: ".\x" gives ".", "a\b\c" gives "a\b", "x" gives nothing.
  path_.resize(base_length_);
  size_t folder_length = 0;
  for (size_t i = 0; i < record.name_length; ++i) {
    const wchar_t c = static_cast<unsigned char>(record.name[i]);
    if (c == L'\\') folder_length = i;
    path_.push_back(c);
  }
  wchar_t* const wide_name = &path_[base_length_];
  // Nothing is made for a record whose file or folder would pass the path
  // limits: what is written here, the clean-up must be able to remove.
  if (path_.size() > kMaxPayloadPathLength ||
      base_length_ + folder_length > kMaxPayloadFolderPathLength)
    return HResultFromWin32(ERROR_BAD_PATHNAME);

  // Folders first, unless the record's folder is the last one made.
  const size_t folder_bytes = folder_length * sizeof(wchar_t);
  if (folder_length != 0 && (folder_length != 1 || wide_name[0] != L'.') &&
      (folder_length != last_folder_length_ ||
       memcmp(last_folder_, wide_name, folder_bytes) != 0)) {
    // The folder is the beginning of the name: cut the path after it.
    wide_name[folder_length] = L'\0';
    // One CreateDirectoryW when the parent exists (most folders; the
    // shell's SHCreateDirectoryExW costs about 1.8 ms a folder under Wine
    // for its change notifications), else the missing levels below the
    // target folder, from the top down. Nothing but this run writes into
    // the work folder (its access list): an existing folder is one made
    // by an earlier record.
    const HRESULT made = CreateDirectoryW(path_.c_str(), nullptr) ||
                                 GetLastError() == ERROR_ALREADY_EXISTS
                             ? S_OK
                             : MakeFolderLevels(&path_[0], base_length_);
    wide_name[folder_length] = L'\\';
    if (FAILED(made)) return made;
    memcpy(last_folder_, wide_name, folder_bytes);
    last_folder_length_ = folder_length;
  }

  // By full path: the process's current folder is not ours to change (the
  // start-report thread runs meanwhile). A new file only, never one that is
  // there already, unless this writer wrote it itself.
  const bool replace = !written_.Add(record.name, record.name_length);
  ScopedHandle file(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr,
                                replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) return HResultFromLastError();
  DWORD written = 0;
  const BOOL wrote = WriteFile(file.Get(), record.data, record.data_size, &written, nullptr);
  if (!wrote || written != record.data_size) {
    // A short write that reports success still leaves a truncated file.
    const HRESULT failure = wrote ? HResultFromWin32(ERROR_WRITE_FAULT) : HResultFromLastError();
    file.Reset();
    DeleteFileW(path_.c_str());  // our own file in our own folder
    return failure;
  }
  return S_OK;
}

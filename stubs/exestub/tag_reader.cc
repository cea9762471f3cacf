#include "stubs/exestub/tag_reader.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error_util.h"
#include "common/scoped_handle.h"
#include "common/string_util.h"
#include "stubs/exestub/tag_block.h"

HRESULT ReadTagFromFile(const wchar_t* path, std::wstring* tag) {
  if (!path) return HResultFromWin32(ERROR_INVALID_NAME);
  // Whatever the platform's reason, a file we cannot look at is one error.
  const HRESULT kCannotRead = HResultFromWin32(ERROR_OPEN_FAILED);

  ScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return kCannotRead;
  // A 0-byte file cannot be mapped (ERROR_FILE_INVALID) and ends here too.
  ScopedHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.IsValid()) return kCannotRead;
  ScopedMapView view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.IsValid()) return kCannotRead;
  // The view covers the whole file, and the file cannot shrink while it is
  // mapped (nor be written: we share it for reading only), so the size read
  // now bounds every offset the parser follows.
  DWORD high = 0;
  const DWORD low = GetFileSize(file.Get(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return kCannotRead;
  const uint64_t size = static_cast<uint64_t>(high) << 32 | low;
  if (size > SIZE_MAX) return kCannotRead;

  const uint8_t* bytes = static_cast<const uint8_t*>(view.Get());
  size_t offset = 0;
  size_t length = 0;
  if (!FindTag(bytes, static_cast<size_t>(size), &offset, &length)) return S_OK;

  // AnsiToWide wants a terminated text: the copy adds the terminator.
  std::vector<uint8_t> text(length + 1);
  memcpy(text.data(), bytes + offset, length);
  *tag = AnsiToWide(reinterpret_cast<const char*>(text.data()));
  return S_OK;
}

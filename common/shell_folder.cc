#include "common/shell_folder.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "common/file.h"

namespace {

struct ItemListTraits {
  static LPITEMIDLIST Invalid() { return nullptr; }
  static bool IsValid(LPITEMIDLIST p) { return p != nullptr; }
  static void Release(LPITEMIDLIST p) { CoTaskMemFree(p); }
};

struct ComTraits {
  static IShellFolder* Invalid() { return nullptr; }
  static bool IsValid(IShellFolder* p) { return p != nullptr; }
  static void Release(IShellFolder* p) { p->Release(); }
};

struct CoTaskTextTraits {
  static wchar_t* Invalid() { return nullptr; }
  static bool IsValid(wchar_t* p) { return p != nullptr; }
  static void Release(wchar_t* p) { CoTaskMemFree(p); }
};

}  // namespace

HRESULT GetShellFolderPath(int csidl, std::wstring* path) {
  ScopedGeneric<ItemListTraits> items;
  HRESULT hr = SHGetFolderLocation(nullptr, csidl, nullptr, 0, items.Receive());
  if (FAILED(hr)) return hr;
  ScopedGeneric<ComTraits> desktop;
  hr = SHGetDesktopFolder(desktop.Receive());
  if (FAILED(hr)) return hr;
  STRRET name;
  hr = desktop.Get()->GetDisplayNameOf(items.Get(), SHGDN_FORPARSING, &name);
  if (FAILED(hr)) return hr;
  ScopedGeneric<CoTaskTextTraits> text;
  hr = StrRetToStrW(&name, items.Get(), text.Receive());
  if (FAILED(hr)) return hr;
  path->assign(text.Get());
  return S_OK;
}

HRESULT GetFolderPath(int csidl, bool create, std::wstring* path) {
  HRESULT hr = GetShellFolderPath(csidl, path);
  if (create && (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                 (SUCCEEDED(hr) && !FileExists(*path))))
    hr = GetShellFolderPath(csidl | CSIDL_FLAG_CREATE, path);
  return hr;
}

/*
 * Wraps one open registry key (RegKey) and the reading of its values. Every successful Create or
 * Open passes the new handle through Take, which first closes the key held before. String and
 * binary readers ask the value's size through QueryValueSize, refuse oversized values, then read
 * into a buffer of that size. GetValue and ReadStringValue open a temporary RegKey by full name,
 * read, and close it, returning a read failure ahead of a close failure.
 */
#include "common/reg_key.h"

#include <shlwapi.h>

#include <cstring>
#include <cwchar>

#include "common/error_util.h"
#include "common/result_codes.h"
#include "common/string_util.h"

namespace {

// One root key with its two accepted spellings; SplitRootKey compares the root component against
// both, ignoring case.
struct RootName {
  const wchar_t* short_name;
  const wchar_t* long_name;
  HKEY root;
};

const RootName kRootNames[] = {
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

// The value name SHQueryValueExW expects: null or "" both mean the default
// value.
HRESULT QueryValue(HKEY key, const wchar_t* value_name, void* data, DWORD* size) {
  // SHQueryValueExW returns a Win32 status, converted here. With null |data| it only reports the
  // needed byte count in *size.
  return HResultFromWin32(SHQueryValueExW(key, value_name, nullptr, nullptr, data, size));
}

}  // namespace

RegKey::~RegKey() { Close(); }

HRESULT RegKey::Close() {
  // Holding no key is not an error: the destructor and Take call Close regardless.
  if (key_ == nullptr) return S_OK;
  const LONG status = RegCloseKey(key_);
  // Forgotten whatever the status, so a failed close is never retried by the destructor.
  key_ = nullptr;
  return HResultFromWin32(status);
}

HRESULT RegKey::Take(HKEY key) {
  // The new key is held even when closing the old one failed; the result reports only that close.
  const HRESULT hr = Close();
  key_ = key;
  return hr;
}

HRESULT RegKey::Create(HKEY parent, const wchar_t* sub_key, REGSAM view) {
  HKEY key = nullptr;
  const LONG status = RegCreateKeyExW(parent, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HResultFromWin32(status);
  return Take(key);
}

HRESULT RegKey::Open(HKEY parent, const wchar_t* sub_key, REGSAM access) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(parent, sub_key, 0, access, &key);
  if (status != ERROR_SUCCESS) return HResultFromWin32(status);
  return Take(key);
}

HRESULT RegKey::Open(const wchar_t* full_key_name, REGSAM access) {
  return OpenFullName(full_key_name, access, E_REG_ROOT_NOT_FOUND);
}

// The name is read up to its first NUL, as the key it names always was.
HRESULT RegKey::OpenFullName(const wchar_t* full_key_name, REGSAM access, HRESULT unknown_root) {
  const wchar_t* sub_key = nullptr;
  const HKEY root = SplitRootKey(full_key_name, &sub_key);
  // The caller picks this result: Open gives E_REG_ROOT_NOT_FOUND, while GetValue and
  // ReadStringValue give HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND).
  if (root == nullptr) return unknown_root;
  return Open(root, sub_key, access);
}

HRESULT RegKey::QueryValueSize(const wchar_t* value_name, DWORD* size) {
  DWORD needed = 0;
  const HRESULT hr = QueryValue(key_, value_name, nullptr, &needed);
  if (FAILED(hr)) return hr;
  // Checked before any buffer is sized from |needed|.
  if (needed > kMaxRegValueSize) return E_FILE_TOO_LARGE;
  *size = needed;
  return S_OK;
}

HRESULT RegKey::QueryStringValue(const wchar_t* value_name, std::wstring* text) {
  DWORD size = 0;
  HRESULT hr = QueryValueSize(value_name, &size);
  if (FAILED(hr)) return hr;
  if (size == 0) {
    text->clear();
    return S_OK;
  }
  // One character more than the data can fill, so that data without a
  // terminating NUL still ends inside the buffer.
  std::wstring buffer(size / 2 + 1, L'\0');
  // Example: a 10-byte value "abcd" without a NUL gives a buffer of 6 characters (12 bytes); the
  // read fills 5, so the sixth stays NUL.
  DWORD read = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  hr = QueryValue(key_, value_name, &buffer[0], &read);
  if (FAILED(hr)) return hr;
  size_t length = read / sizeof(wchar_t);
  // Never trusts |read| past the buffer.
  if (length > buffer.size()) length = buffer.size();
  // The text ends at the first NUL: data "ab\0cd" gives "ab".
  for (size_t i = 0; i < length; ++i) {
    if (buffer[i] == L'\0') {
      length = i;
      break;
    }
  }
  text->assign(buffer.c_str(), length);
  return hr;
}

HRESULT RegKey::QueryDWORDValue(const wchar_t* value_name, DWORD* value) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  const HRESULT hr = QueryValue(key_, value_name, &data, &size);
  if (SUCCEEDED(hr)) *value = data;
  return hr;
}

HRESULT RegKey::QueryBinaryValue(const wchar_t* value_name, std::vector<uint8_t>* data) {
  DWORD size = 0;
  HRESULT hr = QueryValueSize(value_name, &size);
  if (FAILED(hr)) return hr;
  if (size == 0) {
    data->clear();
    return S_OK;
  }
  std::vector<uint8_t> buffer(size);
  DWORD read = size;
  hr = QueryValue(key_, value_name, buffer.data(), &read);
  if (FAILED(hr)) return hr;
  // The value may have shrunk between the size query and the read; only the bytes read are kept.
  if (read < buffer.size()) buffer.resize(read);
  data->swap(buffer);
  return hr;
}

HKEY RegKey::SplitRootKey(const wchar_t* full_key_name, const wchar_t** sub_key) {
  // The root component: up to the first backslash, or the whole name.
  const int backslash = FindBackslash(full_key_name);
  // Example: "HKLM\Software\X" has its backslash at 4, so length is 4 and *sub_key points at
  // "Software\X"; for "HKCU" alone, *sub_key points at its terminator.
  const size_t length =
      backslash < 0 ? wcslen(full_key_name) : static_cast<size_t>(backslash);
  *sub_key = full_key_name + (backslash < 0 ? length : length + 1);
  // No root name is longer than 18 characters.
  wchar_t root_name[20];
  // A component this long matches no table entry, and refusing it here keeps the memcpy inside
  // |root_name|.
  if (length >= ARRAYSIZE(root_name)) return nullptr;
  memcpy(root_name, full_key_name, length * sizeof(wchar_t));
  root_name[length] = L'\0';
  for (const RootName& entry : kRootNames) {
    if (lstrcmpiW(root_name, entry.short_name) == 0 ||
        lstrcmpiW(root_name, entry.long_name) == 0) {
      return entry.root;
    }
  }
  return nullptr;
}

HRESULT RegKey::GetValue(const wchar_t* value_name, const std::wstring& full_key_name, DWORD type,
                         RegValueData* data) {
  RegKey key;
  HRESULT hr =
      key.OpenFullName(full_key_name.c_str(), KEY_READ, HResultFromWin32(ERROR_PATH_NOT_FOUND));
  if (FAILED(hr)) return hr;

  switch (type) {
    case REG_SZ:
      hr = key.QueryStringValue(value_name, &data->text);
      break;
    case REG_BINARY:
      hr = key.QueryBinaryValue(value_name, &data->bytes);
      break;
    case REG_DWORD:
      hr = key.QueryDWORDValue(value_name, &data->dword);
      break;
    case REG_MULTI_SZ: {
      std::vector<uint8_t> raw;
      hr = key.QueryBinaryValue(value_name, &raw);
      if (SUCCEEDED(hr)) hr = SplitMultiString(raw.data(), raw.size(), &data->strings);
      break;
    }
    case REG_QWORD: {
      uint64_t qword = 0;
      DWORD size = sizeof(qword);
      // No RegKey method reads 8 bytes, so the raw query runs on the temporary key's handle.
      hr = QueryValue(key.key(), value_name, &qword, &size);
      if (SUCCEEDED(hr)) data->qword = qword;
      break;
    }
    default:
      hr = E_REG_UNSUPPORTED_TYPE;
      break;
  }
  const HRESULT close_hr = key.Close();
  // The close's result counts only when the read succeeded.
  return FAILED(hr) ? hr : close_hr;
}

HRESULT RegKey::ReadStringValue(const wchar_t* full_key_name, const wchar_t* value_name,
                                std::wstring* text, REGSAM view) {
  // GetValue with REG_SZ, without the other types' readers.
  RegKey key;
  HRESULT hr =
      key.OpenFullName(full_key_name, KEY_READ | view, HResultFromWin32(ERROR_PATH_NOT_FOUND));
  if (SUCCEEDED(hr)) {
    hr = key.QueryStringValue(value_name, text);
    const HRESULT close_hr = key.Close();
    if (SUCCEEDED(hr)) hr = close_hr;
  }
  // Cleared on any failure, including a failed open, unlike QueryStringValue, which leaves *text
  // untouched.
  if (FAILED(hr)) text->clear();
  return hr;
}

HRESULT RegKey::SplitMultiString(const uint8_t* data, size_t size,
                                 std::vector<std::wstring>* strings) {
  strings->clear();
  // A trailing odd byte is not a character and is ignored.
  const size_t count = size / sizeof(wchar_t);
  if (count <= 1) return S_OK;
  // The data comes from the registry as bytes and need not be aligned for
  // wchar_t: read each character through memcpy.
  auto at = [data](size_t i) {
    wchar_t c;
    memcpy(&c, data + i * sizeof(wchar_t), sizeof(c));
    return c;
  };
  // Example: the bytes of "a\0b\0\0" give count 5, and the last two are NUL; the loop yields "a"
  // and "b", then meets the empty text at index 4.
  if (at(count - 1) != L'\0' || at(count - 2) != L'\0') return E_INVALIDARG;
  // The last character is a NUL, so every text found below ends inside the
  // data.
  size_t i = 0;
  while (i < count) {
    std::wstring text;
    while (at(i) != L'\0') text += at(i++);
    // An empty text ends the list, so data "\0\0" yields no strings.
    if (text.empty()) break;
    strings->push_back(text);
    ++i;
  }
  return S_OK;
}

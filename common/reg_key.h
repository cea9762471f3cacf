// A thin layer over the registry. Every registry status is returned as an
// HRESULT (a positive Win32 code e becomes 0x80070000 | e; 0 stays 0). Keys
// are opened with RegOpenKeyExW/RegCreateKeyExW, values read with
// SHQueryValueExW.
//
// Full key names ("HKLM\Software\Ostrel\Ostrel Updater") begin with a root
// component, short or long and in any letter case: HKLM / HKEY_LOCAL_MACHINE,
// HKCU / HKEY_CURRENT_USER, HKU / HKEY_USERS, HKCR / HKEY_CLASSES_ROOT.
#ifndef OSTREL_COMMON_REG_KEY_H_
#define OSTREL_COMMON_REG_KEY_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The largest string, binary or multi-string value read, in bytes. Every
// value this program reads is far smaller; a larger one is refused with
// E_FILE_TOO_LARGE before anything is allocated for it.
constexpr DWORD kMaxRegValueSize = 1u << 20;

// The view every key of the product is opened in. The product is a 32-bit
// program: its keys under HKLM\Software live in the 32-bit view
// (Software\Wow6432Node on 64-bit Windows), and a 64-bit build of this code
// (the tests') must meet the shipped file in the same place. 32-bit Windows
// ignores the flag.
constexpr REGSAM kProductKeyView = KEY_WOW64_32KEY;

// What RegKey::GetValue hands out. Only the member of the type asked for is
// written; the others keep what they held.
struct RegValueData {
  std::wstring text;                  // REG_SZ
  std::vector<uint8_t> bytes;         // REG_BINARY; empty for an empty value
  DWORD dword = 0;                    // REG_DWORD
  std::vector<std::wstring> strings;  // REG_MULTI_SZ
  uint64_t qword = 0;                 // REG_QWORD
};

// Owns one open key (or none). Not copyable.
class RegKey {
 public:
  RegKey() = default;
  // Closes the key held, if any.
  virtual ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Closes the key held and forgets it whatever the close returned; the
  // result is the close's. With no key held, returns S_OK.
  virtual HRESULT Close();

  // Create and both Opens: on success the key held before is closed through
  // Close(), the new key is held and the result is the close's (normally
  // S_OK). On failure the converted status is returned and the key held
  // before stays held.
  //
  // Opens |sub_key| under |parent| with KEY_ALL_ACCESS and |view| (0, or
  // kProductKeyView), creating every missing key along the path
  // (non-volatile, default security).
  HRESULT Create(HKEY parent, const wchar_t* sub_key, REGSAM view = 0);
  // Opens an existing |sub_key| under |parent| with |access|.
  HRESULT Open(HKEY parent, const wchar_t* sub_key, REGSAM access);
  // Opens a full key name; an unknown root gives E_REG_ROOT_NOT_FOUND.
  HRESULT Open(const wchar_t* full_key_name, REGSAM access);

  // Reads a string value (|value_name| null or empty: the key's default
  // value). The text ends at the first NUL in the data, or after the data
  // when it holds none (a trailing odd byte is not a character and is
  // dropped). An empty value gives an empty text. On failure *text is left
  // untouched.
  HRESULT QueryStringValue(const wchar_t* value_name, std::wstring* text);
  // Reads at most 4 bytes into *value (a shorter value fills the low bytes
  // of a zero). On failure *value is left untouched.
  HRESULT QueryDWORDValue(const wchar_t* value_name, DWORD* value);
  // Reads the value's bytes into *data (replaced; empty for an empty value).
  // On failure *data is left untouched.
  HRESULT QueryBinaryValue(const wchar_t* value_name, std::vector<uint8_t>* data);

  HKEY key() const { return key_; }

  // Splits the root component off the zero-terminated |full_key_name|: the
  // text before the first backslash (or the whole name when there is none)
  // is looked up in the root table, and *sub_key points into the name after
  // that component and its backslash (possibly at its end). Returns the root
  // key, or null for an unknown root (*sub_key is set all the same).
  static HKEY SplitRootKey(const wchar_t* full_key_name, const wchar_t** sub_key);

  // Reads |value_name| under the full key name |full_key_name| as |type|,
  // whatever type the value really has, into the member of *data that
  // belongs to the type: REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ
  // (SplitMultiString of the raw bytes) or REG_QWORD (8 bytes). An unknown
  // root gives HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND); another type gives
  // E_REG_UNSUPPORTED_TYPE. The result is the read's, or on success the
  // result of closing the key.
  static HRESULT GetValue(const wchar_t* value_name, const std::wstring& full_key_name,
                          DWORD type, RegValueData* data);

  // GetValue as REG_SZ, the key opened with KEY_READ and |view| (0, or
  // kProductKeyView). *text receives the value, or becomes empty when the
  // read fails; the result is GetValue's.
  static HRESULT ReadStringValue(const wchar_t* full_key_name, const wchar_t* value_name,
                                 std::wstring* text, REGSAM view = 0);

  // Splits REG_MULTI_SZ data of |size| bytes into *strings (cleared first).
  // At most one character: an empty list and S_OK. Otherwise the last two
  // characters must be NUL (E_INVALIDARG if not); then the NUL-terminated
  // texts are taken in order up to the first empty one. No platform calls.
  static HRESULT SplitMultiString(const uint8_t* data, size_t size,
                                  std::vector<std::wstring>* strings);

 private:
  // Open by full name with |unknown_root| as the result for an unknown
  // root component.
  HRESULT OpenFullName(const wchar_t* full_key_name, REGSAM access, HRESULT unknown_root);
  // Asks the size of a value, refusing one above kMaxRegValueSize.
  HRESULT QueryValueSize(const wchar_t* value_name, DWORD* size);
  // Closes the key held and takes |key|.
  HRESULT Take(HKEY key);

  HKEY key_ = nullptr;
};

#endif  // OSTREL_COMMON_REG_KEY_H_

/*
 * Sets up registry and program state for tests and undoes it in destructors. ScopedTestKey and
 * VersionedProgram take names from UniqueName, so separate test processes and repeated cases never
 * share a key or file. ScopedSavedValue records one value when constructed and writes it back or
 * deletes it when destroyed, opening the key afresh on each call with the same view flag.
 * StartProgram and RunProgram both go through Launch; RunProgram adds a pipe that collects the
 * child's output, which OutputValue then searches for "key=value" lines.
 */
#include "tests/common/registry_fixture.h"

#include <shlwapi.h>

#include "tests/testlib/test_util.h"

// One counter serves every caller in the process and is incremented atomically, so the first call
// gives e.g. L"product_1234_1" and the next L"product_1234_2"; the process id keeps names apart
// across processes.
std::wstring UniqueName(const std::wstring& prefix) {
  static LONG counter = 0;
  wchar_t name[128];
  wsprintfW(name, L"%s_%lu_%ld", prefix.c_str(), GetCurrentProcessId(),
            InterlockedIncrement(&counter));
  return name;
}

ScopedTestKey::ScopedTestKey(HKEY root, const std::wstring& parent, const std::wstring& leaf)
    : root_(root), sub_key_(parent + L"\\" + UniqueName(leaf)) {
  // A failed create leaves key_ invalid, which ok() reports; the destructor still tries to delete
  // sub_key_.
  RegCreateKeyExW(root_, sub_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  key_.Receive(), nullptr);
}

ScopedTestKey::~ScopedTestKey() {
  // The key's own handle is let go before SHDeleteKeyW removes the key and every subkey below it.
  key_.Reset();
  SHDeleteKeyW(root_, sub_key_.c_str());
}

bool ScopedTestKey::SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExW(key_.Get(), name, 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

bool ScopedTestKey::SetString(const wchar_t* name, const std::wstring& text) {
  // The byte count includes the terminating NUL: L"ab" is stored as 3 wide characters, 6 bytes.
  return SetRaw(name, REG_SZ, text.c_str(),
                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

ScopedSavedValue::ScopedSavedValue(HKEY root, const std::wstring& sub_key,
                                   const std::wstring& name, REGSAM view)
    : root_(root), sub_key_(sub_key), name_(name), view_(view) {
  // A false result from Get is recorded as absence, whether the key could not be opened or the
  // value is missing, so the destructor will then delete the value.
  existed_ = Get(&bytes_, &type_);
}

ScopedSavedValue::~ScopedSavedValue() {
  // Set recreates the key if a test removed it; when the value was absent only the value is
  // deleted, and a key that Set created stays.
  if (existed_) {
    Set(type_, bytes_.data(), static_cast<DWORD>(bytes_.size()));
  } else {
    Delete();
  }
}

bool ScopedSavedValue::Delete() {
  ScopedRegKeyHandle key;
  if (RegOpenKeyExW(root_, sub_key_.c_str(), 0, KEY_SET_VALUE | view_, key.Receive()) != ERROR_SUCCESS) {
    return true;  // no key, no value
  }
  const LONG status = RegDeleteValueW(key.Get(), name_.c_str());
  // ERROR_FILE_NOT_FOUND counts as success, so deleting an absent value again still returns true.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool ScopedSavedValue::Set(DWORD type, const void* data, DWORD size) {
  ScopedRegKeyHandle key;
  if (RegCreateKeyExW(root_, sub_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr,
                      key.Receive(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueExW(key.Get(), name_.c_str(), 0, type, static_cast<const BYTE*>(data),
                        size) == ERROR_SUCCESS;
}

bool ScopedSavedValue::Get(std::vector<uint8_t>* bytes, DWORD* type) {
  ScopedRegKeyHandle key;
  if (RegOpenKeyExW(root_, sub_key_.c_str(), 0, KEY_QUERY_VALUE | view_, key.Receive()) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD size = 0;
  DWORD value_type = 0;
  if (RegQueryValueExW(key.Get(), name_.c_str(), nullptr, &value_type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  bytes->assign(size, 0);
  if (RegQueryValueExW(key.Get(), name_.c_str(), nullptr, &value_type,
                       size ? bytes->data() : nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  // The second query reports the bytes actually written, which can be fewer than first asked for.
  bytes->resize(size);
  if (type) *type = value_type;
  return true;
}

std::wstring SupportProgramPath(const std::wstring& name) {
  return TestBinDir() + L"\\" + name + L".exe";
}

VersionedProgram::VersionedProgram(const std::wstring& support_name,
                                   const std::wstring& wine_version) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file_name = UniqueName(support_name) + L".exe";
  path_ = std::wstring(temp) + file_name;
  // Each failure returns with ok_ still false; the destructor then removes whatever exists,
  // deleting the file and, once app_key_ is set, the key.
  if (!CopyFileW(SupportProgramPath(support_name).c_str(), path_.c_str(), FALSE)) return;
  if (!wine_version.empty()) {
    // The subkey is named after the unique copied file name, so Wine's version setting applies to
    // this copy alone.
    app_key_ = L"Software\\Wine\\AppDefaults\\" + file_name;
    ScopedRegKeyHandle key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, app_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, key.Receive(), nullptr) != ERROR_SUCCESS) {
      return;
    }
    if (RegSetValueExW(key.Get(), L"Version", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(wine_version.c_str()),
                       static_cast<DWORD>((wine_version.size() + 1) * sizeof(wchar_t))) !=
        ERROR_SUCCESS) {
      return;
    }
  }
  ok_ = true;
}

VersionedProgram::~VersionedProgram() {
  if (!app_key_.empty()) SHDeleteKeyW(HKEY_CURRENT_USER, app_key_.c_str());
  DeleteFileW(path_.c_str());
}

namespace {

bool Launch(const std::wstring& exe, const std::wstring& args, HANDLE output,
            ScopedHandle* process) {
  // The program path is quoted as the first token, so spaces in the temporary folder do not split
  // it.
  std::wstring command_line = L"\"" + exe + L"\" " + args;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = nullptr;
  }
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command-line buffer, so it gets the string's own characters;
  // handles are inherited only when an output handle is passed on.
  if (!CreateProcessW(exe.c_str(), &command_line[0], nullptr, nullptr, output != nullptr,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  process->Reset(info.hProcess);
  return true;
}

}  // namespace

bool StartProgram(const std::wstring& exe, const std::wstring& args, ScopedHandle* process) {
  return Launch(exe, args, nullptr, process);
}

bool RunProgram(const std::wstring& exe, const std::wstring& args, std::string* output,
                DWORD* exit_code) {
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  ScopedHandle read_end;
  ScopedHandle write_end;
  if (!CreatePipe(read_end.Receive(), write_end.Receive(), &inheritable, 0)) return false;
  // Only the write end goes to the child; the read end stays with this process.
  SetHandleInformation(read_end.Get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle process;
  if (!Launch(exe, args, write_end.Get(), &process)) return false;
  // Our copy of the write end must go, or the read below never sees the end.
  write_end.Reset();
  output->clear();
  char buffer[512];
  DWORD read = 0;
  // The loop ends when ReadFile fails, as it does once every write end is closed, or reads
  // nothing. Reading before waiting keeps a child that fills the pipe from blocking forever.
  // Standard error lands in the same text.
  while (ReadFile(read_end.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    output->append(buffer, read);
  }
  WaitForSingleObject(process.Get(), INFINITE);
  return GetExitCodeProcess(process.Get(), exit_code) != FALSE;
}

std::string OutputValue(const std::string& text, const std::string& key) {
  const std::string needle = key + "=";
  size_t pos = 0;
  // Lines are taken one at a time, with a trailing carriage return dropped so CRLF output matches
  // too, and the first line starting with key plus "=" wins. For "a=1\r\nab=2", key "a" gives "1"
  // and key "ab" gives "2", since the needle includes the "=". Empty text or no match gives
  // "<missing>".
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, needle.size(), needle) == 0) return line.substr(needle.size());
    pos = end + 1;
  }
  return "<missing>";
}

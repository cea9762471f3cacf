// A stand-in for the product's setup program and updater, built twice (once
// per role, see CMakeLists.txt). It records how it was started and ends the
// way the test asks, all through environment variables, which reach it because
// the stub starts it through the shell with the stub's own environment:
//
//   OSTREL_SAMPLE_LOG                 file (Windows path) to which one JSON
//                                     line is appended per start: role,
//                                     arguments, working directory, process id
//   OSTREL_SAMPLE_<ROLE>_EXIT         exit code: decimal or 0x hexadecimal,
//                                     a leading minus allowed; default 0
//   OSTREL_SAMPLE_<ROLE>_SLEEP_MS     milliseconds to sleep before exiting
//   OSTREL_SAMPLE_<ROLE>_ERROR_INFO   text written as UTF-16LE (no byte-order
//                                     mark) to the error_info file
//   OSTREL_SAMPLE_<ROLE>_ERROR_INFO_BYTES
//                                     instead: that many raw bytes "abcd..."
//
// <ROLE> is SETUP or UPDATER (the role in the log: "setup" or "updater").
// The error_info file is the common application-data folder +
// "\Ostrel Updater\error_info".
//
// The program stands for software outside the stub, so it uses nothing of the
// stub's own code.

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

#ifndef OSTREL_SAMPLE_ROLE
#error "Define OSTREL_SAMPLE_ROLE as \"setup\" or \"updater\""
#endif

namespace {

const wchar_t kRole[] = L"" OSTREL_SAMPLE_ROLE;

// The environment variable |name|, or |fallback| when it is not set.
std::wstring GetEnv(const std::wstring& name, const std::wstring& fallback = L"") {
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return fallback;
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name.c_str(), &value[0], size);
  if (length == 0 || length >= size) return fallback;
  value.resize(length);
  return value;
}

bool HasEnv(const std::wstring& name) {
  return GetEnvironmentVariableW(name.c_str(), nullptr, 0) != 0 ||
         GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// "OSTREL_SAMPLE_SETUP_" + suffix (or UPDATER).
std::wstring RoleVar(const wchar_t* suffix) {
  std::wstring name = L"OSTREL_SAMPLE_";
  for (const wchar_t* p = kRole; *p; ++p) name += (*p >= L'a' && *p <= L'z') ? *p - 0x20 : *p;
  return name + L"_" + suffix;
}

// Parses "[-]digits" or "[-]0xhex" into a 32-bit code (negative values wrap
// to their two's-complement form, so -1 and 0xFFFFFFFF are the same code).
// False for anything else, leaving *code alone.
bool ParseCode(const std::wstring& text, uint32_t* code) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  unsigned base = 10;
  if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    unsigned digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else return false;
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return false;
  }
  *code = static_cast<uint32_t>(negative ? 0u - value : value);
  return true;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                      nullptr, nullptr);
  return out;
}

// |text| as a JSON string literal, quotes included.
std::string JsonString(const std::wstring& text) {
  std::string utf8 = ToUtf8(text);
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      wsprintfA(escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The text after the program's name, exactly as the process received it: the
// name (quoted or not) and the blanks and tabs after it are skipped, the rest
// is kept byte for byte, trailing blanks included.
std::wstring ArgumentsOf(const wchar_t* command_line) {
  const wchar_t* p = command_line;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

// Appends one line to the log named by OSTREL_SAMPLE_LOG (if set). Several
// programs may append to the same log, so the file is shared and each line is
// written with one call at the end of the file.
void AppendLog() {
  std::wstring log_path = GetEnv(L"OSTREL_SAMPLE_LOG");
  if (log_path.empty()) return;
  wchar_t cwd[MAX_PATH + 1] = L"";
  GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  const wchar_t* command_line = GetCommandLineW();
  char pid[16];
  wsprintfA(pid, "%lu", GetCurrentProcessId());
  std::string line = std::string("{\"role\":") + JsonString(kRole) +
                     ",\"args\":" + JsonString(ArgumentsOf(command_line)) +
                     ",\"command_line\":" + JsonString(command_line) +
                     ",\"cwd\":" + JsonString(cwd) + ",\"pid\":" + pid + "}\n";
  HANDLE file = CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

// Writes the error_info file when the test asks for it.
void WriteErrorInfo() {
  std::string bytes;
  if (HasEnv(RoleVar(L"ERROR_INFO"))) {
    std::wstring text = GetEnv(RoleVar(L"ERROR_INFO"));
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  } else if (HasEnv(RoleVar(L"ERROR_INFO_BYTES"))) {
    uint32_t count = 0;
    if (!ParseCode(GetEnv(RoleVar(L"ERROR_INFO_BYTES")), &count) || count > 65536) return;
    for (uint32_t i = 0; i < count; ++i) bytes += static_cast<char>('a' + i % 26);
  } else {
    return;
  }
  wchar_t folder[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                              folder))) {
    return;
  }
  std::wstring path = std::wstring(folder) + L"\\Ostrel Updater";
  CreateDirectoryW(path.c_str(), nullptr);  // may exist already
  path += L"\\error_info";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (!bytes.empty()) {
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  AppendLog();
  WriteErrorInfo();
  uint32_t sleep_ms = 0;
  if (ParseCode(GetEnv(RoleVar(L"SLEEP_MS")), &sleep_ms) && sleep_ms > 0) Sleep(sleep_ms);
  uint32_t code = 0;
  ParseCode(GetEnv(RoleVar(L"EXIT"), L"0"), &code);
  ExitProcess(code);
}

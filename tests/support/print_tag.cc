// print_tag FILE: reads the download tag of FILE with the stub's reader and
// writes it to standard output as UTF-8, followed by a newline.
// Exit code: 0 with a tag, 1 without one, 2 when the reader fails (its
// HRESULT goes to standard error) or the usage is wrong.
#include <windows.h>

#include <string>

#include "stubs/exestub/tag_reader.h"

namespace {

void Write(DWORD which, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(needed > 0 ? needed : 0, '\0');
  if (needed > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &out[0], needed, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    Write(STD_ERROR_HANDLE, "usage: print_tag FILE\n");
    return 2;
  }
  // A tag cannot hold a zero character (the reader stops at a zero byte), so
  // this value survives only when there is no tag.
  const std::wstring kNoTag(1, L'\0');
  std::wstring tag = kNoTag;
  const HRESULT hr = ReadTagFromFile(argv[1], &tag);
  if (FAILED(hr)) {
    char text[64];
    wsprintfA(text, "ReadTagFromFile failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    Write(STD_ERROR_HANDLE, text);
    return 2;
  }
  if (tag == kNoTag) {
    Write(STD_ERROR_HANDLE, "no tag\n");
    return 1;
  }
  Write(STD_OUTPUT_HANDLE, ToUtf8(tag) + "\n");
  return 0;
}

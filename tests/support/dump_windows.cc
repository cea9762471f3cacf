// dump_windows [--press-ok] [TITLE]
//
// Prints, as one JSON line per window in UTF-8, every visible top-level window
// whose title is TITLE (default "Ostrel Updater") together with the class and
// text of each of its child windows:
//
//   {"title":"Ostrel Updater","pid":42,"class":"#32770","children":[
//     {"class":"Static","text":"..."},{"class":"Button","text":"OK"}]}
//
// The message box is a dialog, so its message text is the text of a child
// window; reading it this way does not depend on fonts or screenshots.
// With --press-ok each such window is then sent the OK command, which closes a
// message box the way the Return key does.
// Exit status: 0 when at least one window matched, 1 when none did.

#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Search {
  std::wstring title;
  std::vector<HWND> windows;
};

std::wstring WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::wstring text(length + 1, L'\0');
  int copied = GetWindowTextW(window, &text[0], length + 1);
  text.resize(copied > 0 ? copied : 0);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  return name;
}

std::string JsonString(const std::wstring& text) {
  std::string utf8;
  if (!text.empty()) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
    utf8.resize(size > 0 ? size : 0);
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size,
                          nullptr, nullptr);
    }
  }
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

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM context) {
  Search* search = reinterpret_cast<Search*>(context);
  if (IsWindowVisible(window) && WindowText(window) == search->title) {
    search->windows.push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM context) {
  reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
  return TRUE;
}

// Raw bytes to standard output: no text-mode translation of the line ends.
void Write(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
            &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Search search;
  search.title = L"Ostrel Updater";
  bool press_ok = false;
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--press-ok") {
      press_ok = true;
    } else {
      search.title = argv[i];
    }
  }
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  for (HWND window : search.windows) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char number[16];
    wsprintfA(number, "%lu", pid);
    std::string line = "{\"title\":" + JsonString(WindowText(window)) + ",\"pid\":" + number +
                       ",\"class\":" + JsonString(ClassOf(window)) + ",\"children\":[";
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (size_t i = 0; i < children.size(); ++i) {
      if (i > 0) line += ",";
      line += "{\"class\":" + JsonString(ClassOf(children[i])) +
              ",\"text\":" + JsonString(WindowText(children[i])) + "}";
    }
    Write(line + "]}\n");
  }
  if (press_ok) {
    for (HWND window : search.windows) PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  return search.windows.empty() ? 1 : 0;
}

#include "stubs/exestub/foreground_window.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

// Wine creates no window at all without an X display (the unit tests run
// without one; the stub then goes on without its window). The end-to-end
// tests of the error box run the stub on a virtual display.
bool HasDisplay() { return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0; }

TEST(CreateForegroundWindowTest, ZeroSizeToolPopupOfTheStaticClass) {
  if (!HasDisplay()) GTEST_SKIP() << "needs a display (DISPLAY unset)";
  HWND window = CreateForegroundWindow();
  ASSERT_NE(nullptr, window);

  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  std::wstring name(class_name);
  for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
  EXPECT_EQ(L"static", name);

  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_EQ(nullptr, GetParent(window));
  EXPECT_EQ(0, GetWindowTextLengthW(window));

  RECT rect = {};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(0, rect.right - rect.left);
  EXPECT_EQ(0, rect.bottom - rect.top);

  // Centred in the work area.
  RECT work = {};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.left + (work.right - work.left) / 2, rect.left);
  EXPECT_EQ(work.top + (work.bottom - work.top) / 2, rect.top);

  EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace

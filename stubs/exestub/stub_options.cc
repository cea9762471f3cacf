/*
 * Reads the stub's own arguments into the flags and tag text of StubState, decides when a run
 * shows no box, and names the Windows versions the stub runs on. ParseStubOptions and
 * RunSuppressesBox each walk the whole argument list on their own, so a box is still suppressed
 * when parsing stops early.
 */
#include "stubs/exestub/stub_options.h"

#include "common/string_util.h"

namespace {

constexpr wchar_t kSilentOption[] = L"-au";
constexpr wchar_t kTagOption[] = L"-tag=";  // lower case
constexpr size_t kTagOptionLength = LiteralLength(kTagOption);

// Whether |arg| begins with "-tag=", ignoring case (folded by LowerChar).
bool IsTagOption(const std::wstring& arg) {
  if (arg.size() < kTagOptionLength) return false;
  // Only the argument's characters are folded, since kTagOption is already lower case: "-TAG=x"
  // matches, "-tagx" does not.
  for (size_t i = 0; i < kTagOptionLength; ++i)
    if (LowerChar(arg[i]) != kTagOption[i]) return false;
  return true;
}

}  // namespace

bool IsSupportedWindowsVersion(DWORD major, DWORD minor) {
  return (major == 5 && minor == 1) || (major == 6 && (minor == 0 || minor == 1));
}

bool ParseStubOptions(const std::vector<std::wstring>& args, StubState* state) {
  for (const std::wstring& arg : args) {
    if (arg == kHiddenOption) {
      state->hidden = true;
    } else if (arg == kMinimumUiOption) {
      state->minimum_ui = true;
    } else if (arg == kSilentOption) {
      state->au = true;
    } else if (IsTagOption(arg)) {
      // Keeps the text after the five-character prefix. A bare "-tag=" leaves the text empty, so
      // ReadTag reads the tag from the stub's own file instead.
      state->extra.assign(arg.c_str() + kTagOptionLength, arg.size() - kTagOptionLength);
    } else {
      return false;
    }
  }
  return true;
}

bool RunSuppressesBox(const std::vector<std::wstring>& args, bool is_local_system) {
  if (is_local_system) return true;
  for (const std::wstring& arg : args)
    if (arg == kHiddenOption || arg == kSilentOption) return true;
  return false;
}

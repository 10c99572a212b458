// The text of a window or control, for tests of dialogs.
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Test {

inline std::wstring WindowText(HWND window)
{
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace Korvex::Test

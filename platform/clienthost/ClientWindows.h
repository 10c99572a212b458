// The host's windows: top-level windows of the client's class "rctrl_renwnd32"; an inspector's
// has child windows, one of them of control id 4106.
#pragma once

#include <windows.h>

#include <string>

namespace KvxClient::ClientWindows {

inline constexpr wchar_t kClass[] = L"rctrl_renwnd32";
inline constexpr int kInspectorBodyId = 4106;

HWND CreateExplorer(const std::wstring &caption);
HWND CreateInspector(const std::wstring &caption);

}  // namespace KvxClient::ClientWindows

// Bits of the logger: comment levels, areas and function levels that statements and blocks carry.
#pragma once

#include <windows.h>

namespace Korvex::Util {

namespace LogBits {
// Comment levels. Error and warning are always enabled.
constexpr DWORD Error = 0x8000;
constexpr DWORD Warning = 0x4000;
constexpr DWORD General = 0x2000;
constexpr DWORD Detailed = 0x1000;
constexpr DWORD Rows = 0x0800;
constexpr DWORD Props = 0x0400;
constexpr DWORD StoreInfo = 0x0200;
constexpr DWORD FolderInfo = 0x0100;
constexpr DWORD MsgInfo = 0x0080;
constexpr DWORD Restrictions = 0x0040;
constexpr DWORD CmntIUnknown = 0x0020;
constexpr DWORD Http = 0x0010;
constexpr DWORD Param = 0x0008;
constexpr DWORD Sax = 0x0004;
constexpr DWORD Stack = 0x0002;

// Areas.
constexpr DWORD AreaMAPI = 0x001;
constexpr DWORD AreaAddins = 0x002;
constexpr DWORD AreaSync = 0x004;
constexpr DWORD AreaChanges = 0x008;
constexpr DWORD AreaSAX = 0x010;
constexpr DWORD AreaStream = 0x020;
constexpr DWORD AreaConn = 0x040;
constexpr DWORD AreaProg = 0x080;
constexpr DWORD AreaGeneral = 0x100;
constexpr DWORD AreaMsgMpr = 0x200;

// Function levels of a function block.
constexpr DWORD FnAPI = 0x40;
constexpr DWORD FnInternal = 0x20;
constexpr DWORD FnDetailed = 0x10;
constexpr DWORD FnIUnknown = 0x08;
constexpr DWORD FnCtorDtor = 0x04;
}  // namespace LogBits

}  // namespace Korvex::Util

// System headers that most module sources include, precompiled once per build tree for all module
// code: Windows, MAPI and MSXML are most of a module source's compile time. Only headers whose
// meaning no module's own definitions change (project headers depend on the module that includes
// them), and no C++ library header: g++ 12 keeps no #pragma GCC diagnostic in a precompiled header,
// and the library's own (char_traits.h) hold back false -Warray-bounds reports on every short
// std::wstring. Sources still include what they use.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapicode.h>
#include <mapitags.h>
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>
#include <mapispi.h>
#include <msxml2.h>

// Numbers the answers carry in attributes. A value that is absent reads as the default; one that
// is not a decimal number reads as 0 and logs a warning with the attribute's name.
//   long id = AnswerValues::Long(document, L"//mail:m", L"id", 0);
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API AnswerValues {
public:
    AnswerValues() = delete;

    static long Long(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, long absent);
    static unsigned long ULong(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, unsigned long absent);
    // Seconds since 1970 as a 64-bit number; false when absent (a bad number reads as 0, true).
    static bool Seconds(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, long long &seconds);
    // The attribute copied with the MAPI allocator (Mapi::Memory::FreeBuffer frees it); null when absent.
    static wchar_t *MapiString(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name);

private:
    // 0 absent, 1 read, -1 not a number (value 0).
    static int Read(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, long long &value);
};

}  // namespace Korvex::Rpc

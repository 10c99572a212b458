// The BlackBerry server's configuration of a mailbox as the server keeps a copy of it: attribute
// number (the property's tag) to text, with typed writers that encode MAPI values and typed readers
// that decode them into blocks allocated on a caller's MAPI buffer.
//   BESConfigAttributes attributes;
//   attributes.put(PR_SOME_BINARY, value.Value.bin);            // "0aff..."
//   attributes.get(PR_SOME_BINARY, out.Value.bin, parentBuffer);
// Not guarded: one thread uses it.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API BESConfigAttributes : public std::map<ULONG, std::wstring> {
public:
    BESConfigAttributes() = default;
    ~BESConfigAttributes() = default;

    // An empty text is stored as "empty".
    void put(ULONG number, const wchar_t *text);
    void put(ULONG number, const SBinary &value);
    void put(ULONG number, long value);
    void put(ULONG number, const FILETIME &value);
    void put(ULONG number, const SWStringArray &value);
    void put_direct(ULONG number, const wchar_t *text);

    // The stored text, or null.
    const wchar_t *get(ULONG number) const;
    // MAPI_E_NOT_FOUND when absent; MAPI_E_CORRUPT_DATA for a stored text that is no encoding of
    // the type; else the allocation's result. A stored "empty" reads as no bytes or no elements.
    HRESULT get(ULONG number, wchar_t *&text, void *parent) const;
    HRESULT get(ULONG number, SBinary &value, void *parent) const;
    HRESULT get(ULONG number, long &value) const;
    // The two halves "high,low", each one to eight hex digits.
    HRESULT get(ULONG number, FILETIME &value) const;
    // An element count above the elements stored gives MAPI_E_NOT_FOUND before anything is
    // allocated; an empty element reads as an empty text.
    HRESULT get(ULONG number, SWStringArray &value, void *parent) const;

    int contains(ULONG number) const;
};

}  // namespace Korvex::Mail

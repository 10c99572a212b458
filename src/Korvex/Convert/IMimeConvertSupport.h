// The MAPI services the MIME and calendar converters need, whether they run inside the store
// provider (over its support object, MapiSupConvertSup) or in a client (over a session,
// MapiSessionConvertSup). Used through pointers; every operation but GetSupObj returns an HRESULT.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include "KvxExports.h"

class KVXRPC_API IMimeConvertSupport {
public:
    virtual ~IMimeConvertSupport();

    virtual HRESULT CreateOneOff(const wchar_t *displayName, const wchar_t *addressType, const wchar_t *address,
                                 ULONG flags, ULONG *entryIdSize, LPENTRYID *entryId) = 0;
    virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG *objectType,
                              LPUNKNOWN *object) = 0;
    virtual HRESULT CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize, LPENTRYID second,
                                    ULONG flags, ULONG *result) = 0;
    virtual HRESULT OpenAddressBook(LPCIID iid, ULONG flags, LPADRBOOK *addressBook) = 0;
    // The provider's support object, without a reference added; null outside the provider.
    virtual IMAPISupport *GetSupObj() = 0;

protected:
    IMimeConvertSupport() = default;
    IMimeConvertSupport(const IMimeConvertSupport &) = default;
    IMimeConvertSupport &operator=(const IMimeConvertSupport &) = default;
};

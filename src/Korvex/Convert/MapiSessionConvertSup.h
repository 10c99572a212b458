// The converters' MAPI services over a client's MAPI session, which it holds with one reference
// of its own. A session makes no one-off entry ids and gives the converters no address book.
#pragma once

#include <mapix.h>

#include "Convert/IMimeConvertSupport.h"

class KVXRPC_API MapiSessionConvertSup : public IMimeConvertSupport {
public:
    explicit MapiSessionConvertSup(IMAPISession *session);
    ~MapiSessionConvertSup() override;
    MapiSessionConvertSup(const MapiSessionConvertSup &) = delete;
    MapiSessionConvertSup &operator=(const MapiSessionConvertSup &) = delete;

    // MAPI_E_NO_SUPPORT.
    HRESULT CreateOneOff(const wchar_t *displayName, const wchar_t *addressType, const wchar_t *address, ULONG flags,
                         ULONG *entryIdSize, LPENTRYID *entryId) override;
    HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG *objectType,
                      LPUNKNOWN *object) override;
    HRESULT CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize, LPENTRYID second, ULONG flags,
                            ULONG *result) override;
    // MAPI_E_NO_SUPPORT.
    HRESULT OpenAddressBook(LPCIID iid, ULONG flags, LPADRBOOK *addressBook) override;
    // Null.
    IMAPISupport *GetSupObj() override { return nullptr; }

private:
    IMAPISession *m_pSession;
};

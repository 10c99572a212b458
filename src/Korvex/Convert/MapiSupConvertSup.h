// The converters' MAPI services over the store provider's support object, which it holds with
// one reference of its own.
//   MapiSupConvertSup support(mapiSupport);
//   converter.Convert(&support, ...);
#pragma once

#include "Convert/IMimeConvertSupport.h"

class KVXRPC_API MapiSupConvertSup : public IMimeConvertSupport {
public:
    explicit MapiSupConvertSup(IMAPISupport *support);
    ~MapiSupConvertSup() override;
    MapiSupConvertSup(const MapiSupConvertSup &) = delete;
    MapiSupConvertSup &operator=(const MapiSupConvertSup &) = delete;

    HRESULT CreateOneOff(const wchar_t *displayName, const wchar_t *addressType, const wchar_t *address, ULONG flags,
                         ULONG *entryIdSize, LPENTRYID *entryId) override;
    HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG *objectType,
                      LPUNKNOWN *object) override;
    HRESULT CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize, LPENTRYID second, ULONG flags,
                            ULONG *result) override;
    HRESULT OpenAddressBook(LPCIID iid, ULONG flags, LPADRBOOK *addressBook) override;
    IMAPISupport *GetSupObj() override { return m_pSupport; }

private:
    IMAPISupport *m_pSupport;
};

#include "Convert/MapiSessionConvertSup.h"

MapiSessionConvertSup::MapiSessionConvertSup(IMAPISession *session) : m_pSession(session)
{
    if (m_pSession) {
        m_pSession->AddRef();
    }
}

MapiSessionConvertSup::~MapiSessionConvertSup()
{
    if (m_pSession) {
        m_pSession->Release();
    }
}

HRESULT MapiSessionConvertSup::CreateOneOff(const wchar_t *, const wchar_t *, const wchar_t *, ULONG, ULONG *,
                                            LPENTRYID *)
{
    return MAPI_E_NO_SUPPORT;
}

HRESULT MapiSessionConvertSup::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                                         ULONG *objectType, LPUNKNOWN *object)
{
    if (!m_pSession) {
        return E_POINTER;
    }
    return m_pSession->OpenEntry(entryIdSize, entryId, iid, flags, objectType, object);
}

HRESULT MapiSessionConvertSup::CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize, LPENTRYID second,
                                               ULONG flags, ULONG *result)
{
    if (!m_pSession) {
        return E_POINTER;
    }
    return m_pSession->CompareEntryIDs(firstSize, first, secondSize, second, flags, result);
}

HRESULT MapiSessionConvertSup::OpenAddressBook(LPCIID, ULONG, LPADRBOOK *)
{
    return MAPI_E_NO_SUPPORT;
}

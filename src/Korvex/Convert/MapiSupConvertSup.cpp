#include "Convert/MapiSupConvertSup.h"

namespace {

LPTSTR Text(const wchar_t *text)
{
    return reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(text));
}

}  // namespace

MapiSupConvertSup::MapiSupConvertSup(IMAPISupport *support) : m_pSupport(support)
{
    if (m_pSupport) {
        m_pSupport->AddRef();
    }
}

MapiSupConvertSup::~MapiSupConvertSup()
{
    if (m_pSupport) {
        m_pSupport->Release();
    }
}

HRESULT MapiSupConvertSup::CreateOneOff(const wchar_t *displayName, const wchar_t *addressType, const wchar_t *address,
                                        ULONG flags, ULONG *entryIdSize, LPENTRYID *entryId)
{
    if (!m_pSupport) {
        return E_POINTER;
    }
    return m_pSupport->CreateOneOff(Text(displayName), Text(addressType), Text(address), flags, entryIdSize, entryId);
}

HRESULT MapiSupConvertSup::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags, ULONG *objectType,
                                     LPUNKNOWN *object)
{
    if (!m_pSupport) {
        return E_POINTER;
    }
    return m_pSupport->OpenEntry(entryIdSize, entryId, iid, flags, objectType, object);
}

HRESULT MapiSupConvertSup::CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize, LPENTRYID second,
                                           ULONG flags, ULONG *result)
{
    if (!m_pSupport) {
        return E_POINTER;
    }
    return m_pSupport->CompareEntryIDs(firstSize, first, secondSize, second, flags, result);
}

HRESULT MapiSupConvertSup::OpenAddressBook(LPCIID iid, ULONG flags, LPADRBOOK *addressBook)
{
    if (!m_pSupport) {
        return E_POINTER;
    }
    return m_pSupport->OpenAddressBook(iid, flags, addressBook);
}

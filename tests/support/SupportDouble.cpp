#include "SupportDouble.h"

#include "support/NotificationHub.h"

#include <mapiguid.h>
#include <mspst.h>

#include <objbase.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace KvxPstTest {

SupportDouble::SupportDouble()
{
    CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &m_section);
}

SupportDouble::~SupportDouble()
{
    if (m_section) {
        m_section->Release();
    }
}

void SupportDouble::SetPath(const std::wstring &path)
{
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH));
    v.Value.lpszW = const_cast<wchar_t *>(path.c_str());
    SetSectionProp(v);
}

void SupportDouble::SetSectionProp(const SPropValue &value)
{
    m_section->SetProps(1, const_cast<SPropValue *>(&value), nullptr);
}

std::vector<BYTE> SupportDouble::WrapPrefix()
{
    // Flags, the wrapper's identifier, then the provider module's name.
    std::vector<BYTE> prefix(4, 0);
    const BYTE uid[16] = {0x38, 0xA1, 0xBB, 0x10, 0x05, 0xE5, 0x10, 0x1A, 0xA1, 0xBB, 0x08, 0x00, 0x2B, 0x2A, 0x56, 0xC2};
    prefix.insert(prefix.end(), uid, uid + 16);
    prefix.push_back(0);
    prefix.push_back(0);
    const char dll[] = "mspst32.dll";
    prefix.insert(prefix.end(), dll, dll + sizeof(dll));
    return prefix;
}

HRESULT SupportDouble::QueryInterface(REFIID riid, LPVOID *ppv)
{
    if (!ppv) {
        return E_INVALIDARG;
    }
    if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG SupportDouble::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG SupportDouble::Release()
{
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) {
        delete this;
    }
    return static_cast<ULONG>(n);
}

HRESULT SupportDouble::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (lppMAPIError) {
        *lppMAPIError = nullptr;
    }
    return S_OK;
}

HRESULT SupportDouble::GetMemAllocRoutines(LPALLOCATEBUFFER *lpAllocateBuffer, LPALLOCATEMORE *lpAllocateMore,
                                           LPFREEBUFFER *lpFreeBuffer)
{
    *lpAllocateBuffer = MAPIAllocateBuffer;
    *lpAllocateMore = MAPIAllocateMore;
    *lpFreeBuffer = MAPIFreeBuffer;
    return S_OK;
}

HRESULT SupportDouble::Subscribe(LPNOTIFKEY lpKey, ULONG ulEventMask, ULONG ulFlags, LPMAPIADVISESINK lpAdviseSink,
                                 ULONG *lpulConnection)
{
    if (!lpKey || !lpAdviseSink || !lpulConnection) {
        return E_INVALIDARG;
    }
    ++m_subscriptions;
    *lpulConnection = KvxMapi::Support::NotificationHub::Instance().Subscribe(
        std::vector<BYTE>(lpKey->ab, lpKey->ab + lpKey->cb), ulEventMask, ulFlags, lpAdviseSink);
    return S_OK;
}

HRESULT SupportDouble::Unsubscribe(ULONG ulConnection)
{
    return KvxMapi::Support::NotificationHub::Instance().Unsubscribe(ulConnection);
}

HRESULT SupportDouble::Notify(LPNOTIFKEY lpKey, ULONG cNotification, LPNOTIFICATION lpNotifications, ULONG *lpulFlags)
{
    if (lpulFlags) {
        *lpulFlags = 0;
    }
    if (!lpKey) {
        return E_INVALIDARG;
    }
    KvxMapi::Support::NotificationHub::Instance().Notify(std::vector<BYTE>(lpKey->ab, lpKey->ab + lpKey->cb),
                                                         cNotification, lpNotifications);
    return S_OK;
}

HRESULT SupportDouble::ModifyStatusRow(ULONG, LPSPropValue, ULONG) { return S_OK; }

HRESULT SupportDouble::OpenProfileSection(LPMAPIUID lpUid, ULONG ulFlags, LPPROFSECT *lppProfileObj)
{
    if (!lppProfileObj) {
        return E_INVALIDARG;
    }
    if (openProfileSection) {
        return openProfileSection(lpUid, ulFlags, lppProfileObj);
    }
    m_section->AddRef();
    // A profile section is an IMAPIProp; the property object's table starts with IMAPIProp's.
    *lppProfileObj = reinterpret_cast<LPPROFSECT>(m_section);
    return S_OK;
}

HRESULT SupportDouble::NewUID(LPMAPIUID lpMuid)
{
    GUID g;
    CoCreateGuid(&g);
    std::memcpy(lpMuid, &g, sizeof(g));
    return S_OK;
}

HRESULT SupportDouble::SetProviderUID(LPMAPIUID lpProviderID, ULONG)
{
    m_providerUids.push_back(*lpProviderID);
    return S_OK;
}

HRESULT SupportDouble::CompareEntryIDs(ULONG cbEntry1, LPENTRYID lpEntry1, ULONG cbEntry2, LPENTRYID lpEntry2, ULONG,
                                       ULONG *lpulResult)
{
    *lpulResult = cbEntry1 == cbEntry2 && std::memcmp(lpEntry1, lpEntry2, cbEntry1) == 0;
    return S_OK;
}

HRESULT SupportDouble::CreateOneOff(LPWSTR lpszName, LPWSTR lpszAdrType, LPWSTR lpszAddress, ULONG ulFlags,
                                    ULONG *lpcbEntryID, LPENTRYID *lppEntryID)
{
    if (!lpcbEntryID || !lppEntryID) {
        return MAPI_E_INVALID_PARAMETER;
    }
    static const BYTE kOneOffUid[16] = {0x81, 0x2b, 0x1f, 0xa4, 0xbe, 0xa3, 0x10, 0x19,
                                        0x9d, 0x6e, 0x00, 0xdd, 0x01, 0x0f, 0x54, 0x02};
    std::vector<BYTE> bytes(4, 0);
    bytes.insert(bytes.end(), kOneOffUid, kOneOffUid + 16);
    const bool wide = (ulFlags & MAPI_UNICODE) != 0;
    const USHORT flags = static_cast<USHORT>((wide ? 0x8000 : 0) | ((ulFlags & MAPI_SEND_NO_RICH_INFO) ? 0x0001 : 0));
    bytes.push_back(0);
    bytes.push_back(0);
    bytes.push_back(static_cast<BYTE>(flags & 0xFF));
    bytes.push_back(static_cast<BYTE>(flags >> 8));
    for (const void *text : {static_cast<const void *>(lpszName), static_cast<const void *>(lpszAdrType),
                             static_cast<const void *>(lpszAddress)}) {
        if (wide) {
            const wchar_t *w = text ? static_cast<const wchar_t *>(text) : L"";
            const BYTE *b = reinterpret_cast<const BYTE *>(w);
            bytes.insert(bytes.end(), b, b + (wcslen(w) + 1) * sizeof(wchar_t));
        } else {
            const char *a = text ? static_cast<const char *>(text) : "";
            bytes.insert(bytes.end(), a, a + strlen(a) + 1);
        }
    }
    if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), reinterpret_cast<void **>(lppEntryID)))) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(*lppEntryID, bytes.data(), bytes.size());
    *lpcbEntryID = static_cast<ULONG>(bytes.size());
    return S_OK;
}

HRESULT SupportDouble::WrapStoreEntryID(ULONG cbOrigEntry, LPENTRYID lpOrigEntry, ULONG *lpcbWrappedEntry,
                                        LPENTRYID *lppWrappedEntry)
{
    std::vector<BYTE> wrapped = WrapPrefix();
    const auto *p = reinterpret_cast<const BYTE *>(lpOrigEntry);
    wrapped.insert(wrapped.end(), p, p + cbOrigEntry);
    LPVOID buffer = nullptr;
    MAPIAllocateBuffer(static_cast<ULONG>(wrapped.size()), &buffer);
    std::memcpy(buffer, wrapped.data(), wrapped.size());
    *lpcbWrappedEntry = static_cast<ULONG>(wrapped.size());
    *lppWrappedEntry = static_cast<LPENTRYID>(buffer);
    return S_OK;
}

}  // namespace KvxPstTest

#include "Objects/KorvexMAPIFolder.h"

#include <mapicode.h>

#include <mapiutil.h>

#include <string>

#include "Logging/CLogBlock.h"
#include "Mapi/Folder.h"
#include "Objects/KorvexMAPITable.h"
#include "Objects/KorvexMessage.h"
#include "Logging/LogBits.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/LoggedRelease.h"
#include "Provider/ObjectManager.h"

namespace Korvex::Store {

using namespace Util::LogBits;

KorvexMAPIFolder::KorvexMAPIFolder(IMAPIFolder *inner, KorvexMsgStore *store)
    : IMAPIFolderWrapperImpl(inner), m_pStore(store)
{
}

KorvexMAPIFolder::~KorvexMAPIFolder() = default;

HRESULT KorvexMAPIFolder::Initialize()
{
    return S_OK;
}

STDMETHODIMP_(ULONG) KorvexMAPIFolder::Release()
{
    return LoggedRelease(m_lRefCount, L"Korvex::Store::KorvexMAPIFolder::Release", IdText(),
                         [this] { return IMAPIFolderWrapperImpl::Release(); });
}

STDMETHODIMP KorvexMAPIFolder::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                        LPSPropValue *lppPropArray)
{
    return ObjectManager::GetMappedProps(m_pStore, m_pInner, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

STDMETHODIMP KorvexMAPIFolder::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                         ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    HRESULT hr = m_pInner->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
    if (SUCCEEDED(hr) && lpulObjType && lppUnk && *lppUnk) {
        ObjectManager::WrapObject(*lpulObjType, static_cast<IMsgStore *>(m_pStore), lppUnk);
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage)
{
    HRESULT hr = m_pInner->CreateMessage(lpInterface, ulFlags, lppMessage);
    if (SUCCEEDED(hr) && lppMessage && *lppMessage) {
        ObjectManager::WrapObject(MAPI_MESSAGE, static_cast<IMsgStore *>(m_pStore),
                                  reinterpret_cast<IUnknown **>(lppMessage));
        KorvexMessage *message = KorvexMessage::FromObject(*lppMessage);
        if (message) {
            Mapi::Folder folder(m_pInner, m_pStore ? m_pStore->GetInnerStore() : nullptr);
            if (!folder.IsLocalFolder()) {
                message->MarkAsNew();
            }
            message->Release();
        }
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::GetContentsTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    HRESULT hr = IMAPIFolderWrapperImpl::GetContentsTable(ulFlags, lppTable);
    if (FAILED(hr) || !lppTable || !*lppTable) {
        return hr;
    }
    std::wstring name;
    SPropValue *value = nullptr;
    if (SUCCEEDED(HrGetOneProp(m_pInner, PR_DISPLAY_NAME_W, &value)) && value) {
        name = value->Value.lpszW ? value->Value.lpszW : L"";
        MAPIFreeBuffer(value);
    }
    const ULONG kind = (ulFlags & MAPI_ASSOCIATED) ? KorvexMAPITable::Assoc : KorvexMAPITable::Cont;
    auto *table = new KorvexMAPITable(kind, *lppTable, m_pStore ? m_pStore->NamedProps() : nullptr, name.c_str());
    table->AddRef();
    *lppTable = table;
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                            LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER *lppFolder)
{
    HRESULT hr = IMAPIFolderWrapperImpl::CreateFolder(ulFolderType, lpszFolderName, lpszFolderComment, lpInterface,
                                                      ulFlags, lppFolder);
    if (SUCCEEDED(hr) && lppFolder && *lppFolder) {
        ObjectManager::WrapObject(MAPI_FOLDER, static_cast<IMsgStore *>(m_pStore),
                                  reinterpret_cast<IUnknown **>(lppFolder));
    }
    return hr;
}

KorvexMAPIDelegateFolder::KorvexMAPIDelegateFolder(IMAPIFolder *inner, KorvexMsgStore *store)
    : KorvexMAPIFolder(inner, store)
{
}

}  // namespace Korvex::Store

#include "CMapiSession.h"

#include "FormRecord.h"
#include "common/HResultError.h"
#include "profile/CMsgServiceAdmin.h"
#include "profile/CProfSect.h"

#include <mapicode.h>
#include <mapiguid.h>

#include <cstring>

namespace KvxMapi::Session {

using KvxPlatform::HResultError;


bool CMapiSession::Answers(REFIID riid) { return riid == IID_IMAPISession; }

STDMETHODIMP CMapiSession::GetLastError(HRESULT, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    return m_session->Errors().Get(ulFlags, lppMAPIError);
}

STDMETHODIMP CMapiSession::GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return HResultError::Guard([&] { return m_session->StoresTable(ulFlags, lppTable); });
}

STDMETHODIMP CMapiSession::OpenMsgStore(ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                        ULONG ulFlags, LPMDB *lppMDB)
{
    return HResultError::Guard(
        [&] { return m_session->OpenMsgStore(ulUIParam, cbEntryID, lpEntryID, lpInterface, ulFlags, lppMDB); });
}

STDMETHODIMP CMapiSession::OpenAddressBook(ULONG_PTR, LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook)
{
    return HResultError::Guard([&] { return m_session->OpenAddressBook(lpInterface, ulFlags, lppAdrBook); });
}

STDMETHODIMP CMapiSession::OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                              LPPROFSECT *lppProfSect)
{
    if (!lpUID) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&] {
        return Profiles::CProfSect::Open(m_session->ProfileName(), *lpUID, lpInterface, ulFlags, lppProfSect);
    });
}

STDMETHODIMP CMapiSession::GetStatusTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return HResultError::Guard([&] { return m_session->StatusTable(ulFlags, lppTable); });
}

STDMETHODIMP CMapiSession::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                     ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return HResultError::Guard(
        [&] { return m_session->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk); });
}

STDMETHODIMP CMapiSession::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                           LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    return HResultError::Guard([&] {
        return m_session->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
    });
}

STDMETHODIMP CMapiSession::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                  LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    return HResultError::Guard(
        [&] { return m_session->Advise(cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection); });
}

STDMETHODIMP CMapiSession::Unadvise(ULONG ulConnection)
{
    return HResultError::Guard([&] { return m_session->Unadvise(ulConnection); });
}

STDMETHODIMP CMapiSession::MessageOptions(ULONG_PTR, ULONG, LPTSTR, LPMESSAGE) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiSession::QueryDefaultMessageOpt(LPTSTR, ULONG, ULONG *lpcValues, LPSPropValue *lppOptions)
{
    if (lpcValues) {
        *lpcValues = 0;
    }
    if (lppOptions) {
        *lppOptions = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSession::EnumAdrTypes(ULONG, ULONG *lpcAdrTypes, LPTSTR **lpppszAdrTypes)
{
    if (lpcAdrTypes) {
        *lpcAdrTypes = 0;
    }
    if (lpppszAdrTypes) {
        *lpppszAdrTypes = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiSession::QueryIdentity(ULONG *lpcbEntryID, LPENTRYID *lppEntryID)
{
    return HResultError::Guard([&] { return m_session->QueryIdentity(lpcbEntryID, lppEntryID); });
}

STDMETHODIMP CMapiSession::Logoff(ULONG_PTR, ULONG ulFlags, ULONG)
{
    if (ulFlags & ~(MAPI_LOGOFF_SHARED | MAPI_LOGOFF_UI)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    return HResultError::Guard([&]() -> HRESULT {
        m_session->Logoff();
        return S_OK;
    });
}

STDMETHODIMP CMapiSession::SetDefaultStore(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    return HResultError::Guard([&] { return m_session->SetDefaultStore(ulFlags, cbEntryID, lpEntryID); });
}

STDMETHODIMP CMapiSession::AdminServices(ULONG ulFlags, LPSERVICEADMIN *lppServiceAdmin)
{
    if (!lppServiceAdmin) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppServiceAdmin = nullptr;
    if (ulFlags != 0) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (m_session->Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&]() -> HRESULT {
        *lppServiceAdmin = new Profiles::CMsgServiceAdmin(m_session->ProfileName());
        return S_OK;
    });
}

STDMETHODIMP CMapiSession::ShowForm(ULONG_PTR, LPMDB lpMsgStore, LPMAPIFOLDER lpParentFolder, LPCIID,
                                    ULONG ulMessageToken, LPMESSAGE, ULONG ulFlags, ULONG ulMessageStatus,
                                    ULONG ulMessageFlags, ULONG ulAccess, LPSTR lpszMessageClass)
{
    if (!lpMsgStore || !lpParentFolder || !lpszMessageClass) {
        return MAPI_E_INVALID_PARAMETER;
    }
    KVXSHOWNFORM form{};
    form.ulMessageToken = ulMessageToken;
    form.ulFlags = ulFlags;
    form.ulMessageStatus = ulMessageStatus;
    form.ulMessageFlags = ulMessageFlags;
    form.ulAccess = ulAccess;
    std::strncpy(form.szMessageClass, lpszMessageClass, sizeof form.szMessageClass - 1);
    return HResultError::Guard([&]() -> HRESULT {
        return FormRecord::Instance().Show(ulMessageToken, form) ? S_OK : MAPI_E_INVALID_PARAMETER;
    });
}

STDMETHODIMP CMapiSession::PrepareForm(LPCIID, LPMESSAGE lpMessage, ULONG *lpulMessageToken)
{
    if (!lpMessage || !lpulMessageToken) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&]() -> HRESULT {
        *lpulMessageToken = FormRecord::Instance().Prepare(lpMessage);
        return S_OK;
    });
}

}  // namespace KvxMapi::Session

#include "Account/IMAPISessionStackWrapperImpl.h"

#include <mapicode.h>
#include <mapiguid.h>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"

namespace Korvex::Store::Wrappers {

namespace {

// IID_IMAPISession's value: the store provider's module defines no session id of its own.
constexpr IID kIidMAPISession = {0x00020300, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace

IMAPISessionStackWrapperImpl::~IMAPISessionStackWrapperImpl()
{
    m_pInner = nullptr;
}

STDMETHODIMP IMAPISessionStackWrapperImpl::QueryInterface(REFIID iid, void **out)
{
    if (!out || IsBadWritePtr(out, sizeof(*out))) {
        return E_INVALIDARG;
    }
    if (iid == IID_IUnknown || iid == kIidMAPISession) {
        *out = static_cast<IMAPISession *>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Every session method forwards as a call block of its own; without an inner session it answers
// MAPI_E_INVALID_OBJECT.
#define KVX_SESSION_FORWARD(Method, Params, Args)                                                     \
    STDMETHODIMP IMAPISessionStackWrapperImpl::Method Params                                          \
    {                                                                                                 \
        CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnAPI,                                \
                        L"Korvex::Store::Wrappers::IMAPISessionStackWrapperImpl::" L## #Method, L""); \
        if (!m_pInner) {                                                                              \
            return MAPI_E_INVALID_OBJECT;                                                             \
        }                                                                                             \
        return m_pInner->Method Args;                                                                 \
    }

KVX_SESSION_FORWARD(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),
                    (hResult, ulFlags, lppMAPIError))
KVX_SESSION_FORWARD(GetMsgStoresTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))
KVX_SESSION_FORWARD(OpenMsgStore,
                    (ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                     LPMDB *lppMDB),
                    (ulUIParam, cbEntryID, lpEntryID, lpInterface, ulFlags, lppMDB))
KVX_SESSION_FORWARD(OpenAddressBook, (ULONG_PTR ulUIParam, LPCIID lpInterface, ULONG ulFlags, LPADRBOOK *lppAdrBook),
                    (ulUIParam, lpInterface, ulFlags, lppAdrBook))
KVX_SESSION_FORWARD(OpenProfileSection, (LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT *lppProfSect),
                    (lpUID, lpInterface, ulFlags, lppProfSect))
KVX_SESSION_FORWARD(GetStatusTable, (ULONG ulFlags, LPMAPITABLE *lppTable), (ulFlags, lppTable))
KVX_SESSION_FORWARD(OpenEntry,
                    (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                     LPUNKNOWN *lppUnk),
                    (cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk))
KVX_SESSION_FORWARD(CompareEntryIDs,
                    (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
                     ULONG *lpulResult),
                    (cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult))
KVX_SESSION_FORWARD(Advise,
                    (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                     ULONG *lpulConnection),
                    (cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection))
KVX_SESSION_FORWARD(Unadvise, (ULONG ulConnection), (ulConnection))
KVX_SESSION_FORWARD(MessageOptions, (ULONG_PTR ulUIParam, ULONG ulFlags, LPTSTR lpszAdrType, LPMESSAGE lpMessage),
                    (ulUIParam, ulFlags, lpszAdrType, lpMessage))
KVX_SESSION_FORWARD(QueryDefaultMessageOpt,
                    (LPTSTR lpszAdrType, ULONG ulFlags, ULONG *lpcValues, LPSPropValue *lppOptions),
                    (lpszAdrType, ulFlags, lpcValues, lppOptions))
KVX_SESSION_FORWARD(EnumAdrTypes, (ULONG ulFlags, ULONG *lpcAdrTypes, LPTSTR **lpppszAdrTypes),
                    (ulFlags, lpcAdrTypes, lpppszAdrTypes))
KVX_SESSION_FORWARD(QueryIdentity, (ULONG * lpcbEntryID, LPENTRYID *lppEntryID), (lpcbEntryID, lppEntryID))
KVX_SESSION_FORWARD(Logoff, (ULONG_PTR ulUIParam, ULONG ulFlags, ULONG ulReserved), (ulUIParam, ulFlags, ulReserved))
KVX_SESSION_FORWARD(SetDefaultStore, (ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID),
                    (ulFlags, cbEntryID, lpEntryID))
KVX_SESSION_FORWARD(AdminServices, (ULONG ulFlags, LPSERVICEADMIN *lppServiceAdmin), (ulFlags, lppServiceAdmin))
KVX_SESSION_FORWARD(ShowForm,
                    (ULONG_PTR ulUIParam, LPMDB lpMsgStore, LPMAPIFOLDER lpParentFolder, LPCIID lpInterface,
                     ULONG ulMessageToken, LPMESSAGE lpMessageSent, ULONG ulFlags, ULONG ulMessageStatus,
                     ULONG ulMessageFlags, ULONG ulAccess, LPSTR lpszMessageClass),
                    (ulUIParam, lpMsgStore, lpParentFolder, lpInterface, ulMessageToken, lpMessageSent, ulFlags,
                     ulMessageStatus, ulMessageFlags, ulAccess, lpszMessageClass))
KVX_SESSION_FORWARD(PrepareForm, (LPCIID lpInterface, LPMESSAGE lpMessage, ULONG *lpulMessageToken),
                    (lpInterface, lpMessage, lpulMessageToken))

}  // namespace Korvex::Store::Wrappers

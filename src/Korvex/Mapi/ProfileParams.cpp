// The profile record: built from the values of GetProfileParamProps, with the password unprotected
// for the current user and wiped when the record lets it go.
#include "Mapi/ProfileParams.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cstring>

#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/PasswordProtection.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaMAPI;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ProfileParams.cpp";
const wchar_t kFunction[] = L"Korvex::Mapi::GetProfileParams";

bool Present(const SPropValue &value, ULONG tag)
{
    return value.ulPropTag == tag;
}

// A string value of the array, or nothing when it is absent.
void TakeText(const SPropValue &value, ULONG tag, MapiWString &member)
{
    if (Present(value, tag) && value.Value.lpszW) {
        member = value.Value.lpszW;
    }
}

// Exactly 16 bytes, or the zero GUID (no id) with a warning: never a different id on each read.
GUID TakeGuid(const SPropValue &value, ULONG tag, const wchar_t *name)
{
    GUID guid{};
    if (Present(value, tag) && value.Value.bin.cb == sizeof(GUID) && value.Value.bin.lpb) {
        memcpy(&guid, value.Value.bin.lpb, sizeof guid);
    } else {
        KVX_RPC_WARNING(kFunction)(L"%s is not 16 bytes long (%u): no id", name,
                                   Present(value, tag) ? static_cast<unsigned>(value.Value.bin.cb) : 0u);
    }
    return guid;
}

bool OptionalBeforeUserId(ULONG index, bool storePassword)
{
    switch (index) {
    case PPI_USE_SECURE_CONXN:
    case PPI_PROXY_OPTION_SELECTION:
    case PPI_PROXY_SERVER_NAME:
    case PPI_PROXY_SERVER_PORT:
        return true;
    case PPI_ENCRYPTED_PWD:
        return !storePassword;
    default:
        return false;
    }
}

// The protected password of the section; an empty one (and the error line) when it does not
// unprotect for this user or holds no terminated text.
void TakePassword(const SPropValue &value, MapiWString &password)
{
    password.clear();
    if (!Present(value, PR_KORVEX_ENCRYPTED_PWD)) {
        return;
    }
    wchar_t *plain = Util::DecryptPassword(value.Value.bin.cb, value.Value.bin.lpb);
    if (!plain) {
        KVX_RPC_ERROR(kFunction)(L"CryptUnprotectData failed. Error 0x%x", static_cast<unsigned>(GetLastError()));
        return;
    }
    password = plain;
    Util::FreeDecryptedPassword(plain);
}

// BES edition: the owner of the store the calendar helper serves, from the caller's own service.
HRESULT ReadCalHelperOwner(IMAPISupport *support, ProfileParams &params)
{
    ScopedInterface<IProfSect> own;
    HRESULT hr = support->OpenProfileSection(nullptr, 0, own.Out());
    if (FAILED(hr) || !own) {
        KVX_RPC_ERROR(kFunction)(L"GetProfileParamProps - could not open default profile section");
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    KVX_RPC_COMMENT(AreaMAPI, Util::LogBits::General)(
        L"trying to get PR_SERVICE_UID, PR_KORVEX_USER_ID from the profile section (2)");
    SizedSPropTagArray(2, idTags) = {2, {PR_SERVICE_UID, PR_KORVEX_USER_ID}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> ids;
    hr = own->GetProps(reinterpret_cast<SPropTagArray *>(&idTags), MAPI_UNICODE, &count, ids.Out());
    if (FAILED(hr) || !ids || count != 2) {
        KVX_RPC_ERROR(kFunction)(L"failed to get PR_SERVICE_UID, PR_KORVEX_USER_ID. hr: 0x%x",
                                 static_cast<unsigned>(hr));
        return MAPI_E_UNCONFIGURED;
    }
    const SPropValue &uidValue = ids.Get()[0];
    if (!Present(uidValue, PR_SERVICE_UID) || uidValue.Value.bin.cb != sizeof(MAPIUID)) {
        KVX_RPC_ERROR(kFunction)(L"could not get PR_SERVICE_UID because of PT_ERROR.");
        if (PROP_TYPE(ids.Get()[1].ulPropTag) == PT_ERROR) {
            KVX_RPC_ERROR(kFunction)(L"could not get PR_KORVEX_USER_ID because of PT_ERROR.");
        }
        return MAPI_E_UNCONFIGURED;
    }
    MAPIUID uid{};
    memcpy(&uid, uidValue.Value.bin.lpb, sizeof uid);
    own.Reset();
    ScopedInterface<IProfSect> service;
    hr = support->OpenProfileSection(&uid, 0, service.Out());
    if (FAILED(hr) || !service) {
        KVX_RPC_ERROR(kFunction)(L"GetProfileParamProps - failed to open service profile section");
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    SizedSPropTagArray(2, ownerTags) = {
        2, {PR_KORVEX_CALHELPER_STORE_OWNER_EMAIL_ADDRESS, PR_KORVEX_CALHELPER_STORE_OWNER_FULL_EMAIL_ADDRESS}};
    ScopedBuffer<SPropValue> owner;
    hr = service->GetProps(reinterpret_cast<SPropTagArray *>(&ownerTags), MAPI_UNICODE, &count, owner.Out());
    if (FAILED(hr) || !owner || count != 2) {
        KVX_RPC_ERROR(kFunction)(L"Failed to read CALHELPER store owner properties. Error 0x%x",
                                 static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    TakeText(owner.Get()[0], PR_KORVEX_CALHELPER_STORE_OWNER_EMAIL_ADDRESS, params.wsCalHelperOwnerEmailAddress);
    TakeText(owner.Get()[1], PR_KORVEX_CALHELPER_STORE_OWNER_FULL_EMAIL_ADDRESS,
             params.wsCalHelperOwnerFullEmailAddress);
    return S_OK;
}

}  // namespace

ProfileParams::ProfileParams()
    : nServerPort(0), bUseSecureConnection(FALSE), guidUserId{}, bPrimaryStore(FALSE), bEmbeddedStore(FALSE),
      nSyncMsgTypes(0), hrLastKDBError(S_OK), guidDelegateUserId{}, nProxySelection(1), uidService{}, nAdminPort(0),
      bDownloadHeadersFirst(FALSE), bPreserveHeaders(FALSE), bPersonaInstance(FALSE)
{
}

ProfileParams &ProfileParams::operator=(const ProfileParams &other)
{
    if (this == &other) {
        return *this;
    }
    WipePassword();
    wsEmailAddress = other.wsEmailAddress;
    wsPassword = other.wsPassword;
    wsServerName = other.wsServerName;
    nServerPort = other.nServerPort;
    bUseSecureConnection = other.bUseSecureConnection;
    wsDisplayName = other.wsDisplayName;
    wsFullEmailAddress = other.wsFullEmailAddress;
    guidUserId = other.guidUserId;
    bPrimaryStore = other.bPrimaryStore;
    bEmbeddedStore = other.bEmbeddedStore;
    nSyncMsgTypes = other.nSyncMsgTypes;
    hrLastKDBError = other.hrLastKDBError;
    wsDelegateDisplayName = other.wsDelegateDisplayName;
    wsDelegateFullEmailAddress = other.wsDelegateFullEmailAddress;
    guidDelegateUserId = other.guidDelegateUserId;
    wsDelegateAddressType = other.wsDelegateAddressType;
    nProxySelection = other.nProxySelection;
    wsProxyServer = other.wsProxyServer;
    wsProxyPort = other.wsProxyPort;
    uidService = other.uidService;
    wsProfileName = other.wsProfileName;
    nAdminPort = other.nAdminPort;
    wsCalHelperOwnerEmailAddress = other.wsCalHelperOwnerEmailAddress;
    wsCalHelperOwnerFullEmailAddress = other.wsCalHelperOwnerFullEmailAddress;
    bDownloadHeadersFirst = other.bDownloadHeadersFirst;
    bPreserveHeaders = other.bPreserveHeaders;
    bPersonaInstance = other.bPersonaInstance;
    wsPersonaFromAddress = other.wsPersonaFromAddress;
    wsPersonaFromName = other.wsPersonaFromName;
    wsPersonaReplyToAddress = other.wsPersonaReplyToAddress;
    wsPersonaReplyToName = other.wsPersonaReplyToName;
    wsPersonaName = other.wsPersonaName;
    wsPersonaId = other.wsPersonaId;
    return *this;
}

ProfileParams::~ProfileParams()
{
    WipePassword();
}

void ProfileParams::WipePassword()
{
    // The whole buffer, the characters past the text included.
    if (wsPassword.capacity()) {
        SecureZeroMemory(wsPassword.data(), wsPassword.capacity() * sizeof(wchar_t));
    }
    wsPassword.clear();
}

KVMS_SERVICE_TYPE ProfileParams::ServiceType() const
{
    if (bEmbeddedStore) {
        return KVMS_SERVICE_EMBEDDED;
    }
    return bPrimaryStore ? KVMS_SERVICE_PRIMARY : KVMS_SERVICE_SECONDARY;
}

HRESULT GetProfileParams(IMAPISupport *support, ProfileParams *params)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnDetailed, kFunction, std::wstring());
    if (!support || !params) {
        return E_INVALIDARG;
    }
    ULONG count = 0;
    ScopedBuffer<SPropValue> holder;
    HRESULT hr = GetProfileParamProps(support, &count, holder.Out());
    if (FAILED(hr)) {
        return hr;
    }
    if (!holder || count != PPI_COUNT) {
        return MAPI_E_CALL_FAILED;
    }
    const SPropValue *props = holder.Get();
    DumpPropValues(Util::LogBits::Props, count, props, false);
    const bool store = StorePassword() == TRUE;
    // A value of another type than the one asked for is as good as missing.
    const SPropTagArray &tags = ProfileParamTags();
    for (ULONG i = 0; i <= PPI_USER_ID; ++i) {
        if (props[i].ulPropTag == tags.aulPropTag[i] || OptionalBeforeUserId(i, store)) {
            continue;
        }
        if (i == PPI_ENCRYPTED_PWD) {
            KVX_RPC_WARNING(kFunction)(
                L"Required property %d (tag: %#8x) does not exist in user profile, and password should be stored",
                static_cast<int>(i), static_cast<unsigned>(props[i].ulPropTag));
        } else {
            KVX_RPC_WARNING(kFunction)(L"Required property %d (tag: %#8x) does not exist in user profile",
                                       static_cast<int>(i), static_cast<unsigned>(props[i].ulPropTag));
        }
        return PROP_TYPE(props[i].ulPropTag) == PT_ERROR ? props[i].Value.err : MAPI_E_NOT_FOUND;
    }
    TakeText(props[PPI_SERVER_NAME], PR_KORVEX_SERVER_NAME, params->wsServerName);
    TakeText(props[PPI_EMAIL_ADDRESS], PR_KORVEX_EMAIL_ADDRESS, params->wsEmailAddress);
    params->bUseSecureConnection =
        Present(props[PPI_USE_SECURE_CONXN], PR_KORVEX_USE_SECURE_CONXN) ? props[PPI_USE_SECURE_CONXN].Value.b : 0;
    params->nServerPort = static_cast<ULONG>(props[PPI_SERVER_PORT].Value.l);
    if (params->nServerPort == 0) {
        params->nServerPort = params->bUseSecureConnection ? 443 : 80;
    }
    TakeText(props[PPI_DISPLAY_NAME], PR_KORVEX_DISPLAY_NAME, params->wsDisplayName);
    TakeText(props[PPI_FULL_EMAIL_ADDRESS], PR_KORVEX_FULL_EMAIL_ADDRESS, params->wsFullEmailAddress);
    params->guidUserId = TakeGuid(props[PPI_USER_ID], PR_KORVEX_USER_ID, L"PR_KORVEX_USER_ID");
    TakeText(props[PPI_PROFILE_NAME], PR_PROFILE_NAME_W, params->wsProfileName);
    if (Present(props[PPI_SERVICE_UID], PR_SERVICE_UID) && props[PPI_SERVICE_UID].Value.bin.cb == sizeof(MAPIUID)) {
        memcpy(&params->uidService, props[PPI_SERVICE_UID].Value.bin.lpb, sizeof(MAPIUID));
    }
    const SPropValue &proxy = props[PPI_PROXY_OPTION_SELECTION];
    if (Present(proxy, PR_KORVEX_PROXY_OPTION_SELECTION) && proxy.Value.l >= 1 && proxy.Value.l <= 16) {
        params->nProxySelection = static_cast<ULONG>(proxy.Value.l);
    } else {
        params->nProxySelection = IsBESKVX() ? 1 : 2;
    }
    TakeText(props[PPI_PROXY_SERVER_NAME], PR_KORVEX_PROXY_SERVER_NAME, params->wsProxyServer);
    TakeText(props[PPI_PROXY_SERVER_PORT], PR_KORVEX_PROXY_SERVER_PORT, params->wsProxyPort);
    if (store) {
        TakePassword(props[PPI_ENCRYPTED_PWD], params->wsPassword);
    }
    params->bPrimaryStore = props[PPI_PRIMARY_STORE].Value.b;
    params->bEmbeddedStore = props[PPI_EMBEDDED_STORE].Value.b;
    params->nSyncMsgTypes = static_cast<ULONG>(props[PPI_SET_SYNC_MSG_TYPES].Value.l);
    params->hrLastKDBError = props[PPI_LAST_KDB_ERROR].Value.l;
    bool delegate = true;
    for (ULONG i = PPI_DELEGATE_USER_DISPLAY_NAME; i <= PPI_PROFILE_NAME; ++i) {
        delegate = delegate && PROP_TYPE(props[i].ulPropTag) != PT_ERROR;
    }
    if (delegate) {
        TakeText(props[PPI_DELEGATE_USER_DISPLAY_NAME], PR_KORVEX_DELEGATE_USER_DISPLAY_NAME,
                 params->wsDelegateDisplayName);
        TakeText(props[PPI_DELEGATE_USER_FULL_EMAIL_ADDRESS], PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS,
                 params->wsDelegateFullEmailAddress);
        TakeText(props[PPI_DELEGATE_USER_ADDRESS_TYPE], PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE,
                 params->wsDelegateAddressType);
        params->guidDelegateUserId =
            TakeGuid(props[PPI_DELEGATE_USER_ID], PR_KORVEX_DELEGATE_USER_ID, L"PR_KORVEX_DELEGATE_USER_ID");
    }
    if (IsBESKVX()) {
        const HRESULT owner = ReadCalHelperOwner(support, *params);
        if (owner != S_OK) {
            return owner;
        }
    } else {
        if (Present(props[PPI_DOWNLOAD_HEADERS_FIRST], PR_KORVEX_DOWNLOAD_HEADERS_FIRST)) {
            params->bDownloadHeadersFirst = props[PPI_DOWNLOAD_HEADERS_FIRST].Value.b;
        }
        if (Present(props[PPI_PRESERVE_HEADERS], PR_KORVEX_PRESERVE_HEADERS)) {
            params->bPreserveHeaders = props[PPI_PRESERVE_HEADERS].Value.b;
        }
    }
    if (Present(props[PPI_SERVER_ADMIN_PORT], PR_KORVEX_SERVER_ADMIN_PORT)) {
        params->nAdminPort = static_cast<ULONG>(props[PPI_SERVER_ADMIN_PORT].Value.l);
    }
    if (Present(props[PPI_PERSONA_INSTANCE], PR_KORVEX_PERSONA_INSTANCE)) {
        params->bPersonaInstance = TRUE;
        MapiWString *persona[] = {&params->wsPersonaFromAddress,    &params->wsPersonaFromName,
                                  &params->wsPersonaReplyToAddress, &params->wsPersonaReplyToName,
                                  &params->wsPersonaName,           &params->wsPersonaId};
        for (ULONG i = 0; i < 6; ++i) {
            const SPropValue &value = props[PPI_PERSONA_FROM_ADDRESS + i];
            if (PROP_TYPE(value.ulPropTag) == PT_UNICODE && PROP_ID(value.ulPropTag) == 0x6670 + i) {
                TakeText(value, value.ulPropTag, *persona[i]);
            }
        }
    }
    return S_OK;
}

}  // namespace Korvex::Mapi

// The values of a service's profile section that the profile record is made of, read through the
// calling provider's support object, and the search for the profile's primary service.
#include "Mapi/ProfileParams.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapix.h>

#include <cstring>

#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::General;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ProfileParamProps.cpp";
const wchar_t kFunction[] = L"Korvex::Mapi::GetProfileParamProps";

SizedSPropTagArray(PPI_COUNT, kParamTags) = {
    PPI_COUNT,
    {PR_KORVEX_SERVER_NAME, PR_KORVEX_SERVER_PORT, PR_KORVEX_EMAIL_ADDRESS, PR_KORVEX_ENCRYPTED_PWD,
     PR_KORVEX_USE_SECURE_CONXN, PR_KORVEX_PROXY_OPTION_SELECTION, PR_KORVEX_PROXY_SERVER_NAME,
     PR_KORVEX_PROXY_SERVER_PORT, PR_KORVEX_DISPLAY_NAME, PR_KORVEX_FULL_EMAIL_ADDRESS, PR_KORVEX_USER_ID,
     PR_KORVEX_PRIMARY_STORE, PR_KORVEX_EMBEDDED_STORE, PR_KORVEX_SET_SYNC_MSG_TYPES, PR_KORVEX_LAST_KDB_ERROR,
     PR_KORVEX_DELEGATE_USER_DISPLAY_NAME, PR_KORVEX_DELEGATE_USER_FULL_EMAIL_ADDRESS,
     PR_KORVEX_DELEGATE_USER_ADDRESS_TYPE, PR_KORVEX_DELEGATE_USER_ID, PR_SERVICE_UID, PR_PROFILE_NAME_W,
     PR_KORVEX_SERVER_ADMIN_PORT, PR_KORVEX_DOWNLOAD_HEADERS_FIRST, PR_KORVEX_PRESERVE_HEADERS,
     PR_KORVEX_PERSONA_INSTANCE, PR_KORVEX_PERSONA_FROM_ADDRESS, PR_KORVEX_PERSONA_FROM_NAME,
     PR_KORVEX_PERSONA_REPLY_TO_ADDRESS, PR_KORVEX_PERSONA_REPLY_TO_NAME, PR_KORVEX_PERSONA_NAME,
     PR_KORVEX_PERSONA_ID}};

// What the own section says of the caller.
enum OwnIndex { OWN_SERVICE_UID, OWN_USER_ID, OWN_PERSONA_INSTANCE, OWN_LAST_KDB_ERROR, OWN_COUNT };
SizedSPropTagArray(OWN_COUNT, kOwnTags) = {
    OWN_COUNT, {PR_SERVICE_UID, PR_KORVEX_USER_ID, PR_KORVEX_PERSONA_INSTANCE, PR_KORVEX_LAST_KDB_ERROR}};

constexpr ULONG kPersonaCount = PPI_COUNT - PPI_PERSONA_FROM_ADDRESS;
SizedSPropTagArray(kPersonaCount, kPersonaTags) = {
    kPersonaCount,
    {PR_KORVEX_PERSONA_FROM_ADDRESS, PR_KORVEX_PERSONA_FROM_NAME, PR_KORVEX_PERSONA_REPLY_TO_ADDRESS,
     PR_KORVEX_PERSONA_REPLY_TO_NAME, PR_KORVEX_PERSONA_NAME, PR_KORVEX_PERSONA_ID}};

// The dump of the first read in the process (a second one in a race is harmless).
bool s_bPropsDumped = false;

bool Holds(const SPropValue &value, ULONG tag)
{
    return value.ulPropTag == tag;
}

bool HoldsUid(const SPropValue &value, ULONG tag)
{
    return Holds(value, tag) && value.Value.bin.cb == sizeof(MAPIUID) && value.Value.bin.lpb;
}

void ReportOwnIdErrors(const SPropValue *own)
{
    KVX_RPC_ERROR(kFunction)(L"could not get PR_SERVICE_UID because of PT_ERROR.");
    if (PROP_TYPE(own[OWN_USER_ID].ulPropTag) == PT_ERROR) {
        KVX_RPC_ERROR(kFunction)(L"could not get PR_KORVEX_USER_ID because of PT_ERROR.");
    }
}

// The end of the read: the defaults and the values that the own section holds.
HRESULT CompleteParamProps(IMAPISupport *support, SPropValue *props, const SPropValue *own, const MAPIUID &uid,
                           bool persona)
{
    SPropValue &service = props[PPI_SERVICE_UID];
    if (PROP_TYPE(service.ulPropTag) == PT_ERROR) {
        void *bytes = nullptr;
        if (SUCCEEDED(Memory::AllocateMore(sizeof(MAPIUID), props, &bytes)) && bytes) {
            memcpy(bytes, &uid, sizeof(MAPIUID));
            service.ulPropTag = PR_SERVICE_UID;
            service.Value.bin.cb = sizeof(MAPIUID);
            service.Value.bin.lpb = static_cast<BYTE *>(bytes);
        }
    }
    if (!Holds(props[PPI_PRIMARY_STORE], PR_KORVEX_PRIMARY_STORE)) {
        props[PPI_PRIMARY_STORE].ulPropTag = PR_KORVEX_PRIMARY_STORE;
        props[PPI_PRIMARY_STORE].Value.b = TRUE;
    }
    if (!Holds(props[PPI_EMBEDDED_STORE], PR_KORVEX_EMBEDDED_STORE)) {
        props[PPI_EMBEDDED_STORE].ulPropTag = PR_KORVEX_EMBEDDED_STORE;
        props[PPI_EMBEDDED_STORE].Value.b = FALSE;
    }
    if (!Holds(props[PPI_SET_SYNC_MSG_TYPES], PR_KORVEX_SET_SYNC_MSG_TYPES)) {
        props[PPI_SET_SYNC_MSG_TYPES].ulPropTag = PR_KORVEX_SET_SYNC_MSG_TYPES;
        props[PPI_SET_SYNC_MSG_TYPES].Value.l = 0;
    }
    if (HoldsUid(own[OWN_USER_ID], PR_KORVEX_USER_ID) && HoldsUid(props[PPI_USER_ID], PR_KORVEX_USER_ID)) {
        memcpy(props[PPI_USER_ID].Value.bin.lpb, own[OWN_USER_ID].Value.bin.lpb, sizeof(MAPIUID));
    }
    props[PPI_LAST_KDB_ERROR].ulPropTag = PR_KORVEX_LAST_KDB_ERROR;
    props[PPI_LAST_KDB_ERROR].Value.l =
        Holds(own[OWN_LAST_KDB_ERROR], PR_KORVEX_LAST_KDB_ERROR) ? own[OWN_LAST_KDB_ERROR].Value.l : 0;
    if (!persona) {
        return S_OK;
    }
    props[PPI_PERSONA_INSTANCE].ulPropTag = PR_KORVEX_PERSONA_INSTANCE;
    props[PPI_PERSONA_INSTANCE].Value.b = TRUE;
    ScopedInterface<IProfSect> section;
    HRESULT hr = support->OpenProfileSection(nullptr, 0, section.Out());
    if (FAILED(hr) || !section) {
        KVX_RPC_ERROR(kFunction)(L"GetProfileParamProps - could not open default profile section");
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    ULONG count = 0;
    ScopedBuffer<SPropValue> strings;
    hr = section->GetProps(reinterpret_cast<SPropTagArray *>(&kPersonaTags), MAPI_UNICODE, &count, strings.Out());
    if (FAILED(hr) || !strings || count != kPersonaCount) {
        KVX_RPC_ERROR(kFunction)(L"GetProfileParamProps - failed to get persona profile properties");
        return MAPI_E_UNCONFIGURED;
    }
    for (ULONG i = 0; i < kPersonaCount; ++i) {
        const SPropValue &value = strings.Get()[i];
        if (!Holds(value, kPersonaTags.aulPropTag[i]) || !value.Value.lpszW) {
            continue;
        }
        SPropValue &target = props[PPI_PERSONA_FROM_ADDRESS + i];
        wchar_t *copy = nullptr;
        Memory::CopyStringMore(copy, value.Value.lpszW, props);
        if (copy) {
            target.ulPropTag = value.ulPropTag;
            target.Value.lpszW = copy;
        }
    }
    return S_OK;
}

}  // namespace

const SPropTagArray &ProfileParamTags()
{
    static const SPropTagArray *tags = reinterpret_cast<const SPropTagArray *>(&kParamTags);
    return *tags;
}

HRESULT GetProfileParamProps(IMAPISupport *support, ULONG *count, SPropValue **props)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnDetailed, kFunction, std::wstring());
    if (count) {
        *count = 0;
    }
    if (props) {
        *props = nullptr;
    }
    if (!support || !count || !props) {
        return E_INVALIDARG;
    }
    ScopedInterface<IProfSect> own;
    HRESULT hr = support->OpenProfileSection(nullptr, 0, own.Out());
    if (FAILED(hr) || !own) {
        KVX_RPC_ERROR(kFunction)(L"could not open default profile section. hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(
        L"trying to get PR_SERVICE_UID, PR_KORVEX_USER_ID from the profile section (1)");
    ULONG ownCount = 0;
    ScopedBuffer<SPropValue> ownValues;
    hr = own->GetProps(reinterpret_cast<SPropTagArray *>(&kOwnTags), MAPI_UNICODE, &ownCount, ownValues.Out());
    if (FAILED(hr) || !ownValues || ownCount != OWN_COUNT) {
        KVX_RPC_ERROR(kFunction)(L"failed to get PR_SERVICE_UID, PR_KORVEX_USER_ID. hr: 0x%x",
                                 static_cast<unsigned>(hr));
        return MAPI_E_UNCONFIGURED;
    }
    const SPropValue *ownProps = ownValues.Get();
    if (!HoldsUid(ownProps[OWN_SERVICE_UID], PR_SERVICE_UID)) {
        ReportOwnIdErrors(ownProps);
        return MAPI_E_UNCONFIGURED;
    }
    MAPIUID uid{};
    memcpy(&uid, ownProps[OWN_SERVICE_UID].Value.bin.lpb, sizeof uid);
    const bool persona = PROP_TYPE(ownProps[OWN_PERSONA_INSTANCE].ulPropTag) == PT_BOOLEAN;
    if (persona && GetKorvexPrimaryServiceUID(own.Get(), &uid) != S_OK) {
        KVX_RPC_ERROR(kFunction)(L"GetProfileParamProps - failed to get primary Korvex service UID");
        return MAPI_E_UNCONFIGURED;
    }
    own.Reset();
    ScopedInterface<IProfSect> service;
    hr = support->OpenProfileSection(&uid, 0, service.Out());
    if (FAILED(hr) || !service) {
        KVX_RPC_ERROR(kFunction)(L"GetProfileParamProps - failed to open service profile section");
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    ULONG got = 0;
    ScopedBuffer<SPropValue> values;
    hr = service->GetProps(reinterpret_cast<SPropTagArray *>(&kParamTags), MAPI_UNICODE, &got, values.Out());
    if (FAILED(hr) || !values || got != PPI_COUNT) {
        KVX_RPC_ERROR(kFunction)(L"GetProfileParamProps - failed to get service profile properties");
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    if (!s_bPropsDumped && g_logger.IsLoggingCmntLevel(Util::LogBits::Props)) {
        s_bPropsDumped = true;
        KVX_RPC_COMMENT(AreaMAPI, Util::LogBits::Props)(L"Profile Properties:");
        DumpPropValues(Util::LogBits::Props, got, values.Get(), false);
    }
    const HRESULT completed = CompleteParamProps(support, values.Get(), ownProps, uid, persona);
    if (FAILED(completed)) {
        return completed;
    }
    *count = got;
    *props = values.Get();
    values.m_pHeld = nullptr;
    return hr;
}

HRESULT GetKorvexPrimaryServiceUID(IProfSect *ownSection, MAPIUID *uid)
{
    CLogBlock block(AreaMAPI, Util::LogBits::FnInternal, L"GetKorvexPrimaryServiceUID", std::wstring());
    if (!ownSection || !uid) {
        return E_FAIL;
    }
    SizedSPropTagArray(1, nameTag) = {1, {PR_PROFILE_NAME_W}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> name;
    HRESULT hr = ownSection->GetProps(reinterpret_cast<SPropTagArray *>(&nameTag), MAPI_UNICODE, &count, name.Out());
    if (FAILED(hr) || !name || count != 1 || name->ulPropTag != PR_PROFILE_NAME_W || !name->Value.lpszW) {
        return E_FAIL;
    }
    ScopedInterface<IProfAdmin> profiles;
    if (FAILED(MAPIAdminProfiles(0, profiles.Out())) || !profiles) {
        return E_FAIL;
    }
    ScopedInterface<IMsgServiceAdmin> services;
    if (FAILED(profiles->AdminServices(reinterpret_cast<LPTSTR>(name->Value.lpszW), nullptr, 0, MAPI_UNICODE,
                                       services.Out())) ||
        !services) {
        return E_FAIL;
    }
    ScopedInterface<IMAPITable> table;
    if (FAILED(services->GetMsgServiceTable(0, table.Out())) || !table) {
        return E_FAIL;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_NAME_W, PR_INSTANCE_KEY}};
    if (FAILED(table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        return E_FAIL;
    }
    SPropValue kvms{};
    kvms.ulPropTag = PR_SERVICE_NAME_W;
    kvms.Value.lpszW = const_cast<wchar_t *>(L"KVMS");
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_SERVICE_NAME_W;
    restriction.res.resProperty.lpProp = &kvms;
    if (FAILED(table->FindRow(&restriction, BOOKMARK_BEGINNING, 0))) {
        return MAPI_E_NOT_FOUND;
    }
    Util::ScopedRowSet rows;
    if (FAILED(table->QueryRows(1, 0, rows.Out())) || !rows) {
        return E_OUTOFMEMORY;
    }
    if (rows->cRows < 1 || rows->aRow[0].cValues < 2 || !HoldsUid(rows->aRow[0].lpProps[1], PR_INSTANCE_KEY)) {
        return E_FAIL;
    }
    memcpy(uid, rows->aRow[0].lpProps[1].Value.bin.lpb, sizeof(MAPIUID));
    return S_OK;
}

}  // namespace Korvex::Mapi

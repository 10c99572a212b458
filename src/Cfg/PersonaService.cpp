#include "PersonaService.h"

#include <mapicode.h>
#include <mapiutil.h>

#include "CfgTrace.h"
#include "Diagnostics/MapiDump.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Profile.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Ui/UiSeam.h"

namespace Korvex::Cfg {

namespace {

const wchar_t kSource[] = L"PersonaService";
const wchar_t kEntry[] = L"PersonaServiceEntry";

using Util::ScopedBuffer;
using Util::ScopedInterface;

bool HasAccountService(IProviderAdmin *admin)
{
    ScopedInterface<IProfSect> primary;
    return admin && SUCCEEDED(GetPrimaryProfileSection(admin, primary.Out()));
}

HRESULT Create(const EntryArgs &args)
{
    if (HasAccountService(args.admin) && !(args.flags & SERVICE_UI_ALWAYS)) {
        return S_OK;  // added by the system's persona code
    }
    if (UiAllowed(args.flags) && !Mapi::IsBESKVX()) {
        Util::UiSeam::ShowMessageBox(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(args.uiParam)),
                                     Util::GetLocalizedString(L"MBOX_CANNOT_ADD_PERSONA_MANUALY"),
                                     Util::GetLocalizedString(L"MBOX_CAPTION_PERSONA_ERROR"), MB_ICONERROR | MB_OK);
    }
    return MAPI_E_USER_CANCEL;
}

HRESULT Configure(const EntryArgs &args)
{
    if (!HasAccountService(args.admin) || args.count == 0) {
        return MAPI_E_USER_CANCEL;
    }
    if (!args.values) {
        return S_OK;
    }
    HRESULT hr = CheckPersonaValues(args.count, args.values);
    if (FAILED(hr)) {
        KVX_CFG_ERROR(kEntry)(L"persona values refused hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    if (!Mapi::Memory::AreMemAllocRoutinesSet()) {
        // The answers below are freed through MAPI's allocators, which come with the support object.
        KVX_CFG_ERROR(kEntry)(L"no MAPI allocators handed over");
        return MAPI_E_INVALID_PARAMETER;
    }
    ScopedInterface<IProfSect> transport;
    if (FAILED(OpenProviderSection(args.admin, MAPI_TRANSPORT_PROVIDER, nullptr, transport.Out()))) {
        return MAPI_E_UNCONFIGURED;
    }
    ScopedBuffer<SPropProblemArray> problems;
    hr = transport->SetProps(args.count, args.values, problems.Out());
    if (FAILED(hr) || (problems && problems->cProblem)) {
        // A partly written persona is not copied into the service section.
        hr = FAILED(hr) ? hr : problems->aProblem[0].scode;
        KVX_CFG_ERROR(kEntry)(L"SetProps failed hr(%x)", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedBuffer<SPropValue> name;
    hr = HrGetOneProp(transport.Get(), PR_DISPLAY_NAME_W, name.Out());
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IProfSect> service;
    if (FAILED(args.admin->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, service.Out()))) {
        return MAPI_E_UNCONFIGURED;
    }
    return HrSetOneProp(service.Get(), name.Get());
}

}  // namespace

HRESULT CheckPersonaValues(ULONG count, const SPropValue *values)
{
    static const ULONG kPersonaTags[] = {PR_KORVEX_PERSONA_INSTANCE, PR_KORVEX_PERSONA_FROM,
                                         PR_KORVEX_PERSONA_FROM_NAME, PR_KORVEX_PERSONA_REPLYTO,
                                         PR_KORVEX_PERSONA_REPLYTO_NAME, PR_KORVEX_PERSONA_NAME,
                                         PR_KORVEX_PERSONA_ID};
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &v = values[i];
        const ULONG type = PROP_TYPE(v.ulPropTag);
        if (type == PT_ERROR || ((type == PT_UNICODE || type == PT_STRING8) && !v.Value.lpszW)) {
            return MAPI_E_INVALID_PARAMETER;
        }
        for (ULONG tag : kPersonaTags) {
            if (PROP_ID(tag) == PROP_ID(v.ulPropTag) && tag != v.ulPropTag) {
                return MAPI_E_INVALID_PARAMETER;
            }
        }
    }
    return S_OK;
}

HRESULT PersonaService(const EntryArgs &args)
{
    CLogBlock block(Util::LogBits::AreaMAPI, Util::LogBits::FnAPI, kEntry, L"");
    try {
        KVX_CFG_COMMENT()(L"store provider service entry. ulFlags(%d) ulContext(%d)", static_cast<int>(args.flags),
                          static_cast<int>(args.context));
        if (args.count && args.values) {
            KVX_CFG_COMMENT()(L"init prop values");
            DumpPropValues(Util::LogBits::Props, args.count, args.values, false);
        }
        LPALLOCATEBUFFER allocate = nullptr;
        LPALLOCATEMORE more = nullptr;
        LPFREEBUFFER free = nullptr;
        if (args.support && SUCCEEDED(args.support->GetMemAllocRoutines(&allocate, &more, &free))) {
            Mapi::Memory::SetMemAllocRoutines(nullptr, allocate, more, free, 1);
        }
        switch (args.context) {
        case MSG_SERVICE_CREATE:
            return Create(args);
        case MSG_SERVICE_CONFIGURE:
            return Configure(args);
        case MSG_SERVICE_DELETE:
            // MAPI deletes without UI flags (and the system's persona sync through it): accepted,
            // nothing to clean up. A person deleting one is refused.
            return UiAllowed(args.flags) ? MAPI_E_USER_CANCEL : S_OK;
        case MSG_SERVICE_INSTALL:
        case MSG_SERVICE_UNINSTALL:
        case MSG_SERVICE_PROVIDER_CREATE:
        case MSG_SERVICE_PROVIDER_DELETE:
            KVX_CFG_ERROR(kEntry)(L"context is not supported");
            return MAPI_E_NO_SUPPORT;
        default:
            return S_OK;
        }
    } catch (const std::exception &e) {
        KVX_CFG_ERROR(kEntry)(L"Unexpected exception: %hs", e.what());
    } catch (...) {
        KVX_CFG_ERROR(kEntry)(L"Unexpected exception");
    }
    return MAPI_E_CALL_FAILED;
}

}  // namespace Korvex::Cfg

#include "Sync/CStoreSearchBase.h"

#include <mapicode.h>
#include <mapiutil.h>

#include "Logging/KorvexLogging.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedInterface.h"

namespace Korvex::Sync {

namespace {

using Util::ScopedInterface;

// The rows of a table, freed at the end of the scope.
struct Rows {
    LPSRowSet set = nullptr;
    ~Rows() { FreeProws(set); }
};

}  // namespace

HRESULT CStoreSearchBase::FindInFolder(IMAPIFolder *folder, ULONG tag, const SBinary &id, IMessage **appointment)
{
    ScopedInterface<IMAPITable> contents;
    if (FAILED(folder->GetContentsTable(0, contents.Out())) || !contents) {
        return MAPI_E_NOT_FOUND;
    }
    SPropValue wanted{};
    wanted.ulPropTag = tag;
    wanted.Value.bin = id;
    // Calendar items only: a meeting message carries the same id.
    SPropValue calendarClass{};
    calendarClass.ulPropTag = PR_MESSAGE_CLASS_W;
    calendarClass.Value.lpszW = const_cast<wchar_t *>(L"IPM.Appointment");
    SRestriction both[2] = {};
    both[0].rt = RES_PROPERTY;
    both[0].res.resProperty.relop = RELOP_EQ;
    both[0].res.resProperty.ulPropTag = tag;
    both[0].res.resProperty.lpProp = &wanted;
    both[1].rt = RES_CONTENT;
    both[1].res.resContent.ulFuzzyLevel = FL_PREFIX | FL_IGNORECASE;
    both[1].res.resContent.ulPropTag = PR_MESSAGE_CLASS_W;
    both[1].res.resContent.lpProp = &calendarClass;
    SRestriction restriction{};
    restriction.rt = RES_AND;
    restriction.res.resAnd.cRes = 2;
    restriction.res.resAnd.lpRes = both;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    Rows rows;
    if (FAILED(HrQueryAllRows(contents.Get(), reinterpret_cast<LPSPropTagArray>(&columns), &restriction, nullptr, 1,
                              &rows.set)) ||
        !rows.set || rows.set->cRows == 0 || rows.set->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
        return MAPI_E_NOT_FOUND;
    }
    const SBinary &entryId = rows.set->aRow[0].lpProps[0].Value.bin;
    ULONG type = 0;
    return m_pStore->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), &IID_IMessage, MAPI_BEST_ACCESS,
                               &type, reinterpret_cast<LPUNKNOWN *>(appointment));
}

HRESULT CStoreSearchBase::FindAppointment(const SBinary &cleanGlobalId, DWORD timeoutMs, IMessage **appointment)
{
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, L"Korvex::Sync::CStoreSearchBase::FindAppointment",
                    L"");
    if (!appointment || !m_pStore || !cleanGlobalId.lpb || cleanGlobalId.cb == 0) {
        return E_INVALIDARG;
    }
    *appointment = nullptr;
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    if (!names) {
        return MAPI_E_NOT_FOUND;
    }
    const ULONG tag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, names);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> root;
    if (FAILED(m_pStore->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                                   reinterpret_cast<LPUNKNOWN *>(root.Out()))) ||
        !root) {
        return MAPI_E_NOT_FOUND;
    }
    ScopedInterface<IMAPITable> hierarchy;
    if (FAILED(root->GetHierarchyTable(CONVENIENT_DEPTH, hierarchy.Out())) || !hierarchy) {
        return MAPI_E_NOT_FOUND;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    Rows folders;
    if (FAILED(HrQueryAllRows(hierarchy.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                              &folders.set)) ||
        !folders.set) {
        return MAPI_E_NOT_FOUND;
    }
    for (ULONG i = 0; i < folders.set->cRows; ++i) {
        if (GetTickCount64() >= deadline) {
            return MAPI_E_TIMEOUT;
        }
        const SPropValue &id = folders.set->aRow[i].lpProps[0];
        if (id.ulPropTag != PR_ENTRYID) {
            continue;
        }
        ScopedInterface<IMAPIFolder> folder;
        if (FAILED(m_pStore->OpenEntry(id.Value.bin.cb, reinterpret_cast<LPENTRYID>(id.Value.bin.lpb), &IID_IMAPIFolder,
                                       MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(folder.Out()))) ||
            !folder) {
            continue;
        }
        if (SUCCEEDED(FindInFolder(folder.Get(), tag, cleanGlobalId, appointment)) && *appointment) {
            return S_OK;
        }
    }
    return MAPI_E_NOT_FOUND;
}

}  // namespace Korvex::Sync

// The appointment searches of one calendar folder by a property value, most often the UID.
#include "Mapi/Appt.h"

#include "Base/StringUtil.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/OutlookUid.h"
#include "Mapi/UidMapper.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedInterface;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ApptSearch.cpp";

constexpr LONG kBatchRows = 100;

SRestriction Equal(SPropValue *value)
{
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty = {RELOP_EQ, value->ulPropTag, value};
    return restriction;
}

}  // namespace

HRESULT Appt::GetAppointment(IMAPIFolder *folder, SPropValue *value, IMessage **message)
{
    const wchar_t *name = L"Korvex::Mapi::Appt::GetAppointment";
    if (!message) {
        return E_INVALIDARG;
    }
    *message = nullptr;
    if (!folder || !value) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, table.Out());
    if (SUCCEEDED(hr) && !table) {
        hr = E_FAIL;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (SUCCEEDED(hr)) {
        hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    }
    SRestriction restriction = Equal(value);
    if (SUCCEEDED(hr)) {
        hr = table->Restrict(&restriction, 0);
    }
    ScopedRowSet rows;
    if (SUCCEEDED(hr)) {
        hr = table->QueryRows(1, 0, rows.Out());
    }
    if (SUCCEEDED(hr)) {
        if (!rows || rows->cRows == 0 || rows->aRow[0].cValues == 0 ||
            rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
            hr = MAPI_E_NOT_FOUND;
        } else {
            const SBinary &id = rows->aRow[0].lpProps[0].Value.bin;
            ULONG type = 0;
            IUnknown *opened = nullptr;
            hr = folder->OpenEntry(id.cb, reinterpret_cast<ENTRYID *>(id.lpb), &IID_IMessage, MAPI_BEST_ACCESS, &type,
                                   &opened);
            if (SUCCEEDED(hr) && opened) {
                *message = reinterpret_cast<IMessage *>(opened);
            } else if (SUCCEEDED(hr)) {
                hr = MAPI_E_NOT_FOUND;
            }
        }
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"Returning 0x%x", hr);
    }
    return hr;
}

HRESULT Appt::FindApptsWithMatchingUid(NamedProps *namedProps, IMAPIFolder *folder, SPropValue *value,
                                       UidMapper &found)
{
    const wchar_t *name = L"Korvex::Mapi::Appt::FindApptsWithMatchingUid";
    found.Empty();
    if (!folder || !value) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = folder->GetContentsTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        hr = FAILED(hr) ? hr : E_FAIL;
        KVX_RPC_ERROR(name)(L"GetContentsTable failed. Returning 0x%x", hr);
        return hr;
    }
    const ULONG globalUid = NAMED_PROP(NamedProps::PidLidGlobalObjectId, PT_BINARY, namedProps);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, globalUid}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"SetColumns failed. Returning 0x%x", hr);
        return hr;
    }
    SRestriction restriction = Equal(value);
    hr = table->Restrict(&restriction, 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(name)(L"Restrict failed. Returning 0x%x", hr);
        return hr;
    }
    for (;;) {
        ScopedRowSet rows;
        hr = table->QueryRows(kBatchRows, 0, rows.Out());
        if (FAILED(hr)) {
            if (hr != MAPI_E_NOT_FOUND) {
                KVX_RPC_ERROR(name)(L"QueryRows failed. Returning 0x%x", hr);
            }
            return hr;
        }
        if (!rows || rows->cRows == 0) {
            return found.IsEmpty() ? MAPI_E_NOT_FOUND : hr;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SRow &row = rows->aRow[i];
            if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ENTRYID) {
                KVX_RPC_ERROR(name)(L"PR_ENTRYID missing");
            } else if (row.cValues < 2 || row.lpProps[1].ulPropTag != globalUid) {
                KVX_RPC_ERROR(name)(L"PR_GLOBAL_UID missing");
            } else {
                const SBinary &entryId = row.lpProps[0].Value.bin;
                found.Put(row.lpProps[1].Value.bin, entryId.cb, entryId.lpb, false);
            }
        }
    }
}

HRESULT Appt::FindApptsWithMatchingUid(NamedProps *namedProps, IMAPIFolder *folder, const wchar_t *uid,
                                       UidMapper &found)
{
    if (!uid) {
        found.Empty();
        return E_INVALIDARG;
    }
    char *narrow = Util::UnicodeToAnsii(uid, CP_ACP);
    SBinary id{};
    if (!narrow || !ICalUidToOlkUid(narrow, id)) {
        Util::FreeConvertedString(narrow);
        found.Empty();
        return E_OUTOFMEMORY;
    }
    SPropValue value{};
    value.ulPropTag = NAMED_PROP(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, namedProps);
    value.Value.bin = id;
    const HRESULT hr = FindApptsWithMatchingUid(namedProps, folder, &value, found);
    Memory::FreeBuffer(id.lpb);
    Util::FreeConvertedString(narrow);
    return hr;
}

}  // namespace Korvex::Mapi

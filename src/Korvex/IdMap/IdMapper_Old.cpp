#include "IdMap/IdMapper_Old.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>

#include "KorvexTrace.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\IdMapper_Old.cpp";
const wchar_t kLoad[] = L"Korvex::Mapi::IdMapper_Old::Load";

struct OldRows {
    SRowSet *rows = nullptr;
    ~OldRows() { Memory::FreeRows(rows); }
};

}  // namespace

IdMapper_Old::IdMapper_Old(IMsgStore *store) : m_pStore(store)
{
    if (m_pStore) {
        m_pStore->AddRef();
    }
}

IdMapper_Old::~IdMapper_Old()
{
    Memory::FreeBuffer(m_pValues);
    if (m_pStore) {
        m_pStore->Release();
    }
}

HRESULT IdMapper_Old::Load()
{
    wchar_t name[] = L"~KorvexIdMap";
    ScopedInterface<IMAPIFolder> folder(m_pStore ? GetKorvexFolder(m_pStore, name) : nullptr);
    if (!folder) {
        KVX_RPC_ERROR(kLoad)(L"could not open or create the old id mapper folder.");
        return MAPI_E_NOT_FOUND;
    }
    ScopedBuffer<SPropValue> folderId;
    if (SUCCEEDED(ReadOneProp(folder.Get(), PR_ENTRYID, 0, folderId)) && folderId) {
        m_folderId.assign(folderId->Value.bin.lpb, folderId->Value.bin.lpb + folderId->Value.bin.cb);
    }
    ScopedInterface<IMAPITable> contents;
    HRESULT hr = folder->GetContentsTable(0, contents.Out());
    if (FAILED(hr) || !contents) {
        KVX_RPC_ERROR(kLoad)(L"GetContentsTable() failed, hr: %x", hr);
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (FAILED(hr = contents->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        KVX_RPC_ERROR(kLoad)(L"SetColumns() failed, hr: %x", hr);
        return hr;
    }
    OldRows rows;
    if (FAILED(hr = contents->QueryRows(1, 0, &rows.rows))) {
        KVX_RPC_ERROR(kLoad)(L"QueryRows() failed, hr: %x", hr);
        return hr;
    }
    // Read-only: a missing message is neither made nor reported.
    if (!rows.rows || !rows.rows->cRows || rows.rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
        return S_OK;
    }
    const SBinary &id = rows.rows->aRow[0].lpProps[0].Value.bin;
    ULONG type = 0;
    ScopedInterface<IMessage> message;
    hr = folder->OpenEntry(id.cb, reinterpret_cast<ENTRYID *>(id.lpb), &IID_IMessage, MAPI_BEST_ACCESS, &type,
                           reinterpret_cast<IUnknown **>(message.Out()));
    if (FAILED(hr) || !message) {
        KVX_RPC_ERROR(kLoad)(L"OpenEntry() failed, hr: %x", hr);
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    NamedProps *names = NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore);
    if (!names) {
        KVX_RPC_ERROR(kLoad)(L"IdMapper_Old - could not init name props...");
        return MAPI_E_CALL_FAILED;
    }
    SizedSPropTagArray(2, tags) = {2, {NAMED_PROP(NamedProps::PR_KORVEX_ID_LIST, PT_MV_LONG, names),
                                       NAMED_PROP(NamedProps::PR_KORVEX_MAPI_ID_LIST, PT_MV_BINARY, names)}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    hr = message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values);
    if (FAILED(hr) || count != 2 || !values) {
        KVX_RPC_ERROR(kLoad)(L"GetProps failed on the OldMessage, hr: %x", hr);
        Memory::FreeBuffer(values);
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    // A value that came back under another tag (an error, a wrong type) counts as empty.
    const ULONG ids = values[0].ulPropTag == tags.aulPropTag[0] ? values[0].Value.MVl.cValues : 0;
    const ULONG eids = values[1].ulPropTag == tags.aulPropTag[1] ? values[1].Value.MVbin.cValues : 0;
    std::map<long, ULONG> positions;
    for (ULONG i = 0; i < std::min(ids, eids); ++i) {
        positions.emplace(values[0].Value.MVl.lpl[i], i);
    }
    Swap(values, positions);
    return S_OK;
}

void IdMapper_Old::Swap(SPropValue *values, std::map<long, ULONG> &positions)
{
    Util::AutoCriticalSection guard(m_cs);
    Memory::FreeBuffer(m_pValues);
    m_pValues = values;
    m_positions.swap(positions);
}

ULONG IdMapper_Old::Count()
{
    Util::AutoCriticalSection guard(m_cs);
    return static_cast<ULONG>(m_positions.size());
}

std::vector<std::pair<long, SBinary>> IdMapper_Old::Pairs()
{
    Util::AutoCriticalSection guard(m_cs);
    std::vector<std::pair<long, SBinary>> pairs;
    pairs.reserve(m_positions.size());
    for (const auto &[id, position] : m_positions) {
        pairs.emplace_back(id, m_pValues[1].Value.MVbin.lpbin[position]);
    }
    return pairs;
}

}  // namespace Korvex::Mapi

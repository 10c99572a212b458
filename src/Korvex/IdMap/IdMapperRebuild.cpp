// Rebuilding a map from the stamps the local objects carry, and the self-exercise operations.
#include "IdMap/IdMapper.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "IdMap/FileMapper.h"
#include "IdMap/IIdMapperImpl.h"
#include "KorvexTrace.h"
#include "Logging/CLogSuppressThisThread.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Ui/Progress/GenericProgressDlg.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\IdMapperRebuild.cpp";
constexpr LONG kRowsPerRead = 100;

struct ScopedRows {
    SRowSet *rows = nullptr;
    ~ScopedRows() { Memory::FreeRows(rows); }
};

}  // namespace

void IdMapper::CountProcessed(Util::GenericProgressDlg *dlg)
{
    ++m_ulProcessed;
    if (dlg && m_ulProcessed % 100 == 0) {
        dlg->StepIt();
    }
}

HRESULT IdMapper::ProcessFolder(IMAPIFolder *folder, int recurse, Util::GenericProgressDlg *dlg)
{
    if (!folder) {
        return E_INVALIDARG;
    }
    const wchar_t *function = L"Korvex::Mapi::IdMapper::ProcessFolder";
    SizedSPropTagArray(5, columns) = {5, {PR_CONTENT_COUNT, PR_DISPLAY_NAME_W, PR_SUBFOLDERS, PR_ENTRYID,
                                          m_ulKorvexIdTag}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = folder->GetProps(reinterpret_cast<SPropTagArray *>(&columns), MAPI_UNICODE, &count, &values);
    ScopedBuffer<SPropValue> holder(values);
    if (FAILED(hr) || count < 5 || !values) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const auto present = [&](int i, ULONG tag) { return values[i].ulPropTag == tag; };
    const wchar_t *name = present(1, PR_DISPLAY_NAME_W) ? values[1].Value.lpszW : L"Unknown";
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Processing folder '%s'.", name);
    if (m_type != IMT_GAL_USING_REFS && present(3, PR_ENTRYID) && present(4, m_ulKorvexIdTag) && m_pImpl) {
        m_pImpl->Put(values[4].Value.l, values[3].Value.bin.cb, values[3].Value.bin.lpb, 1);
        CountProcessed(dlg);
    }
    hr = S_OK;
    if (present(0, PR_CONTENT_COUNT) && values[0].Value.l) {
        ScopedInterface<IMAPITable> contents;
        hr = folder->GetContentsTable(MAPI_UNICODE, contents.Out());
        if (SUCCEEDED(hr)) {
            hr = ProcessTableContents(contents.Get(), dlg);
        }
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Failed processing folder content for folder '%s'.", name);
        }
    }
    {
        ScopedInterface<IMAPITable> associated;
        hr = folder->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, associated.Out());
        if (SUCCEEDED(hr)) {
            hr = ProcessTableContents(associated.Get(), dlg);
        }
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Failed processing folder associated content for folder '%s'.", name);
        }
    }
    if (!recurse || !present(2, PR_SUBFOLDERS) || !values[2].Value.b) {
        return hr;
    }
    ScopedInterface<IMAPITable> hierarchy;
    if (FAILED(hr = folder->GetHierarchyTable(MAPI_UNICODE, hierarchy.Out()))) {
        return hr;
    }
    SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
    if (FAILED(hr = hierarchy->SetColumns(reinterpret_cast<SPropTagArray *>(&idColumn), 0))) {
        return hr;
    }
    for (;;) {
        ScopedRows rows;
        if (FAILED(hr = hierarchy->QueryRows(kRowsPerRead, 0, &rows.rows)) || !rows.rows || !rows.rows->cRows) {
            break;
        }
        for (ULONG i = 0; i < rows.rows->cRows; ++i) {
            const SPropValue &id = rows.rows->aRow[i].lpProps[0];
            if (id.ulPropTag != PR_ENTRYID) {
                continue;
            }
            ULONG type = 0;
            ScopedInterface<IUnknown> child;
            if (FAILED(folder->OpenEntry(id.Value.bin.cb, reinterpret_cast<ENTRYID *>(id.Value.bin.lpb), nullptr,
                                         MAPI_BEST_ACCESS, &type, child.Out())) ||
                type != MAPI_FOLDER) {
                continue;
            }
            hr = ProcessFolder(static_cast<IMAPIFolder *>(child.Get()), recurse, dlg);
            if (FAILED(hr)) {
                KVX_RPC_ERROR(function)(L"Failed processing subfolder of folder '%s'", name);
            }
        }
    }
    return hr;
}

HRESULT IdMapper::ProcessTableContents(IMAPITable *table, Util::GenericProgressDlg *dlg)
{
    if (!table) {
        return E_INVALIDARG;
    }
    const bool byRef = m_type == IMT_GAL_USING_REFS;
    SizedSPropTagArray(3, columns) = {byRef ? 3u : 2u, {PR_ENTRYID, m_ulKorvexIdTag, m_ulUniqueIdTag}};
    HRESULT hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        return hr;
    }
    SRestriction exists{};
    exists.rt = RES_EXIST;
    exists.res.resExist.ulPropTag = m_ulKorvexIdTag;
    if (FAILED(hr = table->Restrict(&exists, 0))) {
        return hr;
    }
    for (;;) {
        ScopedRows rows;
        if (FAILED(hr = table->QueryRows(kRowsPerRead, 0, &rows.rows))) {
            return hr;
        }
        if (!rows.rows || !rows.rows->cRows) {
            return S_OK;
        }
        for (ULONG i = 0; i < rows.rows->cRows; ++i) {
            const SRow &row = rows.rows->aRow[i];
            if (row.cValues < 2 || row.lpProps[1].ulPropTag != m_ulKorvexIdTag) {
                continue;
            }
            const SPropValue &entryId = row.lpProps[0];
            const long id = row.lpProps[1].Value.l;
            CountProcessed(dlg);
            if (entryId.ulPropTag != PR_ENTRYID || !m_pImpl) {
                continue;
            }
            if (!byRef) {
                m_pImpl->Put(id, entryId.Value.bin.cb, entryId.Value.bin.lpb, 1);
            } else if (row.cValues < 3 || row.lpProps[2].ulPropTag != m_ulUniqueIdTag) {
                KVX_RPC_COMMENT(AreaGeneral, General)(L"No unique id!");
            } else if (row.lpProps[2].Value.lpszW && *row.lpProps[2].Value.lpszW) {
                m_pImpl->Put(row.lpProps[2].Value.lpszW, id, entryId.Value.bin.cb, entryId.Value.bin.lpb);
            }
        }
    }
}

void IdMapper::UnitTestCreatePstEID(long id, ULONG *cb, BYTE **eid)
{
    auto *files = dynamic_cast<FileMapper *>(m_pImpl);
    if (files) {
        files->CreateEntryIDFromPstID(static_cast<ULONG>(id), cb, eid);
    }
}

void IdMapper::UnitTestCreateMsg(IMAPIFolder *folder, long id)
{
    if (!folder) {
        return;
    }
    ScopedInterface<IMessage> message;
    if (FAILED(folder->CreateMessage(nullptr, 0, message.Out()))) {
        return;
    }
    const std::wstring text = std::to_wstring(id);
    SPropValue values[2] = {};
    values[0].ulPropTag = m_ulKorvexIdTag;
    values[0].Value.l = id;
    values[1].ulPropTag = m_ulUniqueIdTag;
    values[1].Value.lpszW = const_cast<wchar_t *>(text.c_str());
    message->SetProps(2, values, nullptr);
    message->SaveChanges(FORCE_SAVE);
    Put(text, id, message.Get());
    ULONG a = 0, b = 0, c = 0, d = 0;
    UnitTestGetStats(a, b, c, d);
}

void IdMapper::UnitTestDeleteMsg(IMAPIFolder *folder, long id)
{
    ULONG type = 0, cb = 0;
    IUnknown *object = nullptr;
    BYTE *eid = nullptr;
    if (!folder || !Get(id, &type, &object, &cb, &eid)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::IdMapper::UnitTestDeleteMsg")(L"failed to open existing message (id = %d)", id);
        return;
    }
    object->Release();
    SBinary bin{cb, eid};
    ENTRYLIST list{1, &bin};
    const HRESULT hr = folder->DeleteMessages(&list, 0, nullptr, 0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::IdMapper::UnitTestDeleteMsg")(L"Failed (pGal->DeleteMessages) hr = 0x%08x", hr);
    }
    Memory::FreeBuffer(eid);
    Remove(id);
    ULONG a = 0, b = 0, c = 0, d = 0;
    UnitTestGetStats(a, b, c, d);
}

void IdMapper::UnitTestFragmentation(IMAPIFolder *)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    {
        ::CLogSuppressThisThread quiet;
        for (int i = 0; i < 10000; ++i) {
            const std::wstring ref = std::to_wstring(i) + std::wstring(30 + std::rand() % 1000, L'X');
            ULONG cb = 0;
            BYTE *eid = nullptr;
            UnitTestCreatePstEID((i << 5) | 0x04, &cb, &eid);
            if (eid) {
                Put(ref, i, cb, eid);
                Memory::FreeBuffer(eid);
            }
            Remove(ref);
        }
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Done 10000 Puts and Removes");
}

void IdMapper::UnitTest()
{
    wchar_t name[] = L"Global Address List";
    IMAPIFolder *folder = GetKorvexFolder(InnerStore(), name);
    if (!folder) {
        return;
    }
    for (long id = 1400000; id <= 1400002; ++id) {
        UnitTestCreateMsg(folder, id);
        UnitTestDeleteMsg(folder, id);
    }
    UnitTestFragmentation(folder);
    folder->Release();
}

}  // namespace Korvex::Mapi

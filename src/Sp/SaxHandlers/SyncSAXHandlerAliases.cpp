// The frame's look-ups of the owner's addresses: the primary store's GAL table, the owner's alias
// set, and the recipients of a downloaded message that name the owner under one of them.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <cstring>
#include <vector>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/AliasesCache.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerAliases.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr ULONG kMaxRecipientRows = 65535;

// The table's columns become the wanted ones first, then every other column in its order.
HRESULT PutColumnsFirst(IMAPITable *table, const std::vector<ULONG> &wanted)
{
    LPSPropTagArray all = nullptr;
    HRESULT hr = table->QueryColumns(TBL_ALL_COLUMNS, &all);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedBuffer<SPropTagArray> held(all);
    std::vector<ULONG> order(wanted);
    for (ULONG i = 0; all && i < all->cValues; ++i) {
        bool listed = false;
        for (ULONG tag : wanted) {
            listed = listed || PROP_ID(tag) == PROP_ID(all->aulPropTag[i]);
        }
        if (!listed) {
            order.push_back(all->aulPropTag[i]);
        }
    }
    std::vector<BYTE> bytes(CbNewSPropTagArray(order.size()));
    auto *columns = reinterpret_cast<LPSPropTagArray>(bytes.data());
    columns->cValues = static_cast<ULONG>(order.size());
    std::memcpy(columns->aulPropTag, order.data(), order.size() * sizeof(ULONG));
    return table->SetColumns(columns, 0);
}

bool SameBinary(const SBinary &a, const SBinary &b)
{
    return a.cb == b.cb && (a.cb == 0 || std::memcmp(a.lpb, b.lpb, a.cb) == 0);
}

}  // namespace

HRESULT SyncSAXHandler::GetGALTable()
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::GetGALTable";
    if (m_pGalTable) {
        return S_OK;
    }
    Util::ScopedInterface<Store::IStoreContext> primary;
    if (!Store::g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(),
                                                             primary.Out()) ||
        !primary) {
        Error(function, __LINE__)(L"could not get primary store context");
        return E_FAIL;
    }
    IMsgStore *store = primary->GetInnerStore();
    Util::ScopedInterface<IMAPIFolder> gal(
        store ? Mapi::GetKorvexFolder(store, const_cast<wchar_t *>(L"Global Address List")) : nullptr);
    if (!gal) {
        Error(function, __LINE__)(L"GAL folder does not exist");
        return E_FAIL;
    }
    const HRESULT hr = gal->GetContentsTable(MAPI_UNICODE, &m_pGalTable);
    if (FAILED(hr)) {
        m_pGalTable = nullptr;
        Error(function, __LINE__)(L"failed to get contents table. hr = 0x%08x", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

HRESULT SyncSAXHandler::GetMailAliases()
{
    const wchar_t *owner = m_pContext ? m_pContext->GetStoreOwnerEmail() : nullptr;
    m_aliases = AliasesCache::Instance().GetAliasesForOwner(owner ? owner : L"", m_pGalTable, m_pNamedProps);
    // The session's aliases are this handler's only, never the cache's.
    for (int i = 0; m_pSession && i < m_pSession->GetMailAliasCount(); ++i) {
        if (const wchar_t *alias = m_pSession->GetMailAlias(i)) {
            Comment()(L"Adding alias: %s", alias);
            m_aliases.insert(alias);
        }
    }
    return S_OK;
}

bool SyncSAXHandler::LoadAliasSources(const wchar_t *function)
{
    HRESULT hr = GetGALTable();
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"GetGALTable failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    hr = GetMailAliases();
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"GetMailAliases failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

void SyncSAXHandler::ResolveAliases(IMessage *message)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ResolveAliases";
    if (!LoadAliasSources(function)) {
        return;
    }
    if (m_aliases.size() < 2) {
        Comment()(L"We dont have any aliases to process");
        return;
    }
    if (!message) {
        return;
    }
    Util::ScopedInterface<IMAPITable> recipients;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, recipients.Out());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"GetRecipientTable failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    // Every column stays: ModifyRecipients writes each row back whole.
    enum { kRowId, kEntryId, kAddress, kSearchKey };
    hr = PutColumnsFirst(recipients.Get(), {PR_ROWID, PR_ENTRYID, PR_EMAIL_ADDRESS_W, PR_SEARCH_KEY});
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetColumns failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    Util::ScopedRowSet rows;
    hr = HrQueryAllRows(recipients.Get(), nullptr, nullptr, nullptr, kMaxRecipientRows, rows.Out());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"HrQueryAllRows failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    if (!rows || rows->cRows == 0) {
        Comment()(L"We dont have any recipients to process");
        return;
    }
    LPSPropValue received = nullptr;
    hr = HrGetOneProp(message, PR_RECEIVED_BY_SEARCH_KEY, &received);
    Util::ScopedBuffer<SPropValue> receivedHeld(received);
    if (FAILED(hr) || !received) {
        Error(function, __LINE__)(L"Couldn't obtain PR_RECEIVED_BY_SEARCH_KEY err=%x", static_cast<unsigned>(hr));
        return;
    }
    bool changed = false;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        SRow &row = rows->aRow[i];
        if (row.cValues <= kSearchKey || PROP_TYPE(row.lpProps[kAddress].ulPropTag) != PT_UNICODE) {
            Comment()(L"RESPROP_EMAIL_ADDRESS for the %d recipient does not exist", static_cast<int>(i));
            continue;
        }
        if (PROP_TYPE(row.lpProps[kSearchKey].ulPropTag) != PT_BINARY) {
            Comment()(L"RESPROP_SEARCH_KEY for the %d recipient does not exist", static_cast<int>(i));
            continue;
        }
        const wchar_t *address = row.lpProps[kAddress].Value.lpszW;
        if (!address || m_aliases.find(address) == m_aliases.end() ||
            SameBinary(row.lpProps[kSearchKey].Value.bin, received->Value.bin)) {
            continue;
        }
        // The row's own buffer is replaced by the message's: both live until the write.
        row.lpProps[kSearchKey].Value.bin = received->Value.bin;
        Comment()(L"Patching email address for the %s recipient", address);
        changed = true;
    }
    if (!changed) {
        return;
    }
    // Columns a recipient lacks come back as errors: they are not written.
    for (ULONG i = 0; i < rows->cRows; ++i) {
        SRow &row = rows->aRow[i];
        ULONG kept = 0;
        for (ULONG j = 0; j < row.cValues; ++j) {
            if (PROP_TYPE(row.lpProps[j].ulPropTag) != PT_ERROR) {
                row.lpProps[kept++] = row.lpProps[j];
            }
        }
        row.cValues = kept;
    }
    hr = message->ModifyRecipients(MODRECIP_MODIFY, rows.AdrList());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"ModifyRecipients failed. hr = 0x%08x", static_cast<unsigned>(hr));
    }
}

}  // namespace Korvex::Sync::SaxHandlers

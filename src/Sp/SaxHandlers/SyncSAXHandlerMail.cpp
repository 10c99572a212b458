// The frame's operations on mail items already in the store: BES removal marks, conflict copies
// and their links, metadata updates, the received-representing stamp and duplicate recipients.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <cwctype>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Convert/MessageFlags.h"
#include "IdMap/IdMapper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Message.h"
#include "Mapi/NamedProps.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerMail.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr ULONG kPrConflictItems = 0x10981102;  // PR_CONFLICT_ITEMS
constexpr size_t kContactEntryIdSize = 24;
constexpr size_t kSearchKeyMax = 255;
// Outlook's contact address book: the provider that wraps a contact's entry id.
const BYTE kContabProvider[16] = {0xFE, 0x42, 0xAA, 0x0A, 0x18, 0xC7, 0x1A, 0x10,
                                  0xE8, 0x85, 0x0B, 0x65, 0x1C, 0x24, 0x00, 0x00};

std::vector<BYTE> EntryIdOf(IMAPIProp *object)
{
    Util::ScopedBuffer<SPropValue> eid;
    if (FAILED(HrGetOneProp(object, PR_ENTRYID, eid.Out())) || !eid || eid->ulPropTag != PR_ENTRYID) {
        return {};
    }
    return std::vector<BYTE>(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
}

void PutDword(std::vector<BYTE> &bytes, ULONG value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

}  // namespace

IMAPIFolder *SyncSAXHandler::GetConflictsFolder()
{
    if (m_pConflictsFolder || m_bConflictsFolderTried) {
        return m_pConflictsFolder;
    }
    m_bConflictsFolderTried = true;
    Util::ScopedInterface<Store::IStoreContext> primary;
    Store::IStoreContext *context = m_pContext;
    if (m_pContext && !m_pContext->IsPrimaryStore() &&
        Store::g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(),
                                                            primary.Out()) &&
        primary) {
        context = primary.Get();
    }
    if (context) {
        m_pConflictsFolder =
            context->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Conflicts, nullptr, nullptr);
    }
    return m_pConflictsFolder;
}

bool SyncSAXHandler::IsMarkedForRemoval(IMessage *message)
{
    if (!message || !m_pNamedProps) {
        return false;
    }
    const ULONG tag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_DELETED_ON, PT_SYSTIME);
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    Util::ScopedBuffer<SPropValue> values;
    return SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count,
                                       values.Out())) &&
           values && count == 1 && values->ulPropTag == tag;
}

int SyncSAXHandler::HandleMarkedForRemovalMessage(IMessage *message, const SBinary &entryId)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::HandleMarkedForRemovalMessage";
    Util::ScopedBuffer<SPropValue> parentEid;
    HRESULT hr = HrGetOneProp(message, PR_PARENT_ENTRYID, parentEid.Out());
    if (FAILED(hr) || !parentEid) {
        Error(function, __LINE__)(L"GetProps() failed for PR_PARENT_ENTRYID, hr: %x", static_cast<unsigned>(hr));
        return 0;
    }
    ULONG type = 0;
    Util::ScopedInterface<IMAPIFolder> parent;
    hr = m_pStore->OpenEntry(parentEid->Value.bin.cb, reinterpret_cast<LPENTRYID>(parentEid->Value.bin.lpb),
                             &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(parent.Out()));
    if (FAILED(hr) || !parent) {
        Error(function, __LINE__)(L"OpenEntry() failed for parent folder, hr: %x", static_cast<unsigned>(hr));
        return 0;
    }
    SBinary one = entryId;
    ENTRYLIST list{1, &one};
    hr = parent->DeleteMessages(&list, 0, nullptr, 0);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"DeleteMessages() failed for parent folder, hr: %x", static_cast<unsigned>(hr));
        return 0;
    }
    return 1;
}

void SyncSAXHandler::PrepareMessageForConflictsFolder(IMessage *message)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::PrepareMessageForConflictsFolder";
    if (!message || !m_pNamedProps) {
        Error(function, __LINE__)(L"Invalid IMessage");
        return;
    }
    SizedSPropTagArray(3, identity) = {
        3,
        {m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG),
         m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE),
         m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_SERVER_ITEM_REVISION, PT_UNICODE)}};
    message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&identity), nullptr);
    HRESULT hr = Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SaveChanges failed, hr: 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    std::vector<BYTE> eid = EntryIdOf(message);
    if (eid.empty()) {
        return;
    }
    SBinary created{static_cast<ULONG>(eid.size()), eid.data()};
    ChangeManager(m_pContext ? m_pContext->GetInnerStore() : m_pStore).CreateItem(&created);
}

void SyncSAXHandler::MakeConflictSiblings(IMessage *conflict, IMessage *original)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::MakeConflictSiblings";
    if (!conflict) {
        Error(function, __LINE__)(L"Invalid conflict message");
        return;
    }
    if (!original) {
        Error(function, __LINE__)(L"Invalid message");
        return;
    }
    std::vector<BYTE> conflictEid = EntryIdOf(conflict);
    std::vector<BYTE> originalEid = EntryIdOf(original);
    SBinary toConflict{static_cast<ULONG>(conflictEid.size()), conflictEid.data()};
    SBinary toOriginal{static_cast<ULONG>(originalEid.size()), originalEid.data()};
    SPropValue link{};
    link.ulPropTag = kPrConflictItems;
    link.Value.MVbin.cValues = 1;
    link.Value.MVbin.lpbin = &toConflict;
    if (SUCCEEDED(original->SetProps(1, &link, nullptr))) {
        original->SaveChanges(KEEP_OPEN_READWRITE);
    }
    link.Value.MVbin.lpbin = &toOriginal;
    if (SUCCEEDED(conflict->SetProps(1, &link, nullptr))) {
        conflict->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

void SyncSAXHandler::UpdateMessageMetaData(long id, std::vector<long> &tagIds, std::vector<std::wstring> &tagNames,
                                           long convId, const std::wstring &flags, FILETIME modified, wchar_t *subject)
{
    ULONG type = 0;
    IUnknown *object = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &object) || !object) {
        return;
    }
    Util::ScopedInterface<IUnknown> held(object);
    Util::ScopedInterface<IMessage> message;
    if (FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
        return;
    }
    Mail::MessageFlags decoded;
    decoded.FromString(flags.c_str());
    Mapi::Message access(message.Get(), m_pStore);
    if (Mapi::TagSyncEnabled()) {
        access.Update(tagIds, tagNames, convId, decoded, modified, subject);
    } else {
        std::vector<long> noIds;
        std::vector<std::wstring> noNames;
        access.Update(noIds, noNames, convId, decoded, modified, subject);
    }
}

HRESULT SyncSAXHandler::SetRcvdRepresentingProps(IMessage *message, const std::string &address)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::SetRcvdRepresentingProps";
    if (!message || address.empty() || Mapi::IsBESKVX()) {
        return S_OK;
    }
    std::wstring wide(address.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, address.data(), static_cast<int>(address.size()), wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(length > 0 ? length : 0));
    if (wide.empty()) {
        return S_OK;
    }
    std::wstring key = wide;
    for (wchar_t &c : key) {
        c = static_cast<wchar_t>(towlower(c));
    }
    auto cached = m_representedBy.find(key);
    if (cached == m_representedBy.end()) {
        RepresentedBy found;
        if (FAILED(GetGALTable()) || !m_pGalTable) {
            Error(function, __LINE__)(L"Failed to get GAL table");
        } else {
            const ULONG aliasesTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_CONTACT_MAIL_ALIASES, PT_MV_UNICODE);
            SizedSPropTagArray(3, columns) = {3, {aliasesTag, PR_DISPLAY_NAME_W, PR_ENTRYID}};
            SPropValue compared{};
            compared.ulPropTag = CHANGE_PROP_TYPE(aliasesTag, PT_UNICODE);
            compared.Value.lpszW = wide.data();
            SRestriction named{};
            named.rt = RES_CONTENT;
            named.res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
            named.res.resContent.ulPropTag = aliasesTag;
            named.res.resContent.lpProp = &compared;
            Util::ScopedRowSet rows;
            HRESULT hr = m_pGalTable->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
            if (FAILED(hr)) {
                Error(function, __LINE__)(L"SetColumns failed. hr = 0x%08x", static_cast<unsigned>(hr));
            } else if (FAILED(hr = m_pGalTable->Restrict(&named, 0))) {
                Error(function, __LINE__)(L"Restrict failed. hr = 0x%08x", static_cast<unsigned>(hr));
            } else if (FAILED(hr = m_pGalTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)) ||
                       FAILED(hr = m_pGalTable->QueryRows(2, 0, rows.Out())) || !rows) {
                Error(function, __LINE__)(L"QueryRows failed. hr = 0x%08x", static_cast<unsigned>(hr));
            } else if (rows->cRows != 1) {
                Comment()(L"Number of GalTable rows: %d", static_cast<int>(rows->cRows));
            } else {
                const SPropValue *row = rows->aRow[0].lpProps;
                if (row[1].ulPropTag != PR_DISPLAY_NAME_W || row[2].ulPropTag != PR_ENTRYID) {
                    Comment()(L"Failed to obtain properties");
                } else if (row[2].Value.bin.cb != kContactEntryIdSize) {
                    Comment()(L"Unexpected EntryID size - %d", static_cast<int>(row[2].Value.bin.cb));
                } else {
                    found.name = row[1].Value.lpszW ? row[1].Value.lpszW : L"";
                    std::vector<BYTE> &eid = found.entryId;
                    PutDword(eid, 0);
                    eid.insert(eid.end(), kContabProvider, kContabProvider + sizeof(kContabProvider));
                    PutDword(eid, 3);
                    PutDword(eid, 4);
                    PutDword(eid, 0);
                    PutDword(eid, kContactEntryIdSize);
                    eid.insert(eid.end(), row[2].Value.bin.lpb, row[2].Value.bin.lpb + kContactEntryIdSize);
                    eid.resize(eid.size() + 3, 0);
                }
            }
            m_pGalTable->Restrict(nullptr, 0);
        }
        cached = m_representedBy.emplace(key, std::move(found)).first;
    }
    std::vector<SPropValue> values;
    SPropValue value{};
    std::vector<BYTE> oneOff;
    if (!cached->second.entryId.empty()) {
        value.ulPropTag = PR_RCVD_REPRESENTING_NAME_W;
        value.Value.lpszW = cached->second.name.data();
        values.push_back(value);
        value.ulPropTag = PR_RCVD_REPRESENTING_ENTRYID;
        value.Value.bin.cb = static_cast<ULONG>(cached->second.entryId.size());
        value.Value.bin.lpb = cached->second.entryId.data();
        values.push_back(value);
    } else {
        value.ulPropTag = PR_RCVD_REPRESENTING_NAME_W;
        value.Value.lpszW = wide.data();
        values.push_back(value);
        std::wstring profile;
        if (m_pContext) {
            m_pContext->GetProfileName(profile);
        }
        IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        if (support && SUCCEEDED(support->CreateOneOff(reinterpret_cast<LPTSTR>(wide.data()),
                                                       reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                                                       reinterpret_cast<LPTSTR>(wide.data()), MAPI_UNICODE, &cb,
                                                       &eid)) &&
            eid) {
            oneOff.assign(reinterpret_cast<BYTE *>(eid), reinterpret_cast<BYTE *>(eid) + cb);
            MAPIFreeBuffer(eid);
            value.ulPropTag = PR_RCVD_REPRESENTING_ENTRYID;
            value.Value.bin.cb = static_cast<ULONG>(oneOff.size());
            value.Value.bin.lpb = oneOff.data();
            values.push_back(value);
        }
    }
    value.ulPropTag = PR_RCVD_REPRESENTING_EMAIL_ADDRESS_W;
    value.Value.lpszW = wide.data();
    values.push_back(value);
    std::string searchKey = "SMTP:" + address;
    for (char &c : searchKey) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    if (searchKey.size() > kSearchKeyMax - 1) {
        searchKey.resize(kSearchKeyMax - 1);
    }
    value.ulPropTag = PR_RCVD_REPRESENTING_SEARCH_KEY;
    value.Value.bin.cb = static_cast<ULONG>(searchKey.size() + 1);
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(searchKey.data());
    values.push_back(value);
    value.ulPropTag = PR_RCVD_REPRESENTING_ADDRTYPE_W;
    value.Value.lpszW = const_cast<wchar_t *>(L"SMTP");
    values.push_back(value);
    const HRESULT hr = message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SetProps failed. hr = 0x%08x", static_cast<unsigned>(hr));
    }
    return hr;
}

void SyncSAXHandler::EliminateDuplicateRecipient(IMessage *message)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::EliminateDuplicateRecipient";
    Util::ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        Error(function, __LINE__)(L"GetRecipientTable failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    ULONG count = 0;
    if (FAILED(table->GetRowCount(0, &count)) || count < 2) {
        return;
    }
    SizedSPropTagArray(3, columns) = {3, {PR_ROWID, PR_ENTRYID, PR_EMAIL_ADDRESS_W}};
    Util::ScopedRowSet rows;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, rows.Out());
    if (FAILED(hr) || !rows) {
        Error(function, __LINE__)(L"HrQueryAllRows failed. hr = 0x%08x", static_cast<unsigned>(hr));
        return;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue &first = rows->aRow[i].lpProps[2];
        if (first.ulPropTag != PR_EMAIL_ADDRESS_W || !first.Value.lpszW) {
            continue;
        }
        for (ULONG j = i + 1; j < rows->cRows; ++j) {
            const SPropValue &second = rows->aRow[j].lpProps[2];
            if (second.ulPropTag != PR_EMAIL_ADDRESS_W || !second.Value.lpszW ||
                wcscmp(first.Value.lpszW, second.Value.lpszW) != 0) {
                continue;
            }
            SPropValue rowId = rows->aRow[i].lpProps[0];
            ADRENTRY entry{};
            entry.cValues = 1;
            entry.rgPropVals = &rowId;
            ADRLIST list{};
            list.cEntries = 1;
            list.aEntries[0] = entry;
            hr = message->ModifyRecipients(MODRECIP_REMOVE, &list);
            if (FAILED(hr)) {
                Error(function, __LINE__)(
                    L"EliminateDuplicateRecipient: Failed to remove duplicate recipient. hr = 0x%08x",
                    static_cast<unsigned>(hr));
            } else {
                Comment()(L"EliminateDuplicateRecipient: Duplicate removed");
            }
            return;
        }
    }
}

}  // namespace Korvex::Sync::SaxHandlers

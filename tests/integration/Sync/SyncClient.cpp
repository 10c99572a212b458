/*
 * Drives a Korvex store through MAPI the way a mail client would, so that scenario code can edit a
 * mailbox, run the sync and inspect the result. Logon opens the profile's default store and keeps
 * two further views of it: the inner store beneath the provider and the provider's store context.
 * Folders and messages are looked up by path or subject in the inner store, and the entry ids
 * found there are then opened through the client's store for the edit. New items follow the same
 * route, unless m_unrecorded sends them straight to the inner store. Edits return the first
 * failing HRESULT, and those on messages are committed by one SaveChanges at their end. Token,
 * ChangeRecords and VerifyIdMap read the inner store to judge what the sync left behind.
 */
#include "SyncClient.h"

#include <mapiutil.h>

#include <cstring>
#include <functional>
#include <set>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Convert/COutlookRecurrenceException.h"
#include "Convert/OlkEnums.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Appt.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/Task.h"
#include "Mapi/TimeZone.h"
#include "OutlookHost.h"
#include "Provider/KorvexMsgStore.h"
#include "StoreHelpers.h"
#include "RegistrySandbox.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Test {

using KvxPlatform::ComPtr;

using Bytes = std::vector<BYTE>;

namespace {

// The rows of a table with the columns; each row's values in column order (PT_ERROR where missing).
std::vector<std::vector<SPropValue>> Rows(IMAPITable *table, std::initializer_list<ULONG> tags,
                                          std::vector<LPSRowSet> &keep)
{
    std::vector<std::vector<SPropValue>> out;
    std::vector<ULONG> list(tags);
    // The column array has room for eight tags; the calls here pass at most three.
    SizedSPropTagArray(8, columns) = {static_cast<ULONG>(list.size()), {}};
    for (size_t i = 0; i < list.size() && i < 8; ++i) {
        columns.aulPropTag[i] = list[i];
    }
    LPSRowSet rows = nullptr;
    // A null table or a failed query gives no rows, so a caller can't tell either from an empty
    // folder.
    if (!table || FAILED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        return out;
    }
    // The values copied below are shallow: their strings and binaries still point into this row
    // set. It goes to the caller's list and must outlive every use of the rows.
    keep.push_back(rows);
    for (ULONG r = 0; r < rows->cRows; ++r) {
        out.emplace_back(rows->aRow[r].lpProps, rows->aRow[r].lpProps + rows->aRow[r].cValues);
    }
    return out;
}

// Owns the row sets that Rows hands out and frees them at the end of the scope. Declare it before
// the loop over the rows, and copy out whatever is needed later.
struct RowSets {
    std::vector<LPSRowSet> sets;
    ~RowSets()
    {
        for (LPSRowSet s : sets) {
            FreeProws(s);
        }
    }
};

// Copies the bytes, so the entry id outlives the row set it came from. The value must be a binary
// one, as the tag is not checked here.
Bytes Bin(const SPropValue &v) { return Bytes(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb); }

// Cuts a path at its slashes and drops empty parts: "/Calendar/Work/" gives "Calendar" and "Work",
// while "" and "/" give nothing, which InnerFolder takes as the root itself.
std::vector<std::wstring> Split(const std::wstring &path)
{
    std::vector<std::wstring> parts;
    size_t at = 0;
    while (at < path.size()) {
        const size_t end = path.find(L'/', at);
        const std::wstring part = path.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (end == std::wstring::npos) {
            break;
        }
        at = end + 1;
    }
    return parts;
}

// Every folder of the tree below (and with) root, depth first.
void WalkFolders(IMsgStore *store, IMAPIFolder *root, const std::function<void(IMAPIFolder *)> &visit)
{
    // The folder is visited before its children, and a branch whose hierarchy table can't be
    // opened ends here without an error to the caller.
    visit(root);
    ComPtr<IMAPITable> children;
    if (FAILED(root->GetHierarchyTable(0, children.Put()))) {
        return;
    }
    for (const Bytes &eid : P::EntryIds(children.Get())) {
        ComPtr<IMAPIFolder> child = P::OpenFolder(store, eid);
        if (child) {
            WalkFolders(store, child.Get(), visit);
        }
    }
}

}  // namespace

SyncClient::SyncClient() = default;

// Logoff tests each pointer before it releases anything, so this also serves a client that never
// logged on or whose Logon stopped halfway.
SyncClient::~SyncClient() { Logoff(); }

// Enters the running executable's own file name in the registry value that lists the processes
// enabled for sync.
void SyncClient::AllowSync()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path);
    // "C:\bin\tests.exe" becomes "tests.exe". Without a separator the search gives npos, and npos
    // + 1 wraps to 0, so the whole name is kept.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"SyncEnabledProcesses", name);
}

// Starts by dropping any earlier session, so it can be called again on the same object. On
// failure, whatever was already acquired stays in the members until the next Logoff or the
// destructor.
HRESULT SyncClient::Logon(const std::string &profile)
{
    Logoff();
    m_host = std::make_unique<OutlookHost>();
    m_host->UseProfile(profile);
    HRESULT hr = m_host->Logon();
    if (SUCCEEDED(hr)) {
        hr = m_host->OpenDefaultStore();
    }
    if (FAILED(hr)) {
        return hr;
    }
    void *self = nullptr;
    // Asks the store for the provider's own object through a private interface id; a default store
    // that doesn't answer to it ends the logon with MAPI_E_NO_SUPPORT.
    if (FAILED(m_host->Store()->QueryInterface(Store::IID_IKorvexMsgStoreSelf, &self)) || !self) {
        return MAPI_E_NO_SUPPORT;
    }
    // The void pointer is turned back into an IMsgStore first and only then cast down, so the
    // compiler can adjust the address between base and derived class.
    auto *own = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(self));
    m_inner = own->GetInnerStore();
    if (m_inner) {
        // This reference keeps the inner store alive after the provider object is released below;
        // Logoff gives it back.
        m_inner->AddRef();
    }
    // The context of the provider module MAPI loaded, not of this executable's copy of its code.
    using ManagerOf = Store::StoreContextManager *(WINAPI *)();
    HMODULE module = GetModuleHandleW(L"KVXSTORE32.dll");
    const auto manager =
        module ? reinterpret_cast<ManagerOf>(reinterpret_cast<void *>(GetProcAddress(module, "GetStoreContextManager")))
               : nullptr;
    // A module that isn't loaded, a missing export and a store without a context all end in found
    // being false.
    const bool found = manager && manager()->GetContextForStore(own->ContextKey(), &m_context, 0) && m_context;
    // Released ahead of the check, so the reference from QueryInterface is returned on the failing
    // path too.
    own->Release();
    if (!m_inner || !found) {
        return MAPI_E_NOT_FOUND;
    }
    // These calls set up this executable's own copy of the shared code: MAPI's allocator, then the
    // named properties of the inner store in place of any from an earlier logon. Tag depends on
    // the latter.
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
    Mapi::NamedPropsManager::Cleanup();
    Mapi::NamedPropsManager::SetNamedProps(m_inner);
    return S_OK;
}

// Goes from the inside out: the context and the inner store are let go while the client's store
// and the session still exist, then the store is closed, and the session last.
void SyncClient::Logoff()
{
    if (m_context) {
        m_context->Release();
        m_context = nullptr;
    }
    if (m_inner) {
        m_inner->Release();
        m_inner = nullptr;
    }
    if (m_host) {
        if (m_host->Store()) {
            m_host->ReleaseStore();
        }
        if (m_host->Session()) {
            m_host->Logoff();
        }
        m_host.reset();
        // Done only when there was a host, so destroying a client that never logged on leaves the
        // shared named properties of another one alone.
        Mapi::NamedPropsManager::Cleanup();
    }
}

IMsgStore *SyncClient::ClientStore() const { return m_host ? m_host->Store() : nullptr; }

// Returns when the sync run is over. Without a logon there is no context, and the result is
// E_UNEXPECTED.
HRESULT SyncClient::Sync() { return m_context ? m_context->SyncStoreSynchronous() : E_UNEXPECTED; }

// Returns the number of the run after which the store was quiet, or -1 if maxRuns were not enough:
// quiet after the third run gives 3, and a maxRuns of 0 gives -1 without a sync.
int SyncClient::SyncUntilQuiet(const std::function<std::string()> &serverToken, int maxRuns)
{
    for (int run = 1; run <= maxRuns; ++run) {
        // The result is dropped on purpose of the loop: a failed run counts as a run, and only the
        // state it leaves decides whether another follows.
        Sync();
        const std::wstring token = Token();
        // Quiet needs both: no change record waiting to go up, and the token the server now
        // reports. The server is asked afresh after a run, but only once no records are left. The
        // token is narrowed character by character, which suits ASCII text.
        if (ChangeRecords() == 0 && std::string(token.begin(), token.end()) == serverToken()) {
            return run;
        }
    }
    return -1;
}

// Named properties get their ids per store, so a tag has to be resolved against the inner store at
// run time. PR_NULL comes back when there is no logon or no name table.
ULONG SyncClient::Tag(Mapi::NamedProps::PropIdx index, ULONG type) const
{
    Mapi::NamedProps *names = m_inner ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_inner) : nullptr;
    return names ? names->GetPropTag(index, type) : PR_NULL;
}

// Reads the sync token kept as a property on the inner store; a missing property or a missing
// logon gives an empty string.
std::wstring SyncClient::Token() const
{
    const ULONG tag = Tag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    LPSPropValue value = nullptr;
    std::wstring token;
    if (m_inner && SUCCEEDED(HrGetOneProp(m_inner, tag, &value)) && value->ulPropTag == tag) {
        token = value->Value.lpszW;
    }
    // MAPIFreeBuffer accepts null, so the path where nothing was read needs no case of its own.
    MAPIFreeBuffer(value);
    return token;
}

// Counts over the whole folder tree and returns 0 when not logged on, so a zero says something
// only after a successful Logon.
size_t SyncClient::ChangeRecords() const
{
    if (!m_inner) {
        return 0;
    }
    size_t count = 0;
    ComPtr<IMAPIFolder> ipm = P::Ipm(m_inner);
    WalkFolders(m_inner, ipm.Get(), [&](IMAPIFolder *folder) {
        RowSets keep;
        // The records are associated messages, which a folder's normal contents table doesn't
        // list.
        ComPtr<IMAPITable> table = P::Contents(folder, MAPI_ASSOCIATED);
        for (const auto &row : Rows(table.Get(), {PR_MESSAGE_CLASS_W}, keep.sets)) {
            if (row[0].ulPropTag != PR_MESSAGE_CLASS_W) {
                continue;
            }
            const std::wstring cls = row[0].Value.lpszW;
            // The class has to begin with the change record class (rfind from position 0 is a
            // prefix test), and the recording session class, which is no change of its own, is
            // left out.
            count += cls.rfind(Sync::kChangeRecordClass, 0) == 0 && cls != Sync::kRecordingSessionClass ? 1 : 0;
        }
    });
    return count;
}

// Checks from the objects to the map: folders and messages that carry a positive server id must be
// mapped to themselves. An entry in the map whose object is gone goes unnoticed. Faults are
// appended to why and the walk goes on, so one call reports them together.
bool SyncClient::VerifyIdMap(std::string &why) const
{
    Mapi::IdMapper *mapper = m_context ? m_context->GetIdMapper() : nullptr;
    if (!mapper) {
        why = "the store has no id map";
        return false;
    }
    const ULONG idTag = Tag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    bool ok = true;
    auto check = [&](long id, const Bytes &eid, const std::wstring &name) {
        ULONG cb = 0;
        BYTE *mapped = nullptr;
        if (!mapper->Get(id, &cb, &mapped)) {
            why += "server id " + std::to_string(id) + " of '" + std::string(name.begin(), name.end()) + "' is not mapped; ";
            ok = false;
            return;
        }
        ULONG equal = 0;
        // Entry ids are compared by the store and not byte by byte, since two different byte
        // strings may name the same object. A comparison that fails counts as a mismatch.
        if (FAILED(m_inner->CompareEntryIDs(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                                            cb, reinterpret_cast<LPENTRYID>(mapped), 0, &equal)) ||
            !equal) {
            why += "server id " + std::to_string(id) + " maps to another object than '" +
                   std::string(name.begin(), name.end()) + "'; ";
            ok = false;
        }
        // The map hands back a buffer that the caller frees; the early return above has none to
        // free.
        Mapi::Memory::FreeBuffer(mapped);
    };
    ComPtr<IMAPIFolder> ipm = P::Ipm(m_inner);
    WalkFolders(m_inner, ipm.Get(), [&](IMAPIFolder *folder) {
        const LONG folderId = P::Long(folder, idTag);
        // The subtree's root stands for the server's root, which has no entry of its own.
        if (folderId > 0 && folder != ipm.Get()) {
            check(folderId, P::EntryIdOf(folder), P::Text(folder, PR_DISPLAY_NAME_W));
        }
        RowSets keep;
        ComPtr<IMAPITable> table = P::Contents(folder, 0);
        for (const auto &row : Rows(table.Get(), {PR_ENTRYID, idTag, PR_SUBJECT_W}, keep.sets)) {
            // A message without a server id has an error value in this column, so the tag is
            // compared before the number is read. Such a message is skipped.
            if (row[1].ulPropTag == idTag && row[1].Value.l > 0) {
                check(row[1].Value.l, Bin(row[0]), row[2].ulPropTag == PR_SUBJECT_W ? row[2].Value.lpszW : L"");
            }
        }
    });
    return ok;
}

// Walks down from the top of the personal folders one name at a time, ignoring case. A name that
// isn't found gives a null folder; an empty path or "/" gives the top folder itself.
ComPtr<IMAPIFolder> SyncClient::InnerFolder(const std::wstring &path) const
{
    ComPtr<IMAPIFolder> folder = P::Ipm(m_inner);
    for (const std::wstring &part : Split(path)) {
        ComPtr<IMAPITable> children;
        if (!folder || FAILED(folder->GetHierarchyTable(0, children.Put()))) {
            return {};
        }
        RowSets keep;
        ComPtr<IMAPIFolder> next;
        for (const auto &row : Rows(children.Get(), {PR_ENTRYID, PR_DISPLAY_NAME_W}, keep.sets)) {
            if (row[1].ulPropTag == PR_DISPLAY_NAME_W && _wcsicmp(row[1].Value.lpszW, part.c_str()) == 0) {
                next = P::OpenFolder(m_inner, Bin(row[0]));
                break;
            }
        }
        // With no matching child this becomes null: the next part then returns early, and after
        // the last part the null is the result.
        folder = next;
    }
    return folder;
}

// Finds the first message, depth first, whose subject matches exactly, case included. With
// duplicate subjects the later ones are out of reach, so scenarios need distinct subjects. The two
// entry ids are left untouched when nothing matches.
bool SyncClient::FindMessage(const std::wstring &subject, Bytes &eid, Bytes &folderEid) const
{
    bool found = false;
    ComPtr<IMAPIFolder> ipm = P::Ipm(m_inner);
    WalkFolders(m_inner, ipm.Get(), [&](IMAPIFolder *folder) {
        // WalkFolders can't be stopped from inside, so once there is a match the remaining folders
        // are visited but not read.
        if (found) {
            return;
        }
        RowSets keep;
        ComPtr<IMAPITable> table = P::Contents(folder, 0);
        for (const auto &row : Rows(table.Get(), {PR_ENTRYID, PR_SUBJECT_W}, keep.sets)) {
            if (row[1].ulPropTag == PR_SUBJECT_W && subject == row[1].Value.lpszW) {
                eid = Bin(row[0]);
                folderEid = P::EntryIdOf(folder);
                found = true;
                return;
            }
        }
    });
    return found;
}

// Opens an entry id taken from the inner store through the client's store, so that edits pass
// through the provider. Gives null without a logon or when the open fails.
ComPtr<IMAPIFolder> SyncClient::ClientFolder(const Bytes &eid) const
{
    ComPtr<IMAPIFolder> folder;
    ULONG type = 0;
    if (ClientStore()) {
        // MAPI_MODIFY asks for write access, which the edits made through this folder need.
        ClientStore()->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                                 nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(folder.Put()));
    }
    return folder;
}

// Returns the folder that holds the message, with the message's own entry id in eid, for
// operations that a folder carries out on its messages.
ComPtr<IMAPIFolder> SyncClient::ClientFolderOf(const std::wstring &subject, Bytes &eid) const
{
    Bytes folderEid;
    return FindMessage(subject, eid, folderEid) ? ClientFolder(folderEid) : ComPtr<IMAPIFolder>();
}

ComPtr<IMessage> SyncClient::ClientMessage(const Bytes &eid) const
{
    ComPtr<IMessage> message;
    ULONG type = 0;
    if (ClientStore()) {
        ClientStore()->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(eid.data())),
                                 nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(message.Put()));
    }
    return message;
}

// Creates the message but doesn't save it; a caller that gives up before SaveChanges leaves
// nothing in the folder.
HRESULT SyncClient::NewMessage(const std::wstring &folderPath, ComPtr<IMessage> &message) const
{
    ComPtr<IMAPIFolder> inner = InnerFolder(folderPath);
    // While m_unrecorded is set the message is made directly in the inner store, past the client's
    // store. Otherwise the same folder is reopened through the client's store first.
    ComPtr<IMAPIFolder> folder = inner && !m_unrecorded ? ClientFolder(P::EntryIdOf(inner.Get())) : inner;
    return folder ? folder->CreateMessage(nullptr, 0, message.Put()) : MAPI_E_NOT_FOUND;
}

namespace {

// The value borrows the string's characters, so the string must live until SetProps has returned.
SPropValue TextValue(ULONG tag, const std::wstring &text)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    return value;
}

// The client writes an HTML body with the plain one.
SPropValue HtmlValue(std::string &html)
{
    SPropValue value{};
    value.ulPropTag = PROP_TAG(PT_BINARY, 0x1013);
    value.Value.bin.cb = static_cast<ULONG>(html.size());
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(html.data());
    return value;
}

// Each wide character is cut to one byte and nothing is escaped, so the text has to be ASCII
// without markup characters.
std::string Html(const std::wstring &text) { return "<html><body>" + std::string(text.begin(), text.end()) + "</body></html>"; }

}  // namespace

HRESULT SyncClient::SaveNew(const std::wstring &folderPath, std::vector<SPropValue> values) const
{
    ComPtr<IMessage> message;
    HRESULT hr = NewMessage(folderPath, message);
    if (SUCCEEDED(hr)) {
        hr = message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    }
    // A failed SetProps skips the save, and the unsaved message disappears when its pointer is
    // released.
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::CreateMail(const std::wstring &folderPath, const std::wstring &subject, const std::wstring &body)
{
    SPropValue read{};
    read.ulPropTag = PR_MESSAGE_FLAGS;
    // MAPI lets a client set the message flags only before the first save, so the state goes in
    // with the other properties. Without the unsent flag the message counts as received mail, not
    // as a draft.
    read.Value.l = MSGFLAG_READ;
    // The strings built inside this call are temporaries that live until the full expression ends,
    // which is after SaveNew has used their pointers.
    return SaveNew(folderPath, {TextValue(PR_MESSAGE_CLASS_W, L"IPM.Note"), TextValue(PR_SUBJECT_W, subject),
                                TextValue(PR_BODY_W, body), read,
                                TextValue(PR_SENDER_EMAIL_ADDRESS_W, L"writer@example.test")});
}

HRESULT SyncClient::CreateNote(const std::wstring &folderPath, const std::wstring &subject, const std::wstring &text)
{
    // Needs a name of its own, because HtmlValue keeps a pointer into it until SaveNew is done.
    std::string html = Html(text);
    return SaveNew(folderPath, {TextValue(PR_MESSAGE_CLASS_W, L"IPM.StickyNote"), TextValue(PR_SUBJECT_W, subject),
                                TextValue(PR_BODY_W, text), HtmlValue(html)});
}

HRESULT SyncClient::CreateContact(const std::wstring &folderPath, const std::wstring &first, const std::wstring &last)
{
    // The full name is also the subject, and so the key for later edits: "Ann" and "Lee" are found
    // again as "Ann Lee".
    const std::wstring full = first + L" " + last;
    return SaveNew(folderPath, {TextValue(PR_MESSAGE_CLASS_W, L"IPM.Contact"), TextValue(PR_SUBJECT_W, full),
                                TextValue(PR_DISPLAY_NAME_W, full), TextValue(PR_GIVEN_NAME_W, first),
                                TextValue(PR_SURNAME_W, last)});
}

HRESULT SyncClient::SetFlagged(const std::wstring &subject, bool flagged)
{
    // The edits of a single message share this shape: find it by subject, open it through the
    // client's store, set properties, save. When no such message opens, the result is
    // MAPI_E_NOT_FOUND and nothing changes.
    ComPtr<IMessage> message = ClientMessageOf(subject);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    HRESULT hr;
    if (flagged) {
        SPropValue flag{};
        flag.ulPropTag = Mapi::kPrFlagStatus;
        flag.Value.l = 2;
        hr = message->SetProps(1, &flag, nullptr);
    } else {
        // A cleared flag loses its icon too, as the client clears it.
        SizedSPropTagArray(2, gone) = {2, {Mapi::kPrFlagStatus, Mapi::kPrFlagIcon}};
        hr = message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr);
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::SetBody(const std::wstring &subject, const std::wstring &body)
{
    ComPtr<IMessage> message = ClientMessageOf(subject);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    std::string html = Html(body);
    // Both bodies are replaced in one call, so the plain text and the HTML can't drift apart.
    SPropValue text[2] = {TextValue(PR_BODY_W, body), HtmlValue(html)};
    const HRESULT hr = message->SetProps(2, text, nullptr);
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

// Opens the message through its folder and lets it go at once, without changing it; the result is
// that of the open.
HRESULT SyncClient::Open(const std::wstring &subject)
{
    Bytes eid;
    ComPtr<IMAPIFolder> folder = ClientFolderOf(subject, eid);
    if (!folder) {
        return MAPI_E_NOT_FOUND;
    }
    ComPtr<IMessage> message;
    ULONG type = 0;
    return folder->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()), &IID_IMessage,
                             MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(message.Put()));
}

// Cuts the path at its last slash: "/A/B" is the folder "B" in "/A". For "/A" the parent path is
// empty, which InnerFolder resolves to the top folder.
HRESULT SyncClient::MoveFolder(const std::wstring &path, const std::wstring &parent)
{
    const size_t slash = path.find_last_of(L'/');
    ComPtr<IMAPIFolder> inner = InnerFolder(path);
    ComPtr<IMAPIFolder> innerFrom = slash == std::wstring::npos ? ComPtr<IMAPIFolder>() : InnerFolder(path.substr(0, slash));
    ComPtr<IMAPIFolder> innerTo = InnerFolder(parent);
    ComPtr<IMAPIFolder> from = innerFrom ? ClientFolder(P::EntryIdOf(innerFrom.Get())) : ComPtr<IMAPIFolder>();
    ComPtr<IMAPIFolder> to = innerTo ? ClientFolder(P::EntryIdOf(innerTo.Get())) : ComPtr<IMAPIFolder>();
    // A path without any slash also ends here, since it has no parent, and so the name below is
    // cut only at a real slash.
    if (!inner || !from || !to) {
        return MAPI_E_NOT_FOUND;
    }
    Bytes eid = P::EntryIdOf(inner.Get());
    std::wstring name = path.substr(slash + 1);
    // The parent does the move, under the unchanged name. MAPI_UNICODE tells it that the name
    // behind the LPTSTR cast is wide.
    return from->CopyFolder(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()), nullptr, to.Get(),
                            reinterpret_cast<LPTSTR>(name.data()), 0, nullptr, FOLDER_MOVE | MAPI_UNICODE);
}

HRESULT SyncClient::SetCompany(const std::wstring &subject, const std::wstring &company)
{
    ComPtr<IMessage> message = ClientMessageOf(subject);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    SPropValue value{};
    value.ulPropTag = PR_COMPANY_NAME_W;
    value.Value.lpszW = const_cast<wchar_t *>(company.c_str());
    const HRESULT hr = message->SetProps(1, &value, nullptr);
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::CreateTask(const std::wstring &folderPath, const std::wstring &subject)
{
    ComPtr<IMessage> message;
    HRESULT hr = NewMessage(folderPath, message);
    if (FAILED(hr)) {
        return hr;
    }
    // Held in a variable because the values array outlives its own statement; a temporary string
    // would be gone before SetProps reads it.
    const std::wstring taskClass = L"IPM.Task";
    SPropValue values[] = {TextValue(PR_MESSAGE_CLASS_W, taskClass), TextValue(PR_SUBJECT_W, subject)};
    hr = message->SetProps(static_cast<ULONG>(std::size(values)), values, nullptr);
    Mapi::Task task(message.Get(), m_inner);
    if (SUCCEEDED(hr)) {
        hr = task.SetTaskStatus(Olk::olTaskNotStarted);
    }
    if (SUCCEEDED(hr)) {
        hr = task.SetPercentComplete(0.0);
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::SetTaskProgress(const std::wstring &subject, int percent)
{
    ComPtr<IMessage> message = ClientMessageOf(subject);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    Mapi::Task task(message.Get(), m_inner);
    HRESULT hr = task.SetTaskStatus(Olk::olTaskInProgress);
    if (SUCCEEDED(hr)) {
        // The task stores a fraction: 40 becomes 0.4. The status is set to in progress whatever
        // the percentage is.
        hr = task.SetPercentComplete(percent / 100.0);
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::SetRead(const std::wstring &subject, bool read)
{
    Bytes eid;
    ComPtr<IMAPIFolder> folder = ClientFolderOf(subject, eid);
    if (!folder) {
        return MAPI_E_NOT_FOUND;
    }
    KvxPstTest::EntryList list({eid});
    // The folder sets the flag by entry id, so the message is neither opened nor saved. Flags of 0
    // mark it read, and CLEAR_READ_FLAG marks it unread.
    return folder->SetReadFlags(list.Get(), 0, nullptr, read ? 0 : CLEAR_READ_FLAG);
}

// The source folder comes from the subject and the target from its path; both are reopened through
// the client's store before the move.
HRESULT SyncClient::Move(const std::wstring &subject, const std::wstring &to)
{
    Bytes eid, folderEid;
    ComPtr<IMAPIFolder> target = InnerFolder(to);
    if (!target || !FindMessage(subject, eid, folderEid)) {
        return MAPI_E_NOT_FOUND;
    }
    ComPtr<IMAPIFolder> from = ClientFolder(folderEid);
    ComPtr<IMAPIFolder> destination = ClientFolder(P::EntryIdOf(target.Get()));
    if (!from || !destination) {
        return MAPI_E_NOT_FOUND;
    }
    KvxPstTest::EntryList list({eid});
    // MESSAGE_MOVE turns the copy into a move; without it the message would stay in its old folder
    // as well.
    return from->CopyMessages(list.Get(), nullptr, destination.Get(), 0, nullptr, MESSAGE_MOVE);
}

HRESULT SyncClient::Delete(const std::wstring &subject)
{
    Bytes eid;
    ComPtr<IMAPIFolder> folder = ClientFolderOf(subject, eid);
    if (!folder) {
        return MAPI_E_NOT_FOUND;
    }
    KvxPstTest::EntryList list({eid});
    // Removes the message from its folder directly; it doesn't pass through a deleted items
    // folder.
    return folder->DeleteMessages(list.Get(), 0, nullptr, 0);
}

HRESULT SyncClient::CreateFolder(const std::wstring &parentPath, const std::wstring &name)
{
    ComPtr<IMAPIFolder> inner = InnerFolder(parentPath);
    ComPtr<IMAPIFolder> parent = inner ? ClientFolder(P::EntryIdOf(inner.Get())) : ComPtr<IMAPIFolder>();
    if (!parent) {
        return MAPI_E_NOT_FOUND;
    }
    ComPtr<IMAPIFolder> made;
    // Without OPEN_IF_EXISTS a name already taken in the parent is an error and not a way to open
    // the existing folder.
    return parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name.c_str())), nullptr,
                                nullptr, MAPI_UNICODE, made.Put());
}

HRESULT SyncClient::CreateNamedContact(const std::wstring &folderPath, const std::wstring &name)
{
    ComPtr<IMessage> message;
    HRESULT hr = NewMessage(folderPath, message);
    if (FAILED(hr)) {
        return hr;
    }
    // Filed under its one name, as the client files it.
    const ULONG fileUnder = Tag(Mapi::NamedProps::PidLidFileUnder, PT_UNICODE);
    SPropValue values[5] = {};
    // The order matters: the loop gives the first tag the message class and the other four the
    // contact's name, which makes the subject findable by that name.
    const ULONG tags[] = {PR_MESSAGE_CLASS_W, PR_DISPLAY_NAME_W, PR_GIVEN_NAME_W, PR_SUBJECT_W, fileUnder};
    for (size_t i = 0; i < std::size(tags); ++i) {
        values[i].ulPropTag = tags[i];
        values[i].Value.lpszW = const_cast<wchar_t *>(i == 0 ? L"IPM.Contact" : name.c_str());
    }
    hr = message->SetProps(5, values, nullptr);
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::CreateDraft(const std::wstring &subject, const std::wstring &body)
{
    ComPtr<IMessage> message;
    HRESULT hr = NewMessage(L"/Drafts", message);
    if (FAILED(hr)) {
        return hr;
    }
    SPropValue values[4] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(subject.c_str());
    values[2].ulPropTag = PR_BODY_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(body.c_str());
    values[3].ulPropTag = PR_MESSAGE_FLAGS;
    // Unsent marks the message as a draft. It is set before the first save, after which MAPI no
    // longer lets a client change this flag.
    values[3].Value.l = MSGFLAG_READ | MSGFLAG_UNSENT;
    hr = message->SetProps(4, values, nullptr);
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

// Changes the display name only; later calls must use the new name in their paths.
HRESULT SyncClient::RenameFolder(const std::wstring &path, const std::wstring &name)
{
    ComPtr<IMAPIFolder> inner = InnerFolder(path);
    ComPtr<IMAPIFolder> folder = inner ? ClientFolder(P::EntryIdOf(inner.Get())) : ComPtr<IMAPIFolder>();
    if (!folder) {
        return MAPI_E_NOT_FOUND;
    }
    SPropValue value{};
    value.ulPropTag = PR_DISPLAY_NAME_W;
    value.Value.lpszW = const_cast<wchar_t *>(name.c_str());
    const HRESULT hr = folder->SetProps(1, &value, nullptr);
    return FAILED(hr) ? hr : folder->SaveChanges(0);
}

HRESULT SyncClient::DeleteFolder(const std::wstring &path)
{
    // The parent is worked out as in MoveFolder, because a folder is deleted by the one that holds
    // it.
    const size_t slash = path.find_last_of(L'/');
    ComPtr<IMAPIFolder> inner = InnerFolder(path);
    ComPtr<IMAPIFolder> innerParent = slash == std::wstring::npos ? ComPtr<IMAPIFolder>() : InnerFolder(path.substr(0, slash));
    ComPtr<IMAPIFolder> parent = innerParent ? ClientFolder(P::EntryIdOf(innerParent.Get())) : ComPtr<IMAPIFolder>();
    if (!inner || !parent) {
        return MAPI_E_NOT_FOUND;
    }
    Bytes eid = P::EntryIdOf(inner.Get());
    // The two flags take subfolders and messages along; without them a folder that isn't empty
    // would be refused.
    return parent->DeleteFolder(static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()), 0, nullptr,
                                DEL_FOLDERS | DEL_MESSAGES);
}

// Replaces the whole list of categories; names that were there before and aren't passed are gone.
HRESULT SyncClient::SetCategories(const std::wstring &subject, const std::vector<std::wstring> &names)
{
    ComPtr<IMessage> message = ClientMessageOf(subject);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    const ULONG tag = Tag(Mapi::NamedProps::PidNameKeywords, PT_MV_UNICODE);
    HRESULT hr;
    if (names.empty()) {
        // No categories means no property: it is deleted, not stored as a list of zero values.
        SizedSPropTagArray(1, gone) = {1, {tag}};
        hr = message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr);
    } else {
        // An array of pointers into the names passed in. The property value refers to this array,
        // so it has to last until SetProps returns.
        std::vector<wchar_t *> list;
        for (const std::wstring &name : names) {
            list.push_back(const_cast<wchar_t *>(name.c_str()));
        }
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.MVszW.cValues = static_cast<ULONG>(list.size());
        value.Value.MVszW.lppszW = list.data();
        hr = message->SetProps(1, &value, nullptr);
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

namespace {

// The appointment's times, in UTC, and the duration between them.
HRESULT SetTimes(Mapi::Appt &appt, const FILETIME &start, const FILETIME &end)
{
    Mail::TimeZone utc(L"UTC");
    FILETIME from = start, to = end;
    // A FILETIME counts 100 ns steps in two halves, joined here to subtract them. A minute has
    // 600,000,000 steps, so 90 minutes are 54,000,000,000 steps and give 90; a partial minute is
    // dropped. The difference is unsigned, so end must not lie before start.
    const ULONGLONG a = (static_cast<ULONGLONG>(start.dwHighDateTime) << 32) | start.dwLowDateTime;
    const ULONGLONG b = (static_cast<ULONGLONG>(end.dwHighDateTime) << 32) | end.dwLowDateTime;
    HRESULT hr = appt.SetStartTime(&from, &utc);
    if (SUCCEEDED(hr)) {
        hr = appt.SetEndTime(&to, &utc);
    }
    return FAILED(hr) ? hr : appt.SetDuration(static_cast<long>((b - a) / 600000000ULL));
}

// A weekly pattern in UTC on the start's weekday, from start, of the given occurrences.
HRESULT SetWeekly(Mapi::Appt &appt, const FILETIME &start, const FILETIME &end, ULONG weeks)
{
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    Mail::TimeZone utc(L"UTC");
    SYSTEMTIME day{};
    FileTimeToSystemTime(&start, &day);
    pattern.SetOutlookRecurrencePatternTZ(utc);
    pattern.SetRecurrenceType(Olk::olRecursWeekly);
    // The mask has one bit per weekday, with Sunday as day 0: a start on a Wednesday is day 3 and
    // gives 1 << 3 = 8. The weekday is that of the UTC date.
    pattern.SetDayOfWeekMask(1u << day.wDayOfWeek);
    pattern.SetStartDateTime(start);
    pattern.SetEndDateTime(end);
    pattern.SetOccurrences(weeks);
    // Writes the pattern to the appointment only; the caller still has to save the message.
    return pattern.SaveRecurrence();
}

}  // namespace

// Joins the two views: the subject is looked up in the inner store, and the message is opened
// through the client's store. Null when either step fails.
ComPtr<IMessage> SyncClient::ClientMessageOf(const std::wstring &subject) const
{
    Bytes eid, folderEid;
    return FindMessage(subject, eid, folderEid) ? ClientMessage(eid) : ComPtr<IMessage>();
}

HRESULT SyncClient::RenameContact(const std::wstring &name, const std::wstring &newName)
{
    ComPtr<IMessage> message = ClientMessageOf(name);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    std::vector<SPropValue> values;
    // The same four name properties that CreateNamedContact fills, changed together so that they
    // agree. The subject is one of them, so the contact is found by its new name afterwards.
    for (ULONG tag : {static_cast<ULONG>(PR_DISPLAY_NAME_W), static_cast<ULONG>(PR_GIVEN_NAME_W),
                      static_cast<ULONG>(PR_SUBJECT_W), Tag(Mapi::NamedProps::PidLidFileUnder, PT_UNICODE)}) {
        values.push_back(TextValue(tag, newName));
    }
    const HRESULT hr = message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

// Builds a single appointment when weeks is 0, otherwise a weekly series of that many occurrences.
// The steps run only while the earlier ones succeed, and the one save at the end means that a
// failure leaves no half-made item.
HRESULT SyncClient::CreateAppointment(const std::wstring &folderPath, const std::wstring &subject, const FILETIME &start,
                                      const FILETIME &end, ULONG weeks)
{
    ComPtr<IMessage> message;
    HRESULT hr = NewMessage(folderPath, message);
    if (FAILED(hr)) {
        return hr;
    }
    const std::wstring appointment = L"IPM.Appointment";
    SPropValue cls = TextValue(PR_MESSAGE_CLASS_W, appointment);
    hr = message->SetProps(1, &cls, nullptr);
    Mapi::Appt appt(message.Get(), m_inner);
    if (SUCCEEDED(hr)) {
        hr = appt.InitializeNew();
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetSubject(const_cast<wchar_t *>(subject.c_str()));
    }
    if (SUCCEEDED(hr)) {
        hr = SetTimes(appt, start, end);
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetBusyStatus(Olk::olBusy);
    }
    if (SUCCEEDED(hr) && weeks > 0) {
        hr = SetWeekly(appt, start, end, weeks);
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::CreateSeries(const std::wstring &folderPath, const std::wstring &subject, const Series &series)
{
    // Bytes 4 and 5 of the pattern are read below as the frequency, low byte first (0B 20 is
    // 0x200B, type 2), so six bytes are the least. The zone record is copied whole into a struct
    // and must have exactly its size.
    if (series.pattern.size() < 6 || series.zoneRecord.size() != sizeof(Mail::TimeZone::OlkTimeZone)) {
        return E_INVALIDARG;
    }
    ComPtr<IMessage> message;
    HRESULT hr = NewMessage(folderPath, message);
    if (FAILED(hr)) {
        return hr;
    }
    const std::wstring appointment = L"IPM.Appointment";
    SPropValue cls = TextValue(PR_MESSAGE_CLASS_W, appointment);
    hr = message->SetProps(1, &cls, nullptr);
    Mapi::Appt appt(message.Get(), m_inner);
    if (SUCCEEDED(hr)) {
        hr = appt.InitializeNew();
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetSubject(const_cast<wchar_t *>(subject.c_str()));
    }
    if (SUCCEEDED(hr)) {
        hr = SetTimes(appt, series.start, series.end);
    }
    std::vector<SPropValue> values;
    // Collects binary properties that point into the series' own buffers, which the caller's
    // object keeps alive for the call.
    auto binary = [&](Mapi::NamedProps::PropIdx index, const std::vector<BYTE> &bytes) {
        SPropValue value{};
        value.ulPropTag = Tag(index, PT_BINARY);
        value.Value.bin.cb = static_cast<ULONG>(bytes.size());
        value.Value.bin.lpb = const_cast<BYTE *>(bytes.data());
        values.push_back(value);
    };
    // The pattern is stored as the bytes given, not built through the pattern class as in
    // SetWeekly. The properties derived from it, such as the type and the clip times, therefore
    // have to be set by hand below.
    binary(Mapi::NamedProps::PidLidAppointmentRecur, series.pattern);
    binary(Mapi::NamedProps::PidLidAppointmentTimeZoneDefinitionStartDisplay, series.zoneDefinition);
    // Start and end share one zone definition.
    binary(Mapi::NamedProps::PidLidAppointmentTimeZoneDefinitionEndDisplay, series.zoneDefinition);
    if (SUCCEEDED(hr)) {
        hr = message->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    }
    Mail::TimeZone::OlkTimeZone record{};
    // Copied and not cast, since a byte buffer gives no promise of the struct's alignment.
    std::memcpy(&record, series.zoneRecord.data(), sizeof(record));
    // The pattern's frequency (0x200A daily ... 0x200D yearly) gives the recurrence type 1 to 4.
    const long type = static_cast<long>(series.pattern[4] | series.pattern[5] << 8) - 0x200A + 1;
    // Local copies, because the setters take pointers to times that aren't const. The clip range
    // begins at the first occurrence's start.
    FILETIME clipStart = series.start, clipEnd = series.clipEnd;
    if (SUCCEEDED(hr)) {
        hr = appt.SetLegacyTimezone(record, series.zoneName.c_str());
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetIsRecurring(TRUE);
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetRecurrenceType(type);
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetClipStartTime(&clipStart);
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetClipEndTime(&clipEnd);
    }
    if (SUCCEEDED(hr)) {
        hr = appt.SetBusyStatus(Olk::olBusy);
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

HRESULT SyncClient::EditAppointment(const std::wstring &subject, const std::wstring &newSubject, const FILETIME &start,
                                    const FILETIME &end)
{
    ComPtr<IMessage> message = ClientMessageOf(subject);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    Mapi::Appt appt(message.Get(), m_inner);
    HRESULT hr = appt.SetSubject(const_cast<wchar_t *>(newSubject.c_str()));
    if (SUCCEEDED(hr)) {
        hr = SetTimes(appt, start, end);
    }
    int recurring = 0;
    // A series holds its times in the pattern too, so changing the appointment's own times isn't
    // enough. If the recurring flag can't be read, the item is treated as a single appointment.
    if (SUCCEEDED(hr) && SUCCEEDED(appt.GetIsRecurring(&recurring)) && recurring) {
        Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
        // The stored pattern is loaded first, so that saving it after the change of times keeps
        // the rest of its rule.
        hr = pattern.LoadRecurrence(nullptr, nullptr, FALSE);
        if (SUCCEEDED(hr)) {
            pattern.SetStartDateTime(start);
            pattern.SetEndDateTime(end);
            hr = pattern.SaveRecurrence();
        }
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

// Changes one occurrence of a series, picked by its original start time, into an exception with
// its own subject and times.
HRESULT SyncClient::EditOccurrence(const std::wstring &series, const FILETIME &original, const std::wstring &subject,
                                   const FILETIME &start, const FILETIME &end)
{
    ComPtr<IMessage> message = ClientMessageOf(series);
    if (!message) {
        return MAPI_E_NOT_FOUND;
    }
    Mapi::Appt appt(message.Get(), m_inner);
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    HRESULT hr = pattern.LoadRecurrence(nullptr, nullptr, FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    int deleted = 0;
    Mapi::COutlookRecurrenceException *occurrence = pattern.GetOccurrence(original, &deleted);
    // A date the series doesn't have and an occurrence already deleted are both answered as not
    // found.
    if (!occurrence || deleted) {
        return MAPI_E_NOT_FOUND;
    }
    // The new times are kept twice: here in the pattern's entry for the exception, and below in
    // the appointment embedded in the series. Both must be changed alike.
    occurrence->SetStartDateTime(start);
    occurrence->SetEndDateTime(end);
    {
        // The block releases the embedded appointment and its attachment before the pattern and
        // the series are saved.
        ComPtr<IMessage> embedded;
        ComPtr<IAttach> attachment;
        hr = occurrence->OpenAppointment(message.Get(), embedded.Put(), attachment.Put());
        if (FAILED(hr)) {
            return hr;
        }
        // Wraps the embedded message together with its occurrence, attachment and parent, so that
        // Save can work on the exception as a whole.
        Mapi::Appt exception(embedded.Get(), m_inner, occurrence, attachment.Get(), message.Get());
        hr = exception.SetSubject(const_cast<wchar_t *>(subject.c_str()));
        if (SUCCEEDED(hr)) {
            hr = SetTimes(exception, start, end);
        }
        if (SUCCEEDED(hr)) {
            hr = exception.Save();
        }
    }
    if (SUCCEEDED(hr)) {
        hr = pattern.SaveRecurrence();
    }
    // The series is saved last: in MAPI, changes to an attachment become permanent only when the
    // message that holds it is saved.
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

}  // namespace Korvex::Test

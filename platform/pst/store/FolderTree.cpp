#include "FolderTree.h"

#include "PropCodec.h"
#include "SearchFolders.h"
#include "StoreError.h"

#include "db/SqlTransaction.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <set>

namespace KvxPst {

namespace {

FILETIME Now()
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return ft;
}

}  // namespace

int64_t FolderTree::FindByName(int64_t parent, const std::wstring &name, int64_t except)
{
    std::lock_guard guard(m_store.Lock());
    SqlScope s(m_store.Db().Prepare(
        "SELECT p.oid FROM props p JOIN objects o ON o.oid = p.oid WHERE p.parent = ?1 AND p.id = ?2 AND p.type = ?3 "
        "AND p.value = ?4 AND o.kind = ?5 AND o.parent = ?1 AND o.oid <> ?1 AND o.oid <> ?6"));
    s->Bind(1, parent).Bind(2, static_cast<int64_t>(PROP_ID(PR_DISPLAY_NAME_W))).Bind(3, static_cast<int64_t>(PT_UNICODE));
    PropCodec::Bind(*s, 4, PropCodec::Text(name));
    s->Bind(5, static_cast<int64_t>(kNodeFolder)).Bind(6, except);
    return s->Step() ? s->Int(0) : 0;
}

int64_t FolderTree::Create(int64_t parent, ULONG type, const std::wstring &name, const std::wstring &comment,
                           bool openIfExists, bool &existed)
{
    existed = false;
    if (type != FOLDER_GENERIC && type != FOLDER_SEARCH) {
        throw StoreError(MAPI_E_INVALID_PARAMETER);
    }
    if (name.empty()) {
        throw StoreError(MAPI_E_INVALID_PARAMETER);
    }
    const int64_t oid = m_store.ReserveOid();
    SqlTransaction txn(m_store.Db());
    auto row = m_store.Object(parent);
    if (!row || row->kind != kNodeFolder) {
        throw StoreError(MAPI_E_OBJECT_DELETED);
    }
    if (const int64_t same = FindByName(parent, name)) {
        if (!openIfExists) {
            throw StoreError(MAPI_E_COLLISION);
        }
        existed = true;
        return same;
    }
    m_store.InsertObject({oid, kNodeFolder, parent, 0, 1});
    const FILETIME now = Now();
    m_store.WriteProp(oid, parent, PROP_ID(PR_DISPLAY_NAME_W), PropCodec::Text(name));
    if (!comment.empty()) {
        m_store.WriteProp(oid, parent, PROP_ID(PR_COMMENT_W), PropCodec::Text(comment));
    }
    m_store.WriteProp(oid, parent, PROP_ID(PR_FOLDER_TYPE), PropCodec::Long(static_cast<LONG>(type)));
    m_store.WriteProp(oid, parent, PROP_ID(PR_CREATION_TIME), PropCodec::Time(now));
    m_store.WriteProp(oid, parent, PROP_ID(PR_LAST_MODIFICATION_TIME), PropCodec::Time(now));
    m_store.BumpVersion(parent);
    txn.Commit();
    if (m_changes) {
        m_changes->Created(oid, kNodeFolder, parent);
        m_changes->Touched(parent);
    }
    return oid;
}

std::vector<int64_t> FolderTree::Subtree(int64_t folder)
{
    std::vector<int64_t> out{folder};
    for (size_t i = 0; i < out.size(); ++i) {
        for (const auto &child : m_store.Children(out[i], kNodeFolder)) {
            out.push_back(child.oid);
        }
    }
    return out;
}

void FolderTree::ForgetMessages(const std::vector<int64_t> &folders)
{
    if (!m_changes) {
        return;
    }
    SearchFolders searches(m_store, m_changes);
    for (int64_t folder : folders) {
        for (const auto &message : m_store.Children(folder, kNodeMessage)) {
            searches.Forget(message.oid);
        }
    }
}

bool FolderTree::Holds(int64_t folder, int64_t message, Store::ObjectRow &row)
{
    auto found = m_store.Object(message);
    if (!found || (found->kind != kNodeMessage && found->kind != kNodeAssociated)) {
        return false;
    }
    row = *found;
    if (found->parent == folder) {
        return true;
    }
    return found->kind == kNodeMessage && SearchFolders(m_store).Contains(folder, message);
}

std::vector<int64_t> FolderTree::Messages(int64_t folder)
{
    if (m_store.FolderType(folder) == FOLDER_SEARCH) {
        return SearchFolders(m_store).Results(folder);
    }
    std::vector<int64_t> out;
    for (const auto &row : m_store.Children(folder, kNodeMessage)) {
        out.push_back(row.oid);
    }
    return out;
}

void FolderTree::Delete(int64_t parent, int64_t folder, ULONG flags)
{
    if (folder == m_store.RootOid() || folder == m_store.IpmOid() || folder == m_store.FinderOid() ||
        folder == m_store.WastebasketOid()) {
        throw StoreError(MAPI_E_NO_ACCESS);
    }
    SqlTransaction txn(m_store.Db());
    auto row = m_store.Object(folder);
    if (!row || row->kind != kNodeFolder || row->parent != parent) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    if (!(flags & DEL_FOLDERS) && m_store.CountChildren(folder, kNodeFolder)) {
        throw StoreError(MAPI_E_HAS_FOLDERS);
    }
    if (!(flags & DEL_MESSAGES) &&
        (m_store.CountChildren(folder, kNodeMessage) || m_store.CountChildren(folder, kNodeAssociated))) {
        throw StoreError(MAPI_E_HAS_MESSAGES);
    }
    ForgetMessages(Subtree(folder));
    m_store.DeleteTree(folder);
    m_store.BumpVersion(parent);
    txn.Commit();
    if (m_changes) {
        m_changes->Deleted(folder, kNodeFolder, parent);
        m_changes->Touched(parent);
    }
}

void FolderTree::Empty(int64_t folder, ULONG flags)
{
    SqlTransaction txn(m_store.Db());
    std::vector<ULONG> kinds{kNodeFolder, kNodeMessage};
    if (flags & DEL_ASSOCIATED) {
        kinds.push_back(kNodeAssociated);
    }
    ChangeSet deleted(m_store);
    for (ULONG kind : kinds) {
        for (const auto &child : m_store.Children(folder, kind)) {
            if (child.oid != m_store.WastebasketOid() && child.oid != m_store.IpmOid() &&
                child.oid != m_store.FinderOid()) {
                if (kind == kNodeFolder) {
                    ForgetMessages(Subtree(child.oid));
                } else if (kind == kNodeMessage && m_changes) {
                    SearchFolders(m_store, m_changes).Forget(child.oid);
                }
                m_store.DeleteTree(child.oid);
                deleted.Deleted(child.oid, kind, folder);
            }
        }
    }
    m_store.BumpVersion(folder);
    txn.Commit();
    if (m_changes) {
        for (const auto &o : deleted.Objects()) {
            m_changes->Deleted(o.oid, o.kind, folder);
        }
        m_changes->Touched(folder);
    }
}

bool FolderTree::DeleteMessages(int64_t folder, const std::vector<int64_t> &messages)
{
    SqlTransaction txn(m_store.Db());
    bool all = true;
    ChangeSet deleted(m_store);
    std::set<int64_t> parents{folder};
    for (int64_t oid : messages) {
        Store::ObjectRow row;
        if (!Holds(folder, oid, row)) {
            all = false;
            continue;
        }
        if (m_changes) {
            SearchFolders(m_store, m_changes).Forget(oid);
        }
        m_store.DeleteTree(oid);
        deleted.Deleted(oid, row.kind, row.parent);
        parents.insert(row.parent);
    }
    for (int64_t parent : parents) {
        m_store.BumpVersion(parent);
    }
    txn.Commit();
    if (m_changes) {
        for (const auto &o : deleted.Objects()) {
            m_changes->Deleted(o.oid, o.kind, o.parent);
            m_changes->Touched(o.parent);
        }
    }
    return all;
}

ULONG FolderTree::ApplyReadFlag(ULONG value, ULONG flags)
{
    if (flags & GENERATE_RECEIPT_ONLY) {
        return value;
    }
    if (flags & CLEAR_READ_FLAG) {
        value &= ~MSGFLAG_READ;
    } else {
        value |= MSGFLAG_READ;
    }
    if (flags & CLEAR_RN_PENDING) {
        value &= ~MSGFLAG_RN_PENDING;
    }
    if (flags & CLEAR_NRN_PENDING) {
        value &= ~MSGFLAG_NRN_PENDING;
    }
    return value;
}

bool FolderTree::SetReadFlags(int64_t folder, const std::vector<int64_t> &messages, bool all, ULONG flags)
{
    SqlTransaction txn(m_store.Db());
    const std::vector<int64_t> targets = all ? Messages(folder) : messages;
    bool found = true;
    std::vector<std::pair<int64_t, Store::ObjectRow>> changed;
    for (int64_t oid : targets) {
        Store::ObjectRow row;
        if (!Holds(folder, oid, row)) {
            found = false;
            continue;
        }
        auto cell = m_store.LoadProp(oid, PROP_ID(PR_MESSAGE_FLAGS));
        const ULONG before = cell && cell->type == PT_LONG ? static_cast<ULONG>(cell->i) : 0;
        const ULONG after = ApplyReadFlag(before, flags);
        if (after != before || !cell) {
            m_store.WriteProp(oid, row.parent, PROP_ID(PR_MESSAGE_FLAGS), PropCodec::Long(static_cast<LONG>(after)));
            m_store.BumpVersion(oid);
            changed.emplace_back(oid, row);
        }
    }
    std::vector<int64_t> oids;
    for (const auto &[oid, row] : changed) {
        oids.push_back(oid);
    }
    SearchFolders(m_store, m_changes).Refresh(oids);
    txn.Commit();
    if (m_changes) {
        for (const auto &[oid, row] : changed) {
            m_changes->Modified(oid, row.kind, row.parent);
            m_changes->Touched(row.parent);
        }
    }
    return found;
}

ULONG FolderTree::MessageStatus(int64_t folder, int64_t message)
{
    std::lock_guard guard(m_store.Lock());
    Store::ObjectRow row;
    if (!Holds(folder, message, row)) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    auto cell = m_store.LoadProp(message, PROP_ID(PR_MSG_STATUS));
    return cell && cell->type == PT_LONG ? static_cast<ULONG>(cell->i) : 0;
}

ULONG FolderTree::SetMessageStatus(int64_t folder, int64_t message, ULONG status, ULONG mask)
{
    SqlTransaction txn(m_store.Db());
    Store::ObjectRow row;
    if (!Holds(folder, message, row)) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    auto cell = m_store.LoadProp(message, PROP_ID(PR_MSG_STATUS));
    const ULONG old = cell && cell->type == PT_LONG ? static_cast<ULONG>(cell->i) : 0;
    const ULONG now = (old & ~mask) | (status & mask);
    m_store.WriteProp(message, row.parent, PROP_ID(PR_MSG_STATUS), PropCodec::Long(static_cast<LONG>(now)));
    if (now != old) {
        SearchFolders(m_store, m_changes).Refresh({message});
    }
    txn.Commit();
    if (m_changes && now != old) {
        m_changes->Modified(message, row.kind, row.parent);
    }
    return old;
}

void FolderTree::SetReceiveFolder(const std::wstring &messageClass, int64_t folder)
{
    SqlTransaction txn(m_store.Db());
    if (folder) {
        auto row = m_store.Object(folder);
        if (!row || row->kind != kNodeFolder) {
            throw StoreError(MAPI_E_NOT_FOUND);
        }
        SqlScope s(m_store.Db().Prepare("INSERT OR REPLACE INTO receive (class, folder) VALUES (?1, ?2)"));
        s->BindText(1, messageClass).Bind(2, folder);
        s->Run();
    } else {
        SqlScope s(m_store.Db().Prepare("DELETE FROM receive WHERE class = ?1"));
        s->BindText(1, messageClass);
        s->Run();
    }
    txn.Commit();
}

int64_t FolderTree::ReceiveFolder(const std::wstring &messageClass, std::wstring &explicitClass)
{
    std::lock_guard guard(m_store.Lock());
    std::wstring probe = messageClass;
    for (;;) {
        SqlScope s(m_store.Db().Prepare("SELECT folder, class FROM receive WHERE class = ?1"));
        s->BindText(1, probe);
        if (s->Step()) {
            explicitClass = std::wstring(s->Text(1));
            return s->Int(0);
        }
        if (probe.empty()) {
            break;
        }
        const size_t dot = probe.rfind(L'.');
        probe = dot == std::wstring::npos ? std::wstring() : probe.substr(0, dot);
    }
    explicitClass.clear();
    return 0;
}

std::vector<std::pair<std::wstring, int64_t>> FolderTree::ReceiveFolders()
{
    std::lock_guard guard(m_store.Lock());
    std::vector<std::pair<std::wstring, int64_t>> out;
    SqlScope s(m_store.Db().Prepare("SELECT class, folder FROM receive ORDER BY class"));
    while (s->Step()) {
        out.emplace_back(std::wstring(s->Text(0)), s->Int(1));
    }
    return out;
}

void FolderTree::Submit(int64_t message, int64_t folder, ULONG flags)
{
    SqlTransaction txn(m_store.Db());
    FILETIME now = Now();
    SqlScope s(m_store.Db().Prepare("INSERT OR REPLACE INTO outgoing (oid, folder, flags, time) VALUES (?1, ?2, ?3, ?4)"));
    s->Bind(1, message).Bind(2, folder).Bind(3, static_cast<int64_t>(flags));
    s->Bind(4, static_cast<int64_t>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
    s->Run();
    txn.Commit();
}

bool FolderTree::Unsubmit(int64_t message)
{
    SqlTransaction txn(m_store.Db());
    SqlScope s(m_store.Db().Prepare("DELETE FROM outgoing WHERE oid = ?1"));
    s->Bind(1, message);
    s->Run();
    const bool removed = m_store.Db().Changes() > 0;
    txn.Commit();
    return removed;
}

std::vector<int64_t> FolderTree::Outgoing()
{
    std::lock_guard guard(m_store.Lock());
    std::vector<int64_t> out;
    SqlScope s(m_store.Db().Prepare("SELECT oid FROM outgoing ORDER BY time, oid"));
    while (s->Step()) {
        out.push_back(s->Int(0));
    }
    return out;
}

}  // namespace KvxPst

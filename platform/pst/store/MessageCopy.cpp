#include "MessageCopy.h"

#include "FolderTree.h"
#include "MessageIO.h"
#include "PropCodec.h"
#include "SearchFolders.h"
#include "StoreError.h"

#include "db/SqlTransaction.h"

#include <mapicode.h>
#include <mapitags.h>

#include <algorithm>
#include <set>

namespace KvxPst {

namespace {

// Messages moved in one transaction.
constexpr size_t kMoveBatch = 256;

void Reparent(Store &store, int64_t oid, int64_t parent)
{
    SqlScope o(store.Db().Prepare("UPDATE objects SET parent = ?2 WHERE oid = ?1"));
    o->Bind(1, oid).Bind(2, parent);
    o->Run();
    // The property index keeps each object's parent beside its values.
    SqlScope p(store.Db().Prepare("UPDATE props SET parent = ?2 WHERE oid = ?1"));
    p->Bind(1, oid).Bind(2, parent);
    p->Run();
}

}  // namespace

MessageCopy::MessageCopy(Store &source, Store &dest, ChangeSet &sourceChanges, ChangeSet &destChanges)
    : m_source(source), m_dest(dest), m_sourceChanges(sourceChanges), m_destChanges(destChanges)
{
}

void MessageCopy::CheckDestination(int64_t folder)
{
    auto row = m_dest.Object(folder);
    if (!row || row->kind != kNodeFolder) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    if (m_dest.FolderType(folder) == FOLDER_SEARCH) {
        throw StoreError(MAPI_E_NO_SUPPORT);  // a search folder only lists what it finds
    }
}

ULONG MessageCopy::MapId(ULONG id)
{
    if (id < NamedPropMap::kFirstId || SameStore()) {
        return id;
    }
    auto known = m_ids.find(id);
    if (known != m_ids.end()) {
        return known->second;
    }
    ULONG mapped = 0;
    if (auto name = m_source.Names().NameOf(id)) {
        mapped = m_dest.Names().IdOf(*name, true);
    }
    m_ids[id] = mapped;
    return mapped;
}

Store::PropList MessageCopy::Remap(const std::map<ULONG, Cell> &cells)
{
    Store::PropList out;
    out.reserve(cells.size());
    for (const auto &[id, cell] : cells) {
        if (const ULONG mapped = MapId(id)) {
            out.emplace_back(mapped, cell);
        }
    }
    return out;
}

std::shared_ptr<MessageState> MessageCopy::Renumber(const MessageState &m, int64_t parent, ULONG kind)
{
    auto out = std::make_shared<MessageState>();
    out->oid = m_dest.ReserveOid();
    out->kind = kind;
    out->parent = parent;
    out->isNew = true;
    for (auto &[id, cell] : Remap(m.props.Cells())) {
        out->props.Load(id, std::move(cell));
    }
    out->recipientsLoaded = true;
    out->recipientsDirty = true;
    out->nextRowId = m.nextRowId;
    for (const auto &r : m.recipients) {
        RecipientRow row;
        row.rowid = r.rowid;
        for (auto &[id, cell] : Remap(r.props)) {
            row.props[id] = std::move(cell);
        }
        out->recipients.push_back(std::move(row));
    }
    out->attachmentsLoaded = true;
    out->nextAttachNum = m.nextAttachNum;
    for (const auto &[num, a] : m.attachments) {
        auto b = std::make_shared<AttachState>();
        b->oid = m_dest.ReserveOid();
        b->num = a->num;
        b->isNew = true;
        b->loaded = true;
        b->embeddedLoaded = true;
        for (auto &[id, cell] : Remap(a->props.Cells())) {
            b->props.Load(id, std::move(cell));
        }
        if (a->embedded) {
            b->embedded = Renumber(*a->embedded, b->oid, kNodeEmbedded);
        }
        out->attachments[num] = std::move(b);
    }
    return out;
}

int64_t MessageCopy::CopyMessage(int64_t oid, int64_t destFolder)
{
    MessageIO source(m_source);
    auto state = source.Load(oid);
    source.Materialize(*state);
    auto copy = Renumber(*state, destFolder, state->kind);
    SqlTransaction txn(m_dest.Db());
    MessageIO(m_dest, &m_destChanges).Insert(*copy);
    m_dest.BumpVersion(destFolder);
    txn.Commit();
    return copy->oid;
}

size_t MessageCopy::MoveWithin(const std::vector<int64_t> &messages, int64_t destFolder, const Progress &progress)
{
    size_t moved = 0;
    for (size_t at = 0; at < messages.size(); at += kMoveBatch) {
        const size_t end = std::min(messages.size(), at + kMoveBatch);
        std::vector<Store::ObjectRow> done;
        {
            SqlTransaction txn(m_source.Db());
            std::set<int64_t> folders{destFolder};
            std::vector<int64_t> oids;
            for (size_t i = at; i < end; ++i) {
                auto row = m_source.Object(messages[i]);
                if (!row || (row->kind != kNodeMessage && row->kind != kNodeAssociated)) {
                    continue;
                }
                ++moved;
                if (row->parent == destFolder) {
                    continue;
                }
                Reparent(m_source, row->oid, destFolder);
                folders.insert(row->parent);
                oids.push_back(row->oid);
                done.push_back(*row);
            }
            for (int64_t folder : folders) {
                m_source.BumpVersion(folder);
            }
            SearchFolders(m_source, &m_sourceChanges).Refresh(oids);
            txn.Commit();
        }
        for (const auto &row : done) {
            m_sourceChanges.Moved(row.oid, row.kind, destFolder, row.parent);
            m_sourceChanges.Touched(row.parent);
            m_sourceChanges.Touched(destFolder);
        }
        if (progress && !progress(static_cast<ULONG>(end), static_cast<ULONG>(messages.size()))) {
            break;
        }
    }
    return moved;
}

size_t MessageCopy::Messages(const std::vector<int64_t> &messages, int64_t destFolder, bool move,
                             const Progress &progress)
{
    CheckDestination(destFolder);
    if (move && SameStore()) {
        return MoveWithin(messages, destFolder, progress);
    }
    size_t done = 0;
    ULONG step = 0;
    for (int64_t oid : messages) {
        auto row = m_source.Object(oid);
        if (row && (row->kind == kNodeMessage || row->kind == kNodeAssociated)) {
            const int64_t copy = CopyMessage(oid, destFolder);
            m_destChanges.Arrived(move ? fnevObjectMoved : fnevObjectCopied, copy, row->kind, destFolder,
                                  m_source.Key(), oid, row->kind, row->parent);
            m_destChanges.Touched(destFolder);
            if (move) {
                FolderTree(m_source, &m_sourceChanges).DeleteMessages(row->parent, {oid});
            }
            ++done;
        }
        if (progress && !progress(++step, static_cast<ULONG>(messages.size()))) {
            break;
        }
    }
    return done;
}

int64_t MessageCopy::Folder(int64_t folder, int64_t destParent, const std::wstring &newName, bool move,
                            bool subfolders, const Progress &progress)
{
    auto row = m_source.Object(folder);
    if (!row || row->kind != kNodeFolder) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    const bool fixed = folder == m_source.IpmOid() || folder == m_source.WastebasketOid() ||
                       folder == m_source.FinderOid();
    if (folder == m_source.RootOid() || (move && fixed)) {
        throw StoreError(MAPI_E_NO_ACCESS);
    }
    CheckDestination(destParent);
    if (SameStore()) {
        const auto above = m_dest.Ancestry(destParent);
        if (std::find(above.begin(), above.end(), folder) != above.end()) {
            throw StoreError(MAPI_E_FOLDER_CYCLE);
        }
    }
    if (m_source.FolderType(folder) == FOLDER_SEARCH && !(move && SameStore())) {
        throw StoreError(MAPI_E_NO_SUPPORT);
    }
    std::wstring name = newName;
    if (name.empty()) {
        auto current = m_source.LoadProp(folder, PROP_ID(PR_DISPLAY_NAME_W));
        name = current ? PropCodec::TextOf(*current) : std::wstring();
    }
    if (FolderTree(m_dest).FindByName(destParent, name, SameStore() ? folder : 0)) {
        throw StoreError(MAPI_E_COLLISION);
    }
    int64_t result = 0;
    if (move && SameStore()) {
        result = MoveFolderWithin(folder, *row, destParent, name);
    } else if (move && progress) {
        ULONG done = 0;
        const auto total = static_cast<ULONG>(CountMessages(folder));
        MoveFolderAcross(folder, destParent, name, fnevObjectMoved, progress, done, total);
        return 0;
    } else {
        result = CopyFolder(folder, destParent, name, subfolders || move, move ? fnevObjectMoved : fnevObjectCopied);
        if (move) {
            FolderTree(m_source, &m_sourceChanges).Delete(row->parent, folder, DEL_FOLDERS | DEL_MESSAGES);
        }
    }
    if (progress) {
        progress(1, 1);
    }
    return result;
}

int64_t MessageCopy::MoveFolderWithin(int64_t folder, const Store::ObjectRow &row, int64_t destParent,
                                      const std::wstring &name)
{
    {
        SqlTransaction txn(m_source.Db());
        if (FolderTree(m_source).FindByName(destParent, name, folder)) {
            throw StoreError(MAPI_E_COLLISION);
        }
        Reparent(m_source, folder, destParent);
        auto current = m_source.LoadProp(folder, PROP_ID(PR_DISPLAY_NAME_W));
        if (!current || PropCodec::TextOf(*current) != name) {
            m_source.WriteProp(folder, destParent, PROP_ID(PR_DISPLAY_NAME_W), PropCodec::Text(name));
        }
        m_source.BumpVersion(folder);
        m_source.BumpVersion(row.parent);
        m_source.BumpVersion(destParent);
        // Searches over the folders it left or joined take or drop its messages.
        std::vector<int64_t> messages;
        for (int64_t f : FolderTree(m_source).Subtree(folder)) {
            for (const auto &m : m_source.Children(f, kNodeMessage)) {
                messages.push_back(m.oid);
            }
        }
        SearchFolders(m_source, &m_sourceChanges).Refresh(messages);
        txn.Commit();
    }
    m_sourceChanges.Moved(folder, kNodeFolder, destParent, row.parent);
    m_sourceChanges.Touched(row.parent);
    m_sourceChanges.Touched(destParent);
    return folder;
}

size_t MessageCopy::CountMessages(int64_t folder)
{
    size_t count = m_source.CountChildren(folder, kNodeMessage) + m_source.CountChildren(folder, kNodeAssociated);
    for (const auto &child : m_source.Children(folder, kNodeFolder)) {
        count += CountMessages(child.oid);
    }
    return count;
}

void MessageCopy::MoveFolderAcross(int64_t folder, int64_t destParent, const std::wstring &name, ULONG event,
                                   const Progress &progress, ULONG &done, ULONG total)
{
    const int64_t oid = CopyFolder(folder, destParent, name, false, event, false);
    for (ULONG kind : {kNodeMessage, kNodeAssociated}) {
        for (const auto &child : m_source.Children(folder, kind)) {
            CopyMessage(child.oid, oid);
            FolderTree(m_source, &m_sourceChanges).DeleteMessages(folder, {child.oid});
            if (!progress(++done, total)) {
                m_stopped = true;
                return;
            }
        }
    }
    for (const auto &child : m_source.Children(folder, kNodeFolder)) {
        if (m_source.FolderType(child.oid) == FOLDER_SEARCH) {
            continue;
        }
        auto childName = m_source.LoadProp(child.oid, PROP_ID(PR_DISPLAY_NAME_W));
        MoveFolderAcross(child.oid, oid, childName ? PropCodec::TextOf(*childName) : std::wstring(), 0, progress, done,
                         total);
        if (m_stopped) {
            return;
        }
    }
    auto row = m_source.Object(folder);
    if (row) {
        FolderTree(m_source, &m_sourceChanges).Delete(row->parent, folder, DEL_FOLDERS | DEL_MESSAGES);
    }
}

int64_t MessageCopy::CopyFolder(int64_t folder, int64_t destParent, const std::wstring &name, bool subfolders,
                                ULONG event, bool messages)
{
    std::map<ULONG, Cell> cells;
    for (auto &[id, cell] : m_source.LoadProps(folder)) {
        cells[id] = cell.Lazy() ? PropCodec::FromWhole(cell.type, m_source.LoadWhole(folder, id)) : std::move(cell);
    }
    cells[PROP_ID(PR_DISPLAY_NAME_W)] = PropCodec::Text(name);
    const Store::PropList props = Remap(cells);
    const int64_t oid = m_dest.ReserveOid();
    {
        SqlTransaction txn(m_dest.Db());
        CheckDestination(destParent);
        if (FolderTree(m_dest).FindByName(destParent, name)) {
            throw StoreError(MAPI_E_COLLISION);
        }
        m_dest.InsertObject({oid, kNodeFolder, destParent, 0, 1});
        for (const auto &[id, cell] : props) {
            m_dest.WriteProp(oid, destParent, id, cell);
        }
        m_dest.BumpVersion(destParent);
        txn.Commit();
    }
    if (event) {
        auto source = m_source.Object(folder);
        m_destChanges.Arrived(event, oid, kNodeFolder, destParent, m_source.Key(), folder, kNodeFolder,
                              source ? source->parent : 0);
        m_destChanges.Touched(destParent);
    }
    for (ULONG kind : {kNodeMessage, kNodeAssociated}) {
        if (!messages) {
            break;
        }
        for (const auto &child : m_source.Children(folder, kind)) {
            CopyMessage(child.oid, oid);
        }
    }
    if (subfolders) {
        for (const auto &child : m_source.Children(folder, kNodeFolder)) {
            if (m_source.FolderType(child.oid) == FOLDER_SEARCH) {
                continue;  // its criteria name folders of the source tree
            }
            auto childName = m_source.LoadProp(child.oid, PROP_ID(PR_DISPLAY_NAME_W));
            CopyFolder(child.oid, oid, childName ? PropCodec::TextOf(*childName) : std::wstring(), true, 0);
        }
    }
    return oid;
}

}  // namespace KvxPst

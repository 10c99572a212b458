#include "MessageIO.h"

#include "PropCodec.h"
#include "SearchFolders.h"
#include "StoreError.h"

#include "db/SqlTransaction.h"

#include <mapicode.h>
#include <mapitags.h>

#include <objbase.h>

#include <algorithm>
#include <set>

namespace KvxPst {

namespace {

FILETIME Now()
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return ft;
}

bool SameCell(const Cell *a, const Cell &b)
{
    if (!a || a->type != b.type || a->kind != b.kind || a->Lazy() || b.Lazy()) {
        return false;
    }
    if (a->IsBytes()) {
        return a->bytes && b.bytes && *a->bytes == *b.bytes;
    }
    return a->i == b.i && a->d == b.d;
}

void SetIfChanged(PropBag &bag, ULONG id, Cell cell)
{
    if (!SameCell(bag.Find(id), cell)) {
        bag.Set(id, std::move(cell));
    }
}

}  // namespace

std::shared_ptr<MessageState> MessageIO::New(int64_t parent, ULONG kind)
{
    auto m = std::make_shared<MessageState>();
    m->oid = m_store.ReserveOid();
    m->kind = kind;
    m->parent = parent;
    m->isNew = true;
    m->recipientsLoaded = true;
    m->attachmentsLoaded = true;
    ULONG flags = MSGFLAG_UNSENT | MSGFLAG_READ;
    if (kind == kNodeAssociated) {
        flags |= MSGFLAG_ASSOCIATED;
    }
    m->props.Set(PROP_ID(PR_MESSAGE_FLAGS), PropCodec::Long(static_cast<LONG>(flags)));
    GUID key;
    ::CoCreateGuid(&key);
    m->props.Set(PROP_ID(PR_SEARCH_KEY), PropCodec::Binary(&key, sizeof(key)));
    return m;
}

std::shared_ptr<MessageState> MessageIO::Load(int64_t oid)
{
    std::lock_guard guard(m_store.Lock());
    auto row = m_store.Object(oid);
    if (!row || (row->kind != kNodeMessage && row->kind != kNodeAssociated && row->kind != kNodeEmbedded)) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    auto m = std::make_shared<MessageState>();
    m->oid = oid;
    m->kind = row->kind;
    m->parent = row->parent;
    m->version = row->version;
    m->isNew = false;
    for (auto &[id, cell] : m_store.LoadProps(oid)) {
        m->props.Load(id, std::move(cell));
    }
    return m;
}

void MessageIO::EnsureRecipients(MessageState &m)
{
    if (m.recipientsLoaded) {
        return;
    }
    for (auto &[rowid, props] : m_store.LoadRecipients(m.oid)) {
        RecipientRow r;
        r.rowid = rowid;
        for (auto &[id, cell] : props) {
            r.props[id] = std::move(cell);
        }
        m.nextRowId = std::max(m.nextRowId, rowid + 1);
        m.recipients.push_back(std::move(r));
    }
    m.recipientsLoaded = true;
}

void MessageIO::EnsureAttachments(MessageState &m)
{
    if (m.attachmentsLoaded) {
        return;
    }
    for (const auto &row : m_store.Children(m.oid, kNodeAttachment)) {
        auto a = std::make_shared<AttachState>();
        a->oid = row.oid;
        a->num = row.num;
        a->isNew = false;
        m.nextAttachNum = std::max(m.nextAttachNum, row.num + 1);
        m.attachments[row.num] = a;
    }
    m.attachmentsLoaded = true;
}

std::shared_ptr<AttachState> MessageIO::Attachment(MessageState &m, ULONG num)
{
    EnsureAttachments(m);
    auto it = m.attachments.find(num);
    if (it == m.attachments.end()) {
        throw StoreError(MAPI_E_NOT_FOUND);
    }
    if (!it->second->loaded && !it->second->isNew) {
        auto loaded = std::make_shared<AttachState>(*it->second);
        for (auto &[id, cell] : m_store.LoadProps(loaded->oid)) {
            loaded->props.Load(id, std::move(cell));
        }
        loaded->loaded = true;
        it->second = loaded;
    }
    return it->second;
}

std::shared_ptr<MessageState> MessageIO::Embedded(AttachState &a)
{
    if (!a.embeddedLoaded) {
        a.embeddedLoaded = true;
        if (!a.isNew) {
            auto rows = m_store.Children(a.oid, kNodeEmbedded);
            if (!rows.empty()) {
                a.embedded = Load(rows.front().oid);
            }
        }
    }
    return a.embedded;
}

Cell MessageIO::Whole(int64_t oid, ULONG id, const Cell &cell)
{
    if (!cell.Lazy()) {
        return cell;
    }
    return PropCodec::FromWhole(cell.type, m_store.LoadWhole(oid, id));
}

void MessageIO::Materialize(MessageState &m)
{
    std::vector<std::pair<ULONG, Cell>> loaded;
    for (const auto &[id, cell] : m.props.Cells()) {
        if (cell.Lazy()) {
            loaded.emplace_back(id, Whole(m.oid, id, cell));
        }
    }
    for (auto &[id, cell] : loaded) {
        m.props.Load(id, std::move(cell));
    }
    EnsureRecipients(m);
    EnsureAttachments(m);
    for (auto &[num, entry] : m.attachments) {
        Attachment(m, num);
        auto copy = std::make_shared<AttachState>(*m.attachments[num]);
        Materialize(*copy);
        m.attachments[num] = copy;
    }
}

void MessageIO::Materialize(AttachState &a)
{
    std::vector<std::pair<ULONG, Cell>> loaded;
    for (const auto &[id, cell] : a.props.Cells()) {
        if (cell.Lazy()) {
            loaded.emplace_back(id, Whole(a.oid, id, cell));
        }
    }
    for (auto &[id, cell] : loaded) {
        a.props.Load(id, std::move(cell));
    }
    if (auto e = Embedded(a)) {
        auto copy = std::make_shared<MessageState>(*e);
        Materialize(*copy);
        a.embedded = copy;
    }
}

ULONG MessageIO::Size(const MessageState &m)
{
    size_t n = m.props.Bytes();
    for (const auto &r : m.recipients) {
        for (const auto &[id, cell] : r.props) {
            n += cell.Size();
        }
    }
    for (const auto &[num, a] : m.attachments) {
        if (const Cell *size = a->props.Find(PROP_ID(PR_ATTACH_SIZE))) {
            n += static_cast<size_t>(size->i);
        } else {
            n += a->props.Bytes();
        }
    }
    return static_cast<ULONG>(std::min<size_t>(n, 0x7FFFFFFF));
}

std::wstring MessageIO::DisplayList(const MessageState &m, ULONG recipientType)
{
    std::wstring out;
    for (const auto &r : m.recipients) {
        auto type = r.props.find(PROP_ID(PR_RECIPIENT_TYPE));
        if (type == r.props.end() || (static_cast<ULONG>(type->second.i) & ~MAPI_SUBMITTED) != recipientType) {
            continue;
        }
        auto name = r.props.find(PROP_ID(PR_DISPLAY_NAME_W));
        if (name == r.props.end()) {
            continue;
        }
        if (!out.empty()) {
            out += L"; ";
        }
        out += PropCodec::TextOf(name->second);
    }
    return out;
}

void MessageIO::Derive(MessageState &m)
{
    EnsureAttachments(m);
    for (auto &[num, entry] : m.attachments) {
        if (entry->isNew || entry->dirty) {
            auto copy = std::make_shared<AttachState>(*entry);
            ULONG size = static_cast<ULONG>(std::min<size_t>(copy->props.Bytes(), 0x7FFFFFFF));
            if (copy->embedded) {
                Derive(*copy->embedded);
                size += Size(*copy->embedded);
            }
            SetIfChanged(copy->props, PROP_ID(PR_ATTACH_SIZE), PropCodec::Long(static_cast<LONG>(size)));
            entry = copy;
        }
    }
    const Cell *flagsCell = m.props.Find(PROP_ID(PR_MESSAGE_FLAGS));
    ULONG flags = flagsCell && flagsCell->type == PT_LONG ? static_cast<ULONG>(flagsCell->i) : 0;
    flags = m.attachments.empty() ? flags & ~MSGFLAG_HASATTACH : flags | MSGFLAG_HASATTACH;
    flags = m.kind == kNodeAssociated ? flags | MSGFLAG_ASSOCIATED : flags & ~MSGFLAG_ASSOCIATED;
    SetIfChanged(m.props, PROP_ID(PR_MESSAGE_FLAGS), PropCodec::Long(static_cast<LONG>(flags)));
    SetIfChanged(m.props, PROP_ID(PR_HASATTACH), PropCodec::Boolean(!m.attachments.empty()));
    if (m.recipientsLoaded) {
        static const std::pair<ULONG, ULONG> lists[] = {
            {PROP_ID(PR_DISPLAY_TO_W), MAPI_TO}, {PROP_ID(PR_DISPLAY_CC_W), MAPI_CC}, {PROP_ID(PR_DISPLAY_BCC_W), MAPI_BCC}};
        for (const auto &[id, type] : lists) {
            SetIfChanged(m.props, id, PropCodec::Text(DisplayList(m, type)));
        }
    }
    const FILETIME now = Now();
    if (!m.props.Find(PROP_ID(PR_CREATION_TIME))) {
        m.props.Set(PROP_ID(PR_CREATION_TIME), PropCodec::Time(now));
    }
    m.props.Set(PROP_ID(PR_LAST_MODIFICATION_TIME), PropCodec::Time(now));
    SetIfChanged(m.props, PROP_ID(PR_MESSAGE_SIZE), PropCodec::Long(static_cast<LONG>(Size(m))));
}

void MessageIO::Save(MessageState &m, bool force)
{
    Derive(m);
    SqlTransaction txn(m_store.Db());
    auto row = m_store.Object(m.oid);
    bool rewrite = false;
    if (m.isNew) {
        if (row) {
            rewrite = true;  // saved before under this id by an earlier copy of the object
        } else {
            auto parent = m_store.Object(m.parent);
            if (!parent || parent->kind != kNodeFolder) {
                throw StoreError(MAPI_E_OBJECT_DELETED);
            }
            m_store.InsertObject({m.oid, m.kind, m.parent, 0, 1});
        }
    } else {
        if (!row) {
            throw StoreError(MAPI_E_OBJECT_DELETED);
        }
        if (row->version != m.version) {
            if (!force) {
                throw StoreError(MAPI_E_OBJECT_CHANGED);
            }
            rewrite = true;
        }
        m.parent = row->parent;  // moved since it was opened: it lives where the file says
    }
    const bool created = m.isNew && !row;
    const bool flagsChanged = m.props.Dirty().count(PROP_ID(PR_MESSAGE_FLAGS)) > 0;
    WriteMessage(m, rewrite);
    if (m.kind == kNodeMessage) {
        SearchFolders(m_store, m_changes).Refresh({m.oid});
    }
    auto after = m_store.Object(m.oid);
    txn.Commit();
    m.version = after ? after->version : 1;
    MarkSaved(m);
    if (m_changes) {
        if (created) {
            m_changes->Created(m.oid, m.kind, m.parent);
        } else {
            m_changes->Modified(m.oid, m.kind, m.parent);
        }
        if (created || flagsChanged) {
            m_changes->Touched(m.parent);
        }
    }
}

void MessageIO::Insert(MessageState &m)
{
    auto parent = m_store.Object(m.parent);
    if (!parent || parent->kind != kNodeFolder) {
        throw StoreError(MAPI_E_OBJECT_DELETED);
    }
    m.isNew = true;
    m_store.InsertObject({m.oid, m.kind, m.parent, 0, 1});
    WriteMessage(m, false);
    if (m.kind == kNodeMessage) {
        SearchFolders(m_store, m_changes).Refresh({m.oid});
    }
    m.version = 1;
    MarkSaved(m);
}

void MessageIO::WriteMessage(MessageState &m, bool rewrite)
{
    if (!m.isNew || rewrite) {
        m_store.BumpVersion(m.oid);
    }
    WriteBag(m.oid, m.parent, m.props, m.isNew || rewrite);
    if (m.recipientsLoaded && (m.recipientsDirty || m.isNew || rewrite)) {
        std::vector<std::pair<ULONG, Store::PropList>> rows;
        for (const auto &r : m.recipients) {
            rows.emplace_back(r.rowid, Store::PropList(r.props.begin(), r.props.end()));
        }
        m_store.WriteRecipients(m.oid, rows);
    }
    for (int64_t oid : m.removedAttachments) {
        m_store.DeleteTree(oid);
    }
    for (auto &[num, a] : m.attachments) {
        if (a->isNew || a->dirty) {
            WriteAttachment(*a, m.oid);
        }
    }
}

void MessageIO::WriteAttachment(AttachState &a, int64_t message)
{
    const bool exists = m_store.Object(a.oid).has_value();
    if (!exists) {
        m_store.InsertObject({a.oid, kNodeAttachment, message, a.num, 1});
    }
    WriteBag(a.oid, message, a.props, a.isNew || !exists);
    if (a.removedEmbedded) {
        m_store.DeleteTree(a.removedEmbedded);
    }
    if (a.embedded && (a.embedded->isNew || a.embedded->changed)) {
        MessageState &e = *a.embedded;
        const bool embeddedExists = m_store.Object(e.oid).has_value();
        if (!embeddedExists) {
            m_store.InsertObject({e.oid, kNodeEmbedded, a.oid, 0, 1});
        }
        e.parent = a.oid;
        WriteMessage(e, embeddedExists && e.isNew);
    }
}

void MessageIO::WriteBag(int64_t oid, int64_t parent, const PropBag &bag, bool rewrite)
{
    if (rewrite) {
        std::set<ULONG> stored;
        {
            SqlScope s(m_store.Db().Prepare("SELECT id FROM props WHERE oid = ?1"));
            s->Bind(1, oid);
            while (s->Step()) {
                stored.insert(static_cast<ULONG>(s->Int(0)));
            }
        }
        for (ULONG id : stored) {
            const Cell *c = bag.Find(id);
            if (!c) {
                m_store.DeleteProp(oid, id);
            }
        }
        for (const auto &[id, cell] : bag.Cells()) {
            m_store.WriteProp(oid, parent, id, cell);
        }
        return;
    }
    for (ULONG id : bag.Deleted()) {
        m_store.DeleteProp(oid, id);
    }
    for (ULONG id : bag.Dirty()) {
        if (const Cell *c = bag.Find(id)) {
            m_store.WriteProp(oid, parent, id, *c);
        }
    }
}

void MessageIO::MarkSaved(MessageState &m)
{
    m.isNew = false;
    m.changed = false;
    m.props.MarkClean();
    m.recipientsDirty = false;
    m.removedAttachments.clear();
    for (auto &[num, a] : m.attachments) {
        a->isNew = false;
        a->dirty = false;
        a->removedEmbedded = 0;
        a->props.MarkClean();
        if (a->embedded) {
            MarkSaved(*a->embedded);
        }
    }
}

}  // namespace KvxPst

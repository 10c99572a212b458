#include "CMessage.h"

#include "CAttach.h"
#include "MessageBodies.h"
#include "Notifier.h"
#include "SnapshotTable.h"

#include "common/ComPtr.h"
#include "store/EntryId.h"
#include "store/FolderTree.h"
#include "store/MessageIO.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <set>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

const std::vector<ULONG> &MessageComputed()
{
    static const std::vector<ULONG> ids = [] {
        std::vector<ULONG> v = StoreIdentity::MessageIds();
        v.insert(v.end(), {PROP_ID(PR_MESSAGE_SIZE), PROP_ID(PR_HASATTACH), PROP_ID(PR_DISPLAY_TO),
                           PROP_ID(PR_DISPLAY_CC), PROP_ID(PR_DISPLAY_BCC)});
        return v;
    }();
    return ids;
}


}  // namespace

CMessage::CMessage(SessionPtr session, std::shared_ptr<MessageState> state, bool writable, CommitFn commit,
                   IUnknown *owner)
    : PropObject(std::move(session)), m_state(std::move(state)), m_writable(writable), m_commit(std::move(commit)),
      m_owner(owner)
{
    if (m_owner) {
        m_owner->AddRef();
    }
}

CMessage::~CMessage()
{
    if (m_owner) {
        m_owner->Release();
    }
}

bool CMessage::IsComputed(ULONG id) const
{
    const auto &ids = MessageComputed();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::vector<ULONG> &CMessage::ComputedIds() const { return MessageComputed(); }

std::optional<Cell> CMessage::Compute(ULONG id)
{
    MessageIO io(*m_session->store);
    switch (id) {
    case PROP_ID(PR_MESSAGE_SIZE): {
        io.EnsureAttachments(*m_state);
        io.EnsureRecipients(*m_state);
        for (const auto &[num, a] : m_state->attachments) {
            io.Attachment(*m_state, num);
        }
        return PropCodec::Long(static_cast<LONG>(MessageIO::Size(*m_state)));
    }
    case PROP_ID(PR_HASATTACH):
        io.EnsureAttachments(*m_state);
        return PropCodec::Boolean(!m_state->attachments.empty());
    case PROP_ID(PR_DISPLAY_TO):
    case PROP_ID(PR_DISPLAY_CC):
    case PROP_ID(PR_DISPLAY_BCC): {
        io.EnsureRecipients(*m_state);
        const ULONG type = id == PROP_ID(PR_DISPLAY_TO) ? MAPI_TO : (id == PROP_ID(PR_DISPLAY_CC) ? MAPI_CC : MAPI_BCC);
        return PropCodec::Text(MessageIO::DisplayList(*m_state, type));
    }
    default: break;
    }
    if (Embedded()) {
        if (id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_RECORD_KEY) || id == PROP_ID(PR_PARENT_ENTRYID)) {
            return std::nullopt;
        }
    }
    Store::ObjectRow row{m_state->oid, m_state->kind, m_state->parent, 0, m_state->version};
    return m_session->identity.Message(row, id);
}

Cell CMessage::Whole(ULONG id, const Cell &cell) { return MessageIO(*m_session->store).Whole(m_state->oid, id, cell); }

HRESULT CMessage::SaveChanges(ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        SyncBodies();
        if (Embedded()) {
            auto copy = std::make_shared<MessageState>(*m_state);
            copy->changed = true;
            m_commit(copy);
        } else {
            ChangeSet changes(*m_session->store);
            MessageIO(*m_session->store, &changes).Save(*m_state, (ulFlags & FORCE_SAVE) != 0);
            Notifier::Publish(*m_session, changes);
        }
        // Without KEEP_OPEN_READWRITE the object stays readable only.
        if (!(ulFlags & KEEP_OPEN_READWRITE)) {
            m_writable = false;
        }
        return S_OK;
    });
}

void CMessage::SyncBodies()
{
    if (auto native = MessageBodies::Sync(this, m_state->props); native && *native != MessageBodies::kNone) {
        m_state->props.Set(PROP_ID(MessageBodies::kNativeBodyInfo), PropCodec::Long(*native));
    }
}

void CMessage::PutAttachment(std::shared_ptr<AttachState> attachment)
{
    std::lock_guard guard(m_lock);
    MessageIO(*m_session->store).EnsureAttachments(*m_state);
    attachment->dirty = true;
    m_state->nextAttachNum = std::max(m_state->nextAttachNum, attachment->num + 1);
    m_state->attachments[attachment->num] = std::move(attachment);
}

HRESULT CMessage::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        const bool unicode = (ulFlags & MAPI_UNICODE) != 0;
        MessageIO io(*m_session->store);
        io.EnsureAttachments(*m_state);
        const auto &alloc = m_session->alloc;
        LPSPropValue arena = nullptr;  // holds every decoded value until the table copied them
        StoreError::Check(alloc.Allocate(sizeof(SPropValue), arena));
        std::unique_ptr<void, FREEBUFFER *> keep(arena, alloc.free);
        std::vector<std::vector<SPropValue>> rows;
        for (auto &[num, entry] : m_state->attachments) {
            auto a = io.Attachment(*m_state, num);
            std::vector<SPropValue> values;
            SPropValue v{};
            v.ulPropTag = PR_ATTACH_NUM;
            v.Value.l = static_cast<LONG>(a->num);
            values.push_back(v);
            v.ulPropTag = PR_OBJECT_TYPE;
            v.Value.l = MAPI_ATTACH;
            values.push_back(v);
            ULONG *key = nullptr;
            StoreError::Check(alloc.More(sizeof(ULONG), arena, key));
            *key = a->num;
            v.ulPropTag = PR_INSTANCE_KEY;
            v.Value.bin.cb = sizeof(ULONG);
            v.Value.bin.lpb = reinterpret_cast<LPBYTE>(key);
            values.push_back(v);
            for (const auto &[id, cell] : a->props.Cells()) {
                if (cell.Size() > PropCodec::kMaxInlineBytes || id == PROP_ID(PR_ATTACH_NUM)) {
                    continue;
                }
                const Cell whole = cell.Lazy() ? io.Whole(a->oid, id, cell) : cell;
                if (SUCCEEDED(PropCodec::Decode(whole, id, PT_UNSPECIFIED, unicode, alloc, arena, v))) {
                    values.push_back(v);
                    // Texts answer columns of either string type, as MAPI's tables convert them.
                    const ULONG base = PROP_TYPE(v.ulPropTag) & ~MV_FLAG;
                    SPropValue other{};
                    if ((base == PT_UNICODE || base == PT_STRING8) &&
                        SUCCEEDED(PropCodec::Decode(whole, id, PT_UNSPECIFIED, !unicode, alloc, arena, other))) {
                        values.push_back(other);
                    }
                }
            }
            rows.push_back(std::move(values));
        }
        const std::vector<ULONG> columns{PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_RECORD_KEY, PR_RENDERING_POSITION,
                                         PR_ATTACH_METHOD, unicode ? PR_ATTACH_FILENAME_W : PR_ATTACH_FILENAME_A,
                                         unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A, PR_ATTACH_SIZE};
        return SnapshotTable(alloc, PR_ATTACH_NUM, columns, rows, lppTable);
    });
}

HRESULT CMessage::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach)
{
    if (!lppAttach) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAttach = nullptr;
    if (lpInterface && *lpInterface != IID_IAttachment && *lpInterface != IID_IMAPIProp && *lpInterface != IID_IUnknown) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        auto a = MessageIO(*m_session->store).Attachment(*m_state, ulAttachmentNum);
        const bool writable = m_writable && (ulFlags & (MAPI_MODIFY | MAPI_BEST_ACCESS));
        *lppAttach = new CAttach(m_session, this, std::make_shared<AttachState>(*a), writable);
        return S_OK;
    });
}

HRESULT CMessage::CreateAttach(LPCIID lpInterface, ULONG, ULONG *lpulAttachmentNum, LPATTACH *lppAttach)
{
    if (!lppAttach || !lpulAttachmentNum) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAttach = nullptr;
    if (lpInterface && *lpInterface != IID_IAttachment && *lpInterface != IID_IMAPIProp && *lpInterface != IID_IUnknown) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        MessageIO(*m_session->store).EnsureAttachments(*m_state);
        auto a = std::make_shared<AttachState>();
        a->oid = m_session->store->ReserveOid();
        a->num = m_state->nextAttachNum++;
        a->isNew = true;
        a->loaded = true;
        a->embeddedLoaded = true;
        *lpulAttachmentNum = a->num;
        *lppAttach = new CAttach(m_session, this, a, true);
        return S_OK;
    });
}

HRESULT CMessage::DeleteAttach(ULONG ulAttachmentNum, ULONG, LPMAPIPROGRESS, ULONG)
{
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        MessageIO(*m_session->store).EnsureAttachments(*m_state);
        auto it = m_state->attachments.find(ulAttachmentNum);
        if (it == m_state->attachments.end()) {
            return MAPI_E_NOT_FOUND;
        }
        if (!it->second->isNew || m_session->store->Object(it->second->oid)) {
            m_state->removedAttachments.push_back(it->second->oid);
        }
        m_state->attachments.erase(it);
        return S_OK;
    });
}

HRESULT CMessage::GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        const bool unicode = (ulFlags & MAPI_UNICODE) != 0;
        MessageIO(*m_session->store).EnsureRecipients(*m_state);
        const auto &alloc = m_session->alloc;
        LPSPropValue arena = nullptr;
        StoreError::Check(alloc.Allocate(sizeof(SPropValue), arena));
        std::unique_ptr<void, FREEBUFFER *> keep(arena, alloc.free);
        std::vector<std::vector<SPropValue>> rows;
        for (const auto &r : m_state->recipients) {
            std::vector<SPropValue> values;
            SPropValue v{};
            v.ulPropTag = PR_ROWID;
            v.Value.l = static_cast<LONG>(r.rowid);
            values.push_back(v);
            v.ulPropTag = PR_INSTANCE_KEY;
            v.Value.bin.cb = sizeof(ULONG);
            v.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<ULONG *>(&r.rowid));
            values.push_back(v);
            for (const auto &[id, cell] : r.props) {
                if (id != PROP_ID(PR_ROWID) && id != PROP_ID(PR_INSTANCE_KEY) &&
                    SUCCEEDED(PropCodec::Decode(cell, id, PT_UNSPECIFIED, unicode, alloc, arena, v))) {
                    values.push_back(v);
                }
            }
            rows.push_back(std::move(values));
        }
        const std::vector<ULONG> columns{PR_ROWID, PR_INSTANCE_KEY, unicode ? PR_DISPLAY_NAME_W : PR_DISPLAY_NAME_A,
                                         unicode ? PR_EMAIL_ADDRESS_W : PR_EMAIL_ADDRESS_A,
                                         unicode ? PR_ADDRTYPE_W : PR_ADDRTYPE_A, PR_RECIPIENT_TYPE, PR_ENTRYID,
                                         PR_SEARCH_KEY};
        return SnapshotTable(alloc, PR_ROWID, columns, rows, lppTable);
    });
}

HRESULT CMessage::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods)
{
    if (!lpMods || (ulFlags & ~(MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE))) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const ULONG mode = ulFlags & (MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE);
    if (mode && (mode & (mode - 1))) {
        return MAPI_E_INVALID_PARAMETER;  // one operation at a time
    }
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        MessageIO(*m_session->store).EnsureRecipients(*m_state);
        auto &rows = m_state->recipients;
        auto rowidOf = [](const ADRENTRY &e) -> std::optional<ULONG> {
            const SPropValue *v = PpropFindProp(e.rgPropVals, e.cValues, PR_ROWID);
            return v ? std::optional<ULONG>(v->Value.ul) : std::nullopt;
        };
        auto encode = [](const ADRENTRY &e, std::map<ULONG, Cell> &out) -> HRESULT {
            out.clear();
            for (ULONG k = 0; k < e.cValues; ++k) {
                const SPropValue &v = e.rgPropVals[k];
                const ULONG type = PROP_TYPE(v.ulPropTag);
                if (type == PT_NULL || type == PT_ERROR || PROP_ID(v.ulPropTag) == PROP_ID(PR_ROWID) ||
                    PROP_ID(v.ulPropTag) == PROP_ID(PR_INSTANCE_KEY)) {
                    continue;
                }
                Cell c;
                const SCODE sc = PropCodec::Encode(v, c);
                if (FAILED(sc)) {
                    return sc;
                }
                out[PROP_ID(v.ulPropTag)] = std::move(c);
            }
            return S_OK;
        };
        std::vector<RecipientRow> next = mode == 0 ? std::vector<RecipientRow>() : rows;
        for (ULONG i = 0; i < lpMods->cEntries; ++i) {
            const ADRENTRY &e = lpMods->aEntries[i];
            if (e.cValues && !e.rgPropVals) {
                return MAPI_E_INVALID_PARAMETER;
            }
            if (mode == MODRECIP_ADD || mode == 0) {
                RecipientRow r;
                r.rowid = m_state->nextRowId++;
                StoreError::Check(encode(e, r.props));
                next.push_back(std::move(r));
                continue;
            }
            const auto rowid = rowidOf(e);
            auto it = rowid ? std::find_if(next.begin(), next.end(), [&](const RecipientRow &r) { return r.rowid == *rowid; })
                            : next.end();
            if (it == next.end()) {
                return MAPI_E_NOT_FOUND;
            }
            if (mode == MODRECIP_REMOVE) {
                next.erase(it);
            } else {
                StoreError::Check(encode(e, it->props));
            }
        }
        rows.swap(next);
        m_state->recipientsDirty = true;
        return S_OK;
    });
}

HRESULT CMessage::SubmitMessage(ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        if (!m_writable || Embedded()) {
            return MAPI_E_NO_ACCESS;
        }
        const Cell *flags = m_state->props.Find(PROP_ID(PR_MESSAGE_FLAGS));
        const ULONG value = (flags ? static_cast<ULONG>(flags->i) : 0) | MSGFLAG_SUBMIT;
        m_state->props.Set(PROP_ID(PR_MESSAGE_FLAGS), PropCodec::Long(static_cast<LONG>(value)));
        m_state->props.Set(PROP_ID(PR_SUBMIT_FLAGS), PropCodec::Long(0));
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        m_state->props.Set(PROP_ID(PR_CLIENT_SUBMIT_TIME), PropCodec::Time(now));
        SyncBodies();
        ChangeSet changes(*m_session->store);
        MessageIO(*m_session->store, &changes).Save(*m_state, false);
        Notifier::Publish(*m_session, changes);
        FolderTree(*m_session->store).Submit(m_state->oid, m_state->parent, ulFlags);
        ++m_session->submitted;
        m_writable = false;  // the spooler owns it now
        return S_OK;
    });
}

HRESULT CMessage::SetReadFlag(ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        const Cell *flags = m_state->props.Find(PROP_ID(PR_MESSAGE_FLAGS));
        const ULONG before = flags ? static_cast<ULONG>(flags->i) : 0;
        const ULONG after = FolderTree::ApplyReadFlag(before, ulFlags);
        if (m_state->isNew || Embedded()) {
            m_state->props.Set(PROP_ID(PR_MESSAGE_FLAGS), PropCodec::Long(static_cast<LONG>(after)));
            return S_OK;
        }
        Store &store = *m_session->store;
        auto row = store.Object(m_state->oid);
        if (!row) {
            return MAPI_E_OBJECT_DELETED;
        }
        const bool current = row->version == m_state->version;
        ChangeSet changes(store);
        FolderTree(store, &changes).SetReadFlags(row->parent, {m_state->oid}, false, ulFlags);
        Notifier::Publish(*m_session, changes);
        m_state->props.Load(PROP_ID(PR_MESSAGE_FLAGS), PropCodec::Long(static_cast<LONG>(after)));
        if (current) {
            if (auto now = store.Object(m_state->oid)) {
                m_state->version = now->version;
            }
        }
        return S_OK;
    });
}

HRESULT CMessage::CopyParts(IMAPIProp *dest, const PropCopy::Parts &parts, ULONG)
{
    ComPtr<IMessage> target;
    if (FAILED(dest->QueryInterface(IID_IMessage, reinterpret_cast<void **>(target.Put())))) {
        return S_OK;  // only messages take recipients and attachments
    }
    HRESULT hr = S_OK;
    if (parts.recipients) {
        hr = PropCopy::Recipients(this, target.Get());
    }
    if (SUCCEEDED(hr) && parts.attachments) {
        hr = PropCopy::Attachments(this, target.Get());
    }
    return hr;
}

}  // namespace KvxPst

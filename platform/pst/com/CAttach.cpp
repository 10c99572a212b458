#include "CAttach.h"

#include "CMessage.h"

#include "common/ComPtr.h"
#include "store/MessageIO.h"

#include <mapitags.h>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

const std::vector<ULONG> &AttachComputed()
{
    static const std::vector<ULONG> ids = [] {
        std::vector<ULONG> v{PROP_ID(PR_ATTACH_NUM), PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_ATTACH_SIZE),
                             PROP_ID(PR_ACCESS_LEVEL)};
        v.insert(v.end(), StoreIdentity::CommonIds().begin(), StoreIdentity::CommonIds().end());
        return v;
    }();
    return ids;
}

}  // namespace

CAttach::CAttach(SessionPtr session, CMessage *message, std::shared_ptr<AttachState> working, bool writable)
    : PropObject(std::move(session)), m_message(message), m_working(std::move(working)), m_writable(writable)
{
    static_cast<IMessage *>(m_message)->AddRef();
}

CAttach::~CAttach() { static_cast<IMessage *>(m_message)->Release(); }

bool CAttach::IsComputed(ULONG id) const
{
    const auto &ids = AttachComputed();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::vector<ULONG> &CAttach::ComputedIds() const { return AttachComputed(); }

std::optional<Cell> CAttach::Compute(ULONG id)
{
    switch (id) {
    case PROP_ID(PR_ATTACH_NUM): return PropCodec::Long(static_cast<LONG>(m_working->num));
    case PROP_ID(PR_OBJECT_TYPE): return PropCodec::Long(MAPI_ATTACH);
    case PROP_ID(PR_ACCESS_LEVEL): return PropCodec::Long(m_writable ? MAPI_MODIFY : 0);
    case PROP_ID(PR_ATTACH_SIZE): {
        size_t size = m_working->props.Bytes();
        if (auto e = MessageIO(*m_session->store).Embedded(*m_working)) {
            size += MessageIO::Size(*e);
        }
        return PropCodec::Long(static_cast<LONG>(std::min<size_t>(size, 0x7FFFFFFF)));
    }
    default: return m_session->identity.Common(id);
    }
}

Cell CAttach::Whole(ULONG id, const Cell &cell) { return MessageIO(*m_session->store).Whole(m_working->oid, id, cell); }

HRESULT CAttach::SaveChanges(ULONG ulFlags)
{
    return Guard([&]() -> HRESULT {
        std::lock_guard guard(m_lock);
        CheckUsable();
        if (!m_writable) {
            return MAPI_E_NO_ACCESS;
        }
        auto copy = std::make_shared<AttachState>(*m_working);
        m_message->PutAttachment(copy);
        if (!(ulFlags & KEEP_OPEN_READWRITE)) {
            m_writable = false;
        }
        return S_OK;
    });
}

HRESULT CAttach::OpenObjectProperty(ULONG ulPropTag, LPCIID lpiid, ULONG, ULONG ulFlags, LPUNKNOWN *lppUnk)
{
    if (PROP_ID(ulPropTag) != PROP_ID(PR_ATTACH_DATA_OBJ) || *lpiid != IID_IMessage) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    MessageIO io(*m_session->store);
    std::shared_ptr<MessageState> embedded = io.Embedded(*m_working);
    const bool create = (ulFlags & MAPI_CREATE) != 0;
    const bool write = create || (ulFlags & MAPI_MODIFY);
    if (write && !m_writable) {
        return MAPI_E_NO_ACCESS;
    }
    if (create) {
        // A new, empty embedded message replaces any there was.
        if (embedded && !embedded->isNew) {
            m_working->removedEmbedded = embedded->oid;
        }
        embedded = io.New(m_working->oid, kNodeEmbedded);
        m_working->embedded = embedded;
        m_working->embeddedLoaded = true;
    } else if (!embedded) {
        return MAPI_E_NOT_FOUND;
    }
    std::shared_ptr<AttachState> working = m_working;
    auto commit = [working](std::shared_ptr<MessageState> state) {
        working->embedded = std::move(state);
        working->embeddedLoaded = true;
    };
    auto *message = new CMessage(m_session, std::make_shared<MessageState>(*embedded), write, commit,
                                 static_cast<IUnknown *>(static_cast<IAttach *>(this)));
    *lppUnk = static_cast<IMessage *>(message);
    return S_OK;
}

HRESULT CAttach::CopyParts(IMAPIProp *dest, const PropCopy::Parts &parts, ULONG)
{
    ComPtr<IAttach> target;
    if (!parts.embedded || FAILED(dest->QueryInterface(IID_IAttachment, reinterpret_cast<void **>(target.Put())))) {
        return S_OK;
    }
    return PropCopy::Embedded(this, target.Get());
}

}  // namespace KvxPst

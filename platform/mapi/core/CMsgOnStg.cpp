#include "CMsgOnStg.h"

#include "CAttachOnStg.h"
#include "CMapiTable.h"
#include "MsgStorage.h"
#include "PropOps.h"
#include "TableData.h"
#include "TableView.h"
#include "common/HResultError.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <new>

namespace KvxMapi {

namespace {

constexpr wchar_t kEmbeddedName[] = L"__embedded";

bool Excluded(const SPropTagArray *exclude, ULONG tag)
{
    for (ULONG i = 0; exclude && i < exclude->cValues; ++i) {
        if (PROP_ID(exclude->aulPropTag[i]) == PROP_ID(tag)) {
            return true;
        }
    }
    return false;
}

}  // namespace

CMsgOnStg::CMsgOnStg(const Allocators &alloc, IStorage *storage, MSGCALLRELEASE *onRelease, ULONG callerData,
                     ULONG flags)
    : CPropObject(std::make_shared<PropStore>(alloc)),
      m_alloc(alloc),
      m_storage(storage),
      m_onRelease(onRelease),
      m_callerData(callerData),
      m_flags(flags)
{
    m_storage->AddRef();
}

CMsgOnStg::~CMsgOnStg()
{
    if (m_onRelease) {
        m_onRelease(m_callerData, this);
    }
    m_storage->Release();
}

HRESULT CMsgOnStg::Load()
{
    std::vector<BYTE> arena;
    std::vector<SPropValue> values;
    HRESULT hr = MsgStorage::ReadProps(m_storage, arena, values);
    if (FAILED(hr) || FAILED(hr = m_store->Load(static_cast<ULONG>(values.size()), values.data()))) {
        return hr;
    }
    std::vector<PropStore::Name> names;
    if (FAILED(hr = MsgStorage::ReadNames(m_storage, names))) {
        return hr;
    }
    m_store->LoadNames(std::move(names));
    auto open = [this](const std::wstring &name, std::vector<BYTE> &a, std::vector<SPropValue> &v) -> HRESULT {
        IStorage *sub = nullptr;
        HRESULT r = m_storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub);
        if (FAILED(r)) {
            return r;
        }
        r = MsgStorage::ReadProps(sub, a, v);
        sub->Release();
        return r;
    };
    auto recips = MsgStorage::SubStorages(m_storage, L"__recip_");
    std::sort(recips.begin(), recips.end());
    for (ULONG n : recips) {
        if (FAILED(hr = open(MsgStorage::SubName(L"__recip_", n), arena, values))) {
            return hr;
        }
        m_recipients.push_back(std::make_shared<const StoredRow>(static_cast<ULONG>(values.size()), values.data(), PR_ROWID));
        m_nextRowId = std::max<LONG>(m_nextRowId, static_cast<LONG>(n) + 1);
    }
    for (ULONG n : MsgStorage::SubStorages(m_storage, L"__attach_")) {
        if (FAILED(hr = open(MsgStorage::SubName(L"__attach_", n), arena, values))) {
            return hr;
        }
        auto record = std::make_shared<AttachRecord>(m_alloc);
        record->props->Load(static_cast<ULONG>(values.size()), values.data());
        if (FAILED(hr = LoadEmbedded(MsgStorage::SubName(L"__attach_", n), *record))) {
            return hr;
        }
        m_attachments[n] = record;
        m_nextAttach = std::max(m_nextAttach, n + 1);
    }
    return S_OK;
}

HRESULT CMsgOnStg::LoadEmbedded(const std::wstring &attachName, AttachRecord &record)
{
    IStorage *attach = nullptr;
    HRESULT hr = m_storage->OpenStorage(attachName.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &attach);
    if (FAILED(hr)) {
        return hr;
    }
    IStorage *embedded = nullptr;
    hr = attach->OpenStorage(kEmbeddedName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &embedded);
    if (hr == STG_E_FILENOTFOUND) {
        attach->Release();
        return S_OK;
    }
    if (SUCCEEDED(hr)) {
        // The embedded message works on a copy in memory, so that this storage stays free for saving.
        hr = KvxPlatform::HResultError::Guard([&]() -> HRESULT {
            IStorage *copy = CAttachOnStg::NewMemoryStorage();
            const HRESULT copied = embedded->CopyTo(0, nullptr, nullptr, copy);
            if (FAILED(copied)) {
                copy->Release();
                return copied;
            }
            record.embedded = copy;
            return S_OK;
        });
        embedded->Release();
    }
    attach->Release();
    return hr;
}

STDMETHODIMP CMsgOnStg::SaveChanges(ULONG ulFlags)
{
    if (ulFlags & ~(KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    HRESULT hr = MsgStorage::WriteProps(m_storage, m_store->All());
    if (FAILED(hr) || FAILED(hr = MsgStorage::WriteNames(m_storage, m_store->Names()))) {
        return hr;
    }
    for (const wchar_t *prefix : {L"__recip_", L"__attach_"}) {
        for (ULONG n : MsgStorage::SubStorages(m_storage, prefix)) {
            m_storage->DestroyElement(MsgStorage::SubName(prefix, n).c_str());
        }
    }
    auto write = [this](const std::wstring &name, const std::vector<const SPropValue *> &values,
                        IStorage *embedded = nullptr) -> HRESULT {
        IStorage *sub = nullptr;
        HRESULT r = m_storage->CreateStorage(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub);
        if (FAILED(r)) {
            return r;
        }
        r = MsgStorage::WriteProps(sub, values);
        if (SUCCEEDED(r) && embedded) {
            IStorage *target = nullptr;
            r = sub->CreateStorage(kEmbeddedName, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &target);
            if (SUCCEEDED(r)) {
                r = embedded->CopyTo(0, nullptr, nullptr, target);
                target->Release();
            }
        }
        sub->Release();
        return r;
    };
    for (const auto &row : m_recipients) {
        std::vector<const SPropValue *> values;
        for (ULONG i = 0; i < row->Count(); ++i) {
            values.push_back(&row->Values()[i]);
        }
        if (FAILED(hr = write(MsgStorage::SubName(L"__recip_", static_cast<ULONG>(row->IndexValue()->Value.l)), values))) {
            return hr;
        }
    }
    for (const auto &[n, record] : m_attachments) {
        if (FAILED(hr = write(MsgStorage::SubName(L"__attach_", n), record->props->All(), record->embedded))) {
            return hr;
        }
    }
    if (!(m_flags & IMSG_NO_ISTG_COMMIT)) {
        hr = m_storage->Commit(STGC_DEFAULT);
    }
    return hr;
}

HRESULT CMsgOnStg::Table(ULONG indexTag, const std::vector<RowPtr> &rows, LPMAPITABLE *table)
{
    if (!table) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *table = nullptr;
    try {
        std::vector<ULONG> columns{indexTag};
        auto data = std::make_shared<TableData>(TBLTYPE_SNAPSHOT, indexTag, columns);
        for (const auto &r : rows) {
            SRow row{0, r->Count(), const_cast<SPropValue *>(r->Values())};
            data->ModifyRow(&row);
        }
        auto view = std::make_unique<TableView>(data, TBLTYPE_SNAPSHOT, data->AllColumns(), m_alloc);
        *table = new CMapiTable(std::move(view), nullptr);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

STDMETHODIMP CMsgOnStg::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (ulFlags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    std::vector<RowPtr> rows;
    for (const auto &[n, record] : m_attachments) {
        std::vector<SPropValue> values;
        for (const SPropValue *v : record->props->All()) {
            values.push_back(*v);
        }
        rows.push_back(std::make_shared<const StoredRow>(static_cast<ULONG>(values.size()), values.data(), PR_ATTACH_NUM));
    }
    return Table(PR_ATTACH_NUM, rows, lppTable);
}

STDMETHODIMP CMsgOnStg::OpenAttach(ULONG ulAttachmentNum, LPCIID, ULONG, LPATTACH *lppAttach)
{
    if (!lppAttach) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    auto it = m_attachments.find(ulAttachmentNum);
    if (it == m_attachments.end()) {
        *lppAttach = nullptr;
        return MAPI_E_NOT_FOUND;
    }
    *lppAttach = new (std::nothrow) CAttachOnStg(it->second, m_flags);
    return *lppAttach ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

STDMETHODIMP CMsgOnStg::CreateAttach(LPCIID, ULONG, ULONG *lpulAttachmentNum, LPATTACH *lppAttach)
{
    if (!lpulAttachmentNum || !lppAttach) {
        return MAPI_E_INVALID_PARAMETER;
    }
    std::lock_guard guard(m_lock);
    std::shared_ptr<AttachRecord> record;
    try {
        record = std::make_shared<AttachRecord>(m_alloc);
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    const ULONG n = m_nextAttach++;
    SPropValue num{};
    num.ulPropTag = PR_ATTACH_NUM;
    num.Value.l = static_cast<LONG>(n);
    record->props->Load(1, &num);
    m_attachments[n] = record;
    *lpulAttachmentNum = n;
    *lppAttach = new (std::nothrow) CAttachOnStg(record, m_flags);
    return *lppAttach ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

STDMETHODIMP CMsgOnStg::DeleteAttach(ULONG ulAttachmentNum, ULONG, LPMAPIPROGRESS, ULONG)
{
    std::lock_guard guard(m_lock);
    return m_attachments.erase(ulAttachmentNum) ? S_OK : MAPI_E_NOT_FOUND;
}

STDMETHODIMP CMsgOnStg::GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (ulFlags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    return Table(PR_ROWID, m_recipients, lppTable);
}

STDMETHODIMP CMsgOnStg::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods)
{
    if (!lpMods) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ulFlags & ~(MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    try {
        if (ulFlags == 0) {
            m_recipients.clear();
        }
        for (ULONG i = 0; i < lpMods->cEntries; ++i) {
            const ADRENTRY &e = lpMods->aEntries[i];
            const SPropValue *rowId = PpropFindProp(e.rgPropVals, e.cValues, PR_ROWID);
            auto byId = [&](const RowPtr &r) { return rowId && r->IndexValue()->Value.l == rowId->Value.l; };
            if (ulFlags & MODRECIP_REMOVE) {
                m_recipients.erase(std::remove_if(m_recipients.begin(), m_recipients.end(), byId), m_recipients.end());
                continue;
            }
            std::vector<SPropValue> values;
            for (ULONG k = 0; k < e.cValues; ++k) {
                if (e.rgPropVals[k].ulPropTag != PR_ROWID && PROP_TYPE(e.rgPropVals[k].ulPropTag) != PT_ERROR) {
                    values.push_back(e.rgPropVals[k]);
                }
            }
            SPropValue id{};
            id.ulPropTag = PR_ROWID;
            if ((ulFlags & MODRECIP_MODIFY) && rowId) {
                id.Value.l = rowId->Value.l;
                values.push_back(id);
                auto row = std::make_shared<const StoredRow>(static_cast<ULONG>(values.size()), values.data(), PR_ROWID);
                auto it = std::find_if(m_recipients.begin(), m_recipients.end(), byId);
                if (it == m_recipients.end()) {
                    m_recipients.push_back(row);
                } else {
                    *it = row;
                }
                continue;
            }
            id.Value.l = m_nextRowId++;
            values.push_back(id);
            m_recipients.push_back(std::make_shared<const StoredRow>(static_cast<ULONG>(values.size()), values.data(), PR_ROWID));
        }
        return S_OK;
    } catch (SCODE sc) {
        return sc;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

STDMETHODIMP CMsgOnStg::SubmitMessage(ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMsgOnStg::SetReadFlag(ULONG ulFlags)
{
    if (ulFlags & ~(SUPPRESS_RECEIPT | CLEAR_READ_FLAG | MAPI_DEFERRED_ERRORS | GENERATE_RECEIPT_ONLY |
                    CLEAR_RN_PENDING | CLEAR_NRN_PENDING)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    std::lock_guard guard(m_lock);
    const SPropValue *current = m_store->Find(PR_MESSAGE_FLAGS);
    SPropValue flags{};
    flags.ulPropTag = PR_MESSAGE_FLAGS;
    flags.Value.l = current ? current->Value.l : 0;
    if (ulFlags & CLEAR_READ_FLAG) {
        flags.Value.l &= ~MSGFLAG_READ;
    } else if (!(ulFlags & GENERATE_RECEIPT_ONLY)) {
        flags.Value.l |= MSGFLAG_READ;
    }
    if (ulFlags & CLEAR_RN_PENDING) {
        flags.Value.l &= ~MSGFLAG_RN_PENDING;
    }
    if (ulFlags & CLEAR_NRN_PENDING) {
        flags.Value.l &= ~MSGFLAG_NRN_PENDING;
    }
    return m_store->Load(1, &flags);
}

HRESULT CMsgOnStg::CopyContentsTo(IMessage *dest, const SPropTagArray *exclude)
{
    HRESULT hr = S_OK;
    if (!Excluded(exclude, PR_MESSAGE_RECIPIENTS) && !m_recipients.empty()) {
        LPADRLIST list = nullptr;
        if (FAILED(MAPIAllocateBuffer(CbNewADRLIST(m_recipients.size()), reinterpret_cast<void **>(&list)))) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        list->cEntries = 0;
        for (const auto &r : m_recipients) {
            LPSPropValue values = nullptr;
            if (FAILED(MAPIAllocateBuffer(sizeof(SPropValue) * r->Count(), reinterpret_cast<void **>(&values)))) {
                FreePadrlist(list);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            ULONG n = 0;
            for (ULONG k = 0; k < r->Count(); ++k) {
                if (r->Values()[k].ulPropTag != PR_ROWID) {
                    PropOps::CopyMore(values[n++], r->Values()[k], MAPIAllocateMore, values);
                }
            }
            list->aEntries[list->cEntries++] = {0, n, values};
        }
        hr = dest->ModifyRecipients(MODRECIP_ADD, list);
        FreePadrlist(list);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (!Excluded(exclude, PR_MESSAGE_ATTACHMENTS)) {
        for (const auto &[n, record] : m_attachments) {
            ULONG num = 0;
            LPATTACH target = nullptr;
            if (FAILED(hr = dest->CreateAttach(nullptr, 0, &num, &target))) {
                return hr;
            }
            CAttachOnStg source(record, m_flags);
            SizedSPropTagArray(1, skip) = {1, {PR_ATTACH_NUM}};
            hr = source.CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&skip), 0, nullptr, &IID_IAttachment,
                               target, 0, nullptr);
            if (SUCCEEDED(hr)) {
                hr = target->SaveChanges(KEEP_OPEN_READWRITE);
            }
            target->Release();
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

STDMETHODIMP CMsgOnStg::CopyTo(ULONG, LPCIID, LPSPropTagArray lpExcludeProps, ULONG, LPMAPIPROGRESS,
                               LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    if (!lpDestObj) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpInterface && !IsEqualIID(*lpInterface, IID_IMessage) && !IsEqualIID(*lpInterface, IID_IMAPIProp)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    IMessage *dest = nullptr;
    if (FAILED(static_cast<IUnknown *>(lpDestObj)->QueryInterface(IID_IMessage, reinterpret_cast<void **>(&dest)))) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    if (dest == static_cast<IMessage *>(this)) {
        dest->Release();
        return MAPI_E_NO_ACCESS;
    }
    std::lock_guard guard(m_lock);
    std::vector<ULONG> tags;
    HRESULT hr = PropCopier::SelectTags(this, nullptr, lpExcludeProps, tags, nullptr, m_alloc);
    if (SUCCEEDED(hr)) {
        hr = PropCopier::Copy(this, tags, dest, ulFlags & ~MAPI_MOVE, m_alloc, lppProblems);
    }
    if (SUCCEEDED(hr)) {
        hr = CopyContentsTo(dest, lpExcludeProps);
    }
    dest->Release();
    return hr;
}

}  // namespace KvxMapi

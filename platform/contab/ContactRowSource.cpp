#include "ContactRowSource.h"

#include "AnrMatch.h"
#include "ContactRows.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include <deque>
#include <memory>

namespace KvxContab {

using KvxPlatform::ComObject;
using KvxPlatform::HResultError;

namespace {

// Folder rows read at a time.
constexpr LONG kBatch = 512;

constexpr ULONG kColumns[] = {PR_ENTRYID,        PR_INSTANCE_KEY,      PR_RECORD_KEY,      PR_DISPLAY_NAME_W,
                              PR_NORMALIZED_SUBJECT_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W,  PR_OBJECT_TYPE,
                              PR_DISPLAY_TYPE,   PR_SEARCH_KEY,        PR_ORIGINAL_ENTRYID, PR_ORIGINAL_DISPLAY_NAME_W,
                              PR_TRANSMITABLE_DISPLAY_NAME_W};

LPSPropTagArray NewTags(const ULONG *tags, size_t count, bool unicode)
{
    void *buffer = nullptr;
    HResultError::Check(MAPIAllocateBuffer(CbNewSPropTagArray(count), &buffer));
    auto *array = static_cast<LPSPropTagArray>(buffer);
    array->cValues = static_cast<ULONG>(count);
    for (size_t i = 0; i < count; ++i) {
        array->aulPropTag[i] =
            !unicode && PROP_TYPE(tags[i]) == PT_UNICODE ? CHANGE_PROP_TYPE(tags[i], PT_STRING8) : tags[i];
    }
    return array;
}

struct RowSetHolder {
    LPSRowSet rows = nullptr;
    ~RowSetHolder() { FreeProws(rows); }
};

// One pass over the folder's items: a batch of folder rows at a time, each turned into its rows.
class ContactCursor final : public ComObject<ContactCursor, IKvxRowCursor> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IKvxRowCursor; }

    ContactCursor(ComPtr<IMAPITable> table, std::unique_ptr<ContactRows> rows)
        : m_table(std::move(table)), m_rows(std::move(rows))
    {
    }

    STDMETHODIMP Next(ULONG cMax, LPSRowSet *lppRows) override
    {
        if (!lppRows) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppRows = nullptr;
        return HResultError::Guard([&] {
            while (m_pending.size() < cMax && !m_end) {
                Read();
            }
            const ULONG n = static_cast<ULONG>(std::min<size_t>(cMax, m_pending.size()));
            LPSRowSet out = nullptr;
            HResultError::Check(MAPIAllocateBuffer(CbNewSRowSet(n ? n : 1), reinterpret_cast<void **>(&out)));
            out->cRows = n;
            for (ULONG i = 0; i < n; ++i) {
                out->aRow[i].ulAdrEntryPad = 0;
                out->aRow[i].cValues = m_rows->ColumnCount();
                out->aRow[i].lpProps = m_pending.front();
                m_pending.pop_front();
            }
            *lppRows = out;
            return S_OK;
        });
    }
    STDMETHODIMP GetCount(ULONG *) override { return MAPI_E_NO_SUPPORT; }

private:
    ~ContactCursor() override
    {
        for (LPSPropValue row : m_pending) {
            MAPIFreeBuffer(row);
        }
    }

    void Read()
    {
        RowSetHolder batch;
        HResultError::Check(m_table->QueryRows(kBatch, 0, &batch.rows));
        if (!batch.rows || batch.rows->cRows == 0) {
            m_end = true;
            return;
        }
        std::vector<LPSPropValue> made;
        try {
            for (ULONG i = 0; i < batch.rows->cRows; ++i) {
                m_rows->Append(batch.rows->aRow[i].lpProps, batch.rows->aRow[i].cValues, made);
            }
        } catch (...) {
            for (LPSPropValue row : made) {
                MAPIFreeBuffer(row);
            }
            throw;
        }
        m_pending.insert(m_pending.end(), made.begin(), made.end());
    }

    ComPtr<IMAPITable> m_table;
    std::unique_ptr<ContactRows> m_rows;
    std::deque<LPSPropValue> m_pending;
    bool m_end = false;
};

}  // namespace

// Hears the watched folder table; the source may go while MAPI still delivers, so it detaches first.
class ContactRowSource::FolderSink final : public ComObject<FolderSink, IMAPIAdviseSink> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIAdviseSink; }

    explicit FolderSink(ContactRowSource *owner) : m_owner(owner) {}
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override
    {
        std::lock_guard guard(m_lock);
        for (ULONG i = 0; m_owner && lpNotifications && i < cNotif; ++i) {
            if (lpNotifications[i].ulEventType == fnevTableModified) {
                m_owner->OnFolderChanged();
                break;
            }
        }
        return 0;
    }
    void Detach()
    {
        std::lock_guard guard(m_lock);
        m_owner = nullptr;
    }

private:
    ~FolderSink() override = default;

    std::mutex m_lock;
    ContactRowSource *m_owner;
};

ContactRowSource::ContactRowSource(IMAPIFolder *folder, const ContactSchema &schema, const Key &container)
    : m_folder(ComPtr<IMAPIFolder>::Share(folder)), m_schema(schema), m_container(container)
{
}

ContactRowSource::~ContactRowSource() { StopWatching(); }

void *ContactRowSource::AnswerOther(REFIID riid)
{
    return riid == IID_IKvxRestrictionMapper ? static_cast<IKvxRestrictionMapper *>(this) : nullptr;
}

HRESULT ContactRowSource::CreateTable(IMAPIFolder *folder, const ContactSchema &schema, const Key &container,
                                      ULONG flags, LPMAPITABLE *table)
{
    return HResultError::Guard([&] {
        ComPtr<IKvxRowSource> source(new ContactRowSource(folder, schema, container));
        LPSPropTagArray columns = DefaultColumns((flags & MAPI_UNICODE) != 0);
        const HRESULT hr = KvxCreateTableView(source.Get(), TBLTYPE_DYNAMIC, columns, table);
        MAPIFreeBuffer(columns);
        return hr;
    });
}

LPSPropTagArray ContactRowSource::DefaultColumns(bool unicode)
{
    return NewTags(kColumns, std::size(kColumns), unicode);
}

STDMETHODIMP ContactRowSource::GetIndexColumn(ULONG *lpulPropTag)
{
    if (!lpulPropTag) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulPropTag = PR_INSTANCE_KEY;
    return S_OK;
}

STDMETHODIMP ContactRowSource::GetAllColumns(LPSPropTagArray *lppColumns)
{
    if (!lppColumns) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&] {
        *lppColumns = DefaultColumns(true);
        return S_OK;
    });
}

STDMETHODIMP ContactRowSource::OpenCursor(LPSRestriction, LPSSortOrderSet, LPSPropTagArray lpColumns,
                                          ULONG *lpulApplied, IKvxRowCursor **lppCursor)
{
    if (!lpColumns || !lpulApplied || !lppCursor) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppCursor = nullptr;
    *lpulApplied = 0;
    return HResultError::Guard([&] {
        auto rows = std::make_unique<ContactRows>(
            m_schema, std::vector<ULONG>(lpColumns->aulPropTag, lpColumns->aulPropTag + lpColumns->cValues),
            m_container);
        ComPtr<IMAPITable> table;
        HResultError::Check(m_folder->GetContentsTable(MAPI_UNICODE, table.Put()));
        const auto &wanted = rows->ItemColumns();
        std::vector<BYTE> tags(CbNewSPropTagArray(wanted.size()));
        auto *array = reinterpret_cast<LPSPropTagArray>(tags.data());
        array->cValues = static_cast<ULONG>(wanted.size());
        std::copy(wanted.begin(), wanted.end(), array->aulPropTag);
        HResultError::Check(table->SetColumns(array, 0));
        *lppCursor = new ContactCursor(std::move(table), std::move(rows));
        return S_OK;
    });
}

STDMETHODIMP ContactRowSource::Advise(IKvxRowSourceSink *lpSink, ULONG *lpulConnection)
{
    if (!lpSink || !lpulConnection) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&] {
        std::lock_guard guard(m_lock);
        if (!m_watched) {
            // The folder's own table tells of its changes once it has been read.
            ComPtr<IMAPITable> table;
            HResultError::Check(m_folder->GetContentsTable(0, table.Put()));
            SizedSPropTagArray(1, key) = {1, {PR_INSTANCE_KEY}};
            HResultError::Check(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&key), 0));
            RowSetHolder first;
            HResultError::Check(table->QueryRows(1, 0, &first.rows));
            auto *sink = new FolderSink(this);
            const HRESULT hr = table->Advise(fnevTableModified, sink, &m_folderConnection);
            if (FAILED(hr)) {
                sink->Detach();
                sink->Release();
                return hr;
            }
            m_watched = table;
            m_folderSink = sink;
        }
        *lpulConnection = m_nextConnection++;
        m_sinks.emplace(*lpulConnection, ComPtr<IKvxRowSourceSink>::Share(lpSink));
        return S_OK;
    });
}

STDMETHODIMP ContactRowSource::Unadvise(ULONG ulConnection)
{
    ComPtr<IKvxRowSourceSink> gone;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sinks.find(ulConnection);
        if (it == m_sinks.end()) {
            return MAPI_E_NOT_FOUND;
        }
        gone = std::move(it->second);
        m_sinks.erase(it);
    }
    return S_OK;
}

void ContactRowSource::StopWatching()
{
    ComPtr<IMAPITable> table;
    FolderSink *sink = nullptr;
    {
        std::lock_guard guard(m_lock);
        table = std::move(m_watched);
        sink = std::exchange(m_folderSink, nullptr);
    }
    if (sink) {
        sink->Detach();
        table->Unadvise(m_folderConnection);
        sink->Release();
    }
}

void ContactRowSource::OnFolderChanged()
{
    std::vector<ComPtr<IKvxRowSourceSink>> sinks;
    {
        std::lock_guard guard(m_lock);
        for (auto &[connection, sink] : m_sinks) {
            sinks.push_back(sink);
        }
    }
    // Which address-book rows an item's change touches depends on the slots it had before: the
    // view reads the folder again.
    for (auto &sink : sinks) {
        sink->OnRowEvent(TABLE_RELOAD, nullptr);
    }
}

STDMETHODIMP ContactRowSource::MapRestriction(LPSRestriction lpRes, LPSRestriction *lppMapped)
{
    if (!lpRes || !lppMapped) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMapped = nullptr;
    return HResultError::Guard([&] {
        *lppMapped = AnrMatch::Map(*lpRes);
        return S_OK;
    });
}

}  // namespace KvxContab

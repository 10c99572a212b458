#include "Objects/KorvexMAPITable.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Diagnostics/ErrorText.h"
#include "Diagnostics/MapiDump.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "Objects/MessageProps.h"
#include "Objects/ObjectLog.h"
#include "Provider/LoggedRelease.h"
#include "ScopedBuffer.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kTableSource = L"src\\Sp\\Objects\\KorvexMAPITable.cpp";

constexpr ULONG kAttachContentIdW = PROP_TAG(PT_UNICODE, 0x3712);
constexpr ULONG kWriterId = 0x685D0003;

#define KVX_TABLE_NAME(Method) L"Korvex::Store::KorvexMAPITable::" #Method

bool RowLogging() { return g_logger.GetLogDetailCmntRows() != 0; }

void LogRows(const wchar_t *heading, const SRowSet *rows)
{
    if (RowLogging()) {
        ObjectLog::Comment(Rows)(L"%s", heading);
        ::DumpRows(rows, Rows, false);
    } else {
        ObjectLog::Comment()(L"%d row(s)", rows ? static_cast<int>(rows->cRows) : 0);
    }
}

// A MAPI-allocated copy of a sort order set, or null.
SSortOrderSet *CopySortOrder(const SSortOrderSet *source)
{
    const ULONG size = CbSSortOrderSet(source);
    void *copy = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(size, &copy)) || !copy) {
        return nullptr;
    }
    std::memcpy(copy, source, size);
    return static_cast<SSortOrderSet *>(copy);
}

// A MAPI-allocated copy of a tag array, or null.
SPropTagArray *CopyTags(const SPropTagArray *source)
{
    const ULONG size = CbSPropTagArray(source);
    void *copy = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(size, &copy)) || !copy) {
        return nullptr;
    }
    std::memcpy(copy, source, size);
    return static_cast<SPropTagArray *>(copy);
}

void FreeRestriction(SRestriction *restriction)
{
    if (restriction) {
        Mapi::Memory::FreeBuffer(restriction);
    }
}

SPropValue *FindValue(SRow &row, ULONG tag)
{
    if (!row.lpProps) {
        return nullptr;
    }
    for (ULONG i = 0; i < row.cValues; ++i) {
        if (row.lpProps[i].ulPropTag == tag) {
            return &row.lpProps[i];
        }
    }
    return nullptr;
}

void MakeNotFound(SPropValue &value)
{
    value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(value.ulPropTag));
    value.Value.err = MAPI_E_NOT_FOUND;
}

}  // namespace

const wchar_t *KorvexMAPITable::KindName(ULONG kind)
{
    static const wchar_t *const names[] = {L"Cont", L"Assoc", L"Hier", L"Recip", L"Attach", L"OGQ"};
    return kind < 6 ? names[kind] : L"";
}

KorvexMAPITable::KorvexMAPITable(ULONG kind, IMAPITable *inner, Mapi::NamedProps *names, const wchar_t *parentName)
    : IMAPITableWrapperImpl(inner),
      m_pNamedProps(names),
      m_parentName(parentName ? parentName : L""),
      m_kindName(KindName(kind)),
      m_kind(kind)
{
    SetIdText(ObjectLog::Format(L"p:%p i:%p t:%-4X Tbl%s '%s'", static_cast<IMAPITable *>(this), inner, GetCurrentThreadId(),
                     m_kindName.c_str(), m_parentName.c_str()));
}

KorvexMAPITable::~KorvexMAPITable()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_TABLE_NAME(~KorvexMAPITable), IdText());
    Util::AutoCriticalSection guard(m_csConnections);
    for (ULONG connection : m_connections) {
        if (m_pInner) {
            m_pInner->Unadvise(connection);
        }
    }
    m_connections.clear();
}

STDMETHODIMP KorvexMAPITable::QueryInterface(REFIID iid, void **out)
{
    CLogBlock block(AreaMAPI, FnIUnknown, KVX_TABLE_NAME(QueryInterface), IdText());
    if (out && iid == IID_IKorvexTable) {
        if (!m_pInner) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        m_pInner->AddRef();
        *out = m_pInner;
        ObjectLog::Comment()(L"returning inner table");
        return S_OK;
    }
    return IMAPITableWrapperImpl::QueryInterface(iid, out);
}

STDMETHODIMP_(ULONG) KorvexMAPITable::AddRef()
{
    return IMAPITableWrapperImpl::AddRef();
}

STDMETHODIMP_(ULONG) KorvexMAPITable::Release()
{
    return LoggedRelease(m_lRefCount, KVX_TABLE_NAME(Release), IdText(),
                         [this] { return IMAPITableWrapperImpl::Release(); });
}

size_t KorvexMAPITable::ConnectionCount() const
{
    Util::AutoCriticalSection guard(m_csConnections);
    return m_connections.size();
}

KorvexMAPITable::ListPtr KorvexMAPITable::ColumnList() const
{
    Util::AutoCriticalSection guard(m_csLists);
    return m_columnList;
}

void KorvexMAPITable::SetColumnList(ListPtr list)
{
    Util::AutoCriticalSection guard(m_csLists);
    m_columnList = std::move(list);
}

KorvexMAPITable::ListPtr KorvexMAPITable::SortList() const
{
    Util::AutoCriticalSection guard(m_csLists);
    return m_sortList;
}

void KorvexMAPITable::SetSortList(ListPtr list)
{
    Util::AutoCriticalSection guard(m_csLists);
    m_sortList = std::move(list);
}

KorvexMAPITable::ListPtr KorvexMAPITable::EnsureColumnList()
{
    m_mapper.InitColumnMapper(m_pNamedProps);
    // Derived and set under the lock, so that two threads never both set the inner columns.
    Util::AutoCriticalSection guard(m_csLists);
    if (!m_columnList && m_mapper.IsInitialized()) {
        ColumnMapper::MappingList *list = nullptr;
        m_mapper.MapTableColumns(m_pInner, &list);
        m_columnList.reset(list);
    }
    return m_columnList;
}

STDMETHODIMP KorvexMAPITable::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(GetLastError), IdText());
    ObjectLog::Comment()(L"hResult: %X, ulFlags:%08X", static_cast<unsigned>(hResult), ulFlags);
    HRESULT hr = IMAPITableWrapperImpl::GetLastError(hResult, ulFlags, lppMAPIError);
    if (SUCCEEDED(hr) && lppMAPIError && *lppMAPIError) {
        const MAPIERROR *error = *lppMAPIError;
        ObjectLog::Comment()(L"Returning MAPIERROR");
        wchar_t *text = MapiErrorToString(hResult);
        // The texts are wide when the caller asked for MAPI_UNICODE.
        std::wstring errorText, component;
        if (ulFlags & MAPI_UNICODE) {
            errorText = error->lpszError ? reinterpret_cast<const wchar_t *>(error->lpszError) : L"";
            component = error->lpszComponent ? reinterpret_cast<const wchar_t *>(error->lpszComponent) : L"";
        } else {
            const char *e = reinterpret_cast<const char *>(error->lpszError);
            const char *c = reinterpret_cast<const char *>(error->lpszComponent);
            errorText = e ? std::wstring(e, e + std::strlen(e)) : L"";
            component = c ? std::wstring(c, c + std::strlen(c)) : L"";
        }
        const wchar_t *format = L"KorvexMAPITable::GetLastError: hResult: %s. version %d. low level error %d. context "
                                L"%d. error '%s'. component '%s'.";
        auto line = hResult == MAPI_E_NOT_FOUND
                        ? ObjectLog::Comment()
                        : ObjectLog::Error(kTableSource, KVX_TABLE_NAME(GetLastError), __LINE__);
        line(format, text, static_cast<int>(error->ulVersion), static_cast<int>(error->ulLowLevelError),
             static_cast<int>(error->ulContext), errorText.c_str(), component.c_str());
        delete[] text;
    }
    return hr;
}

STDMETHODIMP KorvexMAPITable::Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(Advise), IdText());
    if (!lpAdviseSink) {
        return IMAPITableWrapperImpl::Advise(ulEventMask, lpAdviseSink, lpulConnection);
    }
    auto *sink = new KorvexAdviseSink(lpAdviseSink, this);
    lpAdviseSink->AddRef();
    sink->AddRef();
    HRESULT hr = IMAPITableWrapperImpl::Advise(ulEventMask, sink, lpulConnection);
    if (SUCCEEDED(hr) && lpulConnection) {
        Util::AutoCriticalSection guard(m_csConnections);
        m_connections.insert(*lpulConnection);
    }
    sink->Release();
    return hr;
}

STDMETHODIMP KorvexMAPITable::Unadvise(ULONG ulConnection)
{
    // The sink the inner table lets go may hold the last reference on this table.
    AddRef();
    HRESULT hr = S_OK;
    {
        ObjectLog::ApiBlock block(KVX_TABLE_NAME(Unadvise), IdText());
        hr = IMAPITableWrapperImpl::Unadvise(ulConnection);
        if (SUCCEEDED(hr)) {
            Util::AutoCriticalSection guard(m_csConnections);
            m_connections.erase(ulConnection);
        }
    }
    Release();
    return hr;
}

STDMETHODIMP KorvexMAPITable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(SetColumns), IdText());
    const bool logColumns = g_logger.GetLogDetailCmntProps() != 0;
    if (logColumns) {
        ObjectLog::Comment(Props)(L"Setting columns:");
        ::DumpPropTags(lpPropTagArray, Props);
    }
    if (m_kind == OGQ) {
        return m_pInner->SetColumns(lpPropTagArray, ulFlags);
    }
    if (!Mapped() || !lpPropTagArray) {
        return IMAPITableWrapperImpl::SetColumns(lpPropTagArray, ulFlags);
    }
    Util::ScopedBuffer<SPropTagArray> copy(CopyTags(lpPropTagArray));
    if (!copy) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    m_mapper.InitColumnMapper(m_pNamedProps);
    ColumnMapper::MappingList *list = nullptr;
    m_mapper.MapColumns(copy.Get(), &list);
    ListPtr fresh(list);
    if (logColumns) {
        ObjectLog::Comment(Props)(L"parent(%s) - dumping prop tags mapped", m_parentName.c_str());
        ::DumpPropTags(copy.Get(), Props);
        ObjectLog::Comment(Props)(L"parent(%s) - dumped prop tags mapped", m_parentName.c_str());
    }
    HRESULT hr = IMAPITableWrapperImpl::SetColumns(copy.Get(), ulFlags);
    SetColumnList(std::move(fresh));
    return hr;
}

STDMETHODIMP KorvexMAPITable::QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(QueryColumns), IdText());
    HRESULT hr = IMAPITableWrapperImpl::QueryColumns(ulFlags, lpPropTagArray);
    if (SUCCEEDED(hr) && Mapped() && lpPropTagArray && *lpPropTagArray) {
        if (ListPtr list = ColumnList()) {
            ObjectLog::Comment(Props)(L"Unmapped:");
            ::DumpPropTags(*lpPropTagArray, Props);
            m_mapper.UnmapColumns(*lpPropTagArray, list.get());
            ObjectLog::Comment(Props)(L"Mapped:");
            ::DumpPropTags(*lpPropTagArray, Props);
        }
    }
    return hr;
}

STDMETHODIMP KorvexMAPITable::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(SeekRow), IdText());
    if (m_kind == Cont && m_parentName == L"ItemProcSearch") {
        g_logger.SetThreadName(L"IPSRCH  ", 1, 0, 0, L"");
    }
    return IMAPITableWrapperImpl::SeekRow(bkOrigin, lRowCount, lplRowsSought);
}

STDMETHODIMP KorvexMAPITable::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(FindRow), IdText());
    const bool logRestrictions = g_logger.GetLogDetailCmntRestrictions() != 0;
    const std::wstring dashes(77, L'-');
    if (logRestrictions) {
        ObjectLog::Comment(Restrictions)(L"parent(%s) - dumping the original restriction", m_parentName.c_str());
        ObjectLog::Comment(Restrictions)(L"%s", dashes.c_str());
        ::DumpRestriction(lpRestriction, Restrictions);
        ObjectLog::Comment(Restrictions)(L"%s", dashes.c_str());
    }
    if (!Mapped() || !lpRestriction) {
        HRESULT hr = m_pInner->FindRow(lpRestriction, bkOrigin, ulFlags);
        ObjectLog::Comment()(L"Returning hr %X", static_cast<unsigned>(hr));
        return hr;
    }
    SRestriction *copy = nullptr;
    HRESULT hr = Mapi::CopySRestriction(lpRestriction, &copy);
    if (FAILED(hr) || !copy) {
        return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    m_mapper.InitColumnMapper(m_pNamedProps);
    ColumnMapper::MappingList *list = nullptr;
    m_mapper.MapRestriction(copy, &list);
    std::unique_ptr<ColumnMapper::MappingList> heldList(list);
    if (logRestrictions) {
        ObjectLog::Comment(Restrictions)(L"parent(%s) - dumping the mapped restriction", m_parentName.c_str());
        ::DumpRestriction(copy, Restrictions);
    }
    ULONG rows = 0;
    IMAPITableWrapperImpl::GetRowCount(0, &rows);
    hr = IMAPITableWrapperImpl::FindRow(copy, bkOrigin, ulFlags);
    if (FAILED(hr)) {
        ObjectLog::Comment()(L"the inner FindRow failed: %x", static_cast<unsigned>(hr));
    }
    FreeRestriction(copy);
    return hr;
}

STDMETHODIMP KorvexMAPITable::Restrict(LPSRestriction lpRestriction, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(Restrict), IdText());
    const bool logRestrictions = g_logger.GetLogDetailCmntRestrictions() != 0;
    if (logRestrictions) {
        ObjectLog::Comment(Restrictions)(L"--------------- Original ---------------");
        ::DumpRestriction(lpRestriction, Restrictions);
    }
    if (!Mapped() || !lpRestriction) {
        return Mapped() ? IMAPITableWrapperImpl::Restrict(lpRestriction, ulFlags)
                        : m_pInner->Restrict(lpRestriction, ulFlags);
    }
    SRestriction *copy = nullptr;
    HRESULT hr = Mapi::CopySRestriction(lpRestriction, &copy);
    if (FAILED(hr) || !copy) {
        return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    if (logRestrictions) {
        ObjectLog::Comment(Restrictions)(L"\r\n\r\n--------------- Copy ---------------");
        ::DumpRestriction(copy, Restrictions);
    }
    m_mapper.InitColumnMapper(m_pNamedProps);
    ColumnMapper::MappingList *list = nullptr;
    m_mapper.MapRestriction(copy, &list);
    std::unique_ptr<ColumnMapper::MappingList> heldList(list);
    if (logRestrictions) {
        ObjectLog::Comment(Restrictions)(L"\r\n\r\n--------------- MappedCopy ---------------");
        ::DumpRestriction(copy, Restrictions);
        ObjectLog::Comment(Restrictions)(L"\r\n");
    }
    hr = IMAPITableWrapperImpl::Restrict(copy, ulFlags);
    if (FAILED(hr)) {
        ObjectLog::Error(kTableSource, KVX_TABLE_NAME(Restrict), __LINE__)(L"failed: %x", static_cast<unsigned>(hr));
    }
    FreeRestriction(copy);
    return hr;
}

STDMETHODIMP KorvexMAPITable::SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(SortTable), IdText());
    if (!Mapped() || !lpSortCriteria) {
        return m_pInner->SortTable(lpSortCriteria, ulFlags);
    }
    Util::ScopedBuffer<SSortOrderSet> copy(CopySortOrder(lpSortCriteria));
    if (!copy) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    m_mapper.InitColumnMapper(m_pNamedProps);
    ColumnMapper::MappingList *list = nullptr;
    m_mapper.MapSortOrder(copy.Get(), &list);
    ListPtr fresh(list);
    HRESULT hr = IMAPITableWrapperImpl::SortTable(copy.Get(), ulFlags);
    SetSortList(std::move(fresh));
    return hr;
}

STDMETHODIMP KorvexMAPITable::QuerySortOrder(LPSSortOrderSet *lppSortCriteria)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(QuerySortOrder), IdText());
    HRESULT hr = IMAPITableWrapperImpl::QuerySortOrder(lppSortCriteria);
    if (SUCCEEDED(hr) && Mapped() && lppSortCriteria && *lppSortCriteria) {
        if (ListPtr list = SortList()) {
            m_mapper.UnmapSortOrder(*lppSortCriteria, list.get());
        }
    }
    return hr;
}

void KorvexMAPITable::EditAssociatedRows(SRowSet *rows) const
{
    if (!rows) {
        return;
    }
    const BOOL noArchive = Mapi::IsAutoArchiveDisabled();
    for (ULONG r = 0; r < rows->cRows; ++r) {
        SRow &row = rows->aRow[r];
        if (!row.lpProps) {
            continue;
        }
        const SPropValue *cls = FindValue(row, PR_MESSAGE_CLASS_W);
        if (cls && cls->Value.lpszW && _wcsicmp(cls->Value.lpszW, L"IPM.Configuration.CategoryList") == 0) {
            bool writer = false, time = false;
            for (ULONG i = 0; i < row.cValues && !(writer && time); ++i) {
                SPropValue &v = row.lpProps[i];
                if (!writer && v.ulPropTag == kWriterId) {
                    v.Value.l *= 4;
                    writer = true;
                    ObjectLog::Comment()(
                        L"RoamCache Suppress: Modified PR_WRITER_ID ON IPM.Configuration.CategoryList to %d", v.Value.l);
                } else if (!time && v.ulPropTag == PR_LAST_MODIFICATION_TIME) {
                    v.Value.ft.dwLowDateTime += 100;
                    time = true;
                    ObjectLog::Comment()(
                        L"RoamCache Suppress: Modified PR_LAST_MODIFICATION_TIME ON IPM.Configuration.CategoryList to %d",
                        static_cast<int>(v.Value.ft.dwLowDateTime));
                }
            }
        }
        if (noArchive) {
            for (ULONG i = 0; i < row.cValues; ++i) {
                SPropValue &v = row.lpProps[i];
                if (v.ulPropTag == MessageProps::kAgingDeleteItems || v.ulPropTag == MessageProps::kAgingAgeFolder) {
                    v.Value.b = FALSE;
                } else if (v.ulPropTag == MessageProps::kAgingDefault) {
                    v.Value.l = 0;
                }
            }
        }
    }
}

void KorvexMAPITable::RemoveDuplicateContentIds(SRowSet *rows) const
{
    if (!rows) {
        return;
    }
    // Each content id's first row, and whether a later row repeated it.
    struct First {
        ULONG row;
        bool repeated;
    };
    std::unordered_map<std::wstring_view, First> seen;
    std::vector<ULONG> firsts;
    for (ULONG r = 0; r < rows->cRows; ++r) {
        SPropValue *id = FindValue(rows->aRow[r], kAttachContentIdW);
        if (!id || !id->Value.lpszW || !*id->Value.lpszW) {
            continue;
        }
        std::wstring_view key(id->Value.lpszW);
        auto [found, inserted] = seen.try_emplace(key, First{r, false});
        if (inserted) {
            continue;
        }
        ObjectLog::Comment()(L"Removing PR_ATTACH_CONTENT_ID (%s) from attachment #%d", id->Value.lpszW,
                             static_cast<int>(r));
        if (!found->second.repeated) {
            found->second.repeated = true;
            firsts.push_back(found->second.row);
        }
        MakeNotFound(*id);
    }
    for (ULONG r : firsts) {
        SPropValue *id = FindValue(rows->aRow[r], kAttachContentIdW);
        ObjectLog::Comment()(L"Removing PR_ATTACH_CONTENT_ID (%s) from attachment #%d", id->Value.lpszW,
                             static_cast<int>(r));
        MakeNotFound(*id);
    }
}

STDMETHODIMP KorvexMAPITable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(QueryRows), IdText());
    ObjectLog::Comment()(L"lRowCount: %d, ulFlags:%08X", static_cast<int>(lRowCount), ulFlags);
    if (!Mapped()) {
        HRESULT hr = m_pInner->QueryRows(lRowCount, ulFlags, lppRows);
        if (SUCCEEDED(hr) && lppRows && *lppRows) {
            LogRows(L"rows", *lppRows);
            if (m_kind == Assoc) {
                EditAssociatedRows(*lppRows);
            }
        }
        return hr;
    }
    ListPtr list = EnsureColumnList();
    HRESULT hr = IMAPITableWrapperImpl::QueryRows(lRowCount, ulFlags, lppRows);
    if (SUCCEEDED(hr) && lppRows && *lppRows) {
        if (RowLogging()) {
            ObjectLog::Comment(Rows)(L"unmapped rows...max of %d", static_cast<int>(lRowCount));
            ::DumpRows(*lppRows, Rows, false);
        } else {
            ObjectLog::Comment()(L"%d row(s)", static_cast<int>((*lppRows)->cRows));
        }
        if (list) {
            hr = m_mapper.UnmapRowSet(*lppRows, list.get());
            if (FAILED(hr)) {
                ObjectLog::Error(kTableSource, KVX_TABLE_NAME(QueryRows), __LINE__)(L"PostQueryRows failed: %x",
                                                                              static_cast<unsigned>(hr));
            }
        }
        if (SUCCEEDED(hr) && RowLogging()) {
            ObjectLog::Comment(Rows)(L"mapped rows");
            ::DumpRows(*lppRows, Rows, false);
        }
    }
    if (FAILED(hr)) {
        if (lppRows && *lppRows) {
            Mapi::Memory::FreeRows(*lppRows);
            *lppRows = nullptr;
        }
        SetColumnList(nullptr);
        ObjectLog::Error(kTableSource, KVX_TABLE_NAME(QueryRows), __LINE__)(L"failed: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (m_kind == Attach && lppRows) {
        RemoveDuplicateContentIds(*lppRows);
    }
    return hr;
}

STDMETHODIMP KorvexMAPITable::ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags,
                                        LPSRowSet *lppRows, ULONG *lpulMoreRows)
{
    ObjectLog::ApiBlock block(KVX_TABLE_NAME(ExpandRow), IdText());
    HRESULT hr =
        IMAPITableWrapperImpl::ExpandRow(cbInstanceKey, pbInstanceKey, ulRowCount, ulFlags, lppRows, lpulMoreRows);
    if (SUCCEEDED(hr) && Mapped() && lppRows && *lppRows) {
        if (ListPtr list = ColumnList()) {
            m_mapper.UnmapRowSet(*lppRows, list.get());
        }
    }
    return hr;
}

void KorvexMAPITable::RestoreMappedRow(SRow *row)
{
    if (!Mapped() || !row) {
        return;
    }
    ObjectLog::Comment()(L"table parent folder: %s", m_parentName.c_str());
    ListPtr list = EnsureColumnList();
    if (!list) {
        return;
    }
    SRowSet one{1, {*row}};
    if (RowLogging()) {
        ObjectLog::Comment(Rows)(L"unmapped rows");
        ::DumpRows(&one, Rows, false);
    }
    m_mapper.UnmapRowSet(&one, list.get());
    if (RowLogging()) {
        ObjectLog::Comment(Rows)(L"mapped rows");
        ::DumpRows(&one, Rows, false);
    }
}

KorvexAdviseSink::KorvexAdviseSink(IMAPIAdviseSink *clientSink, KorvexMAPITable *table)
    : IAdviseSinkWrapperImpl(clientSink), m_pTable(table)
{
    if (m_pTable) {
        m_pTable->AddRef();
    }
    SetIdText(ObjectLog::Format(L"p:%p i:%p t:%-4X KorvexAdviseSink for '%s'", static_cast<IMAPIAdviseSink *>(this), clientSink,
                     GetCurrentThreadId(), table ? table->LogTag().c_str() : L""));
}

KorvexAdviseSink::~KorvexAdviseSink()
{
    if (m_pTable) {
        m_pTable->Release();
        m_pTable = nullptr;
    }
}

STDMETHODIMP_(ULONG) KorvexAdviseSink::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::KorvexAdviseSink::OnNotify", IdText());
    g_logger.SetThreadName(L"ONNOTIFY", 1, 1, 0, L"");
    for (ULONG i = 0; lpNotifications && m_pTable && i < cNotif; ++i) {
        NOTIFICATION &n = lpNotifications[i];
        if (n.ulEventType != fnevTableModified) {
            continue;
        }
        TABLE_NOTIFICATION &tab = n.info.tab;
        if ((tab.ulTableEvent == TABLE_ROW_ADDED || tab.ulTableEvent == TABLE_ROW_MODIFIED) && tab.row.cValues &&
            tab.row.lpProps) {
            m_pTable->RestoreMappedRow(&tab.row);
        }
    }
    return IAdviseSinkWrapperImpl::OnNotify(cNotif, lpNotifications);
}

}  // namespace Korvex::Store

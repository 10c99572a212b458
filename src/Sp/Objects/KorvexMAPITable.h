// The store's own table: the forwarding table wrapper that, for the mapped kinds, sends the
// client's property tags to the inner table through the column mapper and puts them back into
// what comes out (rows, columns, sort orders, rows of table notifications). It also edits a few
// values of the rows it returns and keeps its advise connections, which it ends when it goes.
//   auto *table = new KorvexMAPITable(KorvexMAPITable::Attach, innerTable, names, L"Msg 'x'");
//   table->AddRef();                                    // takes over the inner reference
// The mapping lists are shared and replaced whole under the table's lock, so a notification
// thread reading one never sees it freed.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <memory>
#include <set>
#include <string>

#include "Provider/ColumnMapper.h"
#include "Provider/IAdviseSinkWrapperImpl.h"
#include "Provider/IMAPITableWrapperImpl.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

// {57C51352-6ABE-4AD7-B0D1-E728A680458A}: QueryInterface for it gives the inner table.
inline constexpr IID IID_IKorvexTable = {0x57c51352, 0x6abe, 0x4ad7, {0xb0, 0xd1, 0xe7, 0x28, 0xa6, 0x80, 0x45, 0x8a}};

struct IKorvexTable : public IUnknown {};

class KorvexMAPITable : public Wrappers::IMAPITableWrapperImpl, public IKorvexTable {
public:
    enum Kind : ULONG { Cont = 0, Assoc = 1, Hier = 2, Recip = 3, Attach = 4, OGQ = 5 };

    // The kind's name as the log tag shows it.
    static const wchar_t *KindName(ULONG kind);
    static bool IsMappedKind(ULONG kind) { return kind != Assoc && kind != OGQ; }

    // Takes over the caller's reference on the inner table.
    KorvexMAPITable(ULONG kind, IMAPITable *inner, Mapi::NamedProps *names, const wchar_t *parentName);
    ~KorvexMAPITable() override;

    // IUnknown of both interfaces.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMAPITable methods that do more than forward.
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;
    STDMETHODIMP SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
    STDMETHODIMP QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray) override;
    STDMETHODIMP SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought) override;
    STDMETHODIMP FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
    STDMETHODIMP Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
    STDMETHODIMP SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
    STDMETHODIMP QuerySortOrder(LPSSortOrderSet *lppSortCriteria) override;
    STDMETHODIMP QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows) override;
    STDMETHODIMP ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags,
                           LPSRowSet *lppRows, ULONG *lpulMoreRows) override;

    // Puts the client's tags back into one row, in place (rows of table notifications).
    void RestoreMappedRow(SRow *row);

    ULONG Kind() const { return m_kind; }
    const std::wstring &LogTag() const { return IdText(); }
    IMAPITable *InnerTable() const { return Inner(); }
    // The advise connections still open.
    size_t ConnectionCount() const;

private:
    using ListPtr = std::shared_ptr<const ColumnMapper::MappingList>;

    bool Mapped() const { return IsMappedKind(m_kind); }
    ListPtr ColumnList() const;
    void SetColumnList(ListPtr list);
    ListPtr SortList() const;
    void SetSortList(ListPtr list);
    // The column list, derived from the inner table's current columns when there is none.
    ListPtr EnsureColumnList();
    void EditAssociatedRows(SRowSet *rows) const;
    void RemoveDuplicateContentIds(SRowSet *rows) const;

    mutable Util::CriticalSection m_csConnections;
    mutable Util::CriticalSection m_csLists;
    Mapi::NamedProps *m_pNamedProps;
    std::wstring m_parentName;
    std::wstring m_kindName;
    ULONG m_kind;
    ColumnMapper m_mapper;
    ListPtr m_columnList;
    ListPtr m_sortList;
    std::set<ULONG> m_connections;
};

// The sink given to the inner table: rows added or modified get the client's tags back before the
// client's own sink sees them.
class KorvexAdviseSink : public Wrappers::IAdviseSinkWrapperImpl {
public:
    // Keeps the client's sink without a reference of its own (the table's Advise adds one) and
    // takes one on the table.
    KorvexAdviseSink(IMAPIAdviseSink *clientSink, KorvexMAPITable *table);
    ~KorvexAdviseSink() override;

    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override;

private:
    KorvexMAPITable *m_pTable;
};

}  // namespace Korvex::Store

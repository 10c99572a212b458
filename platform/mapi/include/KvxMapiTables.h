// Table engine of MAPI32.DLL as other modules see it: a row source that a store backend implements
// and hands to KvxCreateTableView, which builds an IMAPITable over it (restriction, sort, bookmarks,
// notifications, multi-valued instances), and the one restriction evaluator the DLL uses.
//
// A source may apply a restriction and a sort itself (a database pushes them into its query); the
// view evaluates whatever the source reports it did not apply, with the same evaluator and sort
// order that the DLL's in-memory tables use. A source that applied the sort is read lazily: rows are
// pulled from its cursor only as far as the client reads.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiutil.h>

// A row as the restriction evaluator sees it; valid for the duration of one call.
struct IKvxRowAccess {
    // The row's value for a tag (a tag of type PT_UNSPECIFIED matches by id), or null.
    virtual LPSPropValue STDMETHODCALLTYPE FindProp(ULONG ulPropTag) = 0;
    // Rows of a sub-object (PR_MESSAGE_RECIPIENTS, PR_MESSAGE_ATTACHMENTS); 0 when there are none.
    virtual ULONG STDMETHODCALLTYPE SubRowCount(ULONG ulSubObject) = 0;
    virtual IKvxRowAccess *STDMETHODCALLTYPE SubRow(ULONG ulSubObject, ULONG iRow) = 0;

protected:
    ~IKvxRowAccess() = default;
};

// What IKvxRowSource::OpenCursor reports it has applied itself.
#define KVX_APPLIED_RESTRICTION ((ULONG)0x00000001)
#define KVX_APPLIED_SORT ((ULONG)0x00000002)

// {7E50EAB5-CCF4-4517-ADDB-54F2DECB9D17}
DEFINE_GUID(IID_IKvxRowCursor, 0x7e50eab5, 0xccf4, 0x4517, 0xad, 0xdb, 0x54, 0xf2, 0xde, 0xcb, 0x9d, 0x17);
// {CA563BAB-86ED-4BE1-BFBC-C907F13CD895}
DEFINE_GUID(IID_IKvxRowSourceSink, 0xca563bab, 0x86ed, 0x4be1, 0xbf, 0xbc, 0xc9, 0x07, 0xf1, 0x3c, 0xd8, 0x95);
// {C085C1BF-96D2-4AF8-BE44-54BEED0835EB}
DEFINE_GUID(IID_IKvxRowSource, 0xc085c1bf, 0x96d2, 0x4af8, 0xbe, 0x44, 0x54, 0xbe, 0xed, 0x08, 0x35, 0xeb);
// {5D1C7A3E-2B64-4F0B-9E27-8C41A6F0D2B9}
DEFINE_GUID(IID_IKvxRestrictionMapper, 0x5d1c7a3e, 0x2b64, 0x4f0b, 0x9e, 0x27, 0x8c, 0x41, 0xa6, 0xf0, 0xd2, 0xb9);

#undef INTERFACE
#define INTERFACE IKvxRowCursor
DECLARE_INTERFACE_(IKvxRowCursor, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID *ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    // Up to cMax further rows in the cursor's order; a set of 0 rows at the end. Each row's values
    // are one MAPI buffer (FreeProws releases the set).
    STDMETHOD(Next)(THIS_ ULONG cMax, LPSRowSet *lppRows) PURE;
    // The number of rows the cursor yields, when known without reading them; else MAPI_E_NO_SUPPORT.
    STDMETHOD(GetCount)(THIS_ ULONG *lpulCount) PURE;
};

#undef INTERFACE
#define INTERFACE IKvxRowSourceSink
DECLARE_INTERFACE_(IKvxRowSourceSink, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID *ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    // TABLE_ROW_ADDED / TABLE_ROW_MODIFIED with the whole row, TABLE_ROW_DELETED with at least the
    // index column, TABLE_RELOAD (lpRow null) when the source cannot say what changed.
    STDMETHOD_(void, OnRowEvent)(THIS_ ULONG ulEvent, LPSRow lpRow) PURE;
};

#undef INTERFACE
#define INTERFACE IKvxRowSource
DECLARE_INTERFACE_(IKvxRowSource, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID *ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    // The column whose value identifies a row.
    STDMETHOD(GetIndexColumn)(THIS_ ULONG *lpulPropTag) PURE;
    // Every column the source has (QueryColumns with TBL_ALL_COLUMNS); a MAPI buffer.
    STDMETHOD(GetAllColumns)(THIS_ LPSPropTagArray *lppColumns) PURE;
    // A cursor over the rows. lpRes and lpSort may be null; lpColumns lists the columns the view
    // needs (a row may carry more). *lpulApplied receives KVX_APPLIED_* for what the cursor did.
    STDMETHOD(OpenCursor)(THIS_ LPSRestriction lpRes, LPSSortOrderSet lpSort, LPSPropTagArray lpColumns,
                          ULONG *lpulApplied, IKvxRowCursor **lppCursor) PURE;
    STDMETHOD(Advise)(THIS_ IKvxRowSourceSink *lpSink, ULONG *lpulConnection) PURE;
    STDMETHOD(Unadvise)(THIS_ ULONG ulConnection) PURE;
};

// What a row source may answer besides IKvxRowSource: it restates restrictions the evaluator cannot
// judge by itself (an ambiguous-name restriction, for example) in terms of columns its rows carry.
// A view asks it for every restriction a client gives to Restrict or FindRow, and keeps and
// evaluates the restated form.
#undef INTERFACE
#define INTERFACE IKvxRestrictionMapper
DECLARE_INTERFACE_(IKvxRestrictionMapper, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID *ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    // *lppMapped receives the restated restriction as one MAPIAllocateBuffer buffer, or null when
    // lpRes needs no restating.
    STDMETHOD(MapRestriction)(THIS_ LPSRestriction lpRes, LPSRestriction *lppMapped) PURE;
};
#undef INTERFACE

#ifdef __cplusplus
extern "C" {
#endif

// An IMAPITable view over a row source (the view holds a reference on the source).
STDAPI KvxCreateTableView(IKvxRowSource *lpSource, ULONG ulTableType, LPSPropTagArray lpColumns,
                          LPMAPITABLE *lppTable);
// S_OK, or MAPI_E_INVALID_PARAMETER (null pointers, bad operators or types) or MAPI_E_TOO_COMPLEX
// (nesting too deep, unknown restriction type, RELOP_RE, content match on a type without content).
STDAPI_(SCODE) KvxValidateRestriction(LPSRestriction lpRes);
// Whether a row satisfies a valid restriction.
STDAPI_(BOOL) KvxEvaluateRestriction(LPSRestriction lpRes, IKvxRowAccess *lpRow);

#ifdef __cplusplus
}
#endif

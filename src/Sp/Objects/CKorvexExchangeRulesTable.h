// The Inbox's rules table in the BES edition: one out-of-office rule built from the server's
// setting, kept in an in-memory table. The rule's actions and condition are held there as PT_LONG
// placeholders; the table shows callers their real types, the actions as one out-of-office reply
// with the store's template message.
//   KvxAtl::CComObject<CKorvexExchangeRulesTable> *table = nullptr;
//   KvxAtl::CComObject<CKorvexExchangeRulesTable>::CreateInstance(&table);
//   table->AddRef();
//   hr = table->Initialize(MAPI_UNICODE, enabled, templateEid);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include "Logging/KorObj.h"
#include "Mapi/CEntryID.h"
#include "Objects/ExchangeRules.h"
#include "ScopedInterface.h"
#include "atlite/AtlLite.h"

namespace Korvex::Store {

inline constexpr ULONG PR_RULE_ID = PROP_TAG(PT_I8, 0x6674);
inline constexpr ULONG PR_RULE_SEQUENCE = PROP_TAG(PT_LONG, 0x6676);
inline constexpr ULONG PR_RULE_STATE = PROP_TAG(PT_LONG, 0x6677);
inline constexpr ULONG PR_RULE_USER_FLAGS = PROP_TAG(PT_LONG, 0x6678);
inline constexpr ULONG PR_RULE_CONDITION = PROP_TAG(PT_RESTRICTION, 0x6679);
inline constexpr ULONG PR_RULE_ACTIONS = PROP_TAG(PT_ACTIONS, 0x6680);
inline constexpr ULONG PR_RULE_PROVIDER_W = PROP_TAG(PT_UNICODE, 0x6681);
inline constexpr ULONG PR_RULE_PROVIDER_A = PROP_TAG(PT_STRING8, 0x6681);
inline constexpr ULONG PR_RULE_NAME_W = PROP_TAG(PT_UNICODE, 0x6682);
inline constexpr ULONG PR_RULE_NAME_A = PROP_TAG(PT_STRING8, 0x6682);
inline constexpr ULONG PR_RULE_LEVEL = PROP_TAG(PT_LONG, 0x6683);
// The placeholders of the actions and the condition inside the in-memory table.
inline constexpr ULONG kHeldActionsTag = PROP_TAG(PT_LONG, 0x6680);
inline constexpr ULONG kHeldConditionTag = PROP_TAG(PT_LONG, 0x6679);

// Rule states: ST_ENABLED, ST_ONLY_WHEN_OOF, ST_KEEP_OOF_HIST.
inline constexpr LONG kRuleStateOn = 0x01 | 0x04 | 0x08;
inline constexpr LONG kRuleStateOff = 0x04 | 0x08;

class CKorvexExchangeRulesTable : public KvxAtl::CComObjectRootEx<KvxAtl::CComSingleThreadModel>,
                                  public IMAPITable,
                                  public Util::KorObj {
public:
    BEGIN_COM_MAP(CKorvexExchangeRulesTable)
        COM_INTERFACE_ENTRY_IID(IID_IMAPITable, IMAPITable)
    END_COM_MAP()

    CKorvexExchangeRulesTable();
    ~CKorvexExchangeRulesTable();

    // Builds the one-row table; MAPI_UNICODE in flags makes the string columns wide.
    HRESULT Initialize(ULONG flags, BOOL enabled, const Mapi::CEntryID &templateEid);

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection) override;
    STDMETHODIMP Unadvise(ULONG ulConnection) override;
    STDMETHODIMP GetStatus(ULONG *lpulTableStatus, ULONG *lpulTableType) override;
    STDMETHODIMP SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
    STDMETHODIMP QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray) override;
    STDMETHODIMP GetRowCount(ULONG ulFlags, ULONG *lpulCount) override;
    STDMETHODIMP SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought) override;
    STDMETHODIMP SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) override;
    STDMETHODIMP QueryPosition(ULONG *lpulRow, ULONG *lpulNumerator, ULONG *lpulDenominator) override;
    STDMETHODIMP FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
    STDMETHODIMP Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
    STDMETHODIMP CreateBookmark(BOOKMARK *lpbkPosition) override;
    STDMETHODIMP FreeBookmark(BOOKMARK bkPosition) override;
    STDMETHODIMP SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
    STDMETHODIMP QuerySortOrder(LPSSortOrderSet *lppSortCriteria) override;
    STDMETHODIMP QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags,
                           LPSRowSet *lppRows, ULONG *lpulMoreRows) override;
    STDMETHODIMP CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG *lpulRowCount) override;
    STDMETHODIMP WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG *lpulTableStatus) override;
    STDMETHODIMP GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG *lpcbCollapseState,
                                  LPBYTE *lppbCollapseState) override;
    STDMETHODIMP SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                                  BOOKMARK *lpbkLocation) override;

private:
    // The actions and condition of one row in their callers' types, allocated with the row.
    HRESULT MapRow(SRow &row);

    Mapi::CEntryID m_oofTemplateEid;
    Util::ScopedInterface<IMAPITable> m_pView;
};

}  // namespace Korvex::Store

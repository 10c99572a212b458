#include "Objects/CKorvexExchangeRulesTable.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>

#include "Diagnostics/MapiDump.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Mapi/Memory.h"
#include "Objects/ObjectLog.h"
#include "ScopedBuffer.h"

namespace Korvex::Store {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::FnAPI;

constexpr const wchar_t *kSource = L"src\\Sp\\Objects\\CKorvexExchangeRulesTable.cpp";
constexpr char kProviderA[] = "MSFT:TDX OOF Rules";
constexpr wchar_t kProviderW[] = L"MSFT:TDX OOF Rules";
constexpr ULONG kColumnCount = 10;

#define KVX_RULES_NAME(Method) L"Korvex::Store::CKorvexExchangeRulesTable::" #Method

struct ColumnList {
    ULONG cValues;
    ULONG aulPropTag[kColumnCount];
};

// The table's columns; the two string columns by the caller's character set.
void FillColumns(ColumnList &columns, bool wide)
{
    const ULONG tags[kColumnCount] = {PR_INSTANCE_KEY,
                                      PR_RULE_ID,
                                      PR_RULE_SEQUENCE,
                                      wide ? PR_RULE_PROVIDER_W : PR_RULE_PROVIDER_A,
                                      PR_RULE_STATE,
                                      PR_RULE_USER_FLAGS,
                                      PR_RULE_LEVEL,
                                      wide ? PR_RULE_NAME_W : PR_RULE_NAME_A,
                                      kHeldActionsTag,
                                      kHeldConditionTag};
    columns.cValues = kColumnCount;
    std::memcpy(columns.aulPropTag, tags, sizeof(tags));
}

// The tag a caller names for the one the table holds, and back.
ULONG ToCaller(ULONG tag)
{
    return tag == kHeldActionsTag ? PR_RULE_ACTIONS : tag == kHeldConditionTag ? PR_RULE_CONDITION : tag;
}

ULONG ToHeld(ULONG tag)
{
    return tag == PR_RULE_ACTIONS ? kHeldActionsTag : tag == PR_RULE_CONDITION ? kHeldConditionTag : tag;
}

TraceVarArgs Returning() { return ObjectLog::Comment(); }

}  // namespace

CKorvexExchangeRulesTable::CKorvexExchangeRulesTable() { SetIdText(DefaultIdText(this)); }

CKorvexExchangeRulesTable::~CKorvexExchangeRulesTable() = default;

HRESULT CKorvexExchangeRulesTable::Initialize(ULONG flags, BOOL enabled, const Mapi::CEntryID &templateEid)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_RULES_NAME(Initialize), IdText());
    m_oofTemplateEid = templateEid;
    const bool wide = (flags & MAPI_UNICODE) != 0;
    ColumnList columns{};
    FillColumns(columns, wide);

    Util::ScopedInterface<ITableData> data;
    HRESULT hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                             TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<SPropTagArray *>(&columns),
                             data.Out());
    if (SUCCEEDED(hr)) {
        BYTE instanceKey[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        SPropValue values[kColumnCount] = {};
        for (ULONG i = 0; i < kColumnCount; ++i) {
            values[i].ulPropTag = columns.aulPropTag[i];
        }
        values[0].Value.bin = {sizeof(instanceKey), instanceKey};
        values[1].Value.li.QuadPart = 1;
        values[2].Value.l = 0;
        if (wide) {
            values[3].Value.lpszW = const_cast<wchar_t *>(kProviderW);
            values[7].Value.lpszW = const_cast<wchar_t *>(L"");
        } else {
            values[3].Value.lpszA = const_cast<char *>(kProviderA);
            values[7].Value.lpszA = const_cast<char *>("");
        }
        values[4].Value.l = enabled ? kRuleStateOn : kRuleStateOff;
        values[5].Value.l = 2;
        values[6].Value.l = 0;
        values[8].Value.l = 0;
        values[9].Value.l = 0;
        SRow row{0, kColumnCount, values};
        hr = data->HrModifyRow(&row);
    }
    if (SUCCEEDED(hr)) {
        hr = data->HrGetView(nullptr, nullptr, 0, m_pView.Out());
    }
    Returning()(L"Returning 0x%x", static_cast<unsigned>(FAILED(hr) ? hr : S_OK));
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CKorvexExchangeRulesTable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_RULES_NAME(SetColumns), IdText());
    if (!m_pView) {
        return MAPI_E_CALL_FAILED;
    }
    HRESULT hr = S_OK;
    if (!lpPropTagArray) {
        hr = m_pView->SetColumns(nullptr, ulFlags);
    } else {
        Util::ScopedBuffer<SPropTagArray> copy;
        hr = Mapi::Memory::AllocateBuffer(CbSPropTagArray(lpPropTagArray), reinterpret_cast<void **>(copy.Out()));
        if (SUCCEEDED(hr)) {
            copy->cValues = lpPropTagArray->cValues;
            for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
                copy->aulPropTag[i] = ToHeld(lpPropTagArray->aulPropTag[i]);
            }
            hr = m_pView->SetColumns(copy.Get(), ulFlags);
        }
    }
    Returning()(L"Returning 0x%x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CKorvexExchangeRulesTable::QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_RULES_NAME(QueryColumns), IdText());
    if (!m_pView) {
        return MAPI_E_CALL_FAILED;
    }
    HRESULT hr = m_pView->QueryColumns(ulFlags, lpPropTagArray);
    if (SUCCEEDED(hr) && lpPropTagArray && *lpPropTagArray) {
        for (ULONG i = 0; i < (*lpPropTagArray)->cValues; ++i) {
            (*lpPropTagArray)->aulPropTag[i] = ToCaller((*lpPropTagArray)->aulPropTag[i]);
        }
    }
    Returning()(L"Returning 0x%x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CKorvexExchangeRulesTable::MapRow(SRow &row)
{
    for (ULONG i = 0; i < row.cValues; ++i) {
        SPropValue &value = row.lpProps[i];
        if (value.ulPropTag == kHeldConditionTag) {
            value.ulPropTag = PR_RULE_CONDITION;
            value.Value.lpszA = nullptr;
        } else if (value.ulPropTag == kHeldActionsTag) {
            ACTIONS *actions = nullptr;
            HRESULT hr = Mapi::Memory::AllocateMore(sizeof(ACTIONS), row.lpProps, reinterpret_cast<void **>(&actions));
            if (FAILED(hr)) {
                return hr;
            }
            ACTION *action = nullptr;
            hr = Mapi::Memory::AllocateMore(sizeof(ACTION), row.lpProps, reinterpret_cast<void **>(&action));
            if (FAILED(hr)) {
                return hr;
            }
            std::memset(action, 0, sizeof(ACTION));
            action->acttype = OP_OOF_REPLY;
            const ULONG size = m_oofTemplateEid;
            if (size) {
                void *bytes = nullptr;
                hr = Mapi::Memory::AllocateMore(size, row.lpProps, &bytes);
                if (FAILED(hr)) {
                    return hr;
                }
                std::memcpy(bytes, static_cast<ENTRYID *>(m_oofTemplateEid), size);
                action->actReply.cbEntryId = size;
                action->actReply.lpEntryId = static_cast<ENTRYID *>(bytes);
            }
            actions->ulVersion = EDK_RULES_VERSION;
            actions->cActions = 1;
            actions->lpAction = action;
            value.ulPropTag = PR_RULE_ACTIONS;
            value.Value.lpszA = reinterpret_cast<char *>(actions);
        }
    }
    return S_OK;
}

HRESULT CKorvexExchangeRulesTable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_RULES_NAME(QueryRows), IdText());
    if (!m_pView) {
        return MAPI_E_CALL_FAILED;
    }
    HRESULT hr = m_pView->QueryRows(lRowCount, ulFlags, lppRows);
    if (SUCCEEDED(hr) && lppRows && *lppRows) {
        for (ULONG r = 0; r < (*lppRows)->cRows && SUCCEEDED(hr); ++r) {
            hr = MapRow((*lppRows)->aRow[r]);
        }
        if (FAILED(hr)) {
            FreeProws(*lppRows);
            *lppRows = nullptr;
        } else if (g_logger.GetLogDetailCmntRows()) {
            ObjectLog::Comment(Util::LogBits::Rows)(L"mapped rows");
            ::DumpRows(*lppRows, Util::LogBits::Rows, false);
        }
    }
    Returning()(L"Returning 0x%x", static_cast<unsigned>(hr));
    return hr;
}

// The rest goes to the view as it is.
#define KVX_RULES_FORWARD(Method, Params, Args)                                                       \
    HRESULT CKorvexExchangeRulesTable::Method Params                                                  \
    {                                                                                                 \
        CLogBlock block(AreaMAPI, FnAPI, KVX_RULES_NAME(Method), IdText());                           \
        return m_pView ? m_pView->Method Args : MAPI_E_CALL_FAILED;                                   \
    }

KVX_RULES_FORWARD(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),
                  (hResult, ulFlags, lppMAPIError))
KVX_RULES_FORWARD(Advise, (ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection),
                  (ulEventMask, lpAdviseSink, lpulConnection))
KVX_RULES_FORWARD(Unadvise, (ULONG ulConnection), (ulConnection))
KVX_RULES_FORWARD(GetStatus, (ULONG * lpulTableStatus, ULONG *lpulTableType), (lpulTableStatus, lpulTableType))
KVX_RULES_FORWARD(GetRowCount, (ULONG ulFlags, ULONG *lpulCount), (ulFlags, lpulCount))
KVX_RULES_FORWARD(SeekRow, (BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought), (bkOrigin, lRowCount, lplRowsSought))
KVX_RULES_FORWARD(SeekRowApprox, (ULONG ulNumerator, ULONG ulDenominator), (ulNumerator, ulDenominator))
KVX_RULES_FORWARD(QueryPosition, (ULONG * lpulRow, ULONG *lpulNumerator, ULONG *lpulDenominator),
                  (lpulRow, lpulNumerator, lpulDenominator))
KVX_RULES_FORWARD(FindRow, (LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags),
                  (lpRestriction, bkOrigin, ulFlags))
KVX_RULES_FORWARD(Restrict, (LPSRestriction lpRestriction, ULONG ulFlags), (lpRestriction, ulFlags))
KVX_RULES_FORWARD(CreateBookmark, (BOOKMARK * lpbkPosition), (lpbkPosition))
KVX_RULES_FORWARD(FreeBookmark, (BOOKMARK bkPosition), (bkPosition))
KVX_RULES_FORWARD(SortTable, (LPSSortOrderSet lpSortCriteria, ULONG ulFlags), (lpSortCriteria, ulFlags))
KVX_RULES_FORWARD(QuerySortOrder, (LPSSortOrderSet * lppSortCriteria), (lppSortCriteria))
KVX_RULES_FORWARD(Abort, (), ())
KVX_RULES_FORWARD(ExpandRow,
                  (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet *lppRows,
                   ULONG *lpulMoreRows),
                  (cbInstanceKey, pbInstanceKey, ulRowCount, ulFlags, lppRows, lpulMoreRows))
KVX_RULES_FORWARD(CollapseRow, (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG *lpulRowCount),
                  (cbInstanceKey, pbInstanceKey, ulFlags, lpulRowCount))
KVX_RULES_FORWARD(WaitForCompletion, (ULONG ulFlags, ULONG ulTimeout, ULONG *lpulTableStatus),
                  (ulFlags, ulTimeout, lpulTableStatus))
KVX_RULES_FORWARD(GetCollapseState,
                  (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG *lpcbCollapseState,
                   LPBYTE *lppbCollapseState),
                  (ulFlags, cbInstanceKey, lpbInstanceKey, lpcbCollapseState, lppbCollapseState))
KVX_RULES_FORWARD(SetCollapseState,
                  (ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK *lpbkLocation),
                  (ulFlags, cbCollapseState, pbCollapseState, lpbkLocation))

}  // namespace Korvex::Store

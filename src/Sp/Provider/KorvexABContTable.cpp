#include "Provider/KorvexABContTable.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "Diagnostics/ErrorText.h"
#include "Diagnostics/MapiDump.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Provider/GalDirectory.h"
#include "Provider/LoggedRelease.h"
#include "Provider/WrapperComment.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Wrappers::WrapperComment;

#define KVX_CONT_NAME(Method) L"Korvex::Store::KorvexABContTable::" #Method

// Holds the table lock, then reaches the view when there is one, else the wrapped table through
// the forwarding wrapper.
#define KVX_CONT_LOCKED(Method, Params, Args)                                               \
    STDMETHODIMP KorvexABContTable::Method Params                                           \
    {                                                                                       \
        Util::AutoCriticalSection guard(m_csTable);                                         \
        CLogBlock block(AreaMAPI, FnInternal, KVX_CONT_NAME(Method), IdText());             \
        return m_pView ? m_pView->Method Args : IMAPITableWrapperImpl::Method Args;         \
    }

namespace {

const wchar_t kSource[] = L"src\\Sp\\Provider\\KorvexABContTable.cpp";

constexpr LONG kRowBatch = 100;
constexpr LONG kDteAclCapable = 0x40000000;
constexpr LONG kDtRoom = 7;
constexpr LONG kDtEquipment = 8;
constexpr LONG kDtDistList = 1;
constexpr wchar_t kLocationSuffix[] = L" (Location)";
constexpr wchar_t kEquipmentSuffix[] = L" (Equipment)";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

bool EqualNoCase(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The text of a string value in Unicode; false for any other type.
bool TextOf(const SPropValue &value, std::wstring &text)
{
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE:
        text = value.Value.lpszW ? value.Value.lpszW : L"";
        return true;
    case PT_STRING8:
        text = WideText(value.Value.lpszA);
        return true;
    default:
        return false;
    }
}

// Cuts the suffix off the name in place; false when the name does not end with it.
template <class Char>
bool CutSuffix(Char *name, const wchar_t *suffix)
{
    if (!name) {
        return false;
    }
    size_t length = 0;
    while (name[length]) {
        ++length;
    }
    const size_t suffixLength = std::wcslen(suffix);
    if (length < suffixLength) {
        return false;
    }
    for (size_t i = 0; i < suffixLength; ++i) {
        if (static_cast<wchar_t>(name[length - suffixLength + i]) != suffix[i]) {
            return false;
        }
    }
    name[length - suffixLength] = 0;
    return true;
}

// The positions of the tracked columns in the first row; -1 for absent, the last one of an id wins.
struct TrackedColumns {
    int email = -1, smtp = -1, homeMdb = -1, homeMta = -1, displayType = -1, displayTypeEx = -1, name = -1;

    explicit TrackedColumns(const SRow &row)
    {
        for (ULONG i = 0; i < row.cValues && row.lpProps; ++i) {
            const ULONG tag = row.lpProps[i].ulPropTag;
            const int at = static_cast<int>(i);
            switch (PROP_ID(tag)) {
            case kIdEmailAddress: email = at; break;
            case kIdSmtpAddress: smtp = at; break;
            case kIdHomeMdb: homeMdb = at; break;
            case kIdHomeMta: homeMta = at; break;
            case kIdDisplayTypeEx: displayTypeEx = at; break;
            case kIdNormalizedSubject: name = at; break;
            default: break;
            }
            if (tag == PR_DISPLAY_TYPE) {
                displayType = at;
            }
        }
    }
};

// The value at a position of a row, or null when the row has fewer values.
SPropValue *At(SRow &row, int position)
{
    return position >= 0 && row.lpProps && static_cast<ULONG>(position) < row.cValues ? &row.lpProps[position] : nullptr;
}

HRESULT CopyTextMore(const std::wstring &text, void *parent, wchar_t *&out)
{
    out = nullptr;
    return Mapi::Memory::AllocateMore(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), parent,
                                      reinterpret_cast<void **>(&out)) == S_OK && out
               ? (std::wmemcpy(out, text.c_str(), text.size() + 1), S_OK)
               : MAPI_E_NOT_ENOUGH_MEMORY;
}

HRESULT CopyTextMore(const std::string &text, void *parent, char *&out)
{
    out = nullptr;
    return Mapi::Memory::AllocateMore(static_cast<ULONG>(text.size() + 1), parent, reinterpret_cast<void **>(&out)) ==
                   S_OK && out
               ? (std::memcpy(out, text.c_str(), text.size() + 1), S_OK)
               : MAPI_E_NOT_ENOUGH_MEMORY;
}

// The BES edition: SMTP from the e-mail address, the directory names where the row has none.
HRESULT FillDirectoryColumns(SRowSet *rows, const TrackedColumns &at)
{
    IMAPISupport *support = Rpc::UserSession::GetSupportObject();
    if (!support) {
        ErrorLine(KVX_CONT_NAME(PostProcessRows), __LINE__)(L"GetSupportObject() failed.");
        return E_FAIL;
    }
    std::shared_ptr<const GalProfile> read;
    if (FAILED(ReadGalProfile(support, read))) {
        return E_FAIL;
    }
    const GalProfile &profile = *read;
    WrapperComment(AreaMAPI, Detailed)(L"the mail server is %s", profile.server.c_str());
    const std::wstring mdb = HomeMdbName(profile.server);
    const std::wstring mta = HomeMtaName(profile.server);
    WrapperComment(AreaMAPI, Detailed)(L"MDB string is %s", mdb.c_str());
    WrapperComment(AreaMAPI, Detailed)(L"MTA string is %s", mta.c_str());
    for (ULONG r = 0; r < rows->cRows; ++r) {
        SRow &row = rows->aRow[r];
        std::string ansi;
        bool haveAddress = false;
        if (SPropValue *email = At(row, at.email)) {
            std::wstring text;
            if (TextOf(*email, text)) {
                ansi = PROP_TYPE(email->ulPropTag) == PT_STRING8 ? std::string(email->Value.lpszA ? email->Value.lpszA : "")
                                                                 : NarrowText(text.c_str());
                haveAddress = true;
                WrapperComment(AreaMAPI, Detailed)(L"obtaining PR_EMAIL_ADDRESS: %hs with ansi at index %d", ansi.c_str(),
                                                   static_cast<int>(r));
            }
        }
        if (SPropValue *smtp = At(row, at.smtp); smtp && haveAddress) {
            char *copy = nullptr;
            if (SUCCEEDED(CopyTextMore(ansi, row.lpProps, copy))) {
                smtp->ulPropTag = CHANGE_PROP_TYPE(smtp->ulPropTag, PT_STRING8);
                smtp->Value.lpszA = copy;
                WrapperComment(AreaMAPI, Detailed)(L"populating PR_SMTP_ADDRESS with ansi at index %d", static_cast<int>(r));
            }
        }
        struct {
            int position;
            const std::wstring &text;
            const wchar_t *line;
        } names[] = {{at.homeMdb, mdb, L"populating PR_EMS_AB_HOME_MDB with unicode at index %d"},
                     {at.homeMta, mta, L"populating PR_EMS_AB_HOME_MTA with unicode at index %d"}};
        for (const auto &name : names) {
            SPropValue *value = At(row, name.position);
            if (!value || PROP_TYPE(value->ulPropTag) != PT_ERROR) {
                continue;
            }
            wchar_t *copy = nullptr;
            if (SUCCEEDED(CopyTextMore(name.text, row.lpProps, copy))) {
                value->ulPropTag = CHANGE_PROP_TYPE(value->ulPropTag, PT_UNICODE);
                value->Value.lpszW = copy;
                WrapperComment(AreaMAPI, Detailed)(name.line, static_cast<int>(r));
            }
        }
    }
    return S_OK;
}

// Outside the BES edition: the extended display type of users, lists, rooms and equipment.
void FillDisplayTypeEx(SRowSet *rows, const TrackedColumns &at)
{
    for (ULONG r = 0; r < rows->cRows; ++r) {
        SRow &row = rows->aRow[r];
        SPropValue *type = At(row, at.displayType);
        SPropValue *extended = At(row, at.displayTypeEx);
        SPropValue *name = At(row, at.name);
        if (!type || !extended || !name || type->ulPropTag != PR_DISPLAY_TYPE) {
            continue;
        }
        if (type->Value.l == DT_MAILUSER) {
            extended->ulPropTag = kTagDisplayTypeEx;
            extended->Value.l = kDteAclCapable;
            if (PROP_TYPE(name->ulPropTag) == PT_UNICODE && name->Value.lpszW) {
                if (CutSuffix(name->Value.lpszW, kLocationSuffix)) {
                    extended->Value.l = kDtRoom;
                } else if (CutSuffix(name->Value.lpszW, kEquipmentSuffix)) {
                    extended->Value.l = kDtEquipment;
                } else {
                    continue;
                }
                WrapperComment(AreaMAPI, Detailed)(L"Identified resource in GAL: %ls", name->Value.lpszW);
            } else if (PROP_TYPE(name->ulPropTag) == PT_STRING8 && name->Value.lpszA) {
                if (CutSuffix(name->Value.lpszA, kLocationSuffix)) {
                    extended->Value.l = kDtRoom;
                } else if (CutSuffix(name->Value.lpszA, kEquipmentSuffix)) {
                    extended->Value.l = kDtEquipment;
                } else {
                    continue;
                }
                WrapperComment(AreaMAPI, Detailed)(L"Identified resource in GAL: %hs", name->Value.lpszA);
            }
        } else if (type->Value.l == DT_DISTLIST) {
            extended->ulPropTag = kTagDisplayTypeEx;
            extended->Value.l = kDtDistList;
        }
    }
}

}  // namespace

KorvexABContTable::KorvexABContTable(IMAPITable *inner, const std::wstring &identity)
    : KorvexBESABHierTable(inner, identity)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_CONT_NAME(KorvexABContTable), IdText());
}

KorvexABContTable::~KorvexABContTable()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_CONT_NAME(~KorvexABContTable), IdText());
    DropView();
}

void KorvexABContTable::DropView()
{
    IMAPITable *view = m_pView;
    m_pView = nullptr;
    if (view) {
        view->Release();
    }
}

STDMETHODIMP_(ULONG) KorvexABContTable::Release()
{
    return LoggedRelease(m_lRefCount, KVX_CONT_NAME(Release), IdText(), [this] { return IMAPITableWrapperImpl::Release(); });
}

STDMETHODIMP KorvexABContTable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags)
{
    Util::AutoCriticalSection guard(m_csTable);
    CLogBlock block(AreaGeneral, FnInternal, KVX_CONT_NAME(SetColumns), IdText());
    return m_pView ? m_pView->SetColumns(lpPropTagArray, ulFlags) : IMAPITableWrapperImpl::SetColumns(lpPropTagArray, ulFlags);
}

KVX_CONT_LOCKED(QueryColumns, (ULONG ulFlags, LPSPropTagArray *lpPropTagArray), (ulFlags, lpPropTagArray))
KVX_CONT_LOCKED(GetRowCount, (ULONG ulFlags, ULONG *lpulCount), (ulFlags, lpulCount))
KVX_CONT_LOCKED(SeekRow, (BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought), (bkOrigin, lRowCount, lplRowsSought))
KVX_CONT_LOCKED(SeekRowApprox, (ULONG ulNumerator, ULONG ulDenominator), (ulNumerator, ulDenominator))
KVX_CONT_LOCKED(QueryPosition, (ULONG *lpulRow, ULONG *lpulNumerator, ULONG *lpulDenominator),
                (lpulRow, lpulNumerator, lpulDenominator))
KVX_CONT_LOCKED(CreateBookmark, (BOOKMARK *lpbkPosition), (lpbkPosition))
KVX_CONT_LOCKED(FreeBookmark, (BOOKMARK bkPosition), (bkPosition))
KVX_CONT_LOCKED(SortTable, (LPSSortOrderSet lpSortCriteria, ULONG ulFlags), (lpSortCriteria, ulFlags))
KVX_CONT_LOCKED(QuerySortOrder, (LPSSortOrderSet *lppSortCriteria), (lppSortCriteria))
KVX_CONT_LOCKED(Abort, (), ())
KVX_CONT_LOCKED(ExpandRow,
                (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet *lppRows,
                 ULONG *lpulMoreRows),
                (cbInstanceKey, pbInstanceKey, ulRowCount, ulFlags, lppRows, lpulMoreRows))
KVX_CONT_LOCKED(CollapseRow, (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG *lpulRowCount),
                (cbInstanceKey, pbInstanceKey, ulFlags, lpulRowCount))
KVX_CONT_LOCKED(WaitForCompletion, (ULONG ulFlags, ULONG ulTimeout, ULONG *lpulTableStatus),
                (ulFlags, ulTimeout, lpulTableStatus))
KVX_CONT_LOCKED(GetCollapseState,
                (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG *lpcbCollapseState,
                 LPBYTE *lppbCollapseState),
                (ulFlags, cbInstanceKey, lpbInstanceKey, lpcbCollapseState, lppbCollapseState))
KVX_CONT_LOCKED(SetCollapseState, (ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK *lpbkLocation),
                (ulFlags, cbCollapseState, pbCollapseState, lpbkLocation))

STDMETHODIMP KorvexABContTable::Restrict(LPSRestriction lpRestriction, ULONG ulFlags)
{
    Util::AutoCriticalSection guard(m_csTable);
    CLogBlock block(AreaMAPI, FnInternal, KVX_CONT_NAME(Restrict), IdText());
    WrapperComment(AreaMAPI, Param)(L"ulFlags:%08X", ulFlags);
    ::DumpRestriction(lpRestriction, Restrictions);
    DropView();

    HRESULT hr = S_OK;
    const SPropValue *asked = lpRestriction && lpRestriction->rt == RES_PROPERTY ? lpRestriction->res.resProperty.lpProp : nullptr;
    const ULONG askedTag = asked ? lpRestriction->res.resProperty.ulPropTag : 0;
    const ULONG askedType = PROP_TYPE(askedTag);
    if (asked && Mapi::IsBESKVX() && lpRestriction->res.resProperty.relop == RELOP_EQ &&
        PROP_ID(askedTag) == kIdEmailAddress && (askedType == PT_UNICODE || askedType == PT_STRING8)) {
        WrapperComment(AreaMAPI, Detailed)(L"Mapping restriction PR_EMAIL_ADDRESS->PR_ANR");
        const bool wide = askedType == PT_UNICODE;
        SPropValue anrValue{};
        anrValue.ulPropTag = wide ? kTagAnrW : kTagAnrA;
        if (wide) {
            anrValue.Value.lpszW = asked->Value.lpszW;
        } else {
            anrValue.Value.lpszA = asked->Value.lpszA;
        }
        SRestriction anr{};
        anr.rt = RES_PROPERTY;
        anr.res.resProperty.relop = RELOP_EQ;
        anr.res.resProperty.ulPropTag = anrValue.ulPropTag;
        anr.res.resProperty.lpProp = &anrValue;
        hr = IMAPITableWrapperImpl::Restrict(&anr, ulFlags);
        if (SUCCEEDED(hr)) {
            BuildEmailRestrictedView(wide ? std::wstring(asked->Value.lpszW ? asked->Value.lpszW : L"")
                                          : WideText(asked->Value.lpszA));
        }
    } else {
        hr = IMAPITableWrapperImpl::Restrict(lpRestriction, ulFlags);
    }
    if (FAILED(hr)) {
        wchar_t *name = ::MapiErrorToString(hr);
        ErrorLine(KVX_CONT_NAME(Restrict), __LINE__)(L"failed. hr=0x%x (%s)", static_cast<unsigned>(hr), name ? name : L"");
        delete[] name;
    }
    return hr;
}

HRESULT KorvexABContTable::BuildEmailRestrictedView(const std::wstring &address)
{
    Util::AutoCriticalSection guard(m_csTable);
    CLogBlock block(AreaMAPI, FnInternal, KVX_CONT_NAME(BuildEmailRestrictedView), IdText());
    LPSPropTagArray rawColumns = nullptr;
    HRESULT hr = IMAPITableWrapperImpl::QueryColumns(0, &rawColumns);
    Util::ScopedBuffer<SPropTagArray> oldColumns(rawColumns);
    if (FAILED(hr) || !rawColumns) {
        hr = FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
        ErrorLine(KVX_CONT_NAME(BuildEmailRestrictedView), __LINE__)(L"failed. hr=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    std::vector<ULONG> buffer(rawColumns->cValues + 2);
    auto *columns = reinterpret_cast<SPropTagArray *>(buffer.data());
    columns->cValues = rawColumns->cValues + 1;
    int emailAt = -1;
    for (ULONG i = 0; i < rawColumns->cValues; ++i) {
        columns->aulPropTag[i] = rawColumns->aulPropTag[i];
        if (emailAt < 0 && PROP_ID(rawColumns->aulPropTag[i]) == kIdEmailAddress) {
            emailAt = static_cast<int>(i);
        }
    }
    columns->aulPropTag[rawColumns->cValues] = kTagCompanyNameW;
    if (emailAt < 0) {
        ErrorLine(KVX_CONT_NAME(BuildEmailRestrictedView), __LINE__)(L"Failed to find PR_EMAIL_ADDRESS");
        return MAPI_E_NOT_FOUND;
    }
    hr = IMAPITableWrapperImpl::SetColumns(columns, 0);
    if (SUCCEEDED(hr)) {
        LPALLOCATEBUFFER allocate = Mapi::Memory::GetAllocateBuffer();
        LPALLOCATEMORE allocateMore = Mapi::Memory::GetAllocateMore();
        LPFREEBUFFER freeBuffer = Mapi::Memory::GetFreeBuffer();
        LPTABLEDATA rawData = nullptr;
        hr = CreateTable(&IID_IMAPITableData, allocate ? allocate : MAPIAllocateBuffer,
                         allocateMore ? allocateMore : MAPIAllocateMore, freeBuffer ? freeBuffer : MAPIFreeBuffer, nullptr,
                         TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, columns, &rawData);
        Util::ScopedInterface<ITableData> data(rawData);
        while (SUCCEEDED(hr) && data) {
            LPSRowSet rawRows = nullptr;
            hr = IMAPITableWrapperImpl::QueryRows(kRowBatch, 0, &rawRows);
            Util::ScopedRowSet batch(rawRows);
            if (FAILED(hr) || !rawRows || rawRows->cRows == 0) {
                break;
            }
            for (ULONG r = 0; r < rawRows->cRows && SUCCEEDED(hr); ++r) {
                SRow &row = rawRows->aRow[r];
                std::wstring text;
                const SPropValue *email = At(row, emailAt);
                if (email && TextOf(*email, text) && EqualNoCase(text, address)) {
                    hr = data->HrInsertRow(0, &row);
                }
            }
        }
        if (SUCCEEDED(hr) && !data) {
            hr = MAPI_E_CALL_FAILED;
        }
        if (SUCCEEDED(hr)) {
            IMAPITable *view = nullptr;
            hr = data->HrGetView(nullptr, nullptr, 0, &view);
            if (SUCCEEDED(hr) && view) {
                DropView();
                m_pView = view;
            }
        }
    }
    HRESULT restored = IMAPITableWrapperImpl::SetColumns(rawColumns, 0);
    if (SUCCEEDED(hr) && FAILED(restored)) {
        hr = restored;
    }
    if (FAILED(hr)) {
        DropView();
        ErrorLine(KVX_CONT_NAME(BuildEmailRestrictedView), __LINE__)(L"failed. hr=0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

STDMETHODIMP KorvexABContTable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows)
{
    Util::AutoCriticalSection guard(m_csTable);
    CLogBlock block(AreaMAPI, FnInternal, KVX_CONT_NAME(QueryRows), IdText());
    WrapperComment(AreaMAPI, Param)(L"lRowCount: %d", static_cast<int>(lRowCount));
    HRESULT hr = m_pView ? m_pView->QueryRows(lRowCount, ulFlags, lppRows)
                         : IMAPITableWrapperImpl::QueryRows(lRowCount, ulFlags, lppRows);
    if (SUCCEEDED(hr) && lppRows && *lppRows) {
        HRESULT processed = PostProcessRows(*lppRows);
        if (FAILED(processed)) {
            ErrorLine(KVX_CONT_NAME(QueryRows), __LINE__)(L"PostProcessRows failed: %x", static_cast<unsigned>(processed));
            Mapi::Memory::FreeRows(*lppRows);
            *lppRows = nullptr;
            hr = processed;
        } else {
            ::DumpRows(*lppRows, Rows, false);
        }
    }
    if (FAILED(hr)) {
        ErrorLine(KVX_CONT_NAME(QueryRows), __LINE__)(L"failed: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT KorvexABContTable::PostProcessRows(SRowSet *rows)
{
    Util::AutoCriticalSection guard(m_csTable);
    if (!rows || rows->cRows == 0) {
        return S_OK;
    }
    const TrackedColumns at(rows->aRow[0]);
    WrapperComment(AreaMAPI, Detailed)(L"Tracing indexes %d %d %d %d %d %d %d", at.email, at.smtp, at.homeMdb, at.homeMta,
                                       at.displayType, at.displayTypeEx, at.name);
    if (Mapi::IsBESKVX()) {
        if (at.smtp >= 0 || at.homeMdb >= 0 || at.homeMta >= 0) {
            return FillDirectoryColumns(rows, at);
        }
        return S_OK;
    }
    if (at.displayTypeEx >= 0 && at.displayType >= 0 && at.name >= 0) {
        FillDisplayTypeEx(rows, at);
    }
    return S_OK;
}

}  // namespace Korvex::Store

#include "Provider/IMAPITableWrapperImpl.h"

#include "Provider/WrapperComment.h"
#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

namespace {

// The name of a standard bookmark as the log shows it; empty for any other bookmark.
const wchar_t *BookmarkName(BOOKMARK bookmark)
{
    switch (bookmark) {
    case BOOKMARK_BEGINNING:
        return L"BOOKMARK_BEGINNING";
    case BOOKMARK_CURRENT:
        return L"BOOKMARK_CURRENT ";
    case BOOKMARK_END:
        return L"BOOKMARK_END";
    default:
        return L"";
    }
}

}  // namespace

IMAPITableWrapperImpl::IMAPITableWrapperImpl(IMAPITable *inner) : ComWrapper(inner, FALSE)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_WRAP_NAME(IMAPITableWrapperImpl, IMAPITableWrapperImpl), IdText());
}

IMAPITableWrapperImpl::~IMAPITableWrapperImpl() = default;

KVX_WRAP_TABLE(KVX_WRAP_FORWARD, IMAPITableWrapperImpl)

STDMETHODIMP IMAPITableWrapperImpl::GetRowCount(ULONG ulFlags, ULONG *lpulCount)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMAPITableWrapperImpl, GetRowCount), IdText());
    HRESULT hr = m_pInner->GetRowCount(ulFlags, lpulCount);
    WrapperComment(AreaMAPI, General)(L"ulCount: %d", lpulCount ? static_cast<int>(*lpulCount) : 0);
    return hr;
}

STDMETHODIMP IMAPITableWrapperImpl::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMAPITableWrapperImpl, SeekRow), IdText());
    WrapperComment(AreaMAPI, Param)(L"bkOrigin: %s, lRowCount:%d", BookmarkName(bkOrigin), static_cast<int>(lRowCount));
    return m_pInner->SeekRow(bkOrigin, lRowCount, lplRowsSought);
}

STDMETHODIMP IMAPITableWrapperImpl::QueryPosition(ULONG *lpulRow, ULONG *lpulNumerator, ULONG *lpulDenominator)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMAPITableWrapperImpl, QueryPosition), IdText());
    HRESULT hr = m_pInner->QueryPosition(lpulRow, lpulNumerator, lpulDenominator);
    WrapperComment(AreaMAPI, General)(L"ulRow:%d ulNumerator:%d ulDenominator:%d",
                                      lpulRow ? static_cast<int>(*lpulRow) : 0,
                                      lpulNumerator ? static_cast<int>(*lpulNumerator) : 0,
                                      lpulDenominator ? static_cast<int>(*lpulDenominator) : 0);
    return hr;
}

}  // namespace Korvex::Store::Wrappers

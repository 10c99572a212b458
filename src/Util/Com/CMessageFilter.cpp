#include "Com/CMessageFilter.h"

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\CMessageFilter.cpp";

TraceVarArgs Warning(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, LogBits::Warning, kSource, function, line, false);
}

}  // namespace

CMessageFilter::CMessageFilter() = default;

CMessageFilter::~CMessageFilter() = default;

HRESULT CMessageFilter::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IMessageFilter) {
        *out = static_cast<IMessageFilter *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

const wchar_t *CMessageFilter::CallTypeText(DWORD callType)
{
    switch (callType) {
    case CALLTYPE_TOPLEVEL:
        return L"a TOPLEVEL";
    case CALLTYPE_NESTED:
        return L"a NESTED";
    case CALLTYPE_ASYNC:
        return L"an ASYNC";
    case CALLTYPE_TOPLEVEL_CALLPENDING:
        return L"a TOPLEVEL_CALLPENDING";
    case CALLTYPE_ASYNC_CALLPENDING:
        return L"an ASYNC_CALLPENDING";
    default:
        return L"";
    }
}

DWORD CMessageFilter::HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount, LPINTERFACEINFO interfaceInfo)
{
    const wchar_t *function = L"CMessageFilter::HandleInComingCall";
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnAPI, function, IdText());
    Warning(function, __LINE__)(L"CRP: IMessageFilter::HandleIncomingCall called because %s call was made by thread "
                                L"%08X at dwTickCount:%d, lpInterfaceInfo:%X)",
                                CallTypeText(callType), static_cast<unsigned>(reinterpret_cast<UINT_PTR>(caller)),
                                static_cast<int>(tickCount),
                                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(interfaceInfo)));
    return SERVERCALL_RETRYLATER;
}

DWORD CMessageFilter::RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType)
{
    const wchar_t *function = L"CMessageFilter::RetryRejectedCall";
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnAPI, function, IdText());
    Warning(function, __LINE__)(
        L"CRP: RetryRejectedCall  this:%08X threadIDCallee:%08X dwTickCount:%d, dwRejectType:%d ",
        static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)), static_cast<unsigned>(reinterpret_cast<UINT_PTR>(callee)),
        static_cast<int>(tickCount), static_cast<int>(rejectType));
    return kRetryRejectedAfterMs;
}

DWORD CMessageFilter::MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType)
{
    const wchar_t *function = L"CMessageFilter::MessagePending";
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnAPI, function, IdText());
    Warning(function, __LINE__)(
        L"CRP: MessagePending   this:%08X threadIDCallee:%08X dwTickCount:%d  dwPendingType:%d ",
        static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)), static_cast<unsigned>(reinterpret_cast<UINT_PTR>(callee)),
        static_cast<int>(tickCount), static_cast<int>(pendingType));
    return PENDINGMSG_WAITDEFPROCESS;
}

}  // namespace Korvex::Util

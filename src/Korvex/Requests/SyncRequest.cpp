#include "Requests/SyncRequest.h"

#include "Base/TimeUtil.h"
#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

SyncRequest::SyncRequest(const wchar_t *token, long folderId, unsigned long calendarCutoffDays)
    : Request(L"SyncRequest", 0)
{
    InitSyncRequest(token, folderId, calendarCutoffDays);
}

long long SyncRequest::CalendarCutoff(unsigned long days)
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    long long seconds = 0;
    Util::FileTimeToUnixTime64(now, seconds);
    const unsigned long long back = static_cast<unsigned long long>(days) * 86400000ull;
    return static_cast<long long>(static_cast<unsigned long long>(seconds) * 1000ull - back);
}

void SyncRequest::InitSyncRequest(const wchar_t *token, long folderId, unsigned long calendarCutoffDays)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"SyncRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    if (token) {
        Dom::SetAttribute(call.Get(), L"token", token);
    }
    if (folderId > 0) {
        Dom::SetAttribute(call.Get(), L"l", RequestTexts::Decimal(folderId).c_str());
    }
    if (calendarCutoffDays != 0) {
        Dom::SetAttribute(call.Get(), L"calCutoff", RequestTexts::Decimal(CalendarCutoff(calendarCutoffDays)).c_str());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc

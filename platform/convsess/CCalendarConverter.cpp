#include "CCalendarConverter.h"

#include "ModuleLocks.h"
#include "common/HResultError.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <memory>
#include <string>

namespace KvxConvSess {

using KvxPlatform::HResultError;

namespace {

constexpr ULONG kSmtpAddress = PROP_TAG(PT_UNICODE, 0x39FE);
constexpr ULONG kSentRepresentingSmtp = PROP_TAG(PT_UNICODE, 0x5D02);

struct FreeBuffer {
    void operator()(void *p) const { MAPIFreeBuffer(p); }
};
struct FreeRows {
    void operator()(SRowSet *rows) const { FreeProws(rows); }
};

std::wstring TextOf(const SPropValue &v)
{
    return PROP_TYPE(v.ulPropTag) == PT_UNICODE && v.Value.lpszW ? v.Value.lpszW : std::wstring();
}

// The SMTP address of a person: the explicit one, else the e-mail address when its type is SMTP.
std::wstring Smtp(const SPropValue &smtp, const SPropValue &type, const SPropValue &address)
{
    if (std::wstring explicitSmtp = TextOf(smtp); !explicitSmtp.empty()) {
        return explicitSmtp;
    }
    const std::wstring addressType = TextOf(type);
    return addressType.empty() || _wcsicmp(addressType.c_str(), L"SMTP") == 0 ? TextOf(address) : std::wstring();
}

}  // namespace

CCalendarConverter::CCalendarConverter() { ModuleLocks::Lock(); }

CCalendarConverter::~CCalendarConverter() { ModuleLocks::Unlock(); }

KvxIcal::MeetingEvent CCalendarConverter::EventOf(IMessage *item)
{
    KvxIcal::MeetingEvent event;
    KvxIcal::MeetingCalendar::ReadItem(item, event);

    SizedSPropTagArray(5, tags) = {5, {PR_MESSAGE_CLASS_W, PR_SENT_REPRESENTING_NAME_W, kSentRepresentingSmtp,
                                       PR_SENT_REPRESENTING_ADDRTYPE_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W}};
    ULONG count = 0;
    LPSPropValue raw = nullptr;
    HResultError::Check(item->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &raw));
    std::unique_ptr<SPropValue, FreeBuffer> values(raw);
    const SPropValue *v = values.get();
    // Cancellations and replies by class; appointments and requests are requests.
    event.method = KvxIcal::MeetingCalendar::MethodOf(TextOf(v[0]));
    if (event.method.empty()) {
        event.method = "REQUEST";
    }
    event.organizer.name = TextOf(v[1]);
    event.organizer.smtp = Smtp(v[2], v[3], v[4]);

    LPMAPITABLE table = nullptr;
    HResultError::Check(item->GetRecipientTable(MAPI_UNICODE, &table));
    SizedSPropTagArray(5, columns) = {5, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, kSmtpAddress, PR_ADDRTYPE_W,
                                          PR_EMAIL_ADDRESS_W}};
    LPSRowSet rawRows = nullptr;
    const HRESULT hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rawRows);
    table->Release();
    HResultError::Check(hr);
    std::unique_ptr<SRowSet, FreeRows> rows(rawRows);
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *r = rows->aRow[i].lpProps;
        KvxIcal::CalendarPerson person;
        person.type = PROP_TYPE(r[0].ulPropTag) == PT_LONG ? (r[0].Value.ul & ~MAPI_SUBMITTED) : MAPI_TO;
        person.name = TextOf(r[1]);
        person.smtp = Smtp(r[2], r[3], r[4]);
        event.attendees.push_back(std::move(person));
    }
    return event;
}

STDMETHODIMP CCalendarConverter::ItemToIcal(IMessage *pItem, IStream *pOutput, IAddrBook *, char **ppszMethod)
{
    if (ppszMethod) {
        *ppszMethod = nullptr;
    }
    if (!pItem || !pOutput || !ppszMethod) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&]() -> HRESULT {
        const KvxIcal::MeetingEvent event = EventOf(pItem);
        if (!event.hasStart) {
            return MAPI_E_NOT_FOUND;
        }
        const std::string text = KvxIcal::MeetingCalendar::Text(event);
        char *method = static_cast<char *>(CoTaskMemAlloc(event.method.size() + 1));
        if (!method) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(method, event.method.c_str(), event.method.size() + 1);
        ULONG written = 0;
        const HRESULT hr = pOutput->Write(text.data(), static_cast<ULONG>(text.size()), &written);
        if (FAILED(hr) || written != text.size()) {
            CoTaskMemFree(method);
            return FAILED(hr) ? hr : STG_E_MEDIUMFULL;
        }
        *ppszMethod = method;
        return S_OK;
    });
}

}  // namespace KvxConvSess

// The exports that work on a message of a Korvex store for another component: the non-delivery
// report of a refused message in the Inbox of its store (or the primary store), and the
// recipients of the calendar item a meeting message refers to.
#include "Provider/StoreExports.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>

#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/Appt.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/NonDeliveryReport.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/CStoreSearchBase.h"

namespace Korvex::Store {

namespace {

using namespace Util::LogBits;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Sp\\Provider\\ReportExports.cpp";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

struct Rows {
    LPSRowSet set = nullptr;
    ~Rows() { FreeProws(set); }
};

struct ContextHolder {
    IStoreContext *context = nullptr;
    ~ContextHolder()
    {
        if (context) {
            context->Release();
        }
    }
};

// Steps shared by both reports: the report in the store's Inbox from the message and its
// recipients, with the body when one is given. The report with one reference, or null.
HRESULT MakeReport(const wchar_t *function, IStoreContext *context, IMessage *message, const wchar_t *body,
                   IMessage **report)
{
    IMAPIFolder *inbox = context->GetSpecialFolders().GetSpecialFolder(MapiSpecialFolders::Inbox, nullptr, nullptr);
    if (!inbox) {
        ErrorLine(function, __LINE__)(L"Failed to find primary store inbox");
        return MAPI_E_NOT_FOUND;
    }
    ScopedInterface<IMAPIFolder> heldInbox(inbox);
    ScopedInterface<IMAPITable> recipients;
    HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, recipients.Out());
    if (FAILED(hr) || !recipients) {
        ErrorLine(function, __LINE__)(L"GetRecipientTable() failed on the original message. hr: %x",
                                      static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULONG count = 0;
    Rows rows;
    if (SUCCEEDED(recipients->GetRowCount(0, &count)) && count) {
        recipients->QueryRows(static_cast<LONG>(count), 0, &rows.set);
    }
    hr = Mapi::HrCreateNonDeliveryReport(inbox, message, reinterpret_cast<ADRLIST *>(rows.set), report);
    if (FAILED(hr) || !*report) {
        ErrorLine(function, __LINE__)(L"HrCreateNonDeliveryReport() failed on the NDR. hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (body) {
        hr = Mapi::HrAddNDRBody(*report, const_cast<wchar_t *>(body));
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"HrAddNDRBody() on the report failed. hr: %x", static_cast<unsigned>(hr));
            (*report)->Release();
            *report = nullptr;
            return hr;
        }
    }
    return S_OK;
}

// The announcement of the report as new mail, to the store behind the context.
HRESULT AnnounceReport(IStoreContext *context, IMessage *report)
{
    SizedSPropTagArray(4, tags) = {4, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    HRESULT hr = report->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, values.Out());
    if (hr != S_OK || !values || count != 4) {
        ErrorLine(L"CreateNDRForSecondaryStore", __LINE__)(L"GetProps did not fully succeed. hr: 0x%x",
                                                           static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    const SPropValue *v = values.Get();
    NOTIFICATION notification{};
    notification.ulEventType = fnevNewMail;
    NEWMAIL_NOTIFICATION &mail = notification.info.newmail;
    mail.cbEntryID = v[0].Value.bin.cb;
    mail.lpEntryID = reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb);
    mail.cbParentID = v[1].Value.bin.cb;
    mail.lpParentID = reinterpret_cast<LPENTRYID>(v[1].Value.bin.lpb);
    mail.ulFlags = MAPI_UNICODE;
    mail.lpszMessageClass = reinterpret_cast<LPTSTR>(v[2].Value.lpszW);
    mail.ulMessageFlags = static_cast<ULONG>(v[3].Value.l);
    IMsgStore *inner = context->GetInnerStore();
    return inner ? inner->NotifyNewMail(&notification) : E_FAIL;
}

}  // namespace

LONG StoreExports::CreateNDRForSecondaryStore(IMessage *message, const wchar_t *body)
{
    const wchar_t *function = L"CreateNDRForSecondaryStore";
    CLogBlock block(AreaGeneral, FnInternal, function, L"");
    if (!message) {
        ErrorLine(function, __LINE__)(L"invalid parameters");
        return 0;
    }
    ScopedBuffer<SPropValue> storeId;
    HRESULT hr = HrGetOneProp(message, PR_STORE_ENTRYID, storeId.Out());
    if (hr != S_OK || !storeId) {
        // Every failure answers 0, so that no caller reads a failure code as the success 1.
        ErrorLine(function, __LINE__)(L"Failed to get PR_STORE_ENTRYID from message. Error 0x%x",
                                      static_cast<unsigned>(hr));
        return 0;
    }
    ContextHolder held;
    if (!g_StoreContextManager.GetContextForStore(storeId.Get()->Value.bin, &held.context, 0) || !held.context) {
        ErrorLine(function, __LINE__)(L"Failed to get store context for store. Error 0x%x", static_cast<unsigned>(E_FAIL));
        return 0;
    }
    ScopedInterface<IMessage> report;
    if (FAILED(MakeReport(function, held.context, message, body, report.Out()))) {
        return 0;
    }
    hr = AnnounceReport(held.context, report.Get());
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"failed to deliver new mail notification for message. hr: 0x%x",
                                      static_cast<unsigned>(hr));
        return 0;
    }
    return 1;
}

LONG StoreExports::CreateNDRForPrimaryStore(IMessage *message, const wchar_t *body, const wchar_t *profileName)
{
    const wchar_t *function = L"CreateNDRForPrimaryStore";
    CLogBlock block(AreaGeneral, FnInternal, function, L"");
    if (!message) {
        ErrorLine(function, __LINE__)(L"invalid parameters");
        return 0;
    }
    ContextHolder held;
    if (!g_StoreContextManager.GetPrimaryStoreContext(profileName, &held.context) || !held.context) {
        ErrorLine(function, __LINE__)(L"Failed to find primary store context");
        ErrorLine(function, __LINE__)(L"here is the message that was supposed to be in the NDR: %s", body ? body : L"");
        return 0;
    }
    ScopedInterface<IMessage> report;
    return SUCCEEDED(MakeReport(function, held.context, message, body, report.Out())) ? 1 : 0;
}

HRESULT StoreExports::GetMeetingRecipients(IMAPIProp *item, SRowSet **rows)
{
    const wchar_t *function = L"GetMeetingRecipients";
    CLogBlock block(AreaGeneral, FnInternal, function, L"");
    if (!rows) {
        return E_INVALIDARG;
    }
    *rows = nullptr;
    ContextHolder held;
    if (!item || !g_StoreContextManager.GetContextForStore(item, &held.context, 0) || !held.context) {
        ErrorLine(function, __LINE__)(L"Failed to get store context for store");
        return E_FAIL;
    }
    IMsgStore *inner = held.context->GetInnerStore();
    Mapi::NamedProps *names = inner ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner) : nullptr;
    if (!names) {
        ErrorLine(function, __LINE__)(L"Failed to init named props for store.");
        return E_FAIL;
    }
    const ULONG globalTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY, names);
    const ULONG cleanTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY, names);
    SizedSPropTagArray(2, tags) = {2, {globalTag, cleanTag}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> ids;
    HRESULT hr = item->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, ids.Out());
    if (hr != S_OK || !ids || count != 2) {
        const HRESULT failure = FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
        ErrorLine(function, __LINE__)(L"Failed to read UID properties. hr: %x", static_cast<unsigned>(failure));
        return failure;
    }
    SPropValue *global = &ids.Get()[0];
    SPropValue *clean = &ids.Get()[1];

    ScopedInterface<IMessage> main;
    {
        CLogBlock open(AreaMAPI, FnInternal, L"GetAppointment", L"");
        IMAPIFolder *calendar =
            held.context->GetSpecialFolders().GetSpecialFolder(MapiSpecialFolders::Calendar, nullptr, nullptr);
        if (!calendar) {
            ErrorLine(function, __LINE__)(L"Failed to get Calendar folder");
            return MAPI_E_NOT_FOUND;
        }
        ScopedInterface<IMAPIFolder> heldCalendar(calendar);
        hr = Mapi::Appt::GetAppointment(calendar, clean, main.Out());
        if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && !main)) {
            Sync::CStoreSearchBase search(inner);
            hr = search.FindAppointment(clean, reinterpret_cast<IUnknown **>(main.Out()), true);
        }
        if (FAILED(hr) || !main) {
            const HRESULT failure = FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
            ErrorLine(function, __LINE__)(L"Failed to open main appointment. hr: %x", static_cast<unsigned>(failure));
            return failure;
        }
    }
    ScopedInterface<IMessage> exception;
    IMessage *source = main.Get();
    const bool series = global->Value.bin.cb == clean->Value.bin.cb &&
                        std::memcmp(global->Value.bin.lpb, clean->Value.bin.lpb, clean->Value.bin.cb) == 0;
    if (!series) {
        hr = Mapi::Appt::GetExceptionAppointment(main.Get(), global, exception.Out());
        if (FAILED(hr) || !exception) {
            const HRESULT failure = FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
            ErrorLine(function, __LINE__)(L"Failed to open exception. hr: %x", static_cast<unsigned>(failure));
            return failure;
        }
        source = exception.Get();
    }
    ScopedInterface<IMAPITable> table;
    hr = source->GetRecipientTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        ErrorLine(function, __LINE__)(L"Failed to read recipient table. hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
    if (FAILED(hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        ErrorLine(function, __LINE__)(L"Failed to restrict table columns. hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    ULONG recipients = 0;
    if (FAILED(hr = table->GetRowCount(0, &recipients))) {
        ErrorLine(function, __LINE__)(L"Failed to get table row count. hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (recipients == 0) {
        // No recipients: an empty row set, as the caller frees it.
        hr = MAPIAllocateBuffer(CbNewSRowSet(0), reinterpret_cast<void **>(rows));
        if (SUCCEEDED(hr)) {
            (*rows)->cRows = 0;
        }
        return hr;
    }
    if (FAILED(hr = table->QueryRows(static_cast<LONG>(recipients), 0, rows))) {
        ErrorLine(function, __LINE__)(L"Failed to query table rows. hr: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace Korvex::Store

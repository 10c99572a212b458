#include "Mapi/NonDeliveryReport.h"

#include <mapiutil.h>

#include <cwchar>
#include <string>

#include "Base/StringUtil.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\NonDeliveryReport.cpp";
const wchar_t kErrorReportName[] = L"error_report.xml";

using Util::ScopedBuffer;
using Util::ScopedInterface;

enum FailedProp { kClass, kPrefix, kSubject, kNormalized, kSubmit, kDelivery, kFlags, kFailedCount };

// The localised text, or the key itself when the tables give none.
std::wstring Localized(const wchar_t *key)
{
    const wchar_t *text = Util::GetLocalizedString(key);
    return text ? text : key;
}

unsigned Code(HRESULT hr)
{
    return static_cast<unsigned>(hr);
}

// A copy of the text linked to the array; E_OUTOFMEMORY with the error line on failure.
HRESULT CopyMore(const std::wstring &text, void *parent, wchar_t *&out, const wchar_t *what)
{
    void *block = nullptr;
    const ULONG bytes = static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t));
    const HRESULT sc = Memory::AllocateMore(bytes, parent, &block);
    if (FAILED(sc) || !block) {
        KVX_RPC_ERROR(L"Korvex::Mapi::HrNDRGetFailedProps")(L"MAPIAllocateMore() for the %s failed. sc: %x", what,
                                                              Code(sc));
        return E_OUTOFMEMORY;
    }
    wmemcpy(static_cast<wchar_t *>(block), text.c_str(), text.size() + 1);
    out = static_cast<wchar_t *>(block);
    return S_OK;
}

const wchar_t *TextOf(const SPropValue &value, ULONG tag)
{
    return value.ulPropTag == tag && value.Value.lpszW ? value.Value.lpszW : nullptr;
}

// The failed message's seven values, rewritten into the report's.
HRESULT HrNDRGetFailedProps(IMessage *failed, ULONG &count, ScopedBuffer<SPropValue> &values)
{
    SizedSPropTagArray(kFailedCount, tags) = {kFailedCount,
                                              {PR_MESSAGE_CLASS_W, PR_SUBJECT_PREFIX_W, PR_SUBJECT_W,
                                               PR_NORMALIZED_SUBJECT_W, PR_CLIENT_SUBMIT_TIME,
                                               PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS}};
    HRESULT hr = failed->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, values.Out());
    if (FAILED(hr) || !values || count != kFailedCount) {
        KVX_RPC_ERROR(L"Korvex::Mapi::HrNDRGetFailedProps")(L"GetProps() failed. hr: %x", Code(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue *v = values.Get();
    const wchar_t *failedClass = TextOf(v[kClass], PR_MESSAGE_CLASS_W);
    const wchar_t *subject = TextOf(v[kSubject], PR_SUBJECT_W);
    const wchar_t *normalized = TextOf(v[kNormalized], PR_NORMALIZED_SUBJECT_W);
    const std::wstring prefix = Localized(L"NDR_UNDELIVERABLE");
    const std::wstring reportClass =
        std::wstring(L"REPORT.") + (failedClass && *failedClass ? failedClass : L"IPM.NOTE") + L".NDR";
    const std::wstring reportSubject = prefix + (subject ? subject : L"");
    const std::wstring reportNormalized = normalized ? normalized : L"";
    wchar_t *texts[4] = {};
    if (FAILED(hr = CopyMore(reportClass, v, texts[0], L"message class")) ||
        FAILED(hr = CopyMore(prefix, v, texts[1], L"subject prefix")) ||
        FAILED(hr = CopyMore(reportSubject, v, texts[2], L"subject")) ||
        FAILED(hr = CopyMore(reportNormalized, v, texts[3], L"normalized subject"))) {
        return hr;
    }
    for (int i = 0; i < 4; ++i) {
        v[i].ulPropTag = tags.aulPropTag[i];
        v[i].Value.lpszW = texts[i];
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    v[kSubmit].ulPropTag = PR_CLIENT_SUBMIT_TIME;
    v[kSubmit].Value.ft = now;
    v[kDelivery].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
    v[kDelivery].Value.ft = now;
    v[kFlags].ulPropTag = PR_MESSAGE_FLAGS;
    v[kFlags].Value.l = MSGFLAG_HASATTACH;
    return S_OK;
}

HRESULT HrNDRCreate(IMAPIFolder *folder, IMessage *failed, ADRLIST *recipients, ULONG count, SPropValue *values,
                    ScopedInterface<IMessage> &report)
{
    const wchar_t *function = L"Korvex::Mapi::HrNDRCreate";
    HRESULT hr = folder->CreateMessage(nullptr, 0, report.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"CreateMessage() failed. hr: %x", Code(hr));
        return hr;
    }
    const SPropValue *returnRequested = PpropFindProp(values, count, PR_CONTENT_RETURN_REQUESTED);
    const bool contentReturn = !returnRequested || returnRequested->Value.b;
    ScopedInterface<IAttach> attach;
    ScopedInterface<IMessage> embedded;
    if (failed && contentReturn) {
        ULONG number = 0;
        if (FAILED(hr = report->CreateAttach(nullptr, 0, &number, attach.Out()))) {
            KVX_RPC_ERROR(function)(L"CreateAttach() failed. hr: %x", Code(hr));
            return hr;
        }
        SPropValue props[2] = {};
        ULONG n = 0;
        props[n].ulPropTag = PR_ATTACH_METHOD;
        props[n++].Value.l = ATTACH_EMBEDDED_MSG;
        const wchar_t *normalized = values[kNormalized].Value.lpszW;
        if (normalized && *normalized) {
            props[n].ulPropTag = PR_ATTACH_FILENAME_W;
            props[n++].Value.lpszW = const_cast<wchar_t *>(normalized);
        }
        if (FAILED(hr = attach->SetProps(n, props, nullptr))) {
            KVX_RPC_ERROR(function)(L"IAttach->SetProps() failed. hr: %x", Code(hr));
            return hr;
        }
        hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                  reinterpret_cast<LPUNKNOWN *>(embedded.Out()));
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"IAttach->OpenProperty() failed. hr: %x", Code(hr));
            return hr;
        }
    }
    if (FAILED(hr = report->SetProps(count, values, nullptr))) {
        KVX_RPC_ERROR(function)(L"SetProps() on the report failed. hr: %x", Code(hr));
        return hr;
    }
    if (recipients && FAILED(hr = report->ModifyRecipients(0, recipients))) {
        KVX_RPC_ERROR(function)(L"ModifyRecipients() on the report failed. hr: %x", Code(hr));
        return hr;
    }
    if (embedded) {
        hr = failed->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, embedded.Get(), 0, nullptr);
        if (FAILED(hr) || hr == MAPI_W_ERRORS_RETURNED) {
            KVX_RPC_ERROR(function)(L"CopyTo() on the message failed. hr: %x", Code(hr));
            return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
        }
        if (FAILED(hr = WrapSaveChanges(embedded.Get(), KEEP_OPEN_READWRITE, FALSE))) {
            KVX_RPC_ERROR(function)(L"SaveChanges() on the content failed. hr: %x", Code(hr));
            return hr;
        }
        if (FAILED(hr = WrapSaveChanges(attach.Get(), KEEP_OPEN_READWRITE, FALSE))) {
            KVX_RPC_ERROR(function)(L"SaveChanges() on the attach failed. hr: %x", Code(hr));
            return hr;
        }
    }
    if (FAILED(hr = WrapSaveChanges(report.Get(), KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"SaveChanges() on the report failed. hr: %x", Code(hr));
    }
    return hr;
}

// The text as a by-value attachment of the message, in UTF-8.
HRESULT SetMessageAttachmentText(IMessage *message, const wchar_t *fileName, const wchar_t *text)
{
    const wchar_t *function = L"Korvex::Mapi::SetMessageAttachmentText";
    ScopedInterface<IAttach> attach;
    ULONG number = 0;
    HRESULT hr = message->CreateAttach(nullptr, 0, &number, attach.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"could not create the attachment, hr: %x", Code(hr));
        return hr;
    }
    SPropValue props[3] = {};
    props[0].ulPropTag = PR_ATTACH_METHOD;
    props[0].Value.l = ATTACH_BY_VALUE;
    props[1].ulPropTag = PR_DISPLAY_NAME_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(fileName);
    props[2].ulPropTag = PR_ATTACH_FILENAME_W;
    props[2].Value.lpszW = const_cast<wchar_t *>(fileName);
    if (FAILED(hr = attach->SetProps(3, props, nullptr))) {
        KVX_RPC_ERROR(function)(L"could not set props on the attachment, hr: %x", Code(hr));
        return hr;
    }
    const bool bes = IsBESKVX();
    if (!bes && FAILED(hr = WrapSaveChanges(attach.Get(), KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"could not save attachment props, hr: %x", Code(hr));
        return hr;
    }
    ScopedInterface<IStream> stream;
    hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                              reinterpret_cast<LPUNKNOWN *>(stream.Out()));
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"could not open attachment property, hr: %x", Code(hr));
        return hr;
    }
    // The XML's own encoding: every character of the fault survives.
    char *bytes = Util::UnicodeToAnsii(text, CP_UTF8);
    const size_t length = bytes ? strlen(bytes) : 0;
    size_t done = 0;
    while (SUCCEEDED(hr) && done < length) {
        ULONG written = 0;
        hr = stream->Write(bytes + done, static_cast<ULONG>(length - done), &written);
        if (SUCCEEDED(hr) && written == 0) {
            hr = STG_E_WRITEFAULT;
        }
        done += written;
    }
    Util::FreeConvertedString(bytes);
    if (SUCCEEDED(hr)) {
        hr = stream->Commit(STGC_DEFAULT);
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"could not write attachment data, hr: %x", Code(hr));
        return hr;
    }
    if (bes) {
        return S_OK;
    }
    if (FAILED(hr = WrapSaveChanges(attach.Get(), KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"could not save attachment data, hr: %x", Code(hr));
        return hr;
    }
    if (FAILED(hr = WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"could not save the message, hr: %x", Code(hr));
    }
    return hr;
}

// Takes a report that could not be completed out of the folder again.
void DeleteReport(IMAPIFolder *folder, IMessage *report)
{
    ScopedBuffer<SPropValue> entryId;
    if (report && SUCCEEDED(ReadOneProp(report, PR_ENTRYID, 0, entryId)) && entryId) {
        ENTRYLIST list{1, &entryId->Value.bin};
        folder->DeleteMessages(&list, 0, nullptr, 0);
    }
}

HRESULT FillReport(IMAPIFolder *folder, IMessage *failed, ADRLIST *recipients, ScopedInterface<IMessage> &report)
{
    const wchar_t *function = L"Korvex::Mapi::HrCreateNonDeliveryReport";
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    HRESULT hr = HrNDRGetFailedProps(failed, count, values);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"HrNDRGetFailedProps() failed. hr: %x", Code(hr));
        return hr;
    }
    if (FAILED(hr = HrNDRCreate(folder, failed, recipients, count, values.Get(), report))) {
        KVX_RPC_ERROR(function)(L"HrNDRCreate() failed. hr: %x", Code(hr));
        return hr;
    }
    const std::wstring sysadmin = Localized(L"NDR_SYSADMIN");
    SPropValue sender[4] = {};
    const ULONG senderTags[4] = {PR_SENDER_NAME_W, PR_SENT_REPRESENTING_NAME_W, PR_SENDER_EMAIL_ADDRESS_W,
                                 PR_SENDER_ADDRTYPE_W};
    for (int i = 0; i < 4; ++i) {
        sender[i].ulPropTag = senderTags[i];
        sender[i].Value.lpszW = const_cast<wchar_t *>(i == 3 ? L"SYSTEM" : sysadmin.c_str());
    }
    if (FAILED(hr = report->SetProps(4, sender, nullptr))) {
        KVX_RPC_ERROR(function)(L"SetProps() failed. hr: %x", Code(hr));
        return hr;
    }
    NamedProps *namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(failed);
    if (namedProps) {
        ScopedBuffer<SPropValue> fault;
        ReadOneProp(failed, NAMED_PROP(NamedProps::PR_KORVEX_SOAP_FAULT_RESPONSE, PT_UNICODE, namedProps),
                    MAPI_UNICODE, fault);
        if (fault && fault->Value.lpszW &&
            FAILED(hr = SetMessageAttachmentText(report.Get(), kErrorReportName, fault->Value.lpszW))) {
            return hr;
        }
    }
    if (FAILED(hr = WrapSaveChanges(report.Get(), KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"SaveChanges() on the report failed. hr: %x", Code(hr));
    }
    return hr;
}

}  // namespace

HRESULT HrCreateNonDeliveryReport(IMAPIFolder *folder, IMessage *failed, ADRLIST *recipients, IMessage **report)
{
    if (!folder || !failed || !report) {
        return E_INVALIDARG;
    }
    *report = nullptr;
    ScopedInterface<IMessage> made;
    const HRESULT hr = FillReport(folder, failed, recipients, made);
    if (FAILED(hr)) {
        DeleteReport(folder, made.Get());
        return hr;
    }
    *report = made.Get();
    made.m_pHeld = nullptr;
    return S_OK;
}

HRESULT HrAddNDRBody(IMessage *report, wchar_t *body)
{
    const wchar_t *function = L"Korvex::Mapi::HrAddNDRBody";
    if (!report) {
        KVX_RPC_ERROR(function)(L" null message object...something is wrong");
        return S_OK;
    }
    SPropValue value{};
    value.ulPropTag = PR_BODY_W;
    value.Value.lpszW = body ? body : const_cast<wchar_t *>(L"");
    HRESULT hr = report->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L" SetProps() failed. hr: %x", Code(hr));
        return hr;
    }
    if (FAILED(hr = WrapSaveChanges(report, KEEP_OPEN_READWRITE, FALSE))) {
        KVX_RPC_ERROR(function)(L"SaveChanges() failed. hr: %x", Code(hr));
    }
    return hr;
}

}  // namespace Korvex::Mapi

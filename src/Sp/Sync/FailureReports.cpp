// What a failure report message is built from: the base message, its attachments, the error report
// document, the new-mail notification and the quota throttle.
#include "Sync/FailureReports.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <mutex>

#include "Base/TimeUtil.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Logging/LogRedactor.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeRecord.h"
#include "Sync/Held.h"
#include "Sync/RecordText.h"

#ifndef PR_RECIPIENT_FLAGS
#define PR_RECIPIENT_FLAGS PROP_TAG(PT_LONG, 0x5FFD)
#endif

namespace Korvex::Sync {

using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\FailureReports.cpp";
constexpr ULONGLONG kQuotaInterval = 36000000000ULL;  // 60 minutes in 100 ns

std::mutex g_senderLock;
std::wstring g_senderName;
std::wstring g_senderAddress;
bool g_senderSet = false;

TraceVarArgs Error(const wchar_t *function, int line) { return ChangeLog::Error(kSource, function, line); }

HRESULT OpenObject(IMsgStore *store, ChangeRecord *record, ULONG flags, IMAPIProp **object, ULONG &type)
{
    *object = nullptr;
    if (!store || !record) {
        return E_INVALIDARG;
    }
    SBinary eid = record->ObjectEid();
    return store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, flags, &type,
                            reinterpret_cast<IUnknown **>(object));
}

FILETIME NowUtc()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

}  // namespace

void SetFailureReportSender(const wchar_t *name, const wchar_t *address)
{
    std::lock_guard<std::mutex> hold(g_senderLock);
    if (g_senderSet) {
        return;
    }
    g_senderName = name ? name : L"";
    g_senderAddress = address ? address : L"";
    g_senderSet = true;
}

void ResetFailureReportSender()
{
    std::lock_guard<std::mutex> hold(g_senderLock);
    g_senderName.clear();
    g_senderAddress.clear();
    g_senderSet = false;
}

HRESULT PopulateBaseFailureMessage(IMAPIProp *message, const std::wstring &subject, const std::wstring &body,
                                   IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::PopulateBaseFailureMessage";
    if (!message) {
        return E_INVALIDARG;
    }
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store ? store : message);
    Held<Store::IStoreContext> context;
    if (!store || !Store::g_StoreContextManager.GetContextForStore(store, context.Put(), 0) || !context.p) {
        Error(function, __LINE__)(L"Failed to get context for store");
        return E_FAIL;
    }
    std::wstring profile;
    context.p->GetProfileName(profile);
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        Error(function, __LINE__)(L"Failed to get support object");
        Error(function, __LINE__)(L"could not create the one off for the sender");
        return E_FAIL;
    }
    std::wstring senderName, senderAddress;
    {
        std::lock_guard<std::mutex> hold(g_senderLock);
        senderName = g_senderName;
        senderAddress = g_senderAddress;
    }
    const wchar_t *ownerName = context.p->GetStoreOwnerDisplayName() ? context.p->GetStoreOwnerDisplayName() : L"";
    const wchar_t *ownerEmail = context.p->GetStoreOwnerEmail() ? context.p->GetStoreOwnerEmail() : L"";
    if (senderName.empty() && senderAddress.empty()) {
        senderName = ownerName;
        senderAddress = ownerEmail;
    }
    ULONG senderSize = 0;
    HeldBuffer<ENTRYID> sender;
    HRESULT hr = support->CreateOneOff(reinterpret_cast<LPTSTR>(senderName.data()),
                                       reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                                       reinterpret_cast<LPTSTR>(senderAddress.data()), MAPI_UNICODE, &senderSize,
                                       &sender.p);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not create the one off for the sender");
        return hr;
    }
    SPropValue values[16] = {};
    int n = 0;
    auto text = [&](ULONG tag, const wchar_t *value) {
        values[n].ulPropTag = tag;
        values[n++].Value.lpszW = const_cast<wchar_t *>(value);
    };
    text(PR_BODY_W, body.c_str());
    text(PR_MESSAGE_CLASS_W, L"IPM.Note");
    values[n].ulPropTag = PR_OBJECT_TYPE;
    values[n++].Value.l = MAPI_MESSAGE;
    text(PR_SUBJECT_W, subject.c_str());
    values[n].ulPropTag = PR_MESSAGE_FLAGS;
    values[n++].Value.l = MSGFLAG_READ;
    values[n].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
    values[n++].Value.ft = NowUtc();
    values[n].ulPropTag = PR_IMPORTANCE;
    values[n++].Value.l = IMPORTANCE_HIGH;
    values[n].ulPropTag = names ? names->GetPropTag(NamedProps::PR_KORVEX_IGNORE_LOCAL_CHANGES, PT_BOOLEAN)
                                : PROP_TAG(PT_ERROR, 0);
    values[n++].Value.b = TRUE;
    text(PR_SENDER_NAME_W, senderName.c_str());
    text(PR_SENT_REPRESENTING_NAME_W, senderName.c_str());
    text(PR_SENDER_ADDRTYPE_W, L"SMTP");
    text(PR_SENT_REPRESENTING_ADDRTYPE_W, L"SMTP");
    text(PR_SENDER_EMAIL_ADDRESS_W, senderAddress.c_str());
    text(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, senderAddress.c_str());
    values[n].ulPropTag = PR_SENDER_ENTRYID;
    values[n++].Value.bin = {senderSize, reinterpret_cast<BYTE *>(sender.p)};
    values[n].ulPropTag = PR_SENT_REPRESENTING_ENTRYID;
    values[n++].Value.bin = {senderSize, reinterpret_cast<BYTE *>(sender.p)};
    hr = message->SetProps(static_cast<ULONG>(n), values, nullptr);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not set props on the message, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    ULONG recipientSize = 0;
    HeldBuffer<ENTRYID> recipient;
    hr = support->CreateOneOff(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(ownerName)),
                               reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                               reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(ownerEmail)), MAPI_UNICODE,
                               &recipientSize, &recipient.p);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not create the one off for the recipient");
        return hr;
    }
    auto *imessage = static_cast<IMessage *>(message);
    HeldBuffer<ADRLIST> list;
    hr = Mapi::Memory::AllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void **>(&list.p));
    SPropValue *row = nullptr;
    if (SUCCEEDED(hr)) {
        hr = Mapi::Memory::AllocateBuffer(6 * sizeof(SPropValue), reinterpret_cast<void **>(&row));
    }
    if (FAILED(hr) || !row) {
        Error(function, __LINE__)(L"could not ModifyRecipients, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    row[0].ulPropTag = PR_DISPLAY_NAME_W;
    row[0].Value.lpszW = const_cast<wchar_t *>(ownerName);
    row[1].ulPropTag = PR_ADDRTYPE_W;
    row[1].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
    row[2].ulPropTag = PR_EMAIL_ADDRESS_W;
    row[2].Value.lpszW = const_cast<wchar_t *>(ownerEmail);
    row[3].ulPropTag = PR_ENTRYID;
    row[3].Value.bin = {recipientSize, reinterpret_cast<BYTE *>(recipient.p)};
    row[4].ulPropTag = PR_RECIPIENT_TYPE;
    row[4].Value.l = MAPI_TO;
    row[5].ulPropTag = PR_RECIPIENT_FLAGS;
    row[5].Value.l = 1;
    list.p->cEntries = 1;
    list.p->aEntries[0].ulReserved1 = 0;
    list.p->aEntries[0].cValues = 6;
    list.p->aEntries[0].rgPropVals = row;
    hr = imessage->ModifyRecipients(MODRECIP_ADD, list.p);
    Mapi::Memory::FreeBuffer(list.p->aEntries[0].rgPropVals);
    list.p->aEntries[0].rgPropVals = nullptr;
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not ModifyRecipients, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = context.p->ApplyOutlookAccountProperties(imessage, true, false);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not ApplyOutlookAccountProperties, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    imessage->SetReadFlag(CLEAR_READ_FLAG);
    hr = Mapi::WrapSaveChanges(imessage, KEEP_OPEN_READWRITE, FALSE);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not save the message, hr: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT ExtractFailedMessageSubject(IMsgStore *store, ChangeRecord *record, std::wstring &subject)
{
    Held<IMAPIProp> object;
    ULONG type = 0;
    HRESULT hr = OpenObject(store, record, 0, object.Put(), type);
    if (FAILED(hr) || !object.p) {
        Error(L"Korvex::Sync::ExtractFailedMessageSubject", __LINE__)(L"OpenEntry() failed, hr:%x",
                                                                       static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (type != MAPI_MESSAGE) {
        return S_OK;
    }
    HeldBuffer<SPropValue> value;
    if (SUCCEEDED(HrGetOneProp(object.p, PR_SUBJECT_W, &value.p)) && value.p && value.p->Value.lpszW &&
        *value.p->Value.lpszW) {
        subject = L"'" + std::wstring(value.p->Value.lpszW) + L"'";
    } else {
        subject = L"<untitled>";
    }
    return S_OK;
}

namespace {

// The new attachment by value with its name, and its data stream; the attachment's properties are
// saved, its data is the caller's to write.
HRESULT CreateDataAttachment(IMessage *message, const std::wstring &name, const wchar_t *function,
                             Held<IAttach> &attach, Held<IStream> &stream)
{
    if (!message) {
        return E_INVALIDARG;
    }
    ULONG number = 0;
    HRESULT hr = message->CreateAttach(nullptr, 0, &number, attach.Put());
    if (FAILED(hr) || !attach.p) {
        Error(function, __LINE__)(L"CreateAttach failed, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_ATTACH_METHOD;
    values[0].Value.l = ATTACH_BY_VALUE;
    values[1].ulPropTag = PR_DISPLAY_NAME_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(name.c_str());
    values[2].ulPropTag = PR_ATTACH_FILENAME_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(name.c_str());
    if (FAILED(hr = attach.p->SetProps(3, values, nullptr)) ||
        FAILED(hr = attach.p->SaveChanges(KEEP_OPEN_READWRITE))) {
        Error(function, __LINE__)(L"could not set the attachment's properties, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    hr = attach.p->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                stream.PutUnknown());
    if (FAILED(hr) || !stream.p) {
        Error(function, __LINE__)(L"OpenProperty failed, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

// The written data committed, the attachment and the message saved.
HRESULT SaveDataAttachment(IMessage *message, IAttach *attach, IStream *stream, const wchar_t *function)
{
    HRESULT hr = S_OK;
    if (FAILED(hr = stream->Commit(STGC_DEFAULT)) || FAILED(hr = attach->SaveChanges(KEEP_OPEN_READWRITE)) ||
        FAILED(hr = Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE))) {
        Error(function, __LINE__)(L"could not save the attachment, hr: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT WriteAll(ISequentialStream *sink, const char *bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ULONG written = 0;
        const HRESULT hr = sink->Write(bytes + done, static_cast<ULONG>(count - done), &written);
        if (FAILED(hr)) {
            return hr;
        }
        if (!written) {
            return STG_E_MEDIUMFULL;
        }
        done += written;
    }
    return S_OK;
}

// Where a piece of UTF-8 XML may be cut so that no tag, no secret's text and no character is
// split: before its last "<"; in a long text, before its last line break or else its last blank
// (a cookie or a header stays on its line); else after its last whole character.
size_t CutPoint(const std::string &bytes)
{
    for (const char *stops : {"<", "\n", " \t\r"}) {
        const size_t at = bytes.find_last_of(stops);
        if (at != std::string::npos && at > 0) {
            return at;
        }
    }
    size_t at = bytes.size();
    while (at > 0 && (static_cast<unsigned char>(bytes[at - 1]) & 0xC0) == 0x80) {
        --at;
    }
    return at > 0 && static_cast<unsigned char>(bytes[at - 1]) >= 0xC0 ? at - 1 : at;
}

constexpr ULONG kCopyPiece = 64u << 10;

}  // namespace

HRESULT SetMessageAttachmentText(IMessage *message, const std::wstring &name, const std::wstring &text)
{
    const wchar_t *function = L"Korvex::Sync::SetMessageAttachmentText";
    Held<IAttach> attach;
    Held<IStream> stream;
    HRESULT hr = CreateDataAttachment(message, name, function, attach, stream);
    if (FAILED(hr)) {
        return hr;
    }
    const std::string bytes = RecordText::Narrow(text, CP_ACP);
    hr = WriteAll(stream.p, bytes.data(), bytes.size());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Write failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    return SaveDataAttachment(message, attach.p, stream.p, function);
}

HRESULT CopyRedacted(ISequentialStream *source, ISequentialStream *sink)
{
    if (!source || !sink) {
        return E_POINTER;
    }
    std::string pending;
    std::vector<char> piece(kCopyPiece);
    bool ended = false;
    while (!ended || !pending.empty()) {
        if (!ended) {
            ULONG read = 0;
            const HRESULT hr = source->Read(piece.data(), kCopyPiece, &read);
            if (FAILED(hr)) {
                return hr;
            }
            pending.append(piece.data(), read);
            ended = hr == S_FALSE || read == 0;
            if (!ended && pending.size() < kCopyPiece) {
                continue;
            }
        }
        size_t cut = ended ? pending.size() : CutPoint(pending);
        if (cut == 0) {
            cut = pending.size();  // no character boundary at all: no UTF-8 to keep whole
        }
        const std::wstring text = RecordText::Widen(pending.data(), cut, CP_UTF8);
        std::wstring masked;
        HRESULT hr = S_OK;
        if (Util::LogRedactor::Redact(text.c_str(), text.size(), masked)) {
            const std::string bytes = RecordText::Narrow(masked, CP_UTF8);
            hr = WriteAll(sink, bytes.data(), bytes.size());
        } else {
            hr = WriteAll(sink, pending.data(), cut);
        }
        if (FAILED(hr)) {
            return hr;
        }
        pending.erase(0, cut);
    }
    return S_OK;
}

HRESULT SetMessageAttachmentStream(IMessage *message, const std::wstring &name, ISequentialStream *source)
{
    const wchar_t *function = L"Korvex::Sync::SetMessageAttachmentStream";
    Held<IAttach> attach;
    Held<IStream> stream;
    HRESULT hr = CreateDataAttachment(message, name, function, attach, stream);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CopyRedacted(source, stream.p);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not copy the attachment's data, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    return SaveDataAttachment(message, attach.p, stream.p, function);
}

HRESULT SetMessageAttachmentTextEmbedded(IMsgStore *store, IMessage *message, ChangeRecord *record)
{
    const wchar_t *function = L"Korvex::Sync::SetMessageAttachmentTextEmbedded";
    Held<IMAPIProp> object;
    ULONG type = 0;
    HRESULT hr = OpenObject(store, record, MAPI_BEST_ACCESS, object.Put(), type);
    if (FAILED(hr) || !object.p) {
        Error(function, __LINE__)(L"OpenEntry() failed, hr:%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (type != MAPI_MESSAGE || !message) {
        return S_OK;
    }
    ULONG number = 0;
    Held<IAttach> attach;
    hr = message->CreateAttach(nullptr, 0, &number, attach.Put());
    if (FAILED(hr) || !attach.p) {
        Error(function, __LINE__)(L"CreateAttach failed, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_ATTACH_METHOD;
    values[0].Value.l = ATTACH_EMBEDDED_MSG;
    values[1].ulPropTag = PR_DISPLAY_NAME_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(L"Failed Item");
    if (FAILED(hr = attach.p->SetProps(2, values, nullptr)) ||
        FAILED(hr = attach.p->SaveChanges(KEEP_OPEN_READWRITE))) {
        Error(function, __LINE__)(L"could not set the attachment's properties, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    Held<IMessage> embedded;
    hr = attach.p->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                embedded.PutUnknown());
    if (FAILED(hr) || !embedded.p) {
        Error(function, __LINE__)(L"OpenProperty failed, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = object.p->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, embedded.p, 0, nullptr);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"CopyTo failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (FAILED(hr = embedded.p->SaveChanges(KEEP_OPEN_READWRITE)) ||
        FAILED(hr = attach.p->SaveChanges(KEEP_OPEN_READWRITE)) ||
        FAILED(hr = Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE))) {
        Error(function, __LINE__)(L"could not save the embedded message, hr: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT SetObjRPCAttachments(const std::vector<std::wstring> &files, ULONG type, IMessage *message)
{
    const wchar_t *function = L"Korvex::Sync::SetObjRPCAttachments";
    HRESULT result = S_OK;
    for (const std::wstring &file : files) {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            Error(function, __LINE__)(L"CreateFile() file failed with error %d for %s", static_cast<int>(GetLastError()),
                                      file.c_str());
            continue;
        }
        const wchar_t *prefix = type == 0 ? L"obj_request_" : type == 1 ? L"obj_response_" : type == 2 ? L"obj_mime_"
                                                                                                     : L"obj_";
        size_t dash = file.rfind(L'-');
        size_t dot = file.rfind(L'.');
        size_t from = dash == std::wstring::npos ? 0 : dash + 1;
        std::wstring middle = dot != std::wstring::npos && dot >= from ? file.substr(from, dot - from) : file.substr(from);
        std::wstring name = prefix + middle + (type == 2 ? L".txt" : L".xml");
        LARGE_INTEGER size{};
        bool read = GetFileSizeEx(handle, &size) && size.QuadPart < 0x7FFFFFFF;
        std::string bytes;
        if (read) {
            bytes.resize(static_cast<size_t>(size.QuadPart));
            DWORD got = 0;
            read = bytes.empty() || (ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                                     got == bytes.size());
        }
        CloseHandle(handle);
        if (read) {
            std::wstring text = RecordText::Widen(bytes.data(), bytes.size(), CP_ACP);
            HRESULT hr = SetMessageAttachmentText(message, name, RedactedReportText(text));
            if (FAILED(hr)) {
                Error(function, __LINE__)(L"SetMessageAttachmentText() for obj request failed, hr: %x",
                                          static_cast<unsigned>(hr));
            }
            result = hr;
        }
        DeleteFileW(file.c_str());
    }
    return result;
}

bool DeliverFailuresNotifications(IMsgStore *store, SBinary *entryId)
{
    const wchar_t *function = L"Korvex::Sync::DeliverFailuresNotifications";
    if (!entryId || !store) {
        Error(function, __LINE__)(L"NULL entry ID supplied by caller.");
        return false;
    }
    ULONG type = 0;
    Held<IMessage> message;
    HRESULT hr = store->OpenEntry(entryId->cb, reinterpret_cast<ENTRYID *>(entryId->lpb), nullptr, 0, &type,
                                  message.PutUnknown());
    if (FAILED(hr) || !message.p) {
        Error(function, __LINE__)(L"OpenEntry failed. hr: 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    if (type != MAPI_MESSAGE) {
        Error(function, __LINE__)(L"the object type is not MAPI_MESSAGE");
        return false;
    }
    SizedSPropTagArray(4, tags) = {4, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS}};
    ULONG count = 0;
    HeldBuffer<SPropValue> values;
    hr = message.p->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, &values.p);
    if (hr != S_OK || count != 4) {
        Error(function, __LINE__)(L"GetProps did not fully succeed. hr: 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    NOTIFICATION note{};
    note.ulEventType = fnevNewMail;
    note.info.newmail.cbEntryID = values.p[0].Value.bin.cb;
    note.info.newmail.lpEntryID = reinterpret_cast<ENTRYID *>(values.p[0].Value.bin.lpb);
    note.info.newmail.cbParentID = values.p[1].Value.bin.cb;
    note.info.newmail.lpParentID = reinterpret_cast<ENTRYID *>(values.p[1].Value.bin.lpb);
    note.info.newmail.ulFlags = MAPI_UNICODE;
    note.info.newmail.lpszMessageClass = reinterpret_cast<LPTSTR>(values.p[2].Value.lpszW);
    note.info.newmail.ulMessageFlags = static_cast<ULONG>(values.p[3].Value.l);
    hr = store->NotifyNewMail(&note);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"failed to deliver new mail notification for message");
        return false;
    }
    return true;
}

void DoSetStorePropQuotaExeededMsgTime(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::DoSetStorePropQuotaExeededMsgTime";
    if (!store) {
        Error(function, __LINE__)(L"pStore = NULL");
        return;
    }
    Held<IMsgStore> held(store);
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!names) {
        Error(function, __LINE__)(L"could not init name props...");
        return;
    }
    SPropValue value{};
    value.ulPropTag = names->GetPropTag(NamedProps::PR_KORVEX_LAST_QUOTA_EXCEEDED_MSG_TIME, PT_SYSTIME);
    value.Value.ft = NowUtc();
    if (SUCCEEDED(Mapi::WrapSetProps(store, 1, &value, nullptr, names))) {
        store->SaveChanges(KEEP_OPEN_READWRITE);
        ChangeLog::Comment()(L"set Property Quota Exeeded Message Time...succeeded");
    } else {
        Error(function, __LINE__)(L"could not set Property Quota Exeeded Message Time...");
    }
}

bool IsQuotaExeededAddServerMsgDue(IMsgStore *store, Rpc::SoapFaultResponse *fault)
{
    const wchar_t *function = L"Korvex::Sync::IsQuotaExeededAddServerMsgDue";
    Held<IMsgStore> held(store);
    auto due = [&](bool answer) {
        ChangeLog::Comment()(L"returning %hs", answer ? "true" : "false");
        return answer;
    };
    if (!store) {
        Error(function, __LINE__)(L"pStore = NULL");
        return due(true);
    }
    if (!fault) {
        Error(function, __LINE__)(L"pFault = NULL");
        return due(true);
    }
    const wchar_t *code = fault->ErrorCode();
    if (code && *code && _wcsicmp(code, L"mail.QUOTA_EXCEEDED") != 0) {
        ChangeLog::Comment()(L"not a quota exeeding error, original error code %s", code);
        return due(true);
    }
    NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!names) {
        Error(function, __LINE__)(L"could not init name props...");
        return due(true);
    }
    HeldBuffer<SPropValue> value;
    HRESULT hr = HrGetOneProp(store, names->GetPropTag(NamedProps::PR_KORVEX_LAST_QUOTA_EXCEEDED_MSG_TIME, PT_SYSTIME),
                              &value.p);
    if (FAILED(hr) || !value.p) {
        ChangeLog::Comment()(L"GetProps on PR_KORVEX_LAST_QUOTA_EXCEEDED_MSG_TIME did not succeed: 0x%x",
                             static_cast<unsigned>(hr));
        return due(true);
    }
    ULONGLONG stored = Util::FileTimeToInt64(value.p->Value.ft), now = Util::FileTimeToInt64(NowUtc());
    ULONGLONG difference = now - stored;
    ChangeLog::Comment()(L"stored %I64u now %I64u difference %I64u limit %I64u", stored, now, difference,
                         kQuotaInterval);
    return due(difference > kQuotaInterval);
}

std::wstring RedactedReportText(const std::wstring &text)
{
    std::wstring out;
    return Util::LogRedactor::Redact(text.c_str(), text.size(), out) ? out : text;
}

std::wstring ErrorReportXml(IXMLDOMDocument2 *request, IXMLDOMDocument2 *response)
{
    Util::ScopedInterface<IXMLDOMDocument2> report;
    if (FAILED(Rpc::Dom::CreateDocument(&report.m_pHeld)) || !report) {
        return std::wstring();
    }
    report->put_async(VARIANT_FALSE);
    report->put_validateOnParse(VARIANT_FALSE);
    report->put_resolveExternals(VARIANT_FALSE);
    Rpc::Dom::SetSelection(report.Get());
    Util::ScopedInterface<IXMLDOMElement> root;
    if (FAILED(Rpc::Dom::CreateElement(report.Get(), L"SyncError", &root.m_pHeld)) || !root) {
        return std::wstring();
    }
    Util::ScopedInterface<IXMLDOMNode> added;
    report->appendChild(root.Get(), &added.m_pHeld);
    auto section = [&](const wchar_t *name, IXMLDOMDocument2 *source) {
        Util::ScopedInterface<IXMLDOMElement> element;
        if (FAILED(Rpc::Dom::CreateElement(report.Get(), name, &element.m_pHeld)) || !element) {
            return;
        }
        Util::ScopedInterface<IXMLDOMElement> sourceRoot;
        if (source && source->get_documentElement(&sourceRoot.m_pHeld) == S_OK && sourceRoot) {
            Util::ScopedInterface<IXMLDOMNode> copy;
            if (SUCCEEDED(sourceRoot->cloneNode(VARIANT_TRUE, &copy.m_pHeld)) && copy) {
                Rpc::Dom::AppendChild(element.Get(), copy.Get());
            }
        }
        Rpc::Dom::AppendChild(root.Get(), element.Get());
    };
    section(L"Request", request);
    if (response) {
        section(L"Response", response);
    }
    return RedactedReportText(Rpc::Dom::Xml(report.Get()));
}

}  // namespace Korvex::Sync

/*
 * Turns a local change record into what an upload needs: an appointment or task is converted into
 * m_pAppt and its attachments gathered, a contact gives its photo, and a message or note gives its
 * content as a stream. For appointments, tasks and contacts the Process method has to run first,
 * because it fills m_attachDetails; the upload methods then use that list by index, for the
 * stream, the preamble and the upload token. Messages and notes fill slot 0 when their stream is
 * asked for. Cleanup drops this state.
 */
#include "Sync/AppointmentContext.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <shlwapi.h>

#include <cwctype>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Convert/ConverterSessionFunctions.h"
#include "Convert/OLToKorvexAppt.h"
#include "Convert/OLToKorvexTask.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/Appointment.h"
#include "Mapi/Appt.h"
#include "Mapi/Folder.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Inv.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/Task.h"
#include "Requests/AttachmentDetails.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"
#include "Sync/RecordText.h"
#include "mimepp/EncodedWord.h"

#ifndef PR_ATTACH_CONTENT_ID_W
// Defined here for MAPI headers that lack the name.
#define PR_ATTACH_CONTENT_ID_W PROP_TAG(PT_UNICODE, 0x3712)
#endif
#ifndef PR_HTML
// The binary type lets the HTML body be opened as an IStream, which the sticky note upload relies
// on.
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#endif

namespace Korvex::Sync {

using Mapi::Memory;
using Rpc::AttachmentDetails;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\AppointmentContext.cpp";
constexpr const wchar_t kExceptionClass[] = L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";
constexpr ULONG kInternetMessageId = PROP_TAG(PT_UNICODE, 0x1035);

// The message's Internet message id, made and kept on the message when it has none: the upload
// carries it, so the server's item made from the message can be told by it.
std::wstring UploadMessageId(IMessage *message)
{
    const wchar_t *function = L"Korvex::Sync::UploadMessageId";
    // An id already on the message is used as it is, so repeated uploads of one message carry the
    // same id. An empty value counts as none.
    HeldBuffer<SPropValue> value;
    if (SUCCEEDED(HrGetOneProp(message, kInternetMessageId, &value.p)) && value.p &&
        value.p->ulPropTag == kInternetMessageId && value.p->Value.lpszW && *value.p->Value.lpszW) {
        return value.p->Value.lpszW;
    }
    wchar_t made[300] = {};
    Mapi::InitializeMessageId(made, ARRAYSIZE(made));
    SPropValue id{};
    id.ulPropTag = kInternetMessageId;
    id.Value.lpszW = made;
    HRESULT hr = HrSetOneProp(message, &id);
    if (SUCCEEDED(hr)) {
        // The new id is saved at once, so that a later upload finds it. KEEP_OPEN_READWRITE leaves
        // the message usable for the conversion that follows in FileUploadContents.
        hr = message->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not keep a message id on the message, hr: %x",
                                                      static_cast<unsigned>(hr));
        // An id that could not be saved is not used; the empty result makes the caller upload
        // without one.
        return std::wstring();
    }
    return made;
}

// The name, type and id an attachment is uploaded under.
struct AttachName {
    // The defaults stand for whatever ReadAttachName cannot find. A method of 0 means that the
    // property was missing, had another type or was itself 0.
    ULONG method = 0;
    std::wstring fileName = L"Unknown";
    std::wstring contentType = L"application/octet-stream";
    std::wstring extension;
    std::wstring contentId;
    std::wstring messageClass;
};

// The values index the array that GetProps returns, so their order must match kAttachColumns; a
// new column needs an entry in both, ahead of A_Count.
enum AttachColumn { A_Method, A_Display, A_Extension, A_FileName, A_LongFileName, A_MimeTag, A_ContentId, A_Count };

const SizedSPropTagArray(A_Count, kAttachColumns) = {
    A_Count,
    {PR_ATTACH_METHOD, PR_DISPLAY_NAME_W, PR_ATTACH_EXTENSION_W, PR_ATTACH_FILENAME_W, PR_ATTACH_LONG_FILENAME_W,
     PR_ATTACH_MIME_TAG_W, PR_ATTACH_CONTENT_ID_W}};

const wchar_t *TextOf(const SPropValue *values, int column)
{
    // GetProps reports a missing property in its slot with the type PT_ERROR, where the value is
    // an error code and not a pointer. Checking the type first keeps that code from being read as
    // text.
    const SPropValue &v = values[column];
    return PROP_TYPE(v.ulPropTag) == PT_UNICODE && v.Value.lpszW ? v.Value.lpszW : nullptr;
}

// Reads the attachment's naming properties; the warning of a partial read is not a failure.
HRESULT ReadAttachName(IAttach *attach, AttachName &name)
{
    ULONG count = 0;
    HeldBuffer<SPropValue> values;
    HRESULT hr = attach->GetProps(reinterpret_cast<SPropTagArray *>(const_cast<SPropTagArray *>(
                                      reinterpret_cast<const SPropTagArray *>(&kAttachColumns))),
                                  MAPI_UNICODE, &count, &values.p);
    // A partial read gives the warning MAPI_W_ERRORS_RETURNED, which passes FAILED; the columns
    // that are absent are then sorted out one at a time by TextOf.
    if (FAILED(hr) || !values.p || count < A_Count) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const SPropValue *v = values.p;
    name.method = PROP_TYPE(v[A_Method].ulPropTag) == PT_LONG ? static_cast<ULONG>(v[A_Method].Value.l) : 0;
    // An embedded message is uploaded as a mail message under its display name; its extension and
    // content id stay empty.
    if (name.method == ATTACH_EMBEDDED_MSG) {
        name.contentType = L"message/rfc822";
        if (const wchar_t *display = TextOf(v, A_Display)) {
            name.fileName = display;
        }
        return S_OK;
    }
    // For other methods only the method is filled in and the result is still S_OK, so the caller
    // has to look at name.method before it uses the rest.
    if (name.method != ATTACH_BY_VALUE) {
        return S_OK;
    }
    if (const wchar_t *id = TextOf(v, A_ContentId)) {
        name.contentId = id;
    }
    if (const wchar_t *extension = TextOf(v, A_Extension)) {
        name.extension = extension;
    }
    // The first name present wins: the long file name, then the short one, then the display name.
    // With none of them the name stays "Unknown".
    for (int column : {A_LongFileName, A_FileName, A_Display}) {
        if (const wchar_t *text = TextOf(v, column)) {
            name.fileName = text;
            break;
        }
    }
    if (name.extension.empty()) {
        size_t dot = name.fileName.rfind(L'.');
        if (dot != std::wstring::npos) {
            // The dot is kept, as the lookup below expects it: "report.final.pdf" gives ".pdf".
            name.extension = name.fileName.substr(dot);
        }
    }
    if (const wchar_t *tag = TextOf(v, A_MimeTag)) {
        name.contentType = tag;
    } else {
        // The content type on the attachment is preferred. Without it Windows is asked for the
        // type registered for the extension; an empty extension skips the lookup, and any failure
        // leaves application/octet-stream with a warning, not an error.
        std::wstring type(1024, L'\0');
        DWORD chars = static_cast<DWORD>(type.size());
        HRESULT assoc = name.extension.empty()
                            ? E_INVALIDARG
                            : AssocQueryStringW(0, ASSOCSTR_CONTENTTYPE, name.extension.c_str(), nullptr, type.data(),
                                                &chars);
        if (SUCCEEDED(assoc) && type[0]) {
            // The buffer has 1024 characters, so the text is taken up to its terminating zero
            // rather than at the full length of the string.
            name.contentType = type.c_str();
        } else {
            ChangeLog::Warning(kSource, L"Korvex::Sync::AppointmentContext::ExtractInvAttachments", __LINE__)(
                L"AssocQueryString failed : %#x", static_cast<unsigned>(assoc));
        }
    }
    return S_OK;
}

// A header value as one line: no line break, and no quote that could end a quoted value.
std::wstring OneLine(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text) {
        // The characters are removed, not replaced: a"b followed by a line break and c becomes
        // abc. Left in, a line break would start a new header line in the preamble.
        if (c != L'\r' && c != L'\n' && c != L'"') {
            out += c;
        }
    }
    return out;
}

bool EqualsIgnoringCase(const std::wstring &a, const wchar_t *b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

ULONG StreamSize(IStream *stream, HRESULT &hr)
{
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name, which would have to be freed here.
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    return SUCCEEDED(hr) ? stat.cbSize.LowPart : 0;
}

// Returns the same pointer without adding a reference, so that it can stand inside a call; null is
// passed through.
IStream *Rewound(IStream *stream)
{
    if (stream) {
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    return stream;
}

// The store's context (one reference held), its support object and the address book; false when
// one is missing (logged with the caller's texts).
struct ProfileAccess {
    Held<Store::IStoreContext> context;
    IMAPISupport *support = nullptr;
    Held<IAddrBook> addrBook;
    std::wstring profile;

    // Fails only for a missing context or support object. A missing address book still gives true
    // with addrBook.p null, so the conversion runs without it. The profile name comes from the
    // context and is the key to the support object, which fixes the order of the steps.
    bool Open(IMsgStore *store, const wchar_t *function, const wchar_t *noContext, const wchar_t *noSupport)
    {
        if (!store || !Store::g_StoreContextManager.GetContextForStore(store, context.Put(), 0) || !context.p) {
            ChangeLog::Error(kSource, function, __LINE__)(L"%s", noContext);
            return false;
        }
        context.p->GetProfileName(profile);
        support = Rpc::UserSession::GetSupportObject(profile.c_str());
        if (!support) {
            ChangeLog::Error(kSource, function, __LINE__)(L"%s", noSupport);
            return false;
        }
        if (FAILED(support->OpenAddressBook(nullptr, 0, addrBook.Put()))) {
            addrBook.p = nullptr;
        }
        return true;
    }
};

// The record's object, opened through the store.
HRESULT OpenObject(IMsgStore *store, ChangeRecord *record, ULONG flags, IUnknown **object)
{
    SBinary eid = record->ObjectEid();
    ULONG type = 0;
    HRESULT hr = store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, flags, &type, object);
    // A success code without an object becomes MAPI_E_NOT_FOUND, so callers need to test the
    // result alone before they use the object.
    return SUCCEEDED(hr) && !*object ? MAPI_E_NOT_FOUND : hr;
}

void LogEid(const wchar_t *function, int line, const SBinary &eid)
{
    ChangeLog::Error(kSource, function, line)(L"EID: %s", RecordText::HexText(eid).c_str());
}

}  // namespace

AppointmentContext::AppointmentContext() = default;

AppointmentContext::~AppointmentContext() { Cleanup(); }

// m_attachDetails owns the details; the lists in m_attachInvMap hold the same pointers and must
// not delete them. The map is cleared too, because its keys are Inv objects of the appointment
// destroyed above and its values would point to deleted details.
void AppointmentContext::Cleanup()
{
    if (m_pAppt) {
        m_pAppt->destroy();
        m_pAppt = nullptr;
    }
    for (AttachmentDetails *details : m_attachDetails) {
        delete details;
    }
    m_attachDetails.clear();
    m_attachInvMap.clear();
}

// Builds the part headers that go ahead of the file data in a form upload. The file name is
// written as a UTF-8 encoded word in base64, so "a.txt" appears as =?UTF-8?B?YS50eHQ=?= in both
// name and filename. Content type and content id go through OneLine instead.
std::string AppointmentContext::GeneratePreamble(const std::wstring &fileName, const std::wstring &contentType,
                                                 const std::wstring &contentId)
{
    mimepp::EncodedWord word("UTF-8", 'B', mimepp::String(RecordText::Narrow(fileName, CP_UTF8).c_str()));
    word.assemble();
    const std::string encoded = word.getString().c_str();
    std::string preamble = "Content-Disposition: form-data; name=\"" + encoded + "\"; filename=\"" + encoded +
                           "\"\r\nContent-Type: " + RecordText::Narrow(OneLine(contentType), CP_UTF8);
    const std::wstring id = OneLine(contentId);
    // The test comes after OneLine, so an id made up of nothing but removed characters gives no
    // Content-ID line.
    if (!id.empty()) {
        preamble += "\r\nContent-ID: " + RecordText::Narrow(id, CP_UTF8);
    }
    // The first line break ends the last header, and the second makes the empty line that
    // separates headers from data.
    preamble += "\r\n\r\n";
    return preamble;
}

// Opens the record's object, converts it into a new m_pAppt and then gathers the attachments.
// Failures to open or convert go through ReportFailure, which drops the partial state; a missing
// context or support object returns E_FAIL without a failure message. Trouble with an attachment
// is logged and does not change the result.
HRESULT AppointmentContext::ProcessApptOrTask(IMsgStore *store, ChangeRecord *record)
{
    const wchar_t *function = L"Korvex::Sync::AppointmentContext::ProcessApptOrTask";
    if (!record || (record->ObjectType() != Mail::Item_Appointment && record->ObjectType() != Mail::Item_Task)) {
        return E_FAIL;
    }
    Held<Store::IStoreContext> context;
    if (!store || !Store::g_StoreContextManager.GetContextForStore(store, context.Put(), 0) || !context.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to get context for store");
        return E_FAIL;
    }
    // One context can serve several records, so what the last one left is dropped before m_pAppt
    // is set again; otherwise its appointment would be lost and its attachments would shift the
    // indexes.
    Cleanup();
    Held<IMAPIProp> object;
    HRESULT hr = OpenObject(store, record, MAPI_MODIFY, object.PutUnknown());
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to open object for this change record");
        ChangeManager(store).DeleteChangeRecord(record, nullptr);
        return ReportFailure(store, record, hr);
    }
    m_pAppt = Mail::Appointment::createAppointment();
    if (!m_pAppt) {
        return E_OUTOFMEMORY;
    }
    std::wstring profile;
    context.p->GetProfileName(profile);
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to get support object");
        return E_FAIL;
    }
    Held<IAddrBook> addrBook;
    if (FAILED(support->OpenAddressBook(nullptr, 0, addrBook.Put()))) {
        addrBook.p = nullptr;
    }
    // A null name or address becomes an empty text, and the local copies give the converters the
    // writable buffers they are passed through data().
    std::wstring ownerName = context.p->GetStoreOwnerDisplayName() ? context.p->GetStoreOwnerDisplayName() : L"";
    std::wstring ownerEmail = context.p->GetStoreOwnerEmail() ? context.p->GetStoreOwnerEmail() : L"";
    if (record->ObjectType() == Mail::Item_Appointment) {
        Mapi::Appt appt(object.p, store);
        hr = Mail::OLToKorvexAppt(support).ConvertAppt(addrBook.p, store, appt, *m_pAppt, ownerName.data(),
                                                      ownerEmail.data());
    } else {
        Mapi::Task task(object.p, store);
        hr = Mail::OLToKorvexTask(support).ConvertTask(addrBook.p, store, task, *m_pAppt, ownerName.data(),
                                                      ownerEmail.data());
    }
    if (FAILED(hr)) {
        ChangeManager(store).DeleteChangeRecord(record, nullptr);
        return ReportFailure(store, record, hr);
    }
    // Runs after the conversion because it walks the invitations that the conversion has put into
    // m_pAppt.
    ExtractAppointmentAttachments(store);
    return hr;
}

// Logs the error, leaves a local failure message unless that is held back below, and drops the
// state. The result is E_FAIL whatever hr was, so callers can return it directly but cannot tell
// the causes apart.
HRESULT AppointmentContext::ReportFailure(IMsgStore *store, ChangeRecord *record, HRESULT hr)
{
    const wchar_t *function = L"Korvex::Sync::AppointmentContext::ProcessApptOrTask";
    std::wstring source, description;
    // The error information is fetched before anything else is called, as a later COM call on this
    // thread could replace it. Its description is preferred to the system's text for hr.
    RecordText::TakeErrorInfo(source, description);
    std::wstring message = description.empty() ? RecordText::SystemMessage(hr) : description;
    ChangeLog::Error(kSource, function, __LINE__)(L"com error thrown processing appointment");
    ChangeLog::Error(kSource, function, __LINE__)(L"error info, hr: %x", static_cast<unsigned>(hr));
    ChangeLog::Error(kSource, function, __LINE__)(L"error message: %s", message.c_str());
    if (hr == MAPI_E_INVALID_OBJECT) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Calendar or task conversion error -- com error thrown by KVX");
    }
    bool report = true;
    if (Mapi::IsBESKVX()) {
        std::wstring lower = description;
        for (wchar_t &c : lower) {
            c = static_cast<wchar_t>(std::towlower(c));
        }
        Held<Store::IStoreContext> context;
        // The search runs on a lower-case copy, so ".KDB" is found too. Without a context, report
        // stays true and the message is created.
        if (lower.find(L".kdb") != std::wstring::npos &&
            Store::g_StoreContextManager.GetContextForStore(store, context.Put(), 0) && context.p) {
            // The flag is read before it is set: the first such failure on a store context is
            // reported, and later ones find the flag set and are only logged.
            report = !context.p->IsFatalComErrorLogged();
            context.p->FatalComErrorLogged(TRUE);
        }
    }
    if (report) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Creating local failure message");
        AddLocalFailuresMessage(hr, description.empty() ? nullptr : description.c_str(), record, store,
                                SyncType::Delta);
    }
    Cleanup();
    return E_FAIL;
}

// The order here, default invitation, exceptions, cancelled exceptions, sets the order of
// m_attachDetails and with it the indexes that FileUploadContents, FilePreamble and
// SetFileUploadToken take. The items must therefore be uploaded against the list as it stands
// after this call.
void AppointmentContext::ExtractAppointmentAttachments(IMsgStore *store)
{
    if (!m_pAppt) {
        return;
    }
    if (m_pAppt->HasDefaultInv()) {
        ExtractInvAttachments(store, &m_pAppt->GetDefaultInv());
    }
    for (int i = 0; i < m_pAppt->NumExceptions(); ++i) {
        ExtractInvAttachments(store, &m_pAppt->ExceptionAt(i));
    }
    for (int i = 0; i < m_pAppt->NumCancelExceptions(); ++i) {
        ExtractInvAttachments(store, &m_pAppt->CancelExceptionAt(i));
    }
}

void AppointmentContext::ExtractInvAttachments(IMsgStore *store, Mail::Inv *inv)
{
    const wchar_t *function = L"Korvex::Sync::AppointmentContext::ExtractInvAttachments";
    // The entry is made before anything can fail, so each invitation visited has a list in the
    // map, if only an empty one. The reference stays good throughout because the map is not
    // changed again in this method.
    std::vector<AttachmentDetails *> &gathered = m_attachInvMap[inv];
    gathered.clear();
    IMessage *message = inv->GetMapiMsg();
    if (!message) {
        ChangeLog::Error(kSource, function, __LINE__)(L"MAPI msg not set on Inv : %#x", static_cast<unsigned>(E_FAIL));
        return;
    }
    Held<IMAPITable> table;
    HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.Put());
    if (FAILED(hr) || !table.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"GetAttachmentTable failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    SRowSet *rows = nullptr;
    hr = HrQueryAllRows(table.p, reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows);
    if (FAILED(hr) || !rows) {
        ChangeLog::Error(kSource, function, __LINE__)(L"HrQueryAllRows failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    // Failures leave the loop with break rather than return, so that the rows are freed below.
    // Attachments gathered before the failure stay in the lists; those after it are not read.
    for (ULONG r = 0; r < rows->cRows; ++r) {
        const SPropValue *number = rows->aRow[r].lpProps;
        // A row without an attachment number has its first column typed as an error, so the whole
        // tag is compared before the value is used.
        if (!number || number->ulPropTag != PR_ATTACH_NUM) {
            continue;
        }
        Held<IAttach> attach;
        hr = message->OpenAttach(static_cast<ULONG>(number->Value.l), nullptr, MAPI_BEST_ACCESS, attach.Put());
        if (FAILED(hr) || !attach.p) {
            ChangeLog::Error(kSource, function, __LINE__)(L"OpenAttach failed : %#x", static_cast<unsigned>(hr));
            break;
        }
        AttachName name;
        hr = ReadAttachName(attach.p, name);
        if (FAILED(hr)) {
            ChangeLog::Error(kSource, function, __LINE__)(L"GetProps failed : %#x", static_cast<unsigned>(hr));
            break;
        }
        Held<IStream> stream;
        ULONG size = 0;
        if (name.method == ATTACH_EMBEDDED_MSG) {
            Held<IMessage> embedded;
            hr = attach.p->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, embedded.PutUnknown());
            if (FAILED(hr) || !embedded.p) {
                ChangeLog::Error(kSource, function, __LINE__)(L"OpenProperty failed : %#x", static_cast<unsigned>(hr));
                break;
            }
            HeldBuffer<SPropValue> cls;
            // Outlook keeps the changed occurrences of a series as embedded messages of this
            // class. They reach the upload through ExceptionAt, so counting them here would send
            // them a second time as files.
            if (SUCCEEDED(HrGetOneProp(embedded.p, PR_MESSAGE_CLASS_W, &cls.p)) && cls.p &&
                EqualsIgnoringCase(cls.p->Value.lpszW ? cls.p->Value.lpszW : L"", kExceptionClass)) {
                continue;  // an exception of the series, not an attachment
            }
            ProfileAccess access;
            if (!access.Open(store, function, L"Failed to get context for store", L"Failed to get support obj")) {
                break;
            }
            // An embedded message has no byte stream of its own, so it is written out as MIME; the
            // conversion also gives the size, and no Stat is needed.
            hr = Mail::ConvertMessageToMime(embedded.p, access.addrBook.p, stream.Put(), size, access.profile.c_str());
            if (FAILED(hr) || !stream.p) {
                ChangeLog::Error(kSource, function, __LINE__)(L"ConvertMessageToMime failed : %#x",
                                                              static_cast<unsigned>(hr));
                break;
            }
        } else if (name.method == ATTACH_BY_VALUE) {
            hr = attach.p->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0, stream.PutUnknown());
            if (FAILED(hr) || !stream.p) {
                ChangeLog::Error(kSource, function, __LINE__)(L"OpenProperty failed : %#x", static_cast<unsigned>(hr));
                break;
            }
            size = StreamSize(stream.p, hr);
            if (FAILED(hr)) {
                ChangeLog::Error(kSource, function, __LINE__)(L"Stat failed : %#x", static_cast<unsigned>(hr));
                break;
            }
        } else {
            // Attachments by reference and other methods are left out, and the loop goes on with
            // the next one.
            ChangeLog::Warning(kSource, function, __LINE__)(L"Attach method not supported, ulAttachMethod=%d",
                                                            static_cast<int>(name.method));
            continue;
        }
        // An empty attachment gets no entry and so takes up no index.
        if (stream.p && size > 0) {
            const std::string preamble = GeneratePreamble(name.fileName, name.contentType, name.contentId);
            auto *details = new AttachmentDetails(Rewound(stream.p), size, preamble.c_str());
            // Both lists get the same pointer: the first owns it and gives the upload index, the
            // second tells which invitation it belongs to.
            m_attachDetails.push_back(details);
            gathered.push_back(details);
        }
    }
    FreeProws(rows);
}

// Gathers the photo of a contact, if there is one, as the sole entry of m_attachDetails. Unlike an
// appointment that fails to open, a contact that fails to open leaves no local failure message
// here. A contact without a picture, or whose photo cannot be read, still gives S_OK with an empty
// list.
HRESULT AppointmentContext::ProcessContact(IMsgStore *store, ChangeRecord *record)
{
    const wchar_t *function = L"Korvex::Sync::AppointmentContext::ProcessContact";
    if (!record || record->ObjectType() != Mail::Item_Contact || !store) {
        return E_FAIL;
    }
    Cleanup();
    Held<IMessage> contact;
    HRESULT hr = OpenObject(store, record, MAPI_BEST_ACCESS, contact.PutUnknown());
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not open the message, hr: %x", static_cast<unsigned>(hr));
        LogEid(function, __LINE__, record->ObjectEid());
        return E_FAIL;
    }
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!names) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    HeldBuffer<SPropValue> picture;
    // Named properties get their numbers from the store, so the tag has to be looked up and cannot
    // be a constant.
    ULONG tag = names->GetPropTag(Mapi::NamedProps::PidLidHasPicture, PT_BOOLEAN);
    if (SUCCEEDED(HrGetOneProp(contact.p, tag, &picture.p)) && picture.p && picture.p->Value.b) {
        ExtractContactAttachments(contact.p);
    }
    return S_OK;
}

// Looks for the attachment marked as the contact photo and adds it to m_attachDetails. Each
// failure is logged and leaves the list unchanged, so callers learn of it only through the missing
// entry.
void AppointmentContext::ExtractContactAttachments(IMessage *contact)
{
    const wchar_t *function = L"Korvex::Sync::AppointmentContext::ExtractContactAttachments";
    Held<IMAPITable> table;
    HRESULT hr = contact->GetAttachmentTable(MAPI_UNICODE, table.Put());
    if (FAILED(hr) || !table.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"GetAttachmentTable failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACHMENT_CONTACTPHOTO}};
    SPropValue photoTrue{};
    photoTrue.ulPropTag = PR_ATTACHMENT_CONTACTPHOTO;
    photoTrue.Value.b = TRUE;
    // The table itself filters for rows with the photo mark set, so the other attachments of the
    // contact are not returned.
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_ATTACHMENT_CONTACTPHOTO;
    restriction.res.resProperty.lpProp = &photoTrue;
    SRowSet *rows = nullptr;
    hr = HrQueryAllRows(table.p, reinterpret_cast<SPropTagArray *>(&columns), &restriction, nullptr, 0, &rows);
    if (FAILED(hr) || !rows) {
        ChangeLog::Error(kSource, function, __LINE__)(L"HrQueryAllRows failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    // Frees the rows on each of the many returns below; it is declared after the check above, when
    // rows is known to be set.
    struct FreeRows {
        SRowSet *rows;
        ~FreeRows() { FreeProws(rows); }
    } freeRows{rows};
    // Only the first matching row is used, should several attachments carry the mark.
    if (!rows->cRows || rows->aRow[0].cValues < 2 || rows->aRow[0].lpProps[0].ulPropTag != PR_ATTACH_NUM) {
        return;
    }
    Held<IAttach> attach;
    hr = contact->OpenAttach(static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l), nullptr, MAPI_BEST_ACCESS,
                             attach.Put());
    if (FAILED(hr) || !attach.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"OpenAttach failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    HeldBuffer<SPropValue> method;
    // A method that is present must be by value, since the data is read as a plain stream below. A
    // missing method is let through.
    if (SUCCEEDED(HrGetOneProp(attach.p, PR_ATTACH_METHOD, &method.p)) && method.p &&
        method.p->Value.l != ATTACH_BY_VALUE) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Contact photo not attached by value (%d)",
                                                      static_cast<int>(method.p->Value.l));
        return;
    }
    AttachName name;
    hr = ReadAttachName(attach.p, name);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"GetProps failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    if (name.method != ATTACH_BY_VALUE) {
        // A photo without a method property is still data by value.
        AttachName byValue;
        name = byValue;
    }
    const std::string preamble = GeneratePreamble(name.fileName, name.contentType, name.contentId);
    Held<IStream> stream;
    hr = attach.p->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READ, 0, stream.PutUnknown());
    if (FAILED(hr) || !stream.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"OpenProperty failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    ULONG size = StreamSize(stream.p, hr);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Stat failed : %#x", static_cast<unsigned>(hr));
        return;
    }
    auto *details = new AttachmentDetails(stream.p, size, preamble.c_str());
    // These two texts are in the ANSI code page, while the preamble built above carries the same
    // values in UTF-8.
    details->SetContentType(RecordText::Narrow(name.contentType, CP_ACP).c_str());
    details->SetFileName(RecordText::Narrow(name.fileName, CP_ACP).c_str());
    m_attachDetails.push_back(details);
}

// Returns the stream to upload, set to its start, or null with size 0 when there is none. A
// message or note is opened and read here and index is ignored; for the other types the entry must
// have been gathered by a Process call. The details in m_attachDetails keep the stream, so it has
// to be used before the next Cleanup.
IStream *AppointmentContext::FileUploadContents(IMsgStore *store, ChangeRecord *record, unsigned index, unsigned &size)
{
    const wchar_t *function = L"Korvex::Sync::AppointmentContext::FileUploadContents";
    size = 0;
    if (!record || !store) {
        return nullptr;
    }
    SBinary eid = record->ObjectEid();
    switch (record->ObjectType()) {
    case Mail::Item_Message: {
        Held<IMessage> message;
        HRESULT hr = OpenObject(store, record, MAPI_BEST_ACCESS, message.PutUnknown());
        if (FAILED(hr)) {
            ChangeLog::Error(kSource, function, __LINE__)(L"could not open the message, hr: %x",
                                                          static_cast<unsigned>(hr));
            LogEid(function, __LINE__, eid);
            return nullptr;
        }
        ProfileAccess access;
        if (!access.Open(store, function, L"Failed to get context for store", L"Failed to get support object")) {
            return nullptr;
        }
        // The id is settled before the conversion, while the message is open, and is put into the
        // finished MIME below.
        const std::wstring messageId = UploadMessageId(message.p);
        Held<IStream> mime;
        ULONG mimeSize = 0;
        hr = Mail::ConvertMessageToMime(message.p, access.addrBook.p, mime.Put(), mimeSize, access.profile.c_str());
        if (FAILED(hr) || !mime.p) {
            ChangeLog::Error(kSource, function, __LINE__)(L"Failed to convert the message to mime.");
            Mapi::DumpMessageInfo(message.p, store, "message that did not convert");
            return nullptr;
        }
        // A failure here costs only the id: the upload still goes ahead.
        if (!messageId.empty() && FAILED(Mail::AddMessageId(mime.p, mimeSize, messageId.c_str()))) {
            ChangeLog::Warning(kSource, function, __LINE__)(L"the upload goes without the message id");
        }
        Mapi::KorvexMailItem item(message.p, store);
        Mapi::Folder parent = item.ParentFolder();
        // Without a parent folder the draft check is left out and the MIME is uploaded as
        // converted.
        if (!parent.Exists()) {
            ChangeLog::Warning(kSource, function, __LINE__)(L"could not get parent folder to check for drafts");
        } else if (parent.IsDraftsFolder()) {
            ChangeLog::Comment()(L"parentFolder is Drafts -- fixing Mime");
            // The steps before may have left the stream at another position, so it is set back
            // before the MIME is worked on again.
            Rewound(mime.p);
            Mail::FixMimeForSpecialAttachments(message.p, mime.Put(), mimeSize);
        }
        // An existing first entry is reused with the new stream. Otherwise a new one is made after
        // Cleanup, so that it is sure to be at index 0.
        if (!m_attachDetails.empty() && m_attachDetails[0]) {
            m_attachDetails[0]->SetStream(mime.p, mimeSize);
        } else {
            Cleanup();
            m_attachDetails.push_back(new AttachmentDetails(mime.p, mimeSize, nullptr));
        }
        // size is an unsigned and GetStream fills a ULONG, a distinct type that a reference to
        // unsigned cannot stand for, hence the local variable.
        ULONG held = 0;
        IStream *stream = m_attachDetails[0]->GetStream(held);
        size = held;
        return Rewound(stream);
    }
    case Mail::Item_Contact:
    case Mail::Item_Appointment:
    case Mail::Item_Task: {
        // The index counts the entries in the order they were gathered; one past the end is logged
        // and gives null, with size still 0.
        if (index >= m_attachDetails.size()) {
            ChangeLog::Error(kSource, function, __LINE__)(L"could not file the attachment details in question");
            LogEid(function, __LINE__, eid);
            return nullptr;
        }
        if (!m_attachDetails[index]) {
            return nullptr;
        }
        ULONG held = 0;
        IStream *stream = m_attachDetails[index]->GetStream(held);
        size = held;
        return Rewound(stream);
    }
    case Mail::Item_StickyNote: {
        Held<IMessage> note;
        HRESULT hr = OpenObject(store, record, MAPI_BEST_ACCESS, note.PutUnknown());
        if (FAILED(hr)) {
            ChangeLog::Error(kSource, function, __LINE__)(L"could not open the note, hr: %x",
                                                          static_cast<unsigned>(hr));
            return nullptr;
        }
        Held<IStream> html;
        hr = note.p->OpenProperty(PR_HTML, &IID_IStream, STGM_READ, 0, html.PutUnknown());
        if (FAILED(hr) || !html.p) {
            ChangeLog::Error(kSource, function, __LINE__)(L"OpenProperty failed : %#x", static_cast<unsigned>(hr));
            return nullptr;
        }
        ULONG htmlSize = StreamSize(html.p, hr);
        // The placeholder entry holds the stream, so it lives as long as the context.
        if (!m_attachDetails.empty() && m_attachDetails[0]) {
            m_attachDetails[0]->SetStream(html.p, htmlSize);
        } else {
            Cleanup();
            m_attachDetails.push_back(new AttachmentDetails(html.p, htmlSize, nullptr));
        }
        size = htmlSize;
        return Rewound(html.p);
    }
    default:
        ChangeLog::Error(kSource, function, __LINE__)(L"item in question is not the right type EID:");
        LogEid(function, __LINE__, eid);
        return nullptr;
    }
}

const char *AppointmentContext::FilePreamble(Mail::MailItemType type, unsigned index)
{
    // Messages and notes have no preamble, as their entries are made with a null one. The type is
    // tested first because slot 0 may be an entry reused from another item, with that item's
    // preamble still on it.
    if (type != Mail::Item_Contact && type != Mail::Item_Appointment && type != Mail::Item_Task) {
        return nullptr;
    }
    if (index >= m_attachDetails.size() || !m_attachDetails[index]) {
        return nullptr;
    }
    return m_attachDetails[index]->GetPreamble();
}

void AppointmentContext::SetFileUploadToken(const std::wstring &token, unsigned index)
{
    // The token is kept with the attachment it was given for, so index must be the one used for
    // the upload. An index without an entry is ignored.
    if (index < m_attachDetails.size() && m_attachDetails[index]) {
        m_attachDetails[index]->SetUploadToken(token.c_str());
    }
}

}  // namespace Korvex::Sync

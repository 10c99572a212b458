/*
 * Works on messages that are embedded as attachments in another MAPI message: it finds and removes
 * the exceptions of a recurring series, looks up one exception by its date, and turns attached
 * contacts into vCard files. Most paths list the attachment table, open an attachment, open the
 * message inside it and decide by that message's class. Changes move outwards: an embedded message
 * is saved first, then its attachment, then the message around it, since each save reaches just
 * the next level. Work on lists is mostly best effort, with a bad attachment skipped, while the
 * search by date stops at the first error.
 */
#include "Mapi/AttachmentHelpers.h"

#include <mapiutil.h>

#include <cwchar>

#include "Convert/M2VCardConverter.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appt.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\AttachmentHelpers.cpp";

// Bytes 16 and 17 (year, high byte first), 18 (month) and 19 (day) of a global object id.
constexpr ULONG kDatedIdSize = 20;

// Opens the attachment and its embedded message.
HRESULT OpenEmbedded(IMessage *message, ULONG number, ULONG attachFlags, ScopedInterface<IAttach> &attach,
                     ScopedInterface<IMessage> &embedded)
{
    // A success code without an object is turned into E_FAIL, here and below, so after success the
    // callers can use both pointers without testing them.
    HRESULT hr = message->OpenAttach(number, nullptr, attachFlags, attach.Out());
    if (FAILED(hr) || !attach) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    IUnknown *opened = nullptr;
    // Write access to the inner message is requested whatever attachFlags says about the
    // attachment, so callers that just read the class need it as well.
    hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY, &opened);
    if (FAILED(hr) || !opened) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The interface id asked for IMessage, so the pointer already is one and the cast changes its
    // type alone.
    embedded.Attach(reinterpret_cast<IMessage *>(opened));
    return S_OK;
}

// Decides by the value rather than by hr: a success code without a text still becomes
// MAPI_E_NOT_FOUND. The text is copied, since the buffer goes away on return.
HRESULT ClassOf(IMessage *embedded, std::wstring &messageClass)
{
    ScopedBuffer<SPropValue> value;
    const HRESULT hr = ReadOneProp(embedded, PR_MESSAGE_CLASS_W, MAPI_UNICODE, value);
    if (!value || !value->Value.lpszW) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    messageClass = value->Value.lpszW;
    return S_OK;
}

}  // namespace

// The class Outlook gives to the embedded message that holds a changed occurrence of a series.
const wchar_t kExceptionMessageClass[] = L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

// With exact set, case matters, as in the search by date. Without it case is ignored, as when
// exceptions are collected for removal.
bool IsExceptionClass(const std::wstring &messageClass, bool exact)
{
    return exact ? messageClass == kExceptionMessageClass : _wcsicmp(messageClass.c_str(), kExceptionMessageClass) == 0;
}

// Only the class text outlives the call. The message is declared after its attachment and so is
// released before it.
HRESULT ReadEmbeddedClass(IMessage *message, ULONG number, ULONG attachFlags, std::wstring &messageClass)
{
    ScopedInterface<IAttach> attach;
    ScopedInterface<IMessage> embedded;
    const HRESULT hr = OpenEmbedded(message, number, attachFlags, attach, embedded);
    return FAILED(hr) ? hr : ClassOf(embedded.Get(), messageClass);
}

// Builds a restriction that passes hidden attachments holding an embedded message with the flag
// bit set. The structures point at this object's own members, so the object must stay where it is
// while the filter is used; a member-by-member copy would still point into the first one.
ExceptionAttachmentFilter::ExceptionAttachmentFilter()
{
    m_hidden.ulPropTag = PR_ATTACHMENT_HIDDEN;
    m_hidden.Value.b = TRUE;
    m_method.ulPropTag = PR_ATTACH_METHOD;
    m_method.Value.l = ATTACH_EMBEDDED_MSG;
    m_terms[0].rt = RES_BITMASK;
    // BMR_NEZ passes a row when the masked bits are not zero: flags of 0x6 pass, flags of 0x4 do
    // not.
    m_terms[0].res.resBitMask = {BMR_NEZ, PR_ATTACHMENT_FLAGS, 0x2};
    m_terms[1].rt = RES_PROPERTY;
    m_terms[1].res.resProperty = {RELOP_EQ, PR_ATTACHMENT_HIDDEN, &m_hidden};
    m_terms[2].rt = RES_PROPERTY;
    m_terms[2].res.resProperty = {RELOP_EQ, PR_ATTACH_METHOD, &m_method};
    m_all.rt = RES_AND;
    // The count must match the number of terms filled in above.
    m_all.res.resAnd = {3, m_terms};
}

// Adds to the vector without clearing it. Once the table is open, a failure to read it counts as
// nothing found and still gives S_OK.
HRESULT FindEmbeddedMsgAttachments(IMessage *message, std::vector<ULONG> &numbers)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Mapi::FindEmbeddedMsgAttachments", L"");
    if (!message) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULONG count = 0;
    if (FAILED(table->GetRowCount(0, &count)) || count == 0) {
        return S_OK;
    }
    // The order of the columns fixes the positions in each row: 0 is the number, 1 the method.
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
    if (FAILED(table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        return S_OK;
    }
    ScopedRowSet rows;
    if (FAILED(table->QueryRows(static_cast<LONG>(count), 0, rows.Out())) || !rows) {
        return S_OK;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        // A column without a value comes back with an error type in its tag, so the tags are
        // compared before the values are read.
        if (row.cValues >= 2 && row.lpProps[0].ulPropTag == PR_ATTACH_NUM && row.lpProps[1].ulPropTag == PR_ATTACH_METHOD &&
            row.lpProps[1].Value.l == ATTACH_EMBEDDED_MSG) {
            numbers.push_back(static_cast<ULONG>(row.lpProps[0].Value.l));
        }
    }
    return S_OK;
}

// Appends the numbers whose class is that of an exception. The result tells how many could be
// read: with three numbers and one unreadable, two are examined and the warning is returned, with
// the exceptions among them listed. None readable gives E_FAIL; an empty input gives S_OK, as 0
// equals 0.
HRESULT FindExceptionAttachments(IMessage *message, const std::vector<ULONG> &numbers, std::vector<ULONG> &exceptions)
{
    CLogBlock block(AreaMAPI, FnInternal, L"FindExceptionAttachments", L"");
    if (!message) {
        return E_INVALIDARG;
    }
    size_t examined = 0;
    for (const ULONG number : numbers) {
        std::wstring messageClass;
        if (FAILED(ReadEmbeddedClass(message, number, MAPI_BEST_ACCESS, messageClass))) {
            continue;
        }
        ++examined;
        if (IsExceptionClass(messageClass, false)) {
            exceptions.push_back(number);
        }
    }
    if (examined == numbers.size()) {
        return S_OK;
    }
    return examined ? MAPI_W_ERRORS_RETURNED : E_FAIL;
}

// Collects all numbers before deleting, so no table is being walked while attachments go away. A
// partial read is a warning and not a failure: the exceptions that were found are still removed,
// and the warning is returned to the caller.
HRESULT RemoveExceptionAttachments(IMessage *message)
{
    CLogBlock block(AreaMAPI, FnInternal, L"Korvex::Mapi::RemoveExceptionAttachments", L"");
    std::vector<ULONG> embedded;
    HRESULT hr = FindEmbeddedMsgAttachments(message, embedded);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<ULONG> exceptions;
    hr = FindExceptionAttachments(message, embedded, exceptions);
    if (FAILED(hr) || exceptions.empty()) {
        return hr;
    }
    for (const ULONG number : exceptions) {
        message->DeleteAttach(number, 0, nullptr, 0);
    }
    // MAPI keeps the deletions pending until the message is saved. The flag leaves the message
    // open for writing, as the caller still holds it.
    WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
    return hr;
}

// Finds the exception that replaces the occurrence on the date inside globalId. On success the
// caller owns a reference to the message and, if asked for, to its attachment, which it needs in
// order to save changes to the message. On failure both are null.
HRESULT Appt::GetExceptionAppointment(IMessage *series, SPropValue *globalId, IMessage **message,
                                      IAttach **attachment)
{
    const wchar_t *name = L"Korvex::Mapi::Appt::GetExceptionAppointment";
    if (!message) {
        return E_INVALIDARG;
    }
    *message = nullptr;
    if (attachment) {
        *attachment = nullptr;
    }
    // The date bytes of a shorter id do not exist: nothing past its end is read.
    if (!series || !globalId || PROP_TYPE(globalId->ulPropTag) != PT_BINARY || !globalId->Value.bin.lpb ||
        globalId->Value.bin.cb < kDatedIdSize) {
        KVX_RPC_ERROR(name)(L"Invalid UID");
        return MAPI_E_INVALID_PARAMETER;
    }
    const BYTE *id = globalId->Value.bin.lpb;
    // The bytes 07 E8 03 0F give 0x07E8, which is 2024, then month 3 and day 15.
    const WORD year = static_cast<WORD>((id[16] << 8) | id[17]);
    const WORD month = id[18];
    const WORD day = id[19];

    NamedProps *namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(series);
    if (!namedProps) {
        KVX_RPC_ERROR(name)(L"Failed to init named props for store");
        return E_FAIL;
    }
    // The tag of a named property is assigned by the store, so it is looked up through the series
    // and not written as a constant.
    const ULONG replaceTime = NAMED_PROP(NamedProps::PidLidExceptionReplaceTime, PT_SYSTIME, namedProps);

    HRESULT hr = S_OK;
    ScopedInterface<IMAPITable> table;
    ExceptionAttachmentFilter filter;
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    hr = series->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (SUCCEEDED(hr) && !table) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    }
    if (SUCCEEDED(hr)) {
        hr = table->Restrict(filter.Get(), 0);
    }
    // Each pass reads one row and moves the table forward. The condition is tested again after
    // each continue, so a continue with a failed hr ends the search.
    while (SUCCEEDED(hr)) {
        ScopedRowSet rows;
        hr = table->QueryRows(1, 0, rows.Out());
        if (FAILED(hr)) {
            break;
        }
        // The table is used up: this is the usual result for a date that has no exception.
        if (!rows || rows->cRows == 0) {
            hr = MAPI_E_NOT_FOUND;
            break;
        }
        const SRow &row = rows->aRow[0];
        if (row.cValues == 0 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) {
            continue;
        }
        ScopedInterface<IAttach> attach;
        ScopedInterface<IMessage> embedded;
        hr = OpenEmbedded(series, static_cast<ULONG>(row.lpProps[0].Value.l), MAPI_MODIFY, attach, embedded);
        std::wstring messageClass;
        if (SUCCEEDED(hr)) {
            hr = ClassOf(embedded.Get(), messageClass);
        }
        // The two cases part at the loop condition: a message that could not be opened or read
        // ends the search with its error, while one of another class lets it go on to the next
        // row.
        if (FAILED(hr) || !IsExceptionClass(messageClass, true)) {
            continue;
        }
        ScopedBuffer<SPropValue> replaced;
        hr = ReadOneProp(embedded.Get(), replaceTime, MAPI_UNICODE, replaced);
        // An exception without its replace time cannot be matched and ends the search with an
        // error.
        if (!replaced) {
            hr = FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
            break;
        }
        SYSTEMTIME when{};
        if (!FileTimeToSystemTime(&replaced->Value.ft, &when)) {
            // Read before the log line, which could change the thread's last error.
            const DWORD error = GetLastError();
            KVX_RPC_ERROR(name)(L"FileTimeToSystemTime failed : 0x%x, 0x%x, %d", replaced->Value.ft.dwHighDateTime,
                                replaced->Value.ft.dwLowDateTime, error);
            // An error of 0 would become S_OK and turn the failure into a success, hence the
            // substitute code.
            hr = HRESULT_FROM_WIN32(error ? error : ERROR_INVALID_PARAMETER);
            break;
        }
        // The date alone is compared; the time of day plays no part.
        if (when.wYear == year && when.wMonth == month && when.wDay == day) {
            *message = embedded.Get();
            // The reference now belongs to the caller. If the holder kept it, its destructor would
            // release the message and leave the caller with a dead pointer.
            embedded.m_pHeld = nullptr;
            if (attachment) {
                *attachment = attach.Get();
                attach.m_pHeld = nullptr;
            }
            return S_OK;
        }
    }
    // hr is a failure code here, since the loop is left either by a failed hr or by the return on
    // a match.
    KVX_RPC_ERROR(name)(L"Returning 0x%x", hr);
    return hr;
}

// Turns an embedded contact into a vCard file within the same attachment. The conversion comes
// first and the attachment is changed only afterwards.
HRESULT ReplaceSingleContactAttachment(IAttach *attach, IMessage *contact)
{
    const wchar_t *function = L"ReplaceSingleContactAttachment";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!attach || !contact) {
        return E_INVALIDARG;
    }
    M2VCardConverter converter(contact);
    std::wstring name;
    std::string vcard;
    HRESULT hr = converter.Convert(name, vcard);
    if (FAILED(hr)) {
        // The contact stays attached as it was: a failed conversion loses nothing.
        KVX_RPC_ERROR(function)(L"Failed to convert vCard : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(1, dataObject) = {1, {PR_ATTACH_DATA_OBJ}};
    // The embedded object and the binary data share one property id and differ just in type, so
    // the object is removed before the file's bytes are set under that id.
    attach->DeleteProps(reinterpret_cast<SPropTagArray *>(&dataObject), nullptr);
    const std::wstring fileName = name + L".vcf";
    // The values point into fileName and vcard, so both must live until SetProps returns. The
    // casts are there because the MAPI structure has no const pointers.
    SPropValue props[7] = {};
    props[0].ulPropTag = PR_ATTACH_METHOD;
    props[0].Value.l = ATTACH_BY_VALUE;
    props[1].ulPropTag = PR_ATTACH_EXTENSION_W;
    props[1].Value.lpszW = const_cast<wchar_t *>(L".vcf");
    props[2].ulPropTag = PR_ATTACH_FILENAME_W;
    props[2].Value.lpszW = const_cast<wchar_t *>(fileName.c_str());
    props[3].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    props[3].Value.lpszW = const_cast<wchar_t *>(fileName.c_str());
    props[4].ulPropTag = PR_DISPLAY_NAME_W;
    props[4].Value.lpszW = const_cast<wchar_t *>(fileName.c_str());
    props[5].ulPropTag = PR_ATTACH_DATA_BIN;
    // The size is the text's bytes without a closing zero, as the data is the content of a file.
    props[5].Value.bin.cb = static_cast<ULONG>(vcard.size());
    props[5].Value.bin.lpb = reinterpret_cast<BYTE *>(vcard.data());
    props[6].ulPropTag = PR_ATTACH_MIME_TAG_W;
    props[6].Value.lpszW = const_cast<wchar_t *>(L"text/x-vcard");
    hr = attach->SetProps(7, props, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps failed : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // Saves the attachment. The message that holds it must still be saved by the caller.
    return WrapSaveChanges(attach, KEEP_OPEN_READWRITE, FALSE);
}

// Carries a contact's own attachments over to the outer message, since they would be lost with the
// embedded contact. Both pointers must be valid. An attachment that cannot be opened, created or
// copied is skipped, so S_OK does not mean that all were copied.
HRESULT CopyAttachments(IMessage *destination, IMessage *source)
{
    ScopedInterface<IMAPITable> table;
    HRESULT hr = source->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
    ScopedRowSet rows;
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0,
                              rows.Out())) ||
        !rows) {
        return S_OK;
    }
    // The rendering position is a place in the source's body text and would mean nothing in the
    // destination.
    SizedSPropTagArray(1, excluded) = {1, {PR_RENDERING_POSITION}};
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) {
            continue;
        }
        ScopedInterface<IAttach> attach;
        if (FAILED(source->OpenAttach(static_cast<ULONG>(row.lpProps[0].Value.l), nullptr, MAPI_MODIFY, attach.Out())) ||
            !attach) {
            continue;
        }
        ScopedBuffer<SPropValue> photo;
        ReadOneProp(attach.Get(), PR_ATTACHMENT_CONTACTPHOTO, 0, photo);
        // The tag is checked before the flag, because a value of an error type holds no boolean.
        // Contact photos are left out of the copy.
        if (photo && photo->ulPropTag == PR_ATTACHMENT_CONTACTPHOTO && photo->Value.b) {
            continue;
        }
        ScopedInterface<IAttach> copy;
        ULONG number = 0;
        if (FAILED(destination->CreateAttach(nullptr, 0, &number, copy.Out())) || !copy) {
            continue;
        }
        if (FAILED(attach->CopyTo(0, nullptr, reinterpret_cast<SPropTagArray *>(&excluded), 0, nullptr, &IID_IAttachment,
                                  copy.Get(), 0, nullptr))) {
            continue;
        }
        // The new attachment is saved before the message, since the message's save takes in just
        // the attachments already saved. Doing this on each pass keeps earlier copies if a later
        // one fails.
        WrapSaveChanges(copy.Get(), KEEP_OPEN_READWRITE, FALSE);
        WrapSaveChanges(destination, KEEP_OPEN_READWRITE, FALSE);
    }
    return S_OK;
}

// Walks the attachments, replaces contacts and calls itself for other embedded messages, so a
// contact inside a forwarded message is reached as well. The inner call saves its own message,
// then the caller saves that message's attachment, and the outer message comes last.
HRESULT ReplaceContactAttachments(IMessage *message, const wchar_t *text)
{
    const wchar_t *function = L"Korvex::Mapi::ReplaceContactAttachments";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    if (!message) {
        return E_INVALIDARG;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.Out());
    if (FAILED(hr) || !table) {
        KVX_RPC_ERROR(function)(L"GetAttachmentTable failed: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    ULONG count = 0;
    if (FAILED(table->GetRowCount(0, &count)) || count == 0) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments -- empty attachment table -- returning");
        return S_OK;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
    ScopedRowSet rows;
    hr = HrQueryAllRows(table.Get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, rows.Out());
    if (FAILED(hr) || !rows) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The rows are a snapshot and the table is no longer needed. Attachments that CopyAttachments
    // adds to this message during the loop are therefore not visited.
    table.Reset();
    for (ULONG i = 0; i < rows->cRows; ++i) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() number of rows: %d", static_cast<int>(rows->cRows));
        const SRow &row = rows->aRow[i];
        if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM || row.lpProps[1].ulPropTag != PR_ATTACH_METHOD ||
            row.lpProps[1].Value.l != ATTACH_EMBEDDED_MSG) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments(): not an embedded message -- continuing");
            continue;
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments(): embedded message");
        ScopedInterface<IAttach> attach;
        hr = message->OpenAttach(static_cast<ULONG>(row.lpProps[0].Value.l), nullptr, MAPI_MODIFY, attach.Out());
        if (FAILED(hr) || !attach) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() OpenAttach failed: 0x%x -- continuing",
                                               static_cast<unsigned>(hr));
            continue;
        }
        ScopedInterface<IMessage> embedded;
        hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                  reinterpret_cast<IUnknown **>(embedded.Out()));
        if (FAILED(hr) || !embedded) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() OpenProperty failed: 0x%x -- continuing",
                                               static_cast<unsigned>(hr));
            continue;
        }
        std::wstring messageClass;
        hr = ClassOf(embedded.Get(), messageClass);
        if (FAILED(hr)) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() could not read the message class: 0x%x",
                                               static_cast<unsigned>(hr));
            continue;
        }
        // Compares the whole class without regard to case: IPM.Contact matches, but a derived
        // class such as IPM.Contact.Custom does not and is walked like any other message.
        if (_wcsicmp(messageClass.c_str(), L"IPM.CONTACT") != 0) {
            KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() recursively calling ReplaceContactAttachments");
            hr = ReplaceContactAttachments(embedded.Get(), text);
            if (FAILED(hr)) {
                KVX_RPC_WARNING(function)(L"ReplaceContactAttachments() recursive call failed: 0x%x -- returning",
                                          static_cast<unsigned>(hr));
                // Unlike the skipped cases above, a failure in a nested message ends the whole
                // walk, before the final save below.
                return hr;
            }
            KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() saving changes on attached message");
            WrapSaveChanges(embedded.Get(), KEEP_OPEN_READWRITE, FALSE);
            // The attached message's changes belong to its attachment until that is saved too.
            WrapSaveChanges(attach.Get(), KEEP_OPEN_READWRITE, FALSE);
            continue;
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() calling ReplaceSingleContactAttachment");
        // The attachment is saved inside this call. When it fails, the next line's continue also
        // leaves out the copying, so a contact that stays embedded does not have its attachments
        // doubled in the outer message.
        hr = ReplaceSingleContactAttachment(attach.Get(), embedded.Get());
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"ReplaceSingleContactAttachment failed: 0x%x", static_cast<unsigned>(hr));
            continue;
        }
        KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() calling CopyAttachments");
        // The contact message is still held open here, so its attachments can be read although its
        // place in the attachment now holds the vCard.
        CopyAttachments(message, embedded.Get());
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"ReplaceContactAttachments() saving changes on message");
    // Makes the saved attachments part of the stored message. Contacts that could not be replaced
    // were logged and skipped, and the result is still S_OK.
    WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
    return S_OK;
}

}  // namespace Korvex::Mapi

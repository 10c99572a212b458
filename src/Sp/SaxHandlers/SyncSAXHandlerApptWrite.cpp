// The frame's calendar writer: one server appointment or task fetched by its own request, parsed
// into the current appointment and converted into a message of the local store; an orphan (a
// server item made only of instances) becomes one local appointment per instance.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>
#include <oleauto.h>

#include <algorithm>
#include <memory>

#include "Base/StringUtil.h"
#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Convert/KorvexToOLAppt.h"
#include "Convert/KorvexToOLTask.h"
#include "Convert/MapiSupConvertSup.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Appointment.h"
#include "Mapi/Attendee.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Comp.h"
#include "Mapi/DateStrings.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Inv.h"
#include "Mapi/KorvexMailItemBase.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/OutlookUid.h"
#include "Mapi/TemporaryMessages.h"
#include "Requests/GetAppointmentRequest.h"
#include "Requests/GetAppointmentResponse.h"
#include "Rpc/Dom.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/ItemRewrite.h"
#include "SaxHandlers/MeetingStampMap.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerApptWrite.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

// These two codes go to RecordItemError when the item itself cannot be processed. A failed create
// or open passes its HRESULT in the same argument instead.
constexpr long kIllegalFormat = 1001;
constexpr long kNotInIdMapper = 1002;
// The low word 0x0003 of the tag is PT_LONG, which is why the stamp's id is stored through
// Value.l.
constexpr ULONG kPrOwnerApptId = 0x00620003;

// Responses go back through their manager rather than through delete, so a unique_ptr needs this
// deleter to own one.
struct ResponseDeleter {
    void operator()(Rpc::Response *response) const { Rpc::Response::Manager::DeleteResponse(response); }
};

// Frees the error and detail texts that the converters hand back through out parameters.
struct WideDeleter {
    void operator()(wchar_t *text) const { Util::SafeDelete(text); }
};
using WideText = std::unique_ptr<wchar_t, WideDeleter>;

// A null pointer becomes an empty string, because constructing a std::wstring from null is
// undefined.
std::wstring Text(const wchar_t *text) { return text ? std::wstring(text) : std::wstring(); }

// The Outlook global object id of the UID, of one instance when a date is given.
bool GlobalObjectId(const wchar_t *uid, std::vector<BYTE> &id, bool instance, unsigned short year, ULONG month,
                    unsigned short day)
{
    // Cleared first, so a false return leaves an empty id; GetInstanceGlobalObjectId's caller
    // tests for emptiness and not for the return value.
    id.clear();
    if (!uid) {
        return false;
    }
    // A failed narrowing leaves a null pointer, which makes the result 0 below without calling the
    // UID conversion.
    char *narrow = Util::UnicodeToAnsii(uid, CP_ACP);
    SBinary bin{};
    const int made = narrow ? (instance ? Mapi::ICalUidToOlkUid(narrow, bin, year, month, day)
                                        : Mapi::ICalUidToOlkUid(narrow, bin))
                            : 0;
    Util::FreeConvertedString(narrow);
    if (!made || !bin.lpb) {
        return false;
    }
    // The bytes are copied into the vector before the MAPI buffer is freed, so the caller has
    // nothing to release.
    id.assign(bin.lpb, bin.lpb + bin.cb);
    Mapi::Memory::FreeBuffer(bin.lpb);
    return true;
}

// Returns an owned copy of the entry id, which stays usable after the object is released; the move
// and delete steps rely on that. The result is empty for a null object or one that has no entry id
// yet.
std::vector<BYTE> EntryIdOf(IMAPIProp *object)
{
    Util::ScopedBuffer<SPropValue> eid;
    if (object && SUCCEEDED(HrGetOneProp(object, PR_ENTRYID, eid.Out())) && eid && eid->ulPropTag == PR_ENTRYID) {
        return std::vector<BYTE>(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
    }
    return {};
}

// The message gets back what the copy holds: the copy's properties, attachments and recipients,
// and none of the properties it lacks. The caller saves.
HRESULT RestoreFromCopy(IMessage *message, IMessage *copy)
{
    // A failure here returns before the property deletion and the copy are tried.
    HRESULT hr = ClearAttachmentsAndRecipients(message);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedBuffer<SPropTagArray> now;
    Util::ScopedBuffer<SPropTagArray> before;
    // If either property list cannot be read, the deletion is skipped and the copy below still
    // runs, so properties added since the copy was made may remain.
    if (SUCCEEDED(message->GetPropList(MAPI_UNICODE, now.Out())) && now &&
        SUCCEEDED(copy->GetPropList(MAPI_UNICODE, before.Out())) && before) {
        // Sorted for the binary search. Whole tags are compared, type included, so a property
        // whose type changed counts as gone under its present tag and is written again by the
        // copy. That is why the deletion comes before CopyTo.
        std::vector<ULONG> kept(before->aulPropTag, before->aulPropTag + before->cValues);
        std::sort(kept.begin(), kept.end());
        std::vector<ULONG> gone;
        for (ULONG i = 0; i < now->cValues; ++i) {
            const ULONG tag = now->aulPropTag[i];
            if (!std::binary_search(kept.begin(), kept.end(), tag)) {
                gone.push_back(tag);
            }
        }
        if (!gone.empty()) {
            // An SPropTagArray is a ULONG count followed by the tags, so a vector of ULONGs with
            // the count in front has its layout. With three tags to delete the vector has four
            // elements and list[0] is 3.
            std::vector<ULONG> list(gone.size() + 1);
            list[0] = static_cast<ULONG>(gone.size());
            std::copy(gone.begin(), gone.end(), list.begin() + 1);
            // Computed properties refuse the deletion; the problems are expected.
            message->DeleteProps(reinterpret_cast<LPSPropTagArray>(list.data()), nullptr);
        }
    }
    // No interface or property is excluded, so attachments and recipients travel with the
    // properties. The result of this call is the result of the whole restore.
    return copy->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, message, 0, nullptr);
}

}  // namespace

// Fetches the item and fills the handler's current appointment, which the Create methods then
// write to the store. Returns 1 when the item nodes were handed to the parser, 2 when no usable
// response came back and 3 when the response holds no appointment or task node.
int SyncSAXHandler::BuildAppointment(long id)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::BuildAppointment";
    Rpc::GetAppointmentRequest request(id, m_nAppointmentKind);
    std::unique_ptr<Rpc::Response, ResponseDeleter> response(SendItemRequest(request, function));
    if (!response) {
        return 2;
    }
    auto *answer = dynamic_cast<Rpc::GetAppointmentResponse *>(response.get());
    IXMLDOMDocument2 *document = answer ? answer->GetDocument() : nullptr;
    if (!document) {
        Error(function, __LINE__)(L"unknown soap response.");
        return 2;
    }
    // Both sides of the call are recorded before the response is examined, so they are on hand
    // also when the node query below fails.
    SetLastCall(Rpc::Dom::Xml(request.GetDocument()), Rpc::Dom::Xml(document), std::string());
    // MSXML resolves the mail: prefix of the XPath through the document's selection settings, so
    // these must be in place before selectNodes runs.
    Rpc::Dom::SetSelection(document);
    Util::ScopedInterface<IXMLDOMNodeList> items;
    // The BSTR belongs to this method and is freed whatever the query returns. A failed allocation
    // is turned into E_OUTOFMEMORY and ends in the same error branch as a failed query.
    BSTR query = SysAllocString(m_nAppointmentKind ? L"//mail:task" : L"//mail:appt");
    const HRESULT hr = query ? document->selectNodes(query, items.Out()) : E_OUTOFMEMORY;
    SysFreeString(query);
    long count = 0;
    if (FAILED(hr) || !items || FAILED(items->get_length(&count)) || count <= 0) {
        Error(function, __LINE__)(L"no appt nodes, invalid appt/task object.");
        return 3;
    }
    // Emptied before parsing, so the report below does not repeat the notes of an earlier item.
    m_preprocessingNotes.clear();
    for (long i = 0; i < count; ++i) {
        Util::ScopedInterface<IXMLDOMNode> item;
        if (SUCCEEDED(items->get_item(i, item.Out())) && item) {
            ParseAppointmentNode(item.Get());
        }
    }
    ReportPreprocessingErrors();
    // Runs after the parse because it reads the finished appointment, and before the conversion so
    // that a changed subject reaches the local message.
    if (Mapi::IsBESKVX()) {
        PostProcessDeclinedAppts();
    }
    return 1;
}

// Joins all notes of the item into one line of m_failures. This does not change the outcome:
// BuildAppointment still returns 1 and the item can still be written. Two notes A and B for item
// 257 end the line with "errors:  A  B ".
void SyncSAXHandler::ReportPreprocessingErrors()
{
    if (m_preprocessingNotes.empty()) {
        return;
    }
    std::wstring line = L"id (" + m_currentItemId + L") type(" + m_itemType + L").  Appointment preprocessing errors: ";
    for (const std::wstring &note : m_preprocessingNotes) {
        line += L" " + note + L" ";
    }
    m_failures.push_back(line);
}

// The existing entry id and the entry id output are passed as null for an ordinary item, since its
// message is found through the id mapper.
int SyncSAXHandler::CreateApptTaskWithOrphanCheck(long id, long parentFolderId, IMAPIFolder *folder, int existing,
                                                  int map, int orphan)
{
    if (orphan) {
        return CreateOneOrMoreOrphanApptTasks(id, parentFolderId, folder, existing, map);
    }
    return CreateSingleApptTask(nullptr, id, parentFolderId, folder, existing, map, nullptr);
}

// Writes each instance through CreateSingleApptTask and uses m_uidMap to tell which instances
// already have a local message. The first failed write returns 0 at once: messages written before
// it stay, and the removal pass at the end does not run.
int SyncSAXHandler::CreateOneOrMoreOrphanApptTasks(long id, long parentFolderId, IMAPIFolder *folder, int existing,
                                                   int map)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::CreateOneOrMoreOrphanApptTasks";
    if (!m_pAppt) {
        Error(function, __LINE__)(L"no appointment object built");
        return 0;
    }
    const int exceptions = m_pAppt->NumExceptions();
    if (exceptions == 0) {
        RecordItemError(id, L"Illegal appointment format.", kIllegalFormat, 1, 1);
        Error(function, __LINE__)(L"Illegal appointment format for id %d -- Error code: 1001", static_cast<int>(id));
    }
    for (int i = 0; i < exceptions; ++i) {
        Mail::Inv &inv = m_pAppt->ExceptionAt(i);
        if (inv.NumComps() <= 0) {
            Error(function, __LINE__)(L"Inv has no comp");
            continue;
        }
        // CreateSingleApptTask and its helpers work on the default invite, so each instance takes
        // that place for its turn. The last instance written remains the default after the loop.
        m_pAppt->SetDefaultInv(&inv);
        std::vector<BYTE> instance;
        GetInstanceGlobalObjectId(inv.CompAt(0), instance);
        // The key borrows the vector's storage, so instance must stay alive and unchanged until
        // the Put below.
        SBinary key{static_cast<ULONG>(instance.size()), instance.data()};
        Mapi::UidMapEntry entry;
        // An instance without an id is neither looked up nor stored in the map, and so gets a new
        // message.
        const bool known = !instance.empty() && m_uidMap.Get(key, entry);
        std::vector<BYTE> existingEid;
        SBinary existingBin{};
        if (known) {
            entry.GetEntryId(existingEid);
            existingBin = SBinary{static_cast<ULONG>(existingEid.size()), existingEid.data()};
        }
        std::vector<BYTE> written;
        if (!CreateSingleApptTask(known ? &existingBin : nullptr, id, parentFolderId, folder, existing, map,
                                  &written)) {
            return 0;
        }
        if (!instance.empty()) {
            // The entry id read after the write is preferred. If none could be read, the id the
            // message was opened with is kept, so the map does not lose it.
            const std::vector<BYTE> &eid = written.empty() ? existingEid : written;
            m_uidMap.Put(key, static_cast<ULONG>(eid.size()), eid.data(), true);
        }
        // The server knows one id for the whole orphan, while the store holds a message per
        // instance. The id is mapped to the first instance: with three instances, three messages
        // exist and the mapper points to the first.
        if (i == 0 && m_pIdMapper && !written.empty()) {
            m_pIdMapper->Remove(id);
            m_pIdMapper->Put(id, static_cast<ULONG>(written.size()), written.data(), 0);
        }
    }
    // Entries not marked as found have no counterpart among the instances just written. If the map
    // knows 3 and 10 March and the server sends just 3 March, the message of 10 March is deleted
    // here. A failed deletion is logged and does not change the result.
    for (auto &[uid, seen] : m_uidMap) {
        if (seen.GetFound() || !folder) {
            continue;
        }
        Comment()(L"Removing local-only orphan");
        SBinary eid{};
        seen.GetEntryId(eid);
        ENTRYLIST list{1, &eid};
        const HRESULT hr = folder->DeleteMessages(&list, 0, nullptr, 0);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"DeleteMessages() failed, hr: %x", static_cast<unsigned>(hr));
        }
    }
    return 1;
}

// Derives the id from the appointment's UID and the day on which the instance starts, read in the
// component's time zone. A start on 3 March 2024 passes 2024, 3 and 3. The time of day is dropped,
// so two instances differ by their day.
bool SyncSAXHandler::GetInstanceGlobalObjectId(const Mail::Comp &comp, std::vector<BYTE> &id)
{
    unsigned short year = 0;
    ULONG month = 0;
    unsigned short day = 0;
    double date = 0.0;
    SYSTEMTIME parts{};
    // A date that does not convert (or lies outside what a SYSTEMTIME holds) names no instance date.
    if (comp.GetStartDateString() &&
        Mail::ConvertDateStringToTzDouble(comp.GetStartDateString(), comp.GetStartDateTimeZone(), date) &&
        VariantTimeToSystemTime(date, &parts)) {
        year = parts.wYear;
        month = parts.wMonth;
        day = parts.wDay;
    }
    // Without a current appointment the UID is null and the id comes back empty.
    return GlobalObjectId(m_pAppt ? m_pAppt->GetUid() : nullptr, id, true, year, month, day);
}

// Obtains a message, converts the current appointment into it and settles the outcome. An orphan
// instance is opened by existingEid or created; another item is opened through the id mapper if
// existing is set, else created. Returns 1 once the item is written. On 0 after a failed
// conversion, a rewritten message has its old content back or the message is removed. entryIdOut
// is filled on success alone.
int SyncSAXHandler::CreateSingleApptTask(const SBinary *existingEid, long id, long parentFolderId,
                                         IMAPIFolder *folder, int existing, int map, std::vector<BYTE> *entryIdOut)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::CreateSingleApptTask";
    // Reset for each call, so the flag describes the item written last.
    m_bItemLocalFailure = false;
    if (!m_pAppt) {
        Error(function, __LINE__)(L"no appointment object built");
        return 0;
    }
    Mail::Appointment &item = *m_pAppt;
    if (!item.HasDefaultInv()) {
        if (m_bSupportsOrphans || !m_pCurInv) {
            RecordItemError(id, L"Illegal appointment format.", kIllegalFormat, 1, 1);
            Error(function, __LINE__)(L"Illegal appointment format for id %d -- Error code: 1001",
                                      static_cast<int>(id));
            return 0;
        }
        // An exception that arrived without its series is written as a standalone item: the invite
        // parsed last becomes the default and the appointment is marked as an isolated recurrence.
        // An invite without a recurrence id is not promoted, which is why later steps check
        // HasDefaultInv again.
        if (m_pCurInv->GetRecurId()) {
            item.SetIsolatedRecurrence(TRUE);
            item.SetDefaultInv(m_pCurInv);
        }
    }
    const bool orphan = m_bSupportsOrphans && item.GetIsOrphan();
    Util::ScopedInterface<IMessage> message;
    bool rewrite = false;
    // Shared by the two branches that need a new message. A call that reports success but yields
    // no message is recorded as E_FAIL, so the recorded code is an error in either case.
    auto create = [&]() -> bool {
        const HRESULT hr = folder ? folder->CreateMessage(nullptr, 0, message.Out()) : E_INVALIDARG;
        if (FAILED(hr) || !message) {
            RecordItemError(id, L"Failed to create message.", FAILED(hr) ? hr : E_FAIL, 0, 1);
            Error(function, __LINE__)(L"Failed to create message for id %d - 0x%x", static_cast<int>(id),
                                      static_cast<unsigned>(hr));
            return false;
        }
        return true;
    };
    // An instance known from m_uidMap is opened by its own entry id. The id mapper cannot serve
    // here, as it holds one message per server id.
    if (orphan && existingEid) {
        ULONG type = 0;
        const HRESULT hr =
            folder ? folder->OpenEntry(existingEid->cb, reinterpret_cast<LPENTRYID>(existingEid->lpb), &IID_IMessage,
                                       MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(message.Out()))
                   : E_INVALIDARG;
        if (FAILED(hr) || !message) {
            RecordItemError(id, L"Failed to open message.", FAILED(hr) ? hr : E_FAIL, 0, 1);
            Error(function, __LINE__)(L"Failed to open message for id %d - 0x%x", static_cast<int>(id),
                                      static_cast<unsigned>(hr));
            return 0;
        }
        rewrite = true;
    } else if (orphan) {
        if (!create()) {
            return 0;
        }
    } else if (existing) {
        // The move comes before the open, so the mapped message is looked up once it has reached
        // its folder. A parent id of -1 means there is no folder to move to.
        if (m_nAppointmentKind && parentFolderId != -1) {
            Comment()(L"going to try to move the task before modification");
            MoveMessage(id, parentFolderId);
        }
        message.Reset(OpenMappedMessage(id));
        if (!message) {
            RecordItemError(id, L"Failed to find message in ID mapper.", kNotInIdMapper, 1, 1);
            Error(function, __LINE__)(L"Failed to find message in ID mapper for id %d", static_cast<int>(id));
            return 0;
        }
        // Marks a message that already had content. Such a message is copied aside before the
        // change and restored if the conversion fails.
        rewrite = true;
    } else {
        Comment()(L"Creating new MAPI msg");
        if (!create()) {
            return 0;
        }
    }
    std::wstring profile;
    if (m_pContext) {
        m_pContext->GetProfileName(profile);
    }
    // What the message holds is kept aside until the conversion has succeeded.
    Util::ScopedInterface<IMessage> aside;
    // The copy must be taken before attachments and recipients are cleared, or it would lack them.
    // If copying fails the rewrite goes on, but a failed conversion then ends in removal of the
    // message instead of a restore.
    if (rewrite) {
        const HRESULT hr = Mapi::CloneMessage(message.Get(), aside.Out(), profile.c_str(), m_pStore);
        if (FAILED(hr)) {
            Warning(function, __LINE__)(L"could not keep a copy of item %d before its rewrite, hr: 0x%x",
                                        static_cast<int>(id), static_cast<unsigned>(hr));
            aside.Reset();
        }
        ClearAttachmentsAndRecipients(message.Get());
    }
    if (m_pContext) {
        m_pContext->ApplyOutlookAccountProperties(message.Get(), 0, 0);
    }
    // The owner's names are set before the conversion, so whatever sender the converter writes
    // replaces them. The result is not checked: a failure does not stop the item.
    SetDefaultOrganizer(message.Get());
    if (Mapi::IsBESKVX()) {
        // Writes the stamp held for this meeting onto the message. The lookup id is made without
        // an instance date, so it stands for the meeting as a whole.
        std::vector<BYTE> meeting;
        MeetingStampMap::Stamp stamp;
        if (GlobalObjectId(item.GetUid(), meeting, false, 0, 0, 0) && MeetingStampMap::Instance().Take(meeting, stamp)) {
            SPropValue values[2] = {};
            values[0].ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidAttendeeCriticalChange, PT_SYSTIME);
            values[0].Value.ft = stamp.time;
            values[1].ulPropTag = kPrOwnerApptId;
            values[1].Value.l = stamp.id;
            message->SetProps(2, values, nullptr);
        }
    } else if (!rewrite && !Store::MapiSpecialFolders::IsDraftsFolder(folder, m_pStore)) {
        // MAPI lets PR_MESSAGE_FLAGS be set until the first save, so this is done for newly
        // created messages alone. Those going to the Drafts folder are left out.
        SPropValue read{};
        read.ulPropTag = PR_MESSAGE_FLAGS;
        read.Value.l = MSGFLAG_READ;
        message->SetProps(1, &read, nullptr);
    }
    Mapi::KorvexMailItemBase base(message.Get());
    // Opens the bracket around this writer's own changes. The call with (0, 1) closes it, after a
    // successful conversion as well as after a successful restore.
    base.IgnoreLocalChanges(1, 0);
    // A message that was never saved may have no entry id yet, in which case entryBin is empty. It
    // points into entryId, which must outlive the conversion.
    std::vector<BYTE> entryId = EntryIdOf(message.Get());
    SBinary entryBin{static_cast<ULONG>(entryId.size()), entryId.data()};

    CalendarConversion conversion;
    int converted = 0;
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    Util::ScopedInterface<IAddrBook> book;
    HRESULT hr = S_OK;
    if (support && FAILED(hr = support->OpenAddressBook(nullptr, 0, book.Out()))) {
        // Without the address book the item's recipients are written as the server names them.
        Error(function, __LINE__)(L"Failed to open AB hr:%08X", static_cast<unsigned>(hr));
        book.Reset();
    }
    // The sources the converter needs are tried in order and the first one missing ends the
    // attempt. converted then stays 0, so the item takes the failure path below, with this text as
    // its details.
    if (!support) {
        Error(function, __LINE__)(L"Failed to get support object");
        conversion.error = L"Failed to get support object";
    } else if (FAILED(GetGALTable())) {
        Error(function, __LINE__)(L"Failed to get GAL table");
        conversion.error = L"Failed to get GAL table";
    } else if (FAILED(GetMailAliases())) {
        Error(function, __LINE__)(L"Failed to get mail aliases");
        conversion.error = L"Failed to get mail aliases";
    } else {
        const wchar_t *owner = m_pContext ? m_pContext->GetStoreOwnerEmail() : nullptr;
        converted = ConvertCalendarItem(message.Get(), entryBin, book.Get(), owner, existing, conversion);
        // Checked whether or not the conversion succeeded, since an item can be written and still
        // have a MIME part that failed.
        if (conversion.mimeFailure) {
            Error(function, __LINE__)(m_nAppointmentKind
                                          ? L"failed during MIME to MAPI conversion, creating local failure for task message (%d)"
                                          : L"failed during MIME to MAPI conversion, creating local failure for appointment message (%d)",
                                      static_cast<int>(id));
            AddMimeConversionFailure(id, conversion.mimeError, conversion.mime);
        }
        // A stop request counts when the item was not converted; it ends the sync and not just
        // this item.
        if (!converted && conversion.stopSync) {
            m_bAborted = true;
        }
    }
    // Keeps the MIME text of the failed item. A missing or oversized buffer clears the field, so
    // the text of an earlier item is not taken for this one's.
    if (!converted && item.HasDefaultInv()) {
        const char *mime = item.GetDefaultInv().GetMimeBuffer();
        if (mime && strlen(mime) <= Mapi::GetMaxMimeBufferSize()) {
            m_lastMime = mime;
        } else {
            if (mime) {
                Comment()(L"mime buffer too big -- not saving");
            }
            m_lastMime.clear();
        }
    }
    // Done for failed conversions too, as the folder's content may have changed in either case.
    if (folder) {
        Mapi::UpdateFolderModificationTime(folder, m_pNamedProps);
    }
    if (converted) {
        Comment()(L"Conversion successful");
        base.StampKorvexId(id);
        // An orphan is left out because CreateOneOrMoreOrphanApptTasks maps the server id itself,
        // to the first instance.
        if (map && !orphan && m_pIdMapper) {
            m_pIdMapper->Put(id, message.Get(), 0);
        }
        base.IgnoreLocalChanges(0, 1);
        base.KorvexLastModified(item.GetModified());
        if (entryIdOut) {
            *entryIdOut = EntryIdOf(message.Get());
        }
        if (existing) {
            // The message must still be open to find its parent folder. Its entry id is then
            // copied and the message released, so that the move does not work on a message held
            // open here.
            Util::ScopedInterface<IMAPIFolder> holder(OpenParentFolder(m_pStore, message.Get(), MAPI_BEST_ACCESS));
            if (!holder) {
                Error(function, __LINE__)(L"Aborting move because could not get the parent folder for item");
                // The item is already written at this point, so it counts as a success in its
                // present folder.
                return 1;
            }
            std::vector<BYTE> current = EntryIdOf(message.Get());
            message.Reset();
            TryMoveMessage(holder.Get(), ServerIdOf(folder), SBinary{static_cast<ULONG>(current.size()), current.data()});
        }
        // The item was written but the converter flagged a problem local to it. The caller learns
        // of this through the flag, as the return value is still 1.
        if (conversion.localFailure) {
            SetItemMessageWithSubject(conversion.error.c_str());
            m_bItemLocalFailure = true;
        }
        if (!conversion.details.empty()) {
            AddItemWarning(id, conversion.details.c_str());
        }
        return 1;
    }
    Error(function, __LINE__)(L"Appt or Task Conversion Failed.");
    bool restored = false;
    if (rewrite && aside) {
        // On success the message keeps its place and its id mapping, and the removal below is
        // skipped.
        hr = RestoreFromCopy(message.Get(), aside.Get());
        if (SUCCEEDED(hr)) {
            base.IgnoreLocalChanges(0, 1);
            restored = true;
            Comment()(L"item %d keeps what it held before the failed rewrite", static_cast<int>(id));
        } else {
            Error(function, __LINE__)(L"could not restore item %d after the failed rewrite, hr: 0x%x",
                                      static_cast<int>(id), static_cast<unsigned>(hr));
        }
    }
    // Reached for a new message, for a rewrite without a copy and for a failed restore. The
    // mapping of an existing item is removed first, so the id does not lead to a deleted message.
    if (!restored) {
        if (existing && m_pIdMapper && !m_pIdMapper->Remove(id)) {
            Error(function, __LINE__)(L"could not remove mid [%d] from idmapper.", static_cast<int>(id));
        }
        Util::ScopedInterface<IMAPIFolder> holder(OpenParentFolder(m_pStore, message.Get(), MAPI_BEST_ACCESS));
        if (!holder) {
            Error(function, __LINE__)(L"could not get the parent folder for the appt/task we want to delete");
        } else {
            Comment()(L"deleting message with mid [%d], because calendar conversion failed.", static_cast<int>(id));
            // The id is read before the message is released and the deletion comes after. A
            // message that was never saved has no id, and releasing it is enough to discard it.
            std::vector<BYTE> current = EntryIdOf(message.Get());
            message.Reset();
            SBinary bin{static_cast<ULONG>(current.size()), current.data()};
            ENTRYLIST list{1, &bin};
            if (!current.empty()) {
                holder->DeleteMessages(&list, 0, nullptr, 0);
            }
        }
    }
    SetItemMessageWithSubject(conversion.error.empty() ? nullptr : conversion.error.c_str());
    return 0;
}

// Runs the converter that fits the item kind and gathers its outcome in result, so the caller
// handles tasks and appointments alike. The entry id is used for tasks and the alias set for
// appointments.
int SyncSAXHandler::ConvertCalendarItem(IMessage *message, SBinary &entryId, IAddrBook *addrBook,
                                        const wchar_t *owner, int existing, CalendarConversion &result)
{
    wchar_t *error = nullptr;
    wchar_t *details = nullptr;
    int converted = 0;
    if (m_nAppointmentKind) {
        Comment()(L"Converting to MAPI Task");
        Mail::KorvexToOLTask converter;
        converted = converter.ConvertTask(m_pStore, m_pGalTable, *m_pAppt, message, entryId, addrBook, ConvertSupport(),
                                          owner, existing, &error, &details);
        result.mimeFailure = converter.HasReportableLocalFailure();
        result.mimeError = converter.GetMimeToMapiErrorMessage();
        result.mime = converter.GetMimeMessage();
    } else {
        Comment()(L"Converting to MAPI Appt");
        Mail::KorvexToOLAppt converter;
        converted = converter.ConvertAppt(m_pStore, m_pGalTable, *m_pAppt, message, addrBook, ConvertSupport(), owner,
                                          &m_aliases, existing, &error, &details);
        // These two flags are set for appointments alone; for a task they keep the values the
        // caller's structure started with.
        result.localFailure = converter.HasLocalFailure() != 0;
        result.stopSync = converter.isStopSyncError() != 0;
        result.mimeFailure = converter.HasReportableLocalFailure();
        result.mimeError = converter.GetMimeToMapiErrorMessage();
        result.mime = converter.GetMimeMessage();
    }
    // The guards free both texts when the method returns, after they have been copied into the
    // result.
    WideText errorText(error);
    WideText detailsText(details);
    result.error = Text(error);
    result.details = Text(details);
    return converted;
}

// Names two parties: the owner of the primary store as the sender and the owner of this store as
// the one represented. In a shared calendar these are different people. If no primary context is
// found, this store's owner fills both roles.
HRESULT SyncSAXHandler::SetDefaultOrganizer(IMAPIProp *message)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::SetDefaultOrganizer";
    if (!message || !m_pContext) {
        return E_INVALIDARG;
    }
    // Declared outside the loop because the values borrow the names and ids of this context until
    // SetProps has run.
    Util::ScopedInterface<Store::IStoreContext> primary;
    Store::IStoreContext *sender = m_pContext;
    if (Store::g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), primary.Out()) &&
        primary) {
        sender = primary.Get();
    }
    struct Party {
        Store::IStoreContext *context;
        ULONG name, address, type, entryId, searchKey;
    };
    const Party parties[] = {
        {sender, PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W, PR_SENDER_ADDRTYPE_W, PR_SENDER_ENTRYID,
         PR_SENDER_SEARCH_KEY},
        {m_pContext, PR_SENT_REPRESENTING_NAME_W, PR_SENT_REPRESENTING_EMAIL_ADDRESS_W,
         PR_SENT_REPRESENTING_ADDRTYPE_W, PR_SENT_REPRESENTING_ENTRYID, PR_SENT_REPRESENTING_SEARCH_KEY}};
    // Two parties with five properties each fill the ten slots exactly, so a further property
    // needs a larger array.
    SPropValue values[10] = {};
    ULONG count = 0;
    for (const Party &party : parties) {
        const wchar_t *name = party.context->GetStoreOwnerDisplayName();
        const wchar_t *address = party.context->GetStoreOwnerEmail();
        values[count].ulPropTag = party.name;
        values[count++].Value.lpszW = const_cast<wchar_t *>(name ? name : L"");
        values[count].ulPropTag = party.address;
        values[count++].Value.lpszW = const_cast<wchar_t *>(address ? address : L"");
        values[count].ulPropTag = party.type;
        values[count++].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
        values[count].ulPropTag = party.entryId;
        values[count++].Value.bin = party.context->GetOwnerEntryID();
        values[count].ulPropTag = party.searchKey;
        values[count++].Value.bin = party.context->GetOwnerSearchKey();
    }
    const HRESULT hr = message->SetProps(count, values, nullptr);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to set default organizer properties");
    }
    return hr;
}

// Puts the declined prefix before the subject of each invite that the user has declined. It
// changes the parsed appointment and not the store, so it must run before the conversion. An
// appointment the user organizes is left alone.
void SyncSAXHandler::PostProcessDeclinedAppts()
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::PostProcessDeclinedAppts";
    if (!m_pAppt) {
        return;
    }
    if (m_pAppt->HasDefaultInv()) {
        const Mail::Inv &series = m_pAppt->GetDefaultInv();
        if (series.NumComps() > 0 && series.CompAt(0).GetIsOrganizer()) {
            return;
        }
    }
    // Fills m_aliases, without which the user's own entry among the attendees cannot be
    // recognized.
    if (!LoadAliasSources(function)) {
        return;
    }
    // The pointers refer to invites owned by the appointment, so the subjects are changed in
    // place. Exceptions are judged one by one: a single declined instance gets the prefix while
    // its series does not.
    std::vector<Mail::Inv *> invites;
    if (m_pAppt->HasDefaultInv()) {
        invites.push_back(&m_pAppt->GetDefaultInv());
    }
    for (int i = m_pAppt->NumExceptions() - 1; i >= 0; --i) {
        invites.push_back(&m_pAppt->ExceptionAt(i));
    }
    std::wstring prefix;
    for (Mail::Inv *inv : invites) {
        if (inv->NumComps() <= 0) {
            continue;
        }
        Mail::Comp &comp = inv->CompAt(0);
        if (comp.GetStatus().GetIsCancelled()) {
            continue;
        }
        bool declined = false;
        for (int a = 0; a < comp.GetNumAttendees() && !declined; ++a) {
            const Mail::Attendee &attendee = comp.GetAttendeeAt(a);
            // The first attendee matching one of the user's addresses decides. If that one
            // accepted, a later match that declined is not looked at.
            if (attendee.GetEmail() && m_aliases.count(attendee.GetEmail())) {
                declined = attendee.GetPartStatus().GetPartStatusValue() == Mail::Attendee::PartStat::Declined;
                break;
            }
        }
        if (!declined) {
            continue;
        }
        // Loaded at the first declined invite and reused for the rest.
        if (prefix.empty()) {
            Mapi::GetCalendarDeclinedPrefix(prefix);
        }
        const std::wstring subject = Text(comp.GetSubject());
        // Keeps the prefix from being added twice. With the prefix "Declined", "Standup" becomes
        // "Declined:Standup", and a second pass leaves it as it is. Case is ignored and the colon
        // is not part of the test.
        if (prefix.empty() || _wcsnicmp(subject.c_str(), prefix.c_str(), prefix.size()) == 0) {
            continue;
        }
        comp.SetSubject((prefix + L":" + subject).c_str());
    }
}

// Builds a text such as "[Subject: Standup] " followed by a line "[Details: ...]". Either part is
// left out when there is no default invite with a component or no details; a component without a
// subject shows <UNKNOWN>.
void SyncSAXHandler::SetItemMessageWithSubject(const wchar_t *details)
{
    std::wstring text;
    if (m_pAppt && m_pAppt->HasDefaultInv() && m_pAppt->GetDefaultInv().NumComps() > 0) {
        const wchar_t *subject = m_pAppt->GetDefaultInv().CompAt(0).GetSubject();
        text = L"[Subject: " + (subject ? std::wstring(subject) : std::wstring(L"<UNKNOWN>")) + L"] ";
    }
    if (details) {
        text += L"\n[Details: " + std::wstring(details) + L"]";
    }
    SetItemMessage(text);
}

// Reports an item that was written with reservations: the text becomes the item message and a line
// is added to m_warnings.
void SyncSAXHandler::AddItemWarning(long id, const wchar_t *details)
{
    std::wstring text;
    if (m_pAppt && m_pAppt->HasDefaultInv() && m_pAppt->GetDefaultInv().NumComps() > 0) {
        const wchar_t *subject = m_pAppt->GetDefaultInv().CompAt(0).GetSubject();
        text = L"Subject: " + (subject ? std::wstring(subject) : std::wstring(L"<UNKNOWN>"));
    }
    text += L"\nDetails: " + Text(details);
    SetItemMessage(text);
    // The first warning that finds the flag off just turns it on; warnings after that write the
    // three SOAP files of their item.
    if (m_bWriteSoapFiles) {
        for (int mode = 0; mode < 3; ++mode) {
            WriteSoapToTempFile(id, mode, 1);
        }
    } else {
        m_bWriteSoapFiles = true;
    }
    // Built after SetItemMessage because it reads m_itemMessage.
    std::wstring line = L"id: " + std::to_wstring(id) + L" type: " + m_itemType + L"\n";
    if (!m_itemMessage.empty()) {
        line += L"message: " + m_itemMessage;
    }
    m_warnings.push_back(line);
}

}  // namespace Korvex::Sync::SaxHandlers

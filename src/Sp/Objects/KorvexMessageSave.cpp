// The message object's save, its read flag, its copy and its attachments: what is refused, what
// the local save must be told, and which change record the save leaves.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <algorithm>
#include <cwchar>
#include <memory>
#include <vector>

#include "Context/StoreContextManager.h"
#include "Diagnostics/MapiDump.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Mapi/Appt.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/OutlookUid.h"
#include "Objects/KorvexAttach.h"
#include "Objects/KorvexMessage.h"
#include "Objects/MessageProps.h"
#include "Objects/ObjectLog.h"
#include "Objects/OofTemplate.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ProviderEntry.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"
#include "Threading/ThreadFlags.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using namespace MessageProps;
using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kSaveSource = L"src\\Sp\\Objects\\KorvexMessageSave.cpp";

#define KVX_SAVE_NAME(Method) L"Korvex::Store::KorvexMessage::" #Method

// One property of an object, or null; the caller holds the buffer.
SPropValue *ReadOne(IMAPIProp *object, ULONG tag, Util::ScopedBuffer<SPropValue> &held)
{
    return MessageProps::ReadOne(object, tag, MAPI_UNICODE, held);
}

bool SameBinary(const SPropValue *a, const SPropValue *b)
{
    return a && b && a->Value.bin.cb == b->Value.bin.cb &&
           (a->Value.bin.cb == 0 || std::memcmp(a->Value.bin.lpb, b->Value.bin.lpb, a->Value.bin.cb) == 0);
}

// The edit a save is about to record, written as a pending record before the local save.
enum class Edit { None, Content, MetaData };

}  // namespace

// --- helpers of the save ----------------------------------------------------------------------

BOOL KorvexMessage::IsEmptyContact(HRESULT *readResult)
{
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = m_pInner->GetProps(reinterpret_cast<SPropTagArray *>(m_contactTags), MAPI_UNICODE, &count, &values);
    if (readResult) {
        *readResult = hr;
    }
    if (FAILED(hr) || !values) {
        ObjectLog::Error(kSaveSource, KVX_SAVE_NAME(IsEmptyContact), __LINE__)(L" GetProps failed on contact.Error 0x%x",
                                                                              static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
        if (readResult && SUCCEEDED(hr)) {
            *readResult = E_FAIL;
        }
        return FALSE;
    }
    Util::ScopedBuffer<SPropValue> held(values);
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &v = values[i];
        if (PROP_TYPE(v.ulPropTag) == PT_ERROR) {
            continue;
        }
        if (PROP_TYPE(v.ulPropTag) != PT_UNICODE) {
            ObjectLog::Comment()(L"Ignoring property tag 0x%x. Type 0x%x", v.ulPropTag, PROP_TYPE(v.ulPropTag));
            continue;
        }
        if (v.Value.lpszW && *v.Value.lpszW) {
            ObjectLog::Comment()(L"Found non empty property tag 0x%x. Value %ls", v.ulPropTag, v.Value.lpszW);
            return FALSE;
        }
    }
    return TRUE;
}

HRESULT KorvexMessage::SetInstanceUid()
{
    Mapi::Appt appt(m_pInner, InnerStore());
    wchar_t *uid = appt.Uid();
    if (uid) {
        const bool has = *uid != 0;
        Mapi::Memory::FreeBuffer(uid);
        if (has) {
            return S_OK;
        }
    }
    Util::ScopedBuffer<SPropValue> held;
    SPropValue *searchKey = ReadOne(m_pInner, PR_SEARCH_KEY, held);
    if (!searchKey) {
        ObjectLog::Error(kSaveSource, KVX_SAVE_NAME(SetInstanceUid), __LINE__)(
            L"SetInstanceUid() - could not get the search key for this appointment");
        return MAPI_E_NOT_FOUND;
    }
    ULONG size = 0;
    BYTE *bytes = nullptr;
    HRESULT hr = Mapi::CreateOutlookUid(&size, &bytes, searchKey->Value.bin, 0);
    if (FAILED(hr) || !bytes) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    Util::ScopedBuffer<BYTE> heldUid(bytes);
    SPropValue ids[3]{};
    ids[0].ulPropTag = Tag(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
    ids[1].ulPropTag = Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY);
    ids[0].Value.bin = ids[1].Value.bin = {size, bytes};
    ULONG count = 2;
    if (Mapi::IsBESKVX() && m_itemType == Mail::Item_Appointment) {
        ids[2].ulPropTag = Tag(NamedProps::PidLidAttendeeCriticalChange, PT_SYSTIME);
        GetSystemTimeAsFileTime(&ids[2].Value.ft);
        count = 3;
    }
    return m_pInner->SetProps(count, ids, nullptr);
}

BOOL KorvexMessage::IsAlarmsOnlyChange() const
{
    if (m_changedTags.empty()) {
        return FALSE;
    }
    const ULONG reminderSet = PROP_ID(Tag(NamedProps::PidLidReminderSet, PT_BOOLEAN));
    const ULONG signalTime = PROP_ID(Tag(NamedProps::PidLidReminderSignalTime, PT_SYSTIME));
    for (ULONG tag : m_changedTags) {
        if (!m_pNamedProps || (PROP_ID(tag) != reminderSet && PROP_ID(tag) != signalTime)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL KorvexMessage::IgnoreCalHelperChanges(BOOL recurring)
{
    if (m_bApptAttachChanged) {
        ObjectLog::Comment()(L"an attachment on the appt has changed, valid change.");
        m_bApptAttachChanged = FALSE;
        m_bContentChanged = TRUE;
        return FALSE;
    }
    const ULONG allDay = PROP_ID(Tag(NamedProps::PidLidAppointmentSubType, PT_BOOLEAN));
    const ULONG reminder = PROP_ID(Tag(NamedProps::PidLidReminderSet, PT_BOOLEAN));
    const ULONG zone = PROP_ID(Tag(NamedProps::PidLidTimeZoneDescription, PT_UNICODE));
    const ULONG busy = PROP_ID(Tag(NamedProps::PidLidBusyStatus, PT_LONG));
    const ULONG response = PROP_ID(Tag(NamedProps::PidLidResponseStatus, PT_LONG));
    const ULONG reply = PROP_ID(Tag(NamedProps::PidLidAppointmentReplyTime, PT_SYSTIME));
    int keys = 0, responses = 0;
    for (ULONG tag : m_changedTags) {
        const ULONG id = PROP_ID(tag);
        if (id == 0x0037 || id == 0x1000) {
            ObjectLog::Comment()(id == 0x0037 ? L"found property PR_SUBJECT" : L"found property PR_BODY");
            ObjectLog::Comment()(L"found subject/body properties, valid change.");
            return FALSE;
        }
        if (!m_pNamedProps) {
            continue;
        }
        if (id == allDay || id == reminder || id == zone) {
            ObjectLog::Comment()(id == allDay     ? L"found property PR_ALLDAY_EVENT"
                                 : id == reminder ? L"found property PR_REMINDER_SET"
                                                  : L"found property PR_TIMEZONE_DESCRIPTION_LEGACY");
            ++keys;
        } else if (id == busy || id == response || id == reply) {
            ObjectLog::Comment()(id == busy       ? L"found property PR_BUSY_STATUS"
                                 : id == response ? L"found property PR_RESPONSE_STATUS"
                                                  : L"found property PR_APPT_REPLY_TIME");
            ++responses;
        }
    }
    if (keys >= 3) {
        ObjectLog::Comment()(L"found key properties, valid change.");
        return FALSE;
    }
    if (m_changedTags.size() == 3 && responses == 3) {
        ObjectLog::Comment()(L"found meeting response properties, valid change.");
        return FALSE;
    }
    if (recurring) {
        ObjectLog::Comment()(L"found that we are dealing with recurring meeting, valid change.");
        return FALSE;
    }
    ObjectLog::Comment()(L"ignoreable change.");
    m_bContentChanged = FALSE;
    m_bMetaDataChanged = FALSE;
    return TRUE;
}

// Before the save: the refusals, and what must be written first.
HRESULT KorvexMessage::RefuseOrPrepareSave(IMAPIFolder **parentOut)
{
    const wchar_t *function = KVX_SAVE_NAME(SaveChanges);
    if (!Mapi::IsBESKVX()) {
        Mapi::KorvexMailItem item(m_pInner, InnerStore());
        IMAPIFolder *parent = item.ParentMapiFolder();
        Util::ScopedBuffer<SPropValue> held;
        SPropValue *name = parent ? ReadOne(parent, PR_DISPLAY_NAME_W, held) : nullptr;
        if (name && name->Value.lpszW && std::wcscmp(name->Value.lpszW, L"Global Address List") == 0) {
            parent->Release();
            return E_FAIL;
        }
        *parentOut = parent;
    }
    Mapi::KorvexMailItem item(m_pInner, InnerStore());
    m_itemType = item.KorvexMailItemType();
    if (m_itemType == Mail::Item_Contact) {
        HRESULT read = S_OK;
        const BOOL empty = IsEmptyContact(&read);
        if (FAILED(read)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L" Disallowing Empty contact creation");
            return MAPI_E_INVALID_OBJECT;
        }
        if (empty) {
            ObjectLog::Comment()(L" Found empty contact.  Tweak the body");
            SPropValue body{};
            body.ulPropTag = PR_BODY_W;
            body.Value.lpszW = const_cast<wchar_t *>(L"\n");
            m_pInner->SetProps(1, &body, nullptr);
        }
    }
    if (m_itemType == Mail::Item_Message) {
        Util::ScopedBuffer<SPropValue> held;
        if (OutlookMajor() < 12 && m_pNamedProps && ReadOne(m_pInner, Tag(NamedProps::PidLidVerbStream, PT_BINARY), held)) {
            ObjectLog::Warning(kSaveSource, function, __LINE__)(L"We do not support voting buttons. Returning 0x%x",
                                                               static_cast<unsigned>(MAPI_E_NO_SUPPORT));
            return MAPI_E_NO_SUPPORT;
        }
    } else {
        std::vector<ULONG> raw{1, kInternetMessageIdW};
        if (m_pNamedProps) {
            raw.push_back(Tag(NamedProps::PR_KORVEX_PROP_872E, PT_UNICODE));
            raw[0] = 2;
        }
        HRESULT hr = m_pInner->DeleteProps(reinterpret_cast<SPropTagArray *>(raw.data()), nullptr);
        if (FAILED(hr)) {
            ObjectLog::Comment()(L"Failed to delete PR_INTERNET_MESSAGE_ID from non-Item_Message hr:%08X",
                                 static_cast<unsigned>(hr));
        }
    }
    if (m_itemType == Mail::Item_Task) {
        IMAPITable *recipients = nullptr;
        ULONG rows = 0;
        if (SUCCEEDED(m_pInner->GetRecipientTable(MAPI_UNICODE, &recipients)) && recipients) {
            recipients->GetRowCount(0, &rows);
            recipients->Release();
        }
        if (rows) {
            ObjectLog::Warning(kSaveSource, function, __LINE__)(
                L"We do not support task requests with recipients. Returning 0x%x",
                static_cast<unsigned>(MAPI_E_NO_SUPPORT));
            return MAPI_E_NO_SUPPORT;
        }
    }
    if (m_itemType == Mail::Item_Appointment || (m_itemType == Mail::Item_Task && !m_bHasGlobalObjId)) {
        HRESULT hr = SetInstanceUid();
        if (FAILED(hr)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L"SaveChanges() - could not set the new uid");
            return hr;
        }
    }
    if (m_itemType == Mail::Item_Appointment) {
        BOOL expanded = FALSE;
        if (!ConvertDistListToAttendees(nullptr, &expanded)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L" ConvertDistListToAttendees(), will not save this appt.");
            return E_FAIL;
        }
        // A yearly series of more than one year between occurrences is taken: its interval reaches
        // the server with its rule.
        Mapi::Appt appt(m_pInner, InnerStore());
        int allDay = 0;
        if (SUCCEEDED(appt.GetAllDay(&allDay)) && allDay) {
            long minutes = 1440;
            if (FAILED(appt.GetDuration(&minutes))) {
                minutes = 1440;
            }
            if (minutes % 1440 != 0) {
                appt.SetAllDay(0);
            }
        }
    }
    return S_OK;
}

// An appointment saved by the BES processes keeps the stored copy's higher sequence.
void KorvexMessage::RepairSequenceNumbers()
{
    const Util::MessagingAppType app = Util::GetApplicationType();
    if (!Mapi::IsBESKVX() || m_itemType != Mail::Item_Appointment || !m_pNamedProps ||
        (app != Util::AppTypeCalHelper && app != Util::AppTypeBlackBerryAgent)) {
        return;
    }
    Util::ScopedBuffer<SPropValue> heldEid;
    SPropValue *eid = ReadOne(m_pInner, PR_ENTRYID, heldEid);
    IMsgStore *store = InnerStore();
    if (!eid || !store) {
        return;
    }
    ULONG type = 0;
    IMessage *stored = nullptr;
    if (FAILED(store->OpenEntry(eid->Value.bin.cb, reinterpret_cast<ENTRYID *>(eid->Value.bin.lpb), &IID_IMessage, 0,
                                &type, reinterpret_cast<IUnknown **>(&stored))) ||
        !stored) {
        return;
    }
    const struct {
        NamedProps::PropIdx index;
        const wchar_t *set;
        const wchar_t *raised;
    } sequences[] = {{NamedProps::PidLidAppointmentSequence, L"Correcting sequence number : %d",
                      L"Correcting sequence number : %d -> %d"},
                     {NamedProps::PidLidAppointmentLastSequence, L"Correcting last sequence number : %d",
                      L"Correcting last sequence number : %d -> %d"}};
    for (const auto &s : sequences) {
        const ULONG tag = Tag(s.index, PT_LONG);
        Util::ScopedBuffer<SPropValue> heldOwn, heldStored;
        SPropValue *own = ReadOne(m_pInner, tag, heldOwn);
        SPropValue *kept = ReadOne(stored, tag, heldStored);
        if (!kept || (own && own->Value.l >= kept->Value.l)) {
            continue;
        }
        if (own) {
            ObjectLog::Comment()(s.raised, static_cast<int>(own->Value.l), static_cast<int>(kept->Value.l));
        } else {
            ObjectLog::Comment()(s.set, static_cast<int>(kept->Value.l));
        }
        SPropValue value = *kept;
        m_pInner->SetProps(1, &value, nullptr);
    }
    stored->Release();
}

// On MAPI_E_OBJECT_CHANGED: another writer saved the item meanwhile.
HRESULT KorvexMessage::ResolveObjectChanged(ULONG, HRESULT hr)
{
    const wchar_t *function = KVX_SAVE_NAME(SaveChanges);
    ObjectLog::Comment()(L"Detected MAPI_E_OBJECT_CHANGED, further processing required");
    SBinary *eid = SnapshotEntryId();
    IMsgStore *store = InnerStore();
    IMessage *fresh = nullptr;
    ULONG type = 0;
    if (!eid || !store ||
        FAILED(store->OpenEntry(eid->cb, reinterpret_cast<ENTRYID *>(eid->lpb), &IID_IMessage, MAPI_BEST_ACCESS, &type,
                                reinterpret_cast<IUnknown **>(&fresh))) ||
        !fresh) {
        return hr;
    }
    Mapi::KorvexMailItemBase mine(m_pInner), theirs(fresh);
    wchar_t *myRevision = mine.ReplicationId();
    wchar_t *theirRevision = theirs.ReplicationId();
    const bool differ = _wcsicmp(myRevision ? myRevision : L"", theirRevision ? theirRevision : L"") != 0;
    Mapi::Memory::FreeBuffer(myRevision);
    Mapi::Memory::FreeBuffer(theirRevision);
    if (differ) {
        ObjectLog::Comment()(L"further handling required for this message");
        SPropTagArray *metaTags = m_pNamedProps ? m_pNamedProps->GetKorvexMetaTags() : nullptr;
        Util::ScopedBuffer<SPropTagArray> heldTags(metaTags);
        ULONG count = 0;
        SPropValue *values = nullptr;
        HRESULT step = metaTags ? fresh->GetProps(metaTags, MAPI_UNICODE, &count, &values) : E_FAIL;
        Util::ScopedBuffer<SPropValue> heldValues(values);
        fresh->Release();
        if (FAILED(step)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L"could not read the korvex meta data, hr: %x",
                                                              static_cast<unsigned>(step));
            return step;
        }
        step = m_pInner->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE);
        if (FAILED(step)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L"could not force the save changes, hr: %x",
                                                              static_cast<unsigned>(step));
            return step;
        }
        for (ULONG i = 0; i < count; ++i) {
            if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) {
                values[i].ulPropTag = PR_NULL;
            }
        }
        step = m_pInner->SetProps(count, values, nullptr);
        if (FAILED(step)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L"could not write the korvex meta data, hr: %x",
                                                              static_cast<unsigned>(step));
            return step;
        }
        step = m_pInner->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE);
        if (FAILED(step)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L"could not perform the secondary save, hr: %x",
                                                              static_cast<unsigned>(step));
        }
        return step;
    }
    fresh->Release();
    const bool force = Mapi::IsBESKVX() ? m_itemType == Mail::Item_Appointment : ProviderEntry::GetForceSaveFlag();
    if (!force) {
        return hr;
    }
    ObjectLog::Comment()(Mapi::IsBESKVX() ? L" BES forcing a change to a calendar item" : L" force changes set, saving again");
    HRESULT step = m_pInner->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE);
    if (FAILED(step)) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L"could not perform the secondary save, hr: %x",
                                                          static_cast<unsigned>(step));
    }
    return step;
}

// An attendee's orphaned occurrence and a draft copy are never recorded.
void KorvexMessage::CheckIgnorableAfterSave()
{
    if ((m_itemType != Mail::Item_Appointment && m_itemType != Mail::Item_Task) || !m_pNamedProps) {
        return;
    }
    Util::ScopedBuffer<SPropValue> h[7];
    SPropValue *global = ReadOne(m_pInner, Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY), h[0]);
    SPropValue *clean = ReadOne(m_pInner, Tag(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY), h[1]);
    SPropValue *copied = ReadOne(m_pInner, Tag(NamedProps::PR_KORVEX_PROP_8014, PT_BINARY), h[2]);
    SPropValue *copiedClean = ReadOne(m_pInner, Tag(NamedProps::PR_KORVEX_PROP_8015, PT_BINARY), h[3]);
    SPropValue *recurring = ReadOne(m_pInner, Tag(NamedProps::PidLidRecurring, PT_BOOLEAN), h[4]);
    SPropValue *isRecurring = ReadOne(m_pInner, Tag(NamedProps::PidLidIsRecurring, PT_BOOLEAN), h[5]);
    SPropValue *state = ReadOne(m_pInner, Tag(NamedProps::PidLidAppointmentStateFlags, PT_LONG), h[6]);
    if (m_itemType == Mail::Item_Appointment && state && state->Value.l == 3 && recurring && !recurring->Value.b &&
        isRecurring && isRecurring->Value.b) {
        ObjectLog::Comment()(L"Ignoring changes to an attendee's orphan appointment.");
        m_bIgnoreChanges = TRUE;
        return;
    }
    if (SameBinary(global, copied) && SameBinary(clean, copiedClean)) {
        m_bIgnoreChanges = TRUE;
    }
}

void KorvexMessage::BesAfterSave()
{
    if (!Mapi::IsBESKVX()) {
        return;
    }
    Mapi::KorvexMailItem item(m_pInner, InnerStore());
    IMAPIFolder *parent = item.ParentMapiFolder();
    if (!parent) {
        ObjectLog::Error(kSaveSource, KVX_SAVE_NAME(SaveChanges), __LINE__)(
            L"Failed to open parent folder for message. Error 0x%x", static_cast<unsigned>(MAPI_E_NOT_FOUND));
    } else {
        if (!Mapi::UpdateFolderModificationTime(parent, m_pNamedProps)) {
            ObjectLog::Error(kSaveSource, KVX_SAVE_NAME(SaveChanges), __LINE__)(L" Could not update PR_LOCAL_COMMIT_TIME");
        } else {
            parent->SaveChanges(KEEP_OPEN_READWRITE);
        }
        parent->Release();
    }
    if (OofTemplate::IsTemplate(m_pStore, m_pInner)) {
        OofTemplate::SendReply(m_pStore, m_pInner);
    }
    // The agent's shutdown trigger for a moved or deleted user.
    if (m_bRemoveBESUser && InnerStore()) {
        m_bRemoveBESUser = FALSE;
        g_StoreContextManager.RemoveBESUser(InnerStore());
    }
}

// --- SaveChanges ------------------------------------------------------------------------------

STDMETHODIMP KorvexMessage::SaveChanges(ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_SAVE_NAME(SaveChanges), IdText());
    const wchar_t *function = KVX_SAVE_NAME(SaveChanges);
    if (!m_pInner) {
        return E_UNEXPECTED;
    }
    Util::ScopedInterface<IMAPIFolder> parent;
    HRESULT hr = RefuseOrPrepareSave(parent.Out());
    if (FAILED(hr)) {
        return hr;
    }
    RepairSequenceNumbers();

    // An edit of a saved message goes out as a pending record before the local save, so that a
    // process ending in between leaves the record to be resolved rather than lost.
    Mapi::KorvexMailItem item(m_pInner, InnerStore());
    const bool ignoring = m_bIgnoreChanges || Util::GetIgnoreChangesFlag() || item.IgnoreLocalChanges();
    const bool avg = g_logger.IsThreadName(L"AVG     ") != 0;
    const bool keywordUpdater = g_logger.IsThreadName(L"KEYWUPDR") != 0;
    bool alsoMetaData = false;
    if (m_itemType == Mail::Item_Message && m_bContentChanged) {
        alsoMetaData = !item.KorvexMessageFlags(Mail::Item_Message).Draft();
    }
    const BOOL alarmsOnly = m_itemType == Mail::Item_Appointment ? IsAlarmsOnlyChange() : FALSE;
    Edit edit = Edit::None;
    if (!ignoring && !m_bNew && !m_bCreatePending && !m_bCalHelper && m_itemType != Mail::Item_Unknown) {
        if (m_bContentChanged) {
            edit = (avg || keywordUpdater) ? Edit::None : Edit::Content;
        } else if (m_bMetaDataChanged) {
            edit = Edit::MetaData;
        }
    }
    SBinary *eid = SnapshotEntryId();
    std::vector<BYTE> eidBytes;
    if (eid) {
        eidBytes.assign(eid->lpb, eid->lpb + eid->cb);
    }
    SBinary recordEid{static_cast<ULONG>(eidBytes.size()), eidBytes.data()};
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    if (edit != Edit::None && recordEid.cb && InnerStore()) {
        manager = std::make_unique<Sync::ChangeManager>(InnerStore());
        // The message and its folder are open already.
        pending = edit == Edit::Content
                      ? manager->PendEditContent(&recordEid, alarmsOnly, alsoMetaData, m_pInner, parent.Get())
                      : manager->PendEditMetaData(&recordEid, FALSE, m_pInner, parent.Get());
    }
    auto abort = [&] {
        if (manager && !pending.entries.empty()) {
            manager->Abort(pending);
        }
    };

    // 9. The save.
    if (m_bCalHelper && m_itemType == Mail::Item_Appointment) {
        hr = MAPI_E_OBJECT_CHANGED;
    } else {
        hr = Mapi::WrapSaveChanges(m_pInner, ulFlags, TRUE);
    }
    if (hr == MAPI_E_OBJECT_CHANGED) {
        hr = ResolveObjectChanged(ulFlags, hr);
    }
    if (FAILED(hr)) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L"returning error %x", static_cast<unsigned>(hr));
        abort();
        return hr;
    }
    // 10. The snapshot as saved.
    Initialize();
    CheckIgnorableAfterSave();
    // 12-13. Saves that are never recorded.
    Mapi::KorvexMailItem savedItem(m_pInner, InnerStore());
    if (m_bIgnoreChanges || Util::GetIgnoreChangesFlag() || savedItem.IgnoreLocalChanges()) {
        ObjectLog::Comment()(L"ignoring changes on this object");
        abort();
        return hr;
    }
    if (m_itemType != Mail::Item_Unknown && m_cOrigProps && PROP_TYPE(m_pOrigProps[0].ulPropTag) == PT_LONG &&
        (m_pOrigProps[0].Value.l & MSGFLAG_ASSOCIATED)) {
        ObjectLog::Comment()(L"ignoring changes on a hidden but supported object");
        m_bIgnoreChanges = TRUE;
        abort();
        return hr;
    }
    // 14. The calendar helper's no-op saves.
    if (m_bCalHelper && m_itemType == Mail::Item_Appointment) {
        Util::ScopedBuffer<SPropValue> heldStatus, heldRecurring;
        SPropValue *meeting = ReadOne(m_pInner, Tag(NamedProps::PidLidAppointmentStateFlags, PT_LONG), heldStatus);
        if (!Mapi::IsCalHelperSyncAttendeeEditsEnabled() && !m_bNew && meeting && (meeting->Value.l & 0x2)) {
            ObjectLog::Comment()(L"this IS a noop change on an attendee's appointment by calhelper.");
            abort();
            return hr;
        }
        SPropValue *recurring = ReadOne(m_pInner, Tag(NamedProps::PidLidRecurring, PT_BOOLEAN), heldRecurring);
        if (IgnoreCalHelperChanges(recurring && recurring->Value.b)) {
            ObjectLog::Comment()(L"this IS a noop change on an appointment by calhelper.");
            abort();
            return hr;
        }
        ObjectLog::Comment()(L"NOT a noop change on this appointment by calhelper.");
    }
    // 15. Outlook's category messages.
    if (m_itemType == Mail::Item_Unknown && OutlookMajor() > 11) {
        HandleCategoryMessages(hr);
    }
    // 16. Recording.
    SBinary *saved = SnapshotEntryId();
    std::vector<BYTE> savedBytes;
    if (saved) {
        savedBytes.assign(saved->lpb, saved->lpb + saved->cb);
    }
    SBinary savedEid{static_cast<ULONG>(savedBytes.size()), savedBytes.data()};
    auto ensureTags = [&] {
        if (m_cOrigProps >= 5) {
            EnsureTagAssocMsgsExistForAllKeywords(m_cOrigProps, m_pOrigProps);
        }
    };
    if (m_bNew) {
        m_bNew = FALSE;
        m_bCreatePending = TRUE;
    }
    if (m_bCreatePending) {
        abort();
        ensureTags();
        ObjectLog::Comment()(L"New item");
        if (savedEid.cb && InnerStore() && Sync::ChangeManager(InnerStore()).CreateItem(&savedEid)) {
            m_bCreatePending = FALSE;
        } else {
            ObjectLog::Comment()(L"No change record created.");
        }
    } else if (m_bContentChanged) {
        ensureTags();
        ObjectLog::Comment()(L"Content edit");
        if (avg) {
            ObjectLog::Warning(kSaveSource, function, __LINE__)(
                L"Suppressing change recording for change made by AVG thread");
        } else if (keywordUpdater) {
            ObjectLog::Warning(kSaveSource, function, __LINE__)(
                L"Suppressing change recording for change made by KEYWUPDR thread");
        } else if (edit == Edit::Content && manager) {
            manager->Commit(pending);
        } else if (savedEid.cb && InnerStore()) {
            abort();
            Sync::ChangeManager(InnerStore()).EditContent(&savedEid, alarmsOnly, alsoMetaData);
        }
        m_bContentChanged = FALSE;
    } else if (m_bMetaDataChanged) {
        ensureTags();
        ObjectLog::Comment()(L"Metadata edit");
        if (edit == Edit::MetaData && manager) {
            manager->Commit(pending);
        } else if (savedEid.cb && InnerStore()) {
            abort();
            Sync::ChangeManager(InnerStore()).EditMetaData(&savedEid, FALSE);
        }
        m_bMetaDataChanged = FALSE;
        m_bContentChanged = FALSE;
    } else {
        abort();
        ObjectLog::Comment()(L"Ignorable edit");
    }
    abort();
    // 17. The BES edition's follow-ups.
    BesAfterSave();
    // 18.
    m_bContentChanged = FALSE;
    m_bMetaDataChanged = FALSE;
    m_changedTags.clear();
    return hr;
}

// --- read flag, copy, attachments -------------------------------------------------------------

STDMETHODIMP KorvexMessage::SetReadFlag(ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_SAVE_NAME(SetReadFlag), IdText());
    ObjectLog::Comment()(L"ulFlags: %08X", ulFlags);
    const bool record = !m_bIgnoreChanges && !m_bNew && !Util::GetIgnoreChangesFlag();
    Mapi::KorvexMailItem item(m_pInner, InnerStore());
    Mapi::Folder parent = item.ParentFolder();
    const bool localFolder = parent.MapiMsg() && parent.IsLocalFolder();
    if (!parent.MapiMsg()) {
        ObjectLog::Error(kSaveSource, KVX_SAVE_NAME(SetReadFlag), __LINE__)(L"Could not get parent folder for message.");
    }
    SBinary *eid = SnapshotEntryId();
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    if (record && !localFolder && eid && InnerStore()) {
        manager = std::make_unique<Sync::ChangeManager>(InnerStore());
        pending = manager->PendEditMetaData(eid, FALSE, m_pInner, static_cast<IMAPIFolder *>(parent.MapiMsg()));
    }
    HRESULT hr = m_pInner->SetReadFlag(ulFlags);
    if (FAILED(hr)) {
        auto line = hr == MAPI_E_OBJECT_DELETED ? ObjectLog::Comment()
                                                : ObjectLog::Error(kSaveSource, KVX_SAVE_NAME(SetReadFlag), __LINE__);
        line(L"m_pInner->SetReadFlag() returned %x", static_cast<unsigned>(hr));
    }
    if (m_bIgnoreChanges) {
        ObjectLog::Comment()(L"ignoring changes on this object");
    }
    if (manager) {
        SUCCEEDED(hr) ? manager->Commit(pending) : manager->Abort(pending);
    }
    return hr;
}

STDMETHODIMP KorvexMessage::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                   ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                   ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    const wchar_t *function = KVX_SAVE_NAME(CopyTo);
    ObjectLog::ApiBlock block(function, IdText());
    ObjectLog::Comment()(L"Exclude prop tags for this message:");
    ::DumpPropTags(lpExcludeProps, Props);
    // Outside the named hosts a body of one blank is brought in step with its RTF before it travels.
    if (Util::GetApplicationType() == Util::AppTypeOther) {
        Util::ScopedBuffer<SPropValue> heldBody;
        const SPropValue *body = ReadOne(m_pInner, PR_BODY_W, heldBody);
        if (body && body->Value.lpszW && std::wcscmp(body->Value.lpszW, L" ") == 0) {
            BOOL changed = FALSE;
            const HRESULT repaired = RTFSync(m_pInner, RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED, &changed);
            ObjectLog::Warning(kSaveSource, function, __LINE__)(
                L"Body text repaired in CopyTo. bMessageChanged = %d, hr = 0x%x", changed, static_cast<unsigned>(repaired));
        }
    }
    // In the BES edition an appointment copied into a message marked as an embedded exception is one.
    const bool exception = CopiesAsEmbeddedException(lpInterface, lpDestObj);
    if (exception) {
        ObjectLog::Comment()(L"CopyTo embedded exception");
    }
    // The server's identity of the item never travels to a copy.
    std::vector<ULONG> excluded{0};
    if (m_pNamedProps) {
        excluded.push_back(Tag(NamedProps::PR_KORVEX_ID, PT_LONG));
        excluded.push_back(Tag(NamedProps::PR_KORVEX_PROP_872E, PT_UNICODE));
    }
    if (exception) {
        // An exception has no series, ids or sender of its own.
        for (const ULONG tag : {Tag(NamedProps::PidLidAppointmentRecur, PT_BINARY),
                                Tag(NamedProps::PidLidTimeZoneStruct, PT_BINARY),
                                Tag(NamedProps::PidLidTimeZoneDescription, PT_UNICODE),
                                Tag(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY),
                                Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY),
                                Tag(NamedProps::PidLidRecurrenceType, PT_LONG),
                                Tag(NamedProps::PidLidRecurrencePattern, PT_UNICODE),
                                Tag(NamedProps::PidLidRecurring, PT_BOOLEAN),
                                Tag(NamedProps::PidLidAppointmentStateFlags, PT_LONG),
                                Tag(NamedProps::PidLidResponseStatus, PT_LONG),
                                static_cast<ULONG>(PR_SENDER_ADDRTYPE_W),
                                static_cast<ULONG>(PR_SENDER_EMAIL_ADDRESS_W),
                                static_cast<ULONG>(PR_SENDER_NAME_W),
                                static_cast<ULONG>(PR_SENDER_ENTRYID),
                                static_cast<ULONG>(PR_SENDER_SEARCH_KEY),
                                static_cast<ULONG>(PR_SENT_REPRESENTING_ADDRTYPE_W),
                                static_cast<ULONG>(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W),
                                static_cast<ULONG>(PR_SENT_REPRESENTING_NAME_W),
                                static_cast<ULONG>(PR_SENT_REPRESENTING_ENTRYID),
                                static_cast<ULONG>(PR_SENT_REPRESENTING_SEARCH_KEY)}) {
            excluded.push_back(tag);
        }
    }
    if (lpExcludeProps) {
        for (ULONG i = 0; i < lpExcludeProps->cValues; ++i) {
            const ULONG tag = lpExcludeProps->aulPropTag[i];
            if (std::find(excluded.begin() + 1, excluded.end(), tag) == excluded.end()) {
                excluded.push_back(tag);
            }
        }
    }
    excluded[0] = static_cast<ULONG>(excluded.size() - 1);
    HRESULT hr = m_pInner->CopyTo(ciidExclude, rgiidExclude, reinterpret_cast<SPropTagArray *>(excluded.data()),
                                  ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
    if (FAILED(hr)) {
        return hr;
    }
    if (exception) {
        SPropValue messageClass{};
        messageClass.ulPropTag = PR_MESSAGE_CLASS_W;
        messageClass.Value.lpszW = const_cast<wchar_t *>(L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
        KorvexMessage *own = FromObject(static_cast<IUnknown *>(lpDestObj));
        IMAPIProp *target = own ? own->InnerMessage() : static_cast<IMAPIProp *>(lpDestObj);
        const HRESULT written = target->SetProps(1, &messageClass, nullptr);
        if (FAILED(written)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L"Could not set the exception's message class, hr: 0x%x",
                                                              static_cast<unsigned>(written));
        }
        if (own) {
            own->Release();
        }
    }
    if ((ulFlags & MAPI_MOVE) && (m_itemType == Mail::Item_Message || m_itemType == Mail::Item_Contact)) {
        ObjectLog::Comment()(L"Detected content change");
        m_bContentChanged = TRUE;
    }
    // A meeting copied into Drafts keeps its source's ids apart, so its saves are not recorded.
    if (!(ulFlags & MAPI_MOVE) && lpDestObj && lpInterface && *lpInterface == IID_IMessage && m_pNamedProps &&
        (m_itemType == Mail::Item_Appointment || m_itemType == Mail::Item_Task)) {
        auto *destination = static_cast<IMessage *>(lpDestObj);
        KorvexMessage *own = FromObject(destination);
        IMsgStore *destinationStore = own ? own->InnerStore() : InnerStore();
        Mapi::KorvexMailItem copy(own ? own->InnerMessage() : destination, destinationStore);
        Mapi::Folder parent = copy.ParentFolder();
        Mapi::CEntryID drafts(destinationStore, kIpmDraftsEntryId);
        Util::ScopedBuffer<SPropValue> heldParent;
        SPropValue *parentEid = parent.MapiMsg() ? ReadOne(parent.MapiMsg(), PR_ENTRYID, heldParent) : nullptr;
        ULONG same = 0;
        if (parentEid && !drafts.IsEmpty() && destinationStore &&
            SUCCEEDED(destinationStore->CompareEntryIDs(parentEid->Value.bin.cb,
                                                        reinterpret_cast<ENTRYID *>(parentEid->Value.bin.lpb),
                                                        static_cast<SBinary *>(drafts)->cb, drafts, 0, &same)) &&
            same) {
            Util::ScopedBuffer<SPropValue> heldGlobal, heldClean;
            SPropValue *global = ReadOne(m_pInner, Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY), heldGlobal);
            SPropValue *clean = ReadOne(m_pInner, Tag(NamedProps::PidLidCleanGlobalObjectId, PT_BINARY), heldClean);
            SPropValue pair[2]{};
            pair[0].ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8014, global ? PT_BINARY : PT_NULL);
            pair[1].ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8015, clean ? PT_BINARY : PT_NULL);
            if (global) {
                pair[0].Value.bin = global->Value.bin;
            }
            if (clean) {
                pair[1].Value.bin = clean->Value.bin;
            }
            IMessage *target = own ? own->InnerMessage() : destination;
            target->SetProps(2, pair, nullptr);
        }
        if (own) {
            own->Release();
        }
    }
    return hr;
}

bool KorvexMessage::CopiesAsEmbeddedException(LPCIID lpInterface, LPVOID lpDestObj)
{
    if (!Mapi::IsBESKVX() || m_itemType != Mail::Item_Appointment || !m_pNamedProps || !lpDestObj || !lpInterface ||
        (*lpInterface != IID_IMessage && *lpInterface != IID_IMAPIProp)) {
        return false;
    }
    KorvexMessage *own = FromObject(static_cast<IUnknown *>(lpDestObj));
    IMAPIProp *destination = own ? own->InnerMessage() : static_cast<IMAPIProp *>(lpDestObj);
    Util::ScopedBuffer<SPropValue> held;
    const SPropValue *marker = ReadOne(destination, Tag(NamedProps::PR_KORVEX_PROP_8016, PT_BOOLEAN), held);
    if (own) {
        own->Release();
    }
    return marker && marker->Value.b;
}

HRESULT KorvexMessage::CalculateEffectiveAttachNum(ULONG index, ULONG *number)
{
    const wchar_t *function = KVX_SAVE_NAME(CalculateEffectiveAttachNum);
    if (!number) {
        return E_INVALIDARG;
    }
    IMAPITable *table = nullptr;
    HRESULT hr = m_pInner->GetAttachmentTable(0, &table);
    if (FAILED(hr) || !table) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" GetAttachmentTable() failed, hr: 0x%x",
                                                          static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropTagArray columns{1, {PR_ATTACH_NUM}};
    ULONG rows = 0;
    SRowSet *set = nullptr;
    if (FAILED(hr = table->SetColumns(&columns, 0))) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" SetColumns() failed, hr: 0x%x", static_cast<unsigned>(hr));
    } else if (FAILED(hr = table->GetRowCount(0, &rows))) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" GetRowCount() failed, hr: 0x%x", static_cast<unsigned>(hr));
    } else if (!rows) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" no rows in the attachment table");
        hr = MAPI_E_NOT_FOUND;
    } else if (index >= rows) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" not enough rows for our index %d of %d",
                                                          static_cast<int>(index), static_cast<int>(rows));
        hr = MAPI_E_NOT_FOUND;
    } else if (FAILED(hr = table->QueryRows(static_cast<LONG>(rows), 0, &set)) || !set) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" QueryRows() failed, hr: 0x%x", static_cast<unsigned>(hr));
        hr = FAILED(hr) ? hr : E_FAIL;
    } else if (index >= set->cRows || !set->aRow[index].lpProps ||
               set->aRow[index].lpProps[0].ulPropTag != PR_ATTACH_NUM) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" could not get PR_ATTACH_NUM");
        hr = MAPI_E_NOT_FOUND;
    } else {
        *number = static_cast<ULONG>(set->aRow[index].lpProps[0].Value.l);
        ObjectLog::Comment()(L" index %d turned into attach num: %d", static_cast<int>(index), static_cast<int>(*number));
        hr = S_OK;
    }
    if (set) {
        Mapi::Memory::FreeRows(set);
    }
    table->Release();
    return hr;
}

STDMETHODIMP KorvexMessage::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach)
{
    ObjectLog::ApiBlock block(KVX_SAVE_NAME(OpenAttach), IdText());
    const wchar_t *function = KVX_SAVE_NAME(OpenAttach);
    if (!lppAttach) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" null LPATTACH pointer..this is bad");
        return E_INVALIDARG;
    }
    if (m_bCalHelper && ulFlags == 0) {
        ObjectLog::Comment()(L"Upgrading to MAPI_BEST_ACCESS for CalHelper.");
        ulFlags = MAPI_BEST_ACCESS;
    }
    ULONG number = ulAttachmentNum;
    HRESULT hr = m_pInner->OpenAttach(number, lpInterface, ulFlags, lppAttach);
    if (FAILED(hr)) {
        ObjectLog::Error(kSaveSource, function, __LINE__)(L" the inner method failed, hr: %x", static_cast<unsigned>(hr));
        if (hr != E_INVALIDARG || !Mapi::IsBESKVX()) {
            return hr;
        }
        if (FAILED(CalculateEffectiveAttachNum(ulAttachmentNum, &number))) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L" CalculateEffectiveAttachNum() failed.");
            return hr;
        }
        ObjectLog::Comment()(L" attach num %d turned into %d", static_cast<int>(ulAttachmentNum),
                             static_cast<int>(number));
        hr = m_pInner->OpenAttach(number, lpInterface, ulFlags, lppAttach);
        if (FAILED(hr)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L" the inner method failed, hr: %x",
                                                              static_cast<unsigned>(hr));
            return hr;
        }
    }
    if (Mapi::IsBESKVX() && *lppAttach) {
        auto *wrapped = new KorvexAttach(*lppAttach, m_pStore, number, SnapshotEntryId(), &m_bApptAttachChanged);
        wrapped->AddRef();
        *lppAttach = wrapped;
        ObjectLog::Comment()(L" returning wrapped attachment");
    }
    return hr;
}

STDMETHODIMP KorvexMessage::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum,
                                         LPATTACH *lppAttach)
{
    ObjectLog::ApiBlock block(KVX_SAVE_NAME(CreateAttach), IdText());
    m_bContentChanged = TRUE;
    HRESULT hr = m_pInner->CreateAttach(lpInterface, ulFlags, lpulAttachmentNum, lppAttach);
    if (FAILED(hr) || !lppAttach || !*lppAttach) {
        ObjectLog::Error(kSaveSource, KVX_SAVE_NAME(CreateAttach), __LINE__)(
            L"the returned pointer is NULL so the function failed");
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (Mapi::IsBESKVX()) {
        auto *wrapped = new KorvexAttach(*lppAttach, m_pStore, lpulAttachmentNum ? *lpulAttachmentNum : 0,
                                         SnapshotEntryId(), &m_bApptAttachChanged);
        wrapped->AddRef();
        *lppAttach = wrapped;
        ObjectLog::Comment()(L"returning wrapped attachment");
    }
    return hr;
}

STDMETHODIMP KorvexMessage::DeleteAttach(ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                         ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_SAVE_NAME(DeleteAttach), IdText());
    const wchar_t *function = KVX_SAVE_NAME(DeleteAttach);
    HRESULT hr = m_pInner->DeleteAttach(ulAttachmentNum, ulUIParam, lpProgress, ulFlags);
    if (hr == E_INVALIDARG && Mapi::IsBESKVX()) {
        ULONG number = 0;
        if (FAILED(CalculateEffectiveAttachNum(ulAttachmentNum, &number))) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L" CalculateEffectiveAttachNum() failed.");
            return hr;
        }
        ObjectLog::Comment()(L" attach num %d turned into %d", static_cast<int>(ulAttachmentNum),
                             static_cast<int>(number));
        hr = m_pInner->DeleteAttach(number, ulUIParam, lpProgress, ulFlags);
        if (FAILED(hr)) {
            ObjectLog::Error(kSaveSource, function, __LINE__)(L" DeleteAttach() failed a second time");
        }
    }
    if (SUCCEEDED(hr)) {
        m_bContentChanged = TRUE;
    }
    return hr;
}

}  // namespace Korvex::Store

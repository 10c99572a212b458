/*
 * Turns a change record into properties of a MAPI message and back, and gives records their order
 * and their log dump. Constructors copy the entry ids and look up the store's named properties;
 * ToMapiMsg and RewriteMapiMsg both go through Write, which lets AddProps fill the values, saves
 * the message and keeps its entry id. InitFromProps is the way back, from stored properties to
 * fields. Sequence numbers come from one counter for the process, while a per-thread count decides
 * whether an appointment's uid is looked up. The record owns its three binaries and frees them
 * itself.
 */
#include "Sync/ChangeRecord.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Base/StringUtil.h"
#include "Logging/KVXLogging.h"
#include "Mapi/Appt.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Sync/ChangeClock.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeManager.h"
#include "Sync/Held.h"
#include "Sync/RecordText.h"

namespace Korvex::Sync {

using Mapi::Memory;
using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ChangeRecord.cpp";
// Atomic, so threads never draw the same number. It starts again with each process, which is why
// Greater looks at the time first and at the number only on a tie.
std::atomic<long> g_sequence{0};
// A count rather than a flag, so that scopes can nest. It is per thread, so one thread's scope
// does not suppress lookups on another.
thread_local int t_knownUid = 0;

}  // namespace

// Null or empty entry ids are accepted and leave the field empty. The uid is looked up for
// appointments only, and not inside a KnownUidScope, where the caller can supply it through
// SetObjectUid.
ChangeRecord::ChangeRecord(IMsgStore *store, _ChangeOp op, Mail::MailItemType type, const SBinary *objectEid,
                           long korvexId, const SBinary *recordEid)
    : m_op(op), m_type(type), m_korvexId(korvexId), m_pStore(store)
{
    LookUpNamedProps();
    CopyBinary(m_objectEid, objectEid);
    CopyBinary(m_recordEid, recordEid);
    // Must follow the copy of the object's entry id, which ReadObjectUid uses to open the
    // appointment.
    if (type == Mail::Item_Appointment && !t_knownUid) {
        ReadObjectUid();
    }
}

// For a record whose fields are filled afterwards, as InitFromProps does.
ChangeRecord::ChangeRecord(IMsgStore *store) : m_pStore(store) { LookUpNamedProps(); }

ChangeRecord::~ChangeRecord()
{
    FreeBinary(m_recordEid);
    FreeBinary(m_objectEid);
    FreeBinary(m_objectUid);
}

void ChangeRecord::LookUpNamedProps()
{
    m_pNamedProps = m_pStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore) : nullptr;
    if (!m_pNamedProps) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeRecord::ChangeRecord", __LINE__)(
            L"could not init name props...");
    }
}

// Opens the appointment in the store, which is the cost KnownUidScope avoids. If it is missing or
// has no uid, the field stays as it was.
void ChangeRecord::ReadObjectUid()
{
    if (!m_pStore || !m_objectEid.cb) {
        return;
    }
    Mapi::Appt appt(&m_objectEid, m_pStore);
    SBinary uid = {0, nullptr};
    if (appt.Exists() && SUCCEEDED(appt.UidBinary(&uid)) && uid.lpb) {
        CopyBinary(m_objectUid, &uid);
    }
    // UidBinary's buffer belongs to this method and the record has its own copy, so it is freed
    // whether or not the copy was made.
    if (uid.lpb) {
        Memory::FreeBuffer(uid.lpb);
    }
}

// Replaces the target with its own copy of the bytes. An empty source or a failed allocation
// leaves it empty, and there is no other sign of failure, so a caller who must know checks `cb`.
// The source must not point into the target's buffer, which is freed first.
void ChangeRecord::CopyBinary(SBinary &target, const SBinary *source)
{
    FreeBinary(target);
    if (!source || !source->cb || !source->lpb) {
        return;
    }
    void *buffer = nullptr;
    if (FAILED(Memory::AllocateBuffer(source->cb, &buffer)) || !buffer) {
        return;
    }
    std::memcpy(buffer, source->lpb, source->cb);
    target.cb = source->cb;
    target.lpb = static_cast<BYTE *>(buffer);
}

void ChangeRecord::FreeBinary(SBinary &binary)
{
    if (binary.lpb) {
        Memory::FreeBuffer(binary.lpb);
    }
    binary = {0, nullptr};
}

void ChangeRecord::SetRecordEid(const SBinary &eid) { CopyBinary(m_recordEid, &eid); }
void ChangeRecord::SetObjectUid(const SBinary &uid) { CopyBinary(m_objectUid, &uid); }

// With two nested scopes the count goes 1, 2, 1, 0, and the uid lookup stays off until the outer
// one ends.
ChangeRecord::KnownUidScope::KnownUidScope() { ++t_knownUid; }
ChangeRecord::KnownUidScope::~KnownUidScope() { --t_knownUid; }

long ChangeRecord::NextSequenceNumber() { return ++g_sequence; }

ULONG ChangeRecord::Tag(int index, ULONG type) const
{
    // Without the store's names the tag names no property: reads find nothing, writes fail.
    return m_pNamedProps ? m_pNamedProps->GetPropTag(static_cast<NamedProps::PropIdx>(index), type)
                         : PROP_TAG(PT_ERROR, 0);
}

BOOL ChangeRecord::PreRpcInit() { return TRUE; }
void ChangeRecord::HandleResponse(Rpc::Response *) {}
unsigned ChangeRecord::RequiresFileUpload() { return 0; }
IStream *ChangeRecord::FileUploadContents(unsigned, unsigned &) { return nullptr; }
void ChangeRecord::SetFileUploadToken(const std::wstring &, unsigned) {}
const char *ChangeRecord::FilePreamble(unsigned) { return nullptr; }
long ChangeRecord::GetOrigParentID() { return 0; }
void ChangeRecord::SetOrigParentID(long) {}
// Must match the number of values AddProps writes. Write sizes its array by it, so a property
// added there without raising this number would run past the end.
int ChangeRecord::GetNumProps() { return 8; }

// Each call draws a new time and a new sequence number, so a rewritten record moves later in the
// order. The binary values point at the record's own buffers, so the array is good only while the
// record is unchanged. The message class must stay first, because Write replaces it by position.
void ChangeRecord::AddProps(SPropValue *values, int &count)
{
    // The record's clock fills `now` through its argument. With no clock, or when it gives no
    // time, the process-wide one is used.
    FILETIME now = m_pClock && m_pClock->NextChangeTime(now) ? now : ChangeClock::ProcessNextChangeTime();
    // SYSTEMTIME keeps whole milliseconds, while the message gets the full 100-nanosecond value.
    FileTimeToSystemTime(&now, &m_changeTime);
    m_sequence = NextSequenceNumber();

    values[count].ulPropTag = PR_MESSAGE_CLASS_W;
    values[count++].Value.lpszW = const_cast<wchar_t *>(kChangeRecordClass);
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG);
    values[count++].Value.l = m_op;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_ITEM_TYPED, PT_LONG);
    values[count++].Value.l = m_type;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY);
    values[count++].Value.bin = m_objectEid;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_CHANGE_TIME, PT_SYSTIME);
    values[count++].Value.ft = now;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8019, PT_LONG);
    values[count++].Value.l = m_sequence;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    values[count++].Value.l = m_korvexId;
    values[count].ulPropTag = Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY);
    values[count++].Value.bin = m_objectUid;
}

// Takes the properties in any order and ignores tags it does not know. A property that is absent
// leaves its field as it was.
void ChangeRecord::InitFromProps(ULONG count, const SPropValue *values)
{
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &value = values[i];
        ULONG tag = value.ulPropTag;
        if (tag == Tag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG)) {
            m_op = static_cast<_ChangeOp>(value.Value.l);
        } else if (tag == Tag(NamedProps::PR_KORVEX_ITEM_TYPED, PT_LONG)) {
            m_type = static_cast<Mail::MailItemType>(value.Value.l);
        } else if (tag == Tag(NamedProps::PR_KORVEX_CHANGE_TIME, PT_SYSTIME)) {
            SYSTEMTIME time{};
            // A time that cannot be converted keeps the old one.
            if (FileTimeToSystemTime(&value.Value.ft, &time)) {
                m_changeTime = time;
            }
        } else if (tag == Tag(NamedProps::PR_KORVEX_PROP_8019, PT_LONG)) {
            m_sequence = value.Value.l;
        } else if (tag == Tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY)) {
            CopyBinary(m_objectEid, &value.Value.bin);
        } else if (tag == PR_ENTRYID) {
            CopyBinary(m_recordEid, &value.Value.bin);
        } else if (tag == Tag(NamedProps::PR_KORVEX_ID, PT_LONG)) {
            m_korvexId = value.Value.l;
        } else if (tag == Tag(NamedProps::PidLidGlobalObjectId, PT_BINARY) && value.Value.bin.cb) {
            CopyBinary(m_objectUid, &value.Value.bin);
        }
    }
}

namespace {

// Compares tags first, type included. A property the message lacks comes back with an error type,
// so it counts as different and gets written.
bool SameValue(const SPropValue &a, const SPropValue &b)
{
    if (a.ulPropTag != b.ulPropTag) {
        return false;
    }
    switch (PROP_TYPE(a.ulPropTag)) {
    case PT_LONG:
        return a.Value.l == b.Value.l;
    case PT_BOOLEAN:
        // Both sides are reduced to true or false, so 1 and 0xFFFF are equal.
        return !a.Value.b == !b.Value.b;
    case PT_SYSTIME:
        return a.Value.ft.dwLowDateTime == b.Value.ft.dwLowDateTime &&
               a.Value.ft.dwHighDateTime == b.Value.ft.dwHighDateTime;
    case PT_BINARY:
        // Two empty binaries are equal without memcmp, as their pointers may be null.
        return a.Value.bin.cb == b.Value.bin.cb &&
               (!a.Value.bin.cb || std::memcmp(a.Value.bin.lpb, b.Value.bin.lpb, a.Value.bin.cb) == 0);
    case PT_UNICODE:
        return a.Value.lpszW && b.Value.lpszW && std::wcscmp(a.Value.lpszW, b.Value.lpszW) == 0;
    default:
        // Types not handled above count as changed: at worst a value is written once more.
        return false;
    }
}

// Drops the values the message already holds.
void KeepChanged(IMessage *message, std::vector<SPropValue> &values, int &count)
{
    // SPropTagArray is a count followed by the tags, all ULONGs, so a plain vector can stand for
    // it: eight values need nine elements, the first being 8.
    std::vector<ULONG> tags(static_cast<size_t>(count) + 1);
    tags[0] = static_cast<ULONG>(count);
    for (int i = 0; i < count; ++i) {
        tags[static_cast<size_t>(i) + 1] = values[static_cast<size_t>(i)].ulPropTag;
    }
    ULONG stored = 0;
    SPropValue *current = nullptr;
    // GetProps answers in the order of the request, which lets the loop below compare by index. If
    // it fails, all values are kept and written.
    if (FAILED(message->GetProps(reinterpret_cast<SPropTagArray *>(tags.data()), 0, &stored, &current)) || !current) {
        return;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (static_cast<ULONG>(i) >= stored || !SameValue(values[static_cast<size_t>(i)], current[i])) {
            // Compacts in place; `kept` never passes `i`, so no unread value is overwritten. If
            // only time and sequence differ, the values at 4 and 5 move to 0 and 1 and the count
            // becomes 2.
            values[static_cast<size_t>(kept++)] = values[static_cast<size_t>(i)];
        }
    }
    count = kept;
    Memory::FreeBuffer(current);
}

}  // namespace

// With a writer the message becomes a pending record, with null a plain one.
HRESULT ChangeRecord::ToMapiMsg(IMessage *message, const wchar_t *pendingWriter)
{
    return Write(message, pendingWriter, false);
}

// Writes into a message that already holds a record. Without a writer the class is the plain one,
// so a pending message becomes a normal record, while its subject is not touched.
HRESULT ChangeRecord::RewriteMapiMsg(IMessage *message) { return Write(message, nullptr, true); }

HRESULT ChangeRecord::Write(IMessage *message, const wchar_t *pendingWriter, bool skipStored)
{
    if (!message) {
        return E_INVALIDARG;
    }
    const wchar_t *function = L"Korvex::Sync::ChangeRecord::ToMapiMsg";
    std::vector<SPropValue> values(static_cast<size_t>(GetNumProps()));
    int count = 0;
    AddProps(values.data(), count);
    if (pendingWriter) {
        // Has to happen before KeepChanged, which may move another value into the first slot.
        values[0].Value.lpszW = const_cast<wchar_t *>(kPendingChangeClass);
        // The subject is not part of GetNumProps, so a slot is added for it: with eight values it
        // goes to index 8 and the count becomes 9.
        values.push_back({});
        values[static_cast<size_t>(count)].ulPropTag = PR_SUBJECT_W;
        values[static_cast<size_t>(count++)].Value.lpszW = const_cast<wchar_t *>(pendingWriter);
    }
    if (skipStored) {
        KeepChanged(message, values, count);
    }
    SPropProblemArray *problems = nullptr;
    HRESULT hr = count ? message->SetProps(static_cast<ULONG>(count), values.data(), &problems) : S_OK;
    // SetProps can succeed as a whole and still report single properties it could not set, so the
    // problem list is checked as well as the result.
    bool problem = problems && problems->cProblem;
    if (problems) {
        Memory::FreeBuffer(problems);
    }
    if (FAILED(hr) || problem) {
        // A record is whole or absent: the unsaved message goes with its last reference.
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to store properties to underlined message (0x%08X)",
                                                      static_cast<unsigned>(FAILED(hr) ? hr : MAPI_W_ERRORS_RETURNED));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    hr = Mapi::WrapSaveChanges(message, KEEP_OPEN_READWRITE, FALSE);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to save changes to underlined message (0x%08X)",
                                                      static_cast<unsigned>(hr));
        return hr;
    }
    // A message saved before keeps its entry id.
    if (skipStored && m_recordEid.cb) {
        return S_OK;
    }
    // A new message has its entry id only after the save, so it is read here.
    SPropValue *eid = nullptr;
    if (FAILED(HrGetOneProp(message, PR_ENTRYID, &eid)) || !eid) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to allocate memory for change entryid");
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    CopyBinary(m_recordEid, &eid->Value.bin);
    Memory::FreeBuffer(eid);
    // CopyBinary does not report a failed allocation; an empty id is how it shows.
    if (!m_recordEid.cb) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to allocate memory for change entryid");
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return S_OK;
}

// On TRUE the caller owns the string and frees it, as DumpChangeRecord does. On FALSE `out` is
// null, which also covers an object that cannot be opened or lacks the property.
BOOL ChangeRecord::ObjectReplicationID(wchar_t *&out)
{
    out = nullptr;
    if (!m_pStore || !m_objectEid.cb) {
        return FALSE;
    }
    ULONG type = 0;
    Held<IMAPIProp> object;
    if (FAILED(m_pStore->OpenEntry(m_objectEid.cb, reinterpret_cast<ENTRYID *>(m_objectEid.lpb), nullptr,
                                   MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown **>(&object.p))) ||
        !object.p) {
        return FALSE;
    }
    SPropValue *value = nullptr;
    if (FAILED(HrGetOneProp(object.p, Tag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE), &value)) || !value) {
        return FALSE;
    }
    Util::CopyString(out, value->Value.lpszW);
    Memory::FreeBuffer(value);
    return out != nullptr;
}

// Finds the folder in which the record's own message lies, not the changed object's. It needs a
// saved record, and the caller must release the folder.
IMAPIFolder *ChangeRecord::ParentFolder()
{
    if (!m_pStore || !m_recordEid.cb) {
        return nullptr;
    }
    ULONG type = 0;
    Held<IMessage> message;
    if (FAILED(m_pStore->OpenEntry(m_recordEid.cb, reinterpret_cast<ENTRYID *>(m_recordEid.lpb), nullptr, MAPI_MODIFY,
                                   &type, reinterpret_cast<IUnknown **>(&message.p))) ||
        !message.p) {
        return nullptr;
    }
    SPropValue *parent = nullptr;
    if (FAILED(HrGetOneProp(message.p, PR_PARENT_ENTRYID, &parent)) || !parent) {
        return nullptr;
    }
    IMAPIFolder *folder = nullptr;
    HRESULT hr = m_pStore->OpenEntry(parent->Value.bin.cb, reinterpret_cast<ENTRYID *>(parent->Value.bin.lpb), nullptr,
                                     MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(&folder));
    Memory::FreeBuffer(parent);
    return SUCCEEDED(hr) ? folder : nullptr;
}

BOOL ChangeRecord::GetStoreDisplayName(std::wstring *out)
{
    if (!out || !m_pStore) {
        return FALSE;
    }
    SPropValue *name = nullptr;
    if (FAILED(HrGetOneProp(m_pStore, PR_DISPLAY_NAME_W, &name)) || !name) {
        return FALSE;
    }
    *out = name->Value.lpszW ? name->Value.lpszW : L"";
    Memory::FreeBuffer(name);
    return TRUE;
}

// True when `a` is the earlier one, so sorting with it puts the oldest first. Times are compared
// in whole milliseconds: 2000.3 ms and 2000.6 ms both count as 2000, and then the lower sequence
// number comes first. Equal records give false both ways, as a sort needs.
bool ChangeRecord::Greater(const ChangeRecord *a, const ChangeRecord *b)
{
    FILETIME fa{}, fb{};
    SystemTimeToFileTime(&a->m_changeTime, &fa);
    SystemTimeToFileTime(&b->m_changeTime, &fb);
    LONG order = CompareFileTime(&fa, &fb);
    if (order) {
        return order < 0;
    }
    return a->m_sequence < b->m_sequence;
}

// The buffer must hold 2 * length + 1 characters, 7 for three bytes. The byte 0x3F becomes "3F",
// and length 0 writes just the terminator.
void BytesToHexString(const BYTE *bytes, ULONG length, char *buffer)
{
    static const char digits[] = "0123456789ABCDEF";
    for (ULONG i = 0; i < length; ++i) {
        buffer[2 * i] = digits[bytes[i] >> 4];
        buffer[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    buffer[2 * length] = '\0';
}

using RecordText::HexText;

void DumpChangeRecord(ChangeRecord *record)
{
    // Tested first, because the dump opens the object in the store to read its replication id.
    if (!g_logger.IsLoggingArea(Util::LogBits::AreaChanges)) {
        return;
    }
    ChangeLog::Comment()(L"CHANGE RECORD:");
    if (!record) {
        ChangeLog::Comment()(L"(null)");
        ChangeLog::Comment()(L"");
        return;
    }
    ChangeLog::Comment()(L"  Changed Object Eid: %s", HexText(record->ObjectEid()).c_str());
    ChangeLog::Comment()(L"  Change Record Eid:  %s", HexText(record->Eid()).c_str());
    static const wchar_t *const ops[] = {L"Create", L"Delete", L"Move", L"Edit"};
    // The value indexes the table, so one outside 0 to 3 gets no line. The object type below is
    // treated the same way for 0 to 8.
    if (record->ChangeOp() >= 0 && record->ChangeOp() <= 3) {
        ChangeLog::Comment()(L"  ChangeType:         %s", ops[record->ChangeOp()]);
    }
    static const wchar_t *const types[] = {L"Folder", L"Message",     L"Conversation", L"Contact",    L"Tag",
                                           L"Appointment", L"Task", L"Note",         L"Unsupported"};
    if (record->ObjectType() >= 0 && record->ObjectType() <= 8) {
        ChangeLog::Comment()(L"  ChangedObjectType:  %s", types[record->ObjectType()]);
    }
    ChangeLog::Comment()(L"  KorvexId:           %d (%08X)", static_cast<int>(record->KorvexId()),
                         static_cast<unsigned>(record->KorvexId()));
    wchar_t *replication = nullptr;
    if (record->ObjectReplicationID(replication)) {
        ChangeLog::Comment()(L"  ReplicationId:      %s", replication);
        Util::SafeDelete(replication);
    } else {
        ChangeLog::Comment()(L"  ReplicationId:      not synced to server yet");
    }
    ChangeLog::Comment()(L"  Changed Object Uid: %s", HexText(record->ObjectUid()).c_str());
    ChangeLog::Comment()(L"");
}

}  // namespace Korvex::Sync

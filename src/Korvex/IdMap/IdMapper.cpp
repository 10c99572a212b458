// The front: backend choice, forwarding, the checked opens and puts through an object.
#include "IdMap/IdMapper.h"

#include <mapitags.h>

#include <cwchar>
#include <new>

#include "Diagnostics/EventTrace.h"
#include "IdMap/FileMapper.h"
#include "IdMap/GalFileMapper.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;
using Util::ScopedBuffer;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\IdMapper.cpp";
// Matched without regard to case over its 31 characters, the full length of this text, so classes
// that continue after it match too. Change the count in Get together with the text.
const wchar_t kReservedNameClass[] = L"IPM.Korvex.Reserved.Folder.Name";
constexpr UCHAR kTraceLevel = 4;

// Leaves the caller with a null object and type 0, so that a denied object cannot be used by
// mistake. objType may be null.
void ReleaseObject(IUnknown **obj, ULONG *objType)
{
    if (*obj) {
        (*obj)->Release();
        *obj = nullptr;
    }
    if (objType) {
        *objType = 0;
    }
}

// Sets one property and saves with the object kept open; the failure texts are the caller's.
bool SetAndSave(IMAPIProp *object, const SPropValue &value, const wchar_t *function, const wchar_t *setFailure)
{
    // SetProps takes a non-const pointer, hence the copy. setFailure is used as a format string
    // with hr as its one argument, so it needs exactly one 32-bit placeholder.
    SPropValue copy = value;
    HRESULT hr = object->SetProps(1, &copy, nullptr);
    if (FAILED(hr)) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, __LINE__, false)(setFailure, hr);
        return false;
    }
    // KEEP_OPEN_READWRITE keeps the object usable after the save, which matters because Get hands
    // the same object to its caller afterwards.
    if (FAILED(hr = object->SaveChanges(KEEP_OPEN_READWRITE))) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, __LINE__, false)(L"Failed to SaveChanges");
        return false;
    }
    return true;
}

}  // namespace

// An unknown type or a failed allocation leaves m_pImpl null, which is why the forwarding methods
// test it. The backend receives this as its owner while both tags are still 0, so a backend
// constructor cannot rely on them.
IdMapper::IdMapper(IMsgStore *store, IMsgStore *innerStore, _IdMapperType type) : m_type(type)
{
    if (type == IMT_ITEMS || type == IMT_GAL_USING_KOR_IDS) {
        m_pImpl = new (std::nothrow) FileMapper(store, innerStore, type == IMT_GAL_USING_KOR_IDS ? 1 : 0, this);
    } else if (type == IMT_GAL_USING_REFS) {
        m_pImpl = new (std::nothrow) GalFileMapper(store, innerStore, this);
    }
    // Named property ids are assigned per store, so the tags are resolved against innerStore and
    // fit the objects of that store.
    NamedProps *names = innerStore ? NamedPropsManager::GetNamedPropsFromMAPIProp(innerStore) : nullptr;
    m_ulKorvexIdTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, names);
    m_ulUniqueIdTag = NAMED_PROP(NamedProps::PR_KORVEX_UNIQUE_ID, PT_UNICODE, names);
}

IdMapper::~IdMapper()
{
    // The backend keeps a bare, uncounted pointer to this object and so must not outlive it.
    delete m_pImpl;
    m_pImpl = nullptr;
}

IMsgStore *IdMapper::InnerStore() const { return m_pImpl ? m_pImpl->LocalStore() : nullptr; }

// Without a backend the two loads report MAPI_E_NOT_INITIALIZED, while the other forwarders answer
// 0 or FALSE or do nothing.
HRESULT IdMapper::LoadCache() { return m_pImpl ? m_pImpl->LoadCache(0) : MAPI_E_NOT_INITIALIZED; }
HRESULT IdMapper::LoadAndVerifyIfNec() { return m_pImpl ? m_pImpl->LoadAndVerifyIfNec() : MAPI_E_NOT_INITIALIZED; }
void IdMapper::UnInitIdMapper()
{
    if (m_pImpl) {
        m_pImpl->UnInitIdMapper();
    }
}
ULONG IdMapper::GetTentativeCount() { return m_pImpl ? m_pImpl->GetTentativeCount() : 0; }
void IdMapper::SetRebuildingIDM(int rebuilding)
{
    // This is the same flag that the backend's RebuildFromPstObjects sets to 1 and clears at its
    // end, so a value set here does not survive a rebuild.
    if (m_pImpl) {
        m_pImpl->SetRebuilding(rebuilding);
    }
}
BOOL IdMapper::IsFirstRun() { return m_pImpl ? m_pImpl->IsFirstRun() : FALSE; }
ULONG IdMapper::Size() const { return m_pImpl ? m_pImpl->Size() : 0; }
void IdMapper::SetBufferModel(int model)
{
    if (m_pImpl) {
        m_pImpl->SetBufferModel(model);
    }
}
void IdMapper::Flush()
{
    if (m_pImpl) {
        m_pImpl->Flush();
    }
}
void IdMapper::Flush(int model)
{
    if (m_pImpl) {
        m_pImpl->Flush(model);
    }
}
void IdMapper::DumpMappings(wchar_t *fileName) const
{
    if (m_pImpl) {
        m_pImpl->DumpMappings(fileName);
    }
}
void IdMapper::UnitTestGetStats(ULONG &fileSize, ULONG &records, ULONG &freeBlocks, ULONG &freeBytes)
{
    if (m_pImpl) {
        m_pImpl->UnitTestGetStats(fileSize, records, freeBlocks, freeBytes);
    }
}

BOOL IdMapper::Contains(long id) { return m_pImpl ? m_pImpl->Contains(id) : FALSE; }
BOOL IdMapper::Contains(const std::wstring &) { return FALSE; }
// On success the caller owns the entry id bytes and frees them with Memory::FreeBuffer.
BOOL IdMapper::Get(long id, ULONG *cb, BYTE **eid) { return m_pImpl ? m_pImpl->Get(id, cb, eid) : FALSE; }
BOOL IdMapper::Get(const std::wstring &ref, ULONG *cb, BYTE **eid)
{
    return m_pImpl ? m_pImpl->Get(ref, cb, eid) : FALSE;
}
BOOL IdMapper::Get(const std::wstring &, ULONG *, IUnknown **, ULONG *, BYTE **) { return FALSE; }

// For callers that want only the object: the entry id is fetched by the full overload and freed
// here, whatever the result.
BOOL IdMapper::Get(long id, ULONG *objType, IUnknown **obj)
{
    ULONG cb = 0;
    BYTE *eid = nullptr;
    const BOOL found = Get(id, objType, obj, &cb, &eid);
    Memory::FreeBuffer(eid);
    return found;
}

// Looks the id up, opens the object and compares its stamped id with the one asked for. On TRUE
// the caller owns both the object and the entry id. A denial clears both, but a failed open
// returns FALSE with eid still set, so callers free eid on either result.
BOOL IdMapper::Get(long id, ULONG *objType, IUnknown **obj, ULONG *cb, BYTE **eid)
{
    if (!m_pImpl || !objType || !obj || !cb || !eid) {
        return FALSE;
    }
    *obj = nullptr;
    *eid = nullptr;
    *cb = 0;
    if (!m_pImpl->Get(id, cb, eid)) {
        Util::TraceIdMapperGetMessage(kTraceLevel, static_cast<ULONG>(id), nullptr, 0, m_pImpl->TraceName(), FALSE);
        return FALSE;
    }
    // The local id sits in the last four bytes of a 24-byte entry id. It is used only in the log
    // texts and is 0 for other lengths.
    const ULONG localId = *cb == 24 ? *reinterpret_cast<ULONG *>(*eid + 20) : 0;
    // While verifying, denials are logged as warnings instead of errors.
    const DWORD denyLevel = m_bVerifying ? Util::LogBits::Warning : Util::LogBits::Error;
    const wchar_t *function = L"Korvex::Mapi::IdMapper::Get";
    BOOL result = FALSE;
    if (m_pImpl->OpenMAPIObject(*cb, *eid, objType, obj)) {
        IMAPIProp *prop = static_cast<IMAPIProp *>(*obj);
        ScopedBuffer<SPropValue> stamp;
        const HRESULT hr = ReadOneProp(prop, m_ulKorvexIdTag, 0, stamp);
        bool deny = false;
        // Three cases follow. A stamp that was read must equal id; a stamp that is absent denies
        // the object unless it is a reserved name message; a read that failed for another reason
        // lets the object through with an error in the log.
        if (stamp) {
            // If the map leads id 7 to an object stamped 9, the object is denied. The record
            // itself stays in the map.
            if (stamp->Value.l == id) {
                result = TRUE;
            } else {
                TraceVarArgs(true, true, 0, denyLevel, kSource, function, __LINE__, false)(
                    L"IDM: OBTAINING OBJECT DENIED DUE TO INCORRECT PR_KORVEX_ID: MAPI obj found but PR_KORVEX_ID is %d "
                    L"when it should be %d (PstID: %08X). Denying access.",
                    stamp->Value.l, id, localId);
                deny = true;
            }
        } else if (hr == MAPI_E_NOT_FOUND || SUCCEEDED(hr)) {
            // The class is read only for messages, so a folder without a stamp is denied straight
            // away.
            ScopedBuffer<SPropValue> messageClass;
            if (*objType == MAPI_MESSAGE &&
                SUCCEEDED(ReadOneProp(prop, PR_MESSAGE_CLASS_W, 0, messageClass)) && messageClass &&
                _wcsnicmp(messageClass->Value.lpszW, kReservedNameClass, 31) == 0) {
                KVX_RPC_WARNING(function)(L"Fixing missing PR_KORVEX_ID on reserved name assoc msg");
                SPropValue value{};
                value.ulPropTag = m_ulKorvexIdTag;
                value.Value.l = id;
                // The object is granted only if the new stamp was also saved; otherwise it is
                // denied like any other object without one.
                result = SetAndSave(prop, value, function, L"Failed to correct KorvexID %08X") ? TRUE : FALSE;
                deny = !result;
            } else {
                TraceVarArgs(true, true, 0, denyLevel, kSource, function, __LINE__, false)(
                    L"IDM: OBTAINING OBJECT DENIED DUE TO MISSING PR_KORVEX_ID: MAPI obj found but PR_KORVEX_ID is "
                    L"missing when it should be %d (PstID: %08X). Denying access.",
                    id, localId);
                deny = true;
            }
        } else {
            KVX_RPC_ERROR(function)(
                L"IDM: FAILED TO CHECK IF RIGHT OBJ OPENED: MAPI obj found but failed to read PR_KORVEX_ID when it "
                L"should be %d (PstID: %08X). Allowing access.",
                id, localId);
            result = TRUE;
        }
        if (deny) {
            ReleaseObject(obj, objType);
            // The bytes must be freed before the pointer is cleared, since nobody else holds them.
            Memory::FreeBuffer(*eid);
            *eid = nullptr;
            *cb = 0;
        }
    } else if (!m_bVerifying) {
        // A record whose object does not open is taken for an orphan and removed, so that later
        // look-ups end at the backend. During verifying it is left in place.
        KVX_RPC_WARNING(function)(L"Failed to open object with KorID %d.", id);
        if (!m_pImpl->Remove(id)) {
            KVX_RPC_WARNING(function)(L"Failed to remove orphan record from IDM");
        }
    }
    Util::TraceIdMapperGetMessage(kTraceLevel, static_cast<ULONG>(id), *eid, *cb, m_pImpl->TraceName(), result);
    KVX_RPC_COMMENT(AreaGeneral, General)(result ? L"Found item with KorID %d" : L"NOT found item with KorID %d", id);
    return result;
}

// Here the reference decides: an object whose stamps disagree with ref or id is corrected and
// still handed out, where the look-up by id would deny it. With checkId 0 the id stamp is not
// looked at.
BOOL IdMapper::Get(const std::wstring &ref, long id, ULONG *objType, IUnknown **obj, int checkId)
{
    if (!m_pImpl || !objType || !obj) {
        return FALSE;
    }
    *obj = nullptr;
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (!m_pImpl->Get(ref, &cb, &eid)) {
        return FALSE;
    }
    // Frees the entry id on every way out. The bytes are needed until the end, because the record
    // may be put again with them.
    ScopedBuffer<BYTE> eidHolder(eid);
    const wchar_t *function = L"Korvex::Mapi::IdMapper::Get";
    const long localId = cb == 24 ? *reinterpret_cast<long *>(eid + 20) : 0;
    if (!m_pImpl->OpenMAPIObject(cb, eid, objType, obj)) {
        KVX_RPC_COMMENT(AreaGeneral, General)(
            L"Present in mapper but not in PST for ref='%s', id=%d -> removing from mapper", ref.c_str(), id);
        // The stale record goes at once, so the next look-up of this reference fails without
        // trying to open anything.
        m_pImpl->Remove(ref);
        KVX_RPC_COMMENT(AreaGeneral, General)(L"NOT found item with Ref='%s'", ref.c_str());
        return FALSE;
    }
    BOOL result = TRUE;
    IMAPIProp *prop = static_cast<IMAPIProp *>(*obj);
    ScopedBuffer<SPropValue> unique;
    ReadOneProp(prop, m_ulUniqueIdTag, 0, unique);
    // The comparison is exact, including case. The null test has to come first because the second
    // half reads the value.
    if (!unique || ref != unique->Value.lpszW) {
        if (!unique) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"Mapi Object has no UniqueId '%s', OUT PSTId=%d). . Correcting...",
                                                  ref.c_str(), localId);
        } else {
            KVX_RPC_COMMENT(AreaGeneral, General)(
                L"Mapi object has incorrect UniqueId (IN Ref = '%s', OUT UniqueId='%s', OUT PSTId=%d). Correcting...",
                ref.c_str(), unique->Value.lpszW, localId);
        }
        SPropValue value{};
        value.ulPropTag = m_ulUniqueIdTag;
        // The property only borrows the characters of ref, which outlive the call; the cast is
        // needed because the MAPI field is not const.
        value.Value.lpszW = const_cast<wchar_t *>(ref.c_str());
        // The outcome is not used: the object is returned even if its reference could not be
        // corrected.
        SetAndSave(prop, value, function, L"Failed to correct UniqueId %08X");
    }
    if (checkId) {
        ScopedBuffer<SPropValue> stamp;
        ReadOneProp(prop, m_ulKorvexIdTag, 0, stamp);
        SPropValue value{};
        value.ulPropTag = m_ulKorvexIdTag;
        value.Value.l = id;
        if (!stamp) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"Mapi Object has no KorvexID %d, OUT PSTId=%d). . Correcting...", id,
                                                  localId);
            SetAndSave(prop, value, function, L"Faile to correct KorvexID %08X");
        } else if (stamp->Value.l != id) {
            // A stamp of 0 counts as not yet set and is replaced without the mismatch message.
            if (stamp->Value.l) {
                KVX_RPC_COMMENT(AreaGeneral, General)(
                    L"Found mapi object with UniqueId '%s', but it has KorvexId %d whereas caller is expecting it to be "
                    L"%d. (PstId:%d)",
                    ref.c_str(), stamp->Value.l, id, localId);
            }
            // The record carries the id as well, so it is replaced once the new stamp is saved.
            // With a stamp of 5 and an expected id of 9, the object is stamped 9, the record of
            // ref is removed, and it is put again with 9 and the same entry id. If the removal
            // fails, nothing is put and the answer is FALSE.
            if (SetAndSave(prop, value, function, L"Failed to correct KorvexID %08X")) {
                result = m_pImpl->Remove(ref);
                if (result) {
                    m_pImpl->Put(ref, id, cb, eid);
                } else {
                    KVX_RPC_ERROR(function)(L"Failed to update id in mapper");
                }
            }
        }
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(result ? L"Found item with Ref='%s'" : L"NOT found item with Ref='%s'",
                                          ref.c_str());
    return result;
}

// The other overloads by id end here. checkStamp is not interpreted by the front but passed on to
// the backend.
void IdMapper::Put(long id, ULONG cb, BYTE *eid, int checkStamp)
{
    if (m_pImpl) {
        m_pImpl->Put(id, cb, eid, checkStamp);
    }
}
void IdMapper::Put(long id, SBinary *eid, int checkStamp)
{
    // A null entry id is ignored silently.
    if (eid) {
        Put(id, eid->cb, eid->lpb, checkStamp);
    }
}
void IdMapper::Put(long id, IMAPIProp *obj, int checkStamp)
{
    // Takes the entry id from the object itself. An object that cannot supply one, as may happen
    // with a new message before its first save, is not recorded, and the caller is not told. The
    // buffer lives until Put has returned.
    ScopedBuffer<SPropValue> entryId;
    if (obj && SUCCEEDED(ReadOneProp(obj, PR_ENTRYID, 0, entryId)) && entryId) {
        Put(id, entryId->Value.bin.cb, entryId->Value.bin.lpb, checkStamp);
    }
}
void IdMapper::Put(const std::wstring &ref, long id, ULONG cb, BYTE *eid)
{
    if (m_pImpl) {
        m_pImpl->Put(ref, id, cb, eid);
    }
}
void IdMapper::Put(const std::wstring &ref, long id, SBinary *eid)
{
    if (eid) {
        Put(ref, id, eid->cb, eid->lpb);
    }
}
void IdMapper::Put(const std::wstring &ref, long id, IMAPIProp *obj)
{
    // Works like the overload by id: without a readable entry id nothing is recorded for the
    // reference.
    ScopedBuffer<SPropValue> entryId;
    if (obj && SUCCEEDED(ReadOneProp(obj, PR_ENTRYID, 0, entryId)) && entryId) {
        Put(ref, id, entryId->Value.bin.cb, entryId->Value.bin.lpb);
    }
}

BOOL IdMapper::Remove(long id) { return m_pImpl ? m_pImpl->Remove(id) : FALSE; }
BOOL IdMapper::Remove(const std::wstring &ref) { return m_pImpl ? m_pImpl->Remove(ref) : FALSE; }
BOOL IdMapper::RemoveKorID2PstIDMapping(long id) { return m_pImpl ? m_pImpl->RemoveKorID2PstIDMapping(id) : FALSE; }
void IdMapper::RemoveAll()
{
    if (m_pImpl) {
        m_pImpl->RemoveAll();
    }
}

HRESULT IdMapper::RebuildFromPstObjects(IMsgStore *store)
{
    // Control comes back here: the backend finds the folder and then calls RemoveAll and
    // ProcessFolder on this object.
    return m_pImpl ? m_pImpl->RebuildFromPstObjects(store) : E_FAIL;
}

HRESULT RemoveMapperData(IMsgStore *store, int gal)
{
    // Needs no mapper object, only the store. Any gal value other than 0 selects the GAL file.
    return FileMapper::RemoveMapperFile(store, gal ? 1 : 0);
}

}  // namespace Korvex::Mapi

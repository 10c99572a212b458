// Create records whose request went to the server without its answer coming back (the process
// ended, or the answer was lost): each is marked in its record message before the request is
// sent and unmarked with the answer. A record still marked at the next push is reconciled first:
// an object that carries its server id, mapped to it, took the answer before the process ended;
// else the pull before that push brought the server's new item as a copy of the local object, found by
// the object's natural key in the object's folder; the copy's server id moves to the local object,
// the copy goes, and the record is done. Without a copy the record is sent again.
//   InFlightCreates inFlight(innerStore, idMapper);
//   if (inFlight.IsMarked(record) && inFlight.Reconcile(record)) ... drop the record
//   inFlight.Mark(record); send ...; inFlight.Clear(record) when the record stays
// The token of a create's one upload is kept with the record until its answer: a create sent again
// sends the same upload, which the server takes once, so a request that reaches the server late
// finds it gone and makes nothing.
// A create without such an upload whose answer timed out may still be carried out by the server:
// a second stamp says when the wait ended, and for a while after that the next pushes hold the
// record back instead of sending it again, so that the late item, which a pull then brings, is
// adopted rather than made twice.
//   inFlight.MarkTimedOut(record);  ...  if (inFlight.MayStillLand(record, windowMs)) hold it
// The mark also keeps the object's key and the folder the request names: an object deleted here
// meanwhile has the late item deleted too, and one moved away meanwhile finds it where it was made.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace Korvex::Mapi {
class IdMapper;
}

namespace Korvex::Sync {

class ChangeRecord;

class InFlightCreates {
public:
    // The mark on a record message: when the request was sent.
    static constexpr ULONG kInFlightTag = PROP_TAG(PT_SYSTIME, 0x6791);
    // The token of the record's one upload, kept with the mark.
    static constexpr ULONG kUploadTokenTag = PROP_TAG(PT_UNICODE, 0x6792);
    // When the wait for the answer of the request in flight timed out.
    static constexpr ULONG kTimedOutTag = PROP_TAG(PT_SYSTIME, 0x6793);
    // The folder the object was in when the request went.
    static constexpr ULONG kSentInTag = PROP_TAG(PT_BINARY, 0x6794);

    // What a reconciled record leaves to do.
    struct Reconciled {
        bool objectGone = false;       // the object was deleted here
        bool editedSince = false;      // the object was changed here after the request went
        long lateCopyId = 0;           // deleted here: the server's late item, removed here, whose delete is due
        std::vector<BYTE> movedFrom;   // moved here since: the folder the server made the item in
    };

    InFlightCreates(IMsgStore *store, Mapi::IdMapper *mapper) : m_pStore(store), m_pMapper(mapper) {}

    bool IsMarked(const ChangeRecord &record);
    // Marks the record sent now; a time-out of an earlier send no longer counts.
    void Mark(const ChangeRecord &record);
    // Removes the mark, the time-out and the kept upload token.
    void Clear(const ChangeRecord &record);
    void MarkTimedOut(const ChangeRecord &record);
    // The wait for the answer timed out less than windowMs ago. A time-out stamped later than now
    // (the clock went back) does not hold the record for ever.
    bool MayStillLand(const ChangeRecord &record, ULONGLONG windowMs);
    void KeepUpload(const ChangeRecord &record, const std::wstring &token);
    // The kept token; empty when there is none.
    std::wstring KeptUpload(const ChangeRecord &record);
    void ForgetUpload(const ChangeRecord &record);
    // True when the record is done: the answer reached the local object before (it carries its
    // server id, mapped to it), or the server's copy was found and adopted by the local object, or,
    // for an object deleted here, found and removed. The outcome says what is left to send: an
    // edit made here after the request went (the copy holds what was sent), the object's move, or
    // the delete of the late item.
    bool Reconcile(const ChangeRecord &record, Reconciled *outcome = nullptr);

private:
    // The record message, opened for writing; null when it is gone.
    IMessage *OpenRecordMessage(const ChangeRecord &record);
    // When the request in flight went; false without a mark.
    bool MarkedAt(const ChangeRecord &record, FILETIME &at);
    // Sets the time property to now on the record message, removing the others named.
    void Stamp(const ChangeRecord &record, ULONG tag, const SPropTagArray *removed, const wchar_t *function);
    // Keeps the object's key and its folder with the record.
    void KeepKey(const ChangeRecord &record);
    // The object carries a server id that the id map gives to no other object.
    bool AnswerWasApplied(IMAPIProp *object, const SBinary &objectEid, ULONG idTag);
    // Moves what the copy folder holds into the local folder and maps each moved item again.
    void TakeOverFolderContents(IMAPIFolder *copy, IMAPIFolder *local);
    void MapTree(IMAPIFolder *folder, int depth);

    IMsgStore *m_pStore;
    Mapi::IdMapper *m_pMapper;
};

}  // namespace Korvex::Sync

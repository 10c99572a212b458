// One pending local change of a store: what happened (operation), to which object (entry id, item
// type, server id and, for appointments, the global object id) and when it was last written. A
// record is persisted as a hidden associated message of class "IPM.Korvex.Change" and rebuilt
// from it (ChangeManager::ChangeRecordFromMessage) each time pending changes are read.
//   EditItemChangeRecord edit(store, &eid, Mail::Item_Message, FALSE, FALSE, id, nullptr, FALSE, FALSE);
//   if (SUCCEEDED(edit.ToMapiMsg(message))) ... edit.Eid() is the record message's entry id
// The virtual operations keep their slot order: the push calls them through the base.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "KvxExports.h"
#include "Mapi/MailItemType.h"
#include "NonCopyable.h"

namespace Korvex::Mapi {
class NamedProps;
}
namespace Korvex::Rpc {
class Request;
class Response;
}  // namespace Korvex::Rpc

namespace Korvex::Sync {

class ChangeClock;

enum _ChangeOp { CO_Create = 0, CO_Delete = 1, CO_Move = 2, CO_Edit = 3 };

// The stored class of a record message.
constexpr const wchar_t kChangeRecordClass[] = L"IPM.Korvex.Change";

class KVXSTORE_API ChangeRecord : public Util::NonCopyable {
public:
    ChangeRecord(IMsgStore *store, _ChangeOp op, Mail::MailItemType type, const SBinary *objectEid, long korvexId,
                 const SBinary *recordEid);
    // An empty record to be filled by InitFromProps.
    explicit ChangeRecord(IMsgStore *store);

    virtual ~ChangeRecord();
    virtual BOOL PreRpcInit();
    virtual Rpc::Request *ToKorvexRequest(BOOL allowMissingUpload) = 0;
    virtual void HandleResponse(Rpc::Response *response);
    virtual unsigned RequiresFileUpload();
    virtual IStream *FileUploadContents(unsigned index, unsigned &size);
    virtual void SetFileUploadToken(const std::wstring &token, unsigned index);
    virtual const char *FilePreamble(unsigned index);
    virtual long GetOrigParentID();
    virtual void SetOrigParentID(long id);
    virtual int GetNumProps();
    // Appends this record's properties at values[count] and advances count.
    virtual void AddProps(SPropValue *values, int &count);
    virtual void InitFromProps(ULONG count, const SPropValue *values);

    _ChangeOp ChangeOp() const { return m_op; }
    Mail::MailItemType ObjectType() const { return m_type; }
    const SBinary &ObjectEid() const { return m_objectEid; }
    const SBinary &Eid() const { return m_recordEid; }
    const SBinary &ObjectUid() const { return m_objectUid; }
    long KorvexId() const { return m_korvexId; }
    SYSTEMTIME GetChangeTime() const { return m_changeTime; }
    long SequenceNumber() const { return m_sequence; }
    IMsgStore *Store() const { return m_pStore; }
    Mapi::NamedProps *NamedProps() const { return m_pNamedProps; }

    // Sets every property in one SetProps and saves once; nothing is saved when SetProps fails or
    // reports a problem. S_OK, then Eid() is the message's entry id. With a writer, the message is
    // written as a pending record of that writer (ChangeManager).
    HRESULT ToMapiMsg(IMessage *message, const wchar_t *pendingWriter = nullptr);
    // As ToMapiMsg over a message that holds an earlier form of the record: the values it already
    // holds are not set again, so that the save writes only what changed.
    HRESULT RewriteMapiMsg(IMessage *message);
    // The replication id (caller frees it with Util::SafeDelete); FALSE when unknown.
    BOOL ObjectReplicationID(wchar_t *&out);
    // The folder that holds the record's message (the caller releases it); null on failure.
    IMAPIFolder *ParentFolder();
    BOOL GetStoreDisplayName(std::wstring *out);
    static bool Greater(const ChangeRecord *a, const ChangeRecord *b);

    // Where change times come from when written; null: the process's own clock.
    void SetChangeClock(ChangeClock *clock) { m_pClock = clock; }
    // Used when the record is rebuilt from the cache.
    void SetChangeTime(const SYSTEMTIME &time) { m_changeTime = time; }
    void SetSequenceNumber(long sequence) { m_sequence = sequence; }
    void SetRecordEid(const SBinary &eid);
    void SetObjectUid(const SBinary &uid);
    // Draws the next number of the process-wide counter (first value 1).
    static long NextSequenceNumber();
    // While one lives on a thread, records built there take their UID from the caller
    // (SetObjectUid) instead of reading it from the appointment.
    class KVXSTORE_API KnownUidScope {
    public:
        KnownUidScope();
        ~KnownUidScope();
        KnownUidScope(const KnownUidScope &) = delete;
        KnownUidScope &operator=(const KnownUidScope &) = delete;
    };

protected:
    ULONG Tag(int index, ULONG type) const;
    static void CopyBinary(SBinary &target, const SBinary *source);
    static void FreeBinary(SBinary &binary);

    _ChangeOp m_op = CO_Create;
    Mail::MailItemType m_type = Mail::Item_Message;
    SYSTEMTIME m_changeTime = {};
    long m_sequence = 0;
    SBinary m_recordEid = {0, nullptr};
    SBinary m_objectEid = {0, nullptr};
    long m_korvexId = 0;
    SBinary m_objectUid = {0, nullptr};
    IMsgStore *m_pStore = nullptr;
    Mapi::NamedProps *m_pNamedProps = nullptr;

private:
    HRESULT Write(IMessage *message, const wchar_t *pendingWriter, bool skipStored);
    void LookUpNamedProps();
    void ReadObjectUid();
    ChangeClock *m_pClock = nullptr;
};

// Writes two upper-case hex digits per byte and a NUL (the buffer holds 2 x length + 1).
KVXSTORE_API void BytesToHexString(const BYTE *bytes, ULONG length, char *buffer);
// The record in the log ("changes" area only).
KVXSTORE_API void DumpChangeRecord(ChangeRecord *record);

}  // namespace Korvex::Sync

// The four kinds of change record, one per operation, with what each adds to the base record and
// the server request each becomes in the push: ToKorvexRequest builds it (null: nothing to send),
// HandleResponse writes the server's ids and change token back into the local store and id map.
// Creations and content edits carry an AppointmentContext with their uploads.
#pragma once

#include <msxml2.h>

#include "Sync/AppointmentContext.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Sync {

// The old and new ids of a replace batch's answer: the delete's answer with requestId "0" and the
// added message's with requestId "1", each after its first ":". Both 0 when either is missing.
KVXSTORE_API void GetIdsFromBatchRsp(IXMLDOMDocument2 *document, long &oldId, long &newId);

class KVXSTORE_API CreateItemChangeRecord : public ChangeRecord {
public:
    CreateItemChangeRecord(IMsgStore *store, Mail::MailItemType type, const SBinary *objectEid, long korvexId,
                           const SBinary *recordEid);
    explicit CreateItemChangeRecord(IMsgStore *store);
    BOOL PreRpcInit() override;
    Rpc::Request *ToKorvexRequest(BOOL allowMissingUpload) override;
    void HandleResponse(Rpc::Response *response) override;
    unsigned RequiresFileUpload() override;
    IStream *FileUploadContents(unsigned index, unsigned &size) override;
    void SetFileUploadToken(const std::wstring &token, unsigned index) override;
    const char *FilePreamble(unsigned index) override;

    AppointmentContext &Uploads() { return m_context; }

private:
    Rpc::Request *NewCreateFolderRequest();
    Rpc::Request *NewCreateMessageRequest(BOOL allowMissingUpload);
    Rpc::Request *NewCreateContactRequest();
    Rpc::Request *NewCreateTagRequest();
    Rpc::Request *NewCreateAppointmentRequest();
    Rpc::Request *NewCreateNoteRequest(BOOL allowMissingUpload);

    AppointmentContext m_context;
};

class KVXSTORE_API DeleteItemChangeRecord : public ChangeRecord {
public:
    DeleteItemChangeRecord(IMsgStore *store, Mail::MailItemType type, long korvexId, const SBinary *objectEid,
                           const SBinary *recordEid);
    explicit DeleteItemChangeRecord(IMsgStore *store);
    Rpc::Request *ToKorvexRequest(BOOL allowMissingUpload) override;
    int GetNumProps() override;
    void AddProps(SPropValue *values, int &count) override;
    void InitFromProps(ULONG count, const SPropValue *values) override;
    long DeletedKorvexId() const { return m_deletedId; }
    // The id the delete goes for, when the object got its id after the record was written.
    void SetDeletedKorvexId(long id) { m_deletedId = id; }

private:
    long m_deletedId = -1;
};

class KVXSTORE_API MoveItemChangeRecord : public ChangeRecord {
public:
    MoveItemChangeRecord(IMsgStore *store, const SBinary *objectEid, Mail::MailItemType type, long korvexId,
                         long origParentId, const SBinary *recordEid);
    explicit MoveItemChangeRecord(IMsgStore *store);
    Rpc::Request *ToKorvexRequest(BOOL allowMissingUpload) override;
    void HandleResponse(Rpc::Response *response) override;
    long GetOrigParentID() override;
    void SetOrigParentID(long id) override;
    int GetNumProps() override;
    void AddProps(SPropValue *values, int &count) override;
    void InitFromProps(ULONG count, const SPropValue *values) override;

private:
    long m_origParentId = 0;
};

class KVXSTORE_API EditItemChangeRecord : public ChangeRecord {
public:
    EditItemChangeRecord(IMsgStore *store, const SBinary *objectEid, Mail::MailItemType type, BOOL contentEdit,
                         BOOL nonDraft, long korvexId, const SBinary *recordEid, BOOL rename, BOOL alarmsOnly);
    explicit EditItemChangeRecord(IMsgStore *store);
    BOOL PreRpcInit() override;
    Rpc::Request *ToKorvexRequest(BOOL allowMissingUpload) override;
    void HandleResponse(Rpc::Response *response) override;
    unsigned RequiresFileUpload() override;
    IStream *FileUploadContents(unsigned index, unsigned &size) override;
    void SetFileUploadToken(const std::wstring &token, unsigned index) override;
    const char *FilePreamble(unsigned index) override;
    int GetNumProps() override;
    void AddProps(SPropValue *values, int &count) override;
    void InitFromProps(ULONG count, const SPropValue *values) override;
    virtual BOOL IsMetaDataEdit();
    virtual BOOL IsContentEdit();
    virtual BOOL IsAlarmsOnlyChange();
    virtual void SetIsAlarmsOnlyChange(BOOL alarmsOnly);

    BOOL NonDraft() const { return m_nonDraft; }
    BOOL Rename() const { return m_rename; }
    AppointmentContext &Uploads() { return m_context; }

private:
    Rpc::Request *MetaDataRequest();
    Rpc::Request *ContentRequest(BOOL allowMissingUpload);
    Rpc::Request *FolderUpdateRequest();
    Rpc::Request *ReplaceRequest(BOOL allowMissingUpload);
    // The rename flag as the record's own message holds it.
    BOOL StoredRenameFlag();

    AppointmentContext m_context;
    BOOL m_contentEdit = FALSE;
    BOOL m_alarmsOnly = FALSE;
    BOOL m_nonDraft = FALSE;
    BOOL m_rename = FALSE;
};

}  // namespace Korvex::Sync

// The four kinds of change record, one per operation, with what each adds to the base record.
// Their server requests come with the push; until then ToKorvexRequest answers null.
#pragma once

#include "Sync/ChangeRecord.h"

namespace Korvex::Sync {

class KVXSTORE_API CreateItemChangeRecord : public ChangeRecord {
public:
    CreateItemChangeRecord(IMsgStore *store, Mail::MailItemType type, const SBinary *objectEid, long korvexId,
                           const SBinary *recordEid);
    explicit CreateItemChangeRecord(IMsgStore *store);
    Rpc::Request *ToKorvexRequest(BOOL allowMissingUpload) override;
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
    Rpc::Request *ToKorvexRequest(BOOL allowMissingUpload) override;
    int GetNumProps() override;
    void AddProps(SPropValue *values, int &count) override;
    void InitFromProps(ULONG count, const SPropValue *values) override;
    virtual BOOL IsMetaDataEdit();
    virtual BOOL IsContentEdit();
    virtual BOOL IsAlarmsOnlyChange();
    virtual void SetIsAlarmsOnlyChange(BOOL alarmsOnly);

    BOOL NonDraft() const { return m_nonDraft; }
    BOOL Rename() const { return m_rename; }

private:
    BOOL m_contentEdit = FALSE;
    BOOL m_alarmsOnly = FALSE;
    BOOL m_nonDraft = FALSE;
    BOOL m_rename = FALSE;
};

}  // namespace Korvex::Sync

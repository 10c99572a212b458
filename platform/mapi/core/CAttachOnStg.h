// IAttach of a message on storage: its properties live in the message until the message is saved.
// PR_ATTACH_DATA_BIN opens as a stream (committed into the attachment's properties) and
// PR_ATTACH_DATA_OBJ as a message on the attachment's own in-memory storage, which the message's
// SaveChanges writes below the attachment.
#pragma once

#include "CPropObject.h"

#include <objidl.h>

namespace KvxMapi {

// What a message on storage keeps of one attachment.
struct AttachRecord {
    explicit AttachRecord(const Allocators &alloc) : props(std::make_shared<PropStore>(alloc)) {}
    ~AttachRecord()
    {
        if (embedded) {
            embedded->Release();
        }
    }
    AttachRecord(const AttachRecord &) = delete;
    AttachRecord &operator=(const AttachRecord &) = delete;

    std::shared_ptr<PropStore> props;
    IStorage *embedded = nullptr;  // the embedded message's storage, or null
};

class CAttachOnStg final : public CPropObject<CAttachOnStg, IAttach> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IAttachment; }

    CAttachOnStg(std::shared_ptr<AttachRecord> record, ULONG messageFlags)
        : CPropObject(record->props), m_record(std::move(record)), m_messageFlags(messageFlags)
    {
    }

    // A new storage in memory for an embedded message; throws HResultError.
    static IStorage *NewMemoryStorage();

    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;

private:
    HRESULT OpenData(ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN *lppUnk);
    HRESULT OpenEmbedded(ULONG ulFlags, LPUNKNOWN *lppUnk);
    HRESULT CopyEmbeddedTo(IMAPIProp *dest);

    std::shared_ptr<AttachRecord> m_record;
    ULONG m_messageFlags;  // the OpenIMsgOnIStg flags, for embedded messages
};

}  // namespace KvxMapi

// IMessage over an IStorage (OpenIMsgOnIStg): properties, recipients and attachments held in memory
// and written to the storage by SaveChanges; an attachment's embedded message is written as the
// storage "__embedded" below the attachment's own.
#pragma once

#include "CAttachOnStg.h"
#include "CPropObject.h"
#include "StoredRow.h"

#include <imessage.h>

#include <map>
#include <vector>

namespace KvxMapi {

class CMsgOnStg final : public CPropObject<CMsgOnStg, IMessage> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IMessage; }

    CMsgOnStg(const Allocators &alloc, IStorage *storage, MSGCALLRELEASE *onRelease, ULONG callerData, ULONG flags);
    // The last release tells the caller of OpenIMsgOnIStg first.
    ~CMsgOnStg() override;
    // Reads what the storage holds (nothing for a new storage).
    HRESULT Load();

    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach) override;
    STDMETHODIMP CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum, LPATTACH *lppAttach) override;
    STDMETHODIMP DeleteAttach(ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) override;
    STDMETHODIMP GetRecipientTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) override;
    STDMETHODIMP SubmitMessage(ULONG ulFlags) override;
    STDMETHODIMP SetReadFlag(ULONG ulFlags) override;

private:
    HRESULT Table(ULONG indexTag, const std::vector<RowPtr> &rows, LPMAPITABLE *table);
    HRESULT CopyContentsTo(IMessage *dest, const SPropTagArray *exclude);
    // Takes the embedded message's storage of a saved attachment, when it has one.
    HRESULT LoadEmbedded(const std::wstring &attachName, AttachRecord &record);

    Allocators m_alloc;
    IStorage *m_storage;
    MSGCALLRELEASE *m_onRelease;
    ULONG m_callerData;
    ULONG m_flags;
    std::vector<RowPtr> m_recipients;  // indexed by PR_ROWID
    LONG m_nextRowId = 0;
    std::map<ULONG, std::shared_ptr<AttachRecord>> m_attachments;
    ULONG m_nextAttach = 0;
};

}  // namespace KvxMapi

// The message of a Korvex store: the forwarding message wrapper that remembers what the caller
// changed between two saves and, on SaveChanges, refuses what the server cannot take, keeps the
// item's server identity safe and hands real changes to the change manager. It answers
// IID_IKorvexMessageSelf with the object itself, so the store can recognise its own messages.
//   auto *message = new KorvexMessage(innerMessage, store);    // takes over the inner reference
//   hr = message->Initialize();
// An edit is recorded in two steps around the local save: a pending record before it, committed
// when the save succeeded and proved a real change, aborted otherwise. A creation is recorded after
// the first successful save (the change manager's missed-creation scan covers a kill in between).
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <string>
#include <vector>

#include "Mapi/NamedProps.h"
#include "Provider/IMessageWrapperImpl.h"

namespace Korvex::Mail {
class ContactGroupMembers;
}

namespace Korvex::Store {

class IStoreContext;
class KorvexMsgStore;
namespace MessageProps {
class SetPropsPlan;
}

// {5C2D7A10-8E4B-4F0A-9B61-3E7A2C90D411}: answered only by KorvexMessage, with the object itself.
inline constexpr IID IID_IKorvexMessageSelf = {
    0x5c2d7a10, 0x8e4b, 0x4f0a, {0x9b, 0x61, 0x3e, 0x7a, 0x2c, 0x90, 0xd4, 0x11}};

class KorvexMessage : public Wrappers::IMessageWrapperImpl {
public:
    static constexpr ULONG kSnapshotCount = 6;
    static constexpr ULONG kContactTagCount = 55;

    // References the store for the object's life.
    KorvexMessage(IMessage *inner, KorvexMsgStore *store);
    ~KorvexMessage() override;

    // The system's message behind object with one reference, or null for any other object.
    static KorvexMessage *FromObject(IUnknown *object);

    virtual HRESULT Initialize();
    // Marks a message created in a folder that is synchronised; its first save records a creation.
    virtual KorvexMessage *MarkAsNew();

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override;
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP GetAttachmentTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH *lppAttach) override;
    STDMETHODIMP CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG *lpulAttachmentNum, LPATTACH *lppAttach) override;
    STDMETHODIMP DeleteAttach(ULONG ulAttachmentNum, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                              ULONG ulFlags) override;
    STDMETHODIMP SetReadFlag(ULONG ulFlags) override;
    // Hands the message to the spooler, or, where no spooler run can be relied on, to the
    // transport provider directly and then does the spooler's after-send work (KorvexMessageSubmit.cpp).
    STDMETHODIMP SubmitMessage(ULONG ulFlags) override;

    // Not in the client, or the client without an open explorer window.
    static bool ShouldSubmitTightlyCoupled();
    // The transport provider beside the store provider, logged on for the store's profile. The
    // module comes back as soon as it is loaded, so the caller frees it on every path.
    static HRESULT GetTransportLogon(IStoreContext *context, IXPLogon **logon, HMODULE *module);
    // After a direct submission: deleted, or copied into the Sent Items folder it names and then
    // deleted; the original goes only once its copy is saved.
    HRESULT PostSubmitMessage();
    // One increasing sequence on the organiser's calendar item (or its exception) and the outgoing
    // meeting message (written, not saved).
    HRESULT SetSequenceNumber(IMessage *message, IStoreContext *context);
    // The calendar item of a global object id: the Calendar first, then the whole store.
    static HRESULT GetAppointment(IStoreContext *context, SPropValue *globalObjectId, IMessage **message);

    // Change detection on written tags; fromBodyStream: the tags were written through a body stream.
    void UpdateContentChanged(const SPropTagArray *tags, bool fromBodyStream = false);
    void UpdateContentChanged(ULONG count, const SPropValue *values);

    BOOL IsEmptyContact(HRESULT *readResult);
    HRESULT SetInstanceUid();
    BOOL IgnoreCalHelperChanges(BOOL recurring);
    BOOL isContactContentUserProp(ULONG tag, BOOL includeBodies);
    HRESULT CalculateEffectiveAttachNum(ULONG index, ULONG *number);
    // CopyTo of an appointment into a destination marked as an embedded exception (BES edition).
    bool CopiesAsEmbeddedException(LPCIID lpInterface, LPVOID lpDestObj);
    BOOL IsAlarmsOnlyChange() const;
    // Tag messages for the categories of the snapshot (count and values as the snapshot holds them).
    void EnsureTagAssocMsgsExistForAllKeywords(ULONG count, SPropValue *values);
    // Distribution lists among the recipients of message (null: this message) and of its embedded
    // exceptions become their members; changed tells whether anything was replaced and saved.
    BOOL ConvertDistListToAttendees(IMessage *message, BOOL *changed);
    // Adds the members of the list, nested lists expanded, with the given recipient type.
    BOOL ExpandAndAddDistListUsers(IMessage *message, const SBinary &listEntryId, LONG recipientType, BOOL *added);
    // Turns the contact group's stored member nodes into Outlook's member properties when the
    // requested tags ask for the one-off members.
    void ConvertMNodesToContactGroupMembers(const SPropTagArray *tags);
    // TRUE when every member was resolved and the member properties written.
    BOOL AddPersContactGroupMembers_m_nodes(const Mail::ContactGroupMembers &members);

    IMessage *InnerMessage() const { return Inner(); }
    KorvexMsgStore *Store() const { return m_pStore; }
    const std::wstring &LogTag() const { return IdText(); }
    ULONG ItemType() const { return m_itemType; }
    bool ContentChanged() const { return m_bContentChanged != 0; }
    bool MetaDataChanged() const { return m_bMetaDataChanged != 0; }
    bool IsNew() const { return m_bNew != 0; }
    bool CreatePending() const { return m_bCreatePending != 0; }
    bool IgnoresChanges() const { return m_bIgnoreChanges != 0; }

protected:
    friend class MessageProps::SetPropsPlan;

    ULONG Tag(Mapi::NamedProps::PropIdx index, ULONG type) const;
    IMsgStore *InnerStore() const;
    // The snapshot's entry id value, or null.
    SBinary *SnapshotEntryId() const;
    void BuildLogTag();
    void UpdateMetaDataChanged(const SPropTagArray *tags);
    // Steps of the save.
    // The parent folder it opened is handed out for the recording (null when none was opened).
    HRESULT RefuseOrPrepareSave(IMAPIFolder **parent);
    HRESULT ResolveObjectChanged(ULONG flags, HRESULT hr);
    void CheckIgnorableAfterSave();
    void RepairSequenceNumbers();
    void HandleCategoryMessages(HRESULT &result);
    void BesAfterSave();
    // Steps of the submission.
    void RepairSentMailEntryId();
    HRESULT PrepareDirectSubmission(const std::wstring &profile);
    // Lists deeper than this are skipped.
    static constexpr size_t kMaxDistListDepth = 64;
    BOOL ExpandDistList(IMessage *message, const SBinary &listEntryId, LONG recipientType, BOOL *added,
                        std::vector<std::vector<BYTE>> &expanding);

    ULONG m_itemType = 8;
    KorvexMsgStore *m_pStore = nullptr;
    LPSPropValue m_pOrigProps = nullptr;
    ULONG m_cOrigProps = 0;
    BOOL m_bContentChanged = FALSE;
    BOOL m_bMetaDataChanged = FALSE;
    BOOL m_bNew = FALSE;
    BOOL m_bCreatePending = FALSE;
    ULONG m_origTags[kSnapshotCount + 1] = {};
    ULONG m_contactTags[kContactTagCount + 1] = {};
    BOOL m_bIgnoreChanges = FALSE;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    bool m_bHasGlobalObjId = false;
    BOOL m_bCalHelper = FALSE;
    BOOL m_bApptAttachChanged = FALSE;
    BOOL m_bRemoveBESUser = FALSE;
    std::vector<ULONG> m_changedTags;
};

// The message of a delegate store: outside the BES edition, in a synchronised folder, it refuses
// (E_ACCESSDENIED) what the store owner's rights on its folder do not allow: edits and saves without
// write (a new message with insert only), meeting workflow without the workflow right, read-state
// changes without write, private items without the private right. The write, insert and workflow
// rights are read once when the object is built; the read-state and private-save tests read the
// folder's rights at each call. Its operations are in KorvexDelegateMessage.cpp.
class KorvexDelegateMessage : public KorvexMessage {
public:
    KorvexDelegateMessage(IMessage *inner, KorvexMsgStore *store);
    ~KorvexDelegateMessage() override = default;

    bool PrivateDenied() const { return m_bPrivateDenied; }
    bool CanWrite() const { return m_bCanWrite; }
    bool CanInsert() const { return m_bCanInsert; }
    bool CanActOnWorkflow() const { return m_bCanActOnWorkflow; }

    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    // In the BlackBerry agent, zeroed handheld-configuration values mark the user for removal at
    // the next save.
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP SetReadFlag(ULONG ulFlags) override;
    bool RemovesBESUser() const { return m_bRemoveBESUser != FALSE; }

private:
    // Outside the BES edition, with the parent folder synchronised (or not found): the rights apply,
    // and rightsNow gets the folder's rights now (0 when it cannot be found; "Could not get parent
    // folder for message." is logged then).
    bool RightsApply(ULONG *rightsNow = nullptr);
    // Edits of a message that is not new need write; a new one insert or write.
    bool MayEdit() const { return m_bCanWrite || (IsNew() && m_bCanInsert); }
    bool IgnoresLocalChangesNow();
    ULONG CurrentItemType();
    HRESULT BesSetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems);
    // The recurrence blob that came back as an error, read through a stream instead.
    void ReadRecurrenceThroughStream(ULONG count, SPropValue *values);

    bool m_bPrivateDenied = false;
    bool m_bCanWrite = true;
    bool m_bCanInsert = true;
    bool m_bCanActOnWorkflow = true;
};

}  // namespace Korvex::Store

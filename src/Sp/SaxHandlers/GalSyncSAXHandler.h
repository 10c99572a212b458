// The handler of one GAL sync run. The run feeds the same handler, one after another, the SyncGal
// answer (its token and flags, the ids it lists, the entries it reports deleted), the GetContacts
// answers of the contact batches and the member pages of the distribution lists whose members the
// server left out. Every contact with attributes becomes a contact message of the GAL folder under
// the store's GAL id map; lists get their members when their pages are saved.
//   auto *handler = new GalSyncSAXHandler(store, connection, TRUE, stopEvent, nullptr);
//   handler->AddRef();
//   if (SUCCEEDED(handler->Initialize())) {
//       handler->SetGalFolder(gal);
//       handler->SetState(GalSyncSAXHandler::kReadingSyncGal);
//       ... one parse per answer, the state set before each ...
//   }
//   handler->Release();
#pragma once

#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "SaxHandlers/SyncSAXHandler.h"

namespace Korvex::Mail {
class Contact;
}

namespace Korvex::Sync::SaxHandlers {

class GalSyncSAXHandler : public SyncSAXHandler {
public:
    // What the run reads next, and what the handler met.
    enum State : LONG {
        kNone = -1,
        kReadingSyncGal = 1,
        kReadingAttributes = 2,  // contact attributes met, or a member page read
        kReadingContacts = 3,
        kMoreMembers = 4,        // the member page said that the server has more
    };
    // A list whose members the server left out: its key in the GAL id map and its address.
    struct DLToFill {
        std::wstring key;
        std::wstring address;
    };
    // The pauses of a full run, as read from the settings.
    static constexpr DWORD kMaxPauseMs = 60000;
    static constexpr DWORD kMinPauseEvery = 2;
    static constexpr DWORD kMaxPauseEvery = 500;

    // full: a full run (reads the pause settings); syncStart: the UTC time the run began (null: now).
    GalSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, BOOL full, HANDLE stopEvent,
                      const FILETIME *syncStart);

    HRESULT STDMETHODCALLTYPE characters(const wchar_t *chars, int cchChars) override;

    // ---- Set by the run.
    // Holds a reference on the folder and releases the previous one.
    void SetGalFolder(IMAPIFolder *folder);
    // The numeric ids of the contacts a full run saw go into the set (not owned; null: none).
    void SetContactIdSet(std::unordered_set<long> *ids) { m_pReceivedIds = ids; }
    void SetState(LONG state) { m_lState = state; }
    void SetDLBeingFilled(const std::wstring &key) { m_sEmptyDLID = key; }
    void ClearDLMemberList();
    void ClearDLsToFill() { m_dlsToFill.clear(); }
    // Frees the ids the SyncGal answer listed.
    void ClearContactIdSet();
    // Writes the gathered members into the list's message; S_OK for an empty member list.
    HRESULT SaveDLMemberList();

    // ---- Read by the run.
    LONG GetState() const { return m_lState; }
    // The ids of the SyncGal answer, each once, in answer order.
    const std::vector<std::wstring> &GetIdList() const { return m_idList; }
    const std::list<DLToFill> &GetDLsToFill() const { return m_dlsToFill; }
    size_t GetDLMemberCount() const { return m_DLMemberList.size(); }
    const std::list<std::wstring> &GetDLMemberList() const { return m_DLMemberList; }
    bool HasGalToken() const { return m_bHaveGalToken; }
    const std::wstring &GetGalToken() const { return m_galToken; }
    bool IsAnswerSeen() const { return m_bAnswerSeen; }
    bool IsFaultSeen() const { return m_bFaultSeen; }
    bool IsThrottled() const { return m_bThrottled; }
    bool IsFullSyncRecommended() const { return m_bFullSyncRecommended; }
    DWORD GetPauseIntervalMs() const { return m_dwFullSyncSleepInterval; }
    DWORD GetPauseEveryContacts() const { return m_dwFullSyncSleepAfterNumContacts; }

    // The frame's binding, then the GAL id map in its buffered mode for the handler's life.
    HRESULT Initialize() override;

protected:
    ~GalSyncSAXHandler() override;

    HRESULT StartContact(ISAXAttributes *attributes) override;
    HRESULT EndContact() override;
    // A mailbox sync answer fed to this handler never moves the store's sync token.
    HRESULT EndSyncResponse() override;
    HRESULT StartOtherTag(const std::wstring &name, ISAXAttributes *attributes) override;
    HRESULT EndOtherTag(const std::wstring &name) override;
    HRESULT DeleteItems(ISAXAttributes *attributes) override;
    using SyncSAXHandler::DeleteItem;
    // Deletes the GAL contact of the server id.
    virtual HRESULT DeleteItem(long id);

private:
    bool IsUniqueIdMap() const;
    void ReadPauseSettings();
    void StartSyncGalResponse(ISAXAttributes *attributes);
    void StartMemberPage(ISAXAttributes *attributes);
    void StartContactAttribute(ISAXAttributes *attributes);
    void EndContactAttribute();
    void AddMember();
    // Whether the contact's address holds every string of the machine's "GALFilter".
    bool PassesFilter(const Mail::Contact &contact);
    HRESULT HandleOneGALContact(IMAPIFolder *gal, Mail::Contact &contact);
    // Under the unique-id map: the contact stored under the id text; false when there is none.
    bool DeleteItemByUniqueId(const std::wstring &uniqueId);
    HRESULT DeleteMessage(ULONG cb, BYTE *eid);
    void KeepReceivedId(long id);

    IMAPIFolder *m_pGalFolder = nullptr;
    std::unordered_set<long> *m_pReceivedIds = nullptr;
    std::list<DLToFill> m_dlsToFill;
    std::wstring m_sEmptyDLID;
    std::list<std::wstring> m_DLMemberList;
    std::unordered_set<std::wstring> m_DLMembersSeen;  // lower-cased, against repeated pages
    std::wstring m_galToken;
    bool m_bHaveGalToken = false;
    std::unique_ptr<Mail::Contact> m_pContact;
    std::wstring m_currentAttribute;
    bool m_bHaveAttribute = false;
    std::wstring m_text;
    bool m_bAnswerSeen = false;
    bool m_bFaultSeen = false;
    std::vector<std::wstring> m_idList;
    std::unordered_set<std::wstring> m_idsListed;
    LONG m_lState = kNone;
    bool m_bFull;
    ULONG m_ulContactCount = 0;
    DWORD m_dwFullSyncSleepInterval = 0;
    DWORD m_dwFullSyncSleepAfterNumContacts = 0;
    bool m_bThrottled = false;
    bool m_bFullSyncRecommended = false;
    // The machine's "GALFilter", lower-cased, read at the first contact with an address.
    bool m_bFilterRead = false;
    std::vector<std::wstring> m_filter;
};

}  // namespace Korvex::Sync::SaxHandlers

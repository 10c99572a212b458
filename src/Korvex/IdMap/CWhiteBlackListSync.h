// One pass that keeps Outlook's Safe Senders and Blocked Senders lists equal to the server's white
// and black lists. It finds the user's edits in Outlook against snapshots of the last agreed state
// (kept in the provider's profile section), sends them, reads the server's lists back into Outlook
// and takes new snapshots; a first pass without snapshots merges both sides.
//   CWhiteBlackListSync sync(session, support, connection, UserSession::GetAccountPrefsUID());
//   sync.SyncWhiteBlackLists(1);   // 1: also refresh Outlook from the server
// A pass runs only inside Outlook, online and outside the BES edition; passes of a process never
// run at the same time. Lists are stored as entries each followed by ";".
#pragma once

#include <windows.h>
#include <mapispi.h>

#include <string>
#include <vector>

#include "KvxExports.h"
#include "Requests/WhiteBlackListConsumer.h"
#include "Requests/WhiteBlackListProvider.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Rpc {

class KorvexConnection;
class UserSession;

class KVXRPC_API CWhiteBlackListSync {
public:
    using List = std::vector<std::wstring>;
    enum ChangeKind : int { DEL = 0, ADD = 1 };
    struct Change {
        std::wstring address;
        int kind;
    };
    using Changes = std::vector<Change>;

    // Outlook's lists and the snapshots, in profile sections.
    static constexpr ULONG kSafeSendersTag = 0x0418001F;
    static constexpr ULONG kBlockedSendersTag = 0x041A001F;
    static constexpr ULONG kInvalidDomainsTag = 0x0426001F;
    static constexpr ULONG kWhiteSnapshotTag = 0x6678001F;
    static constexpr ULONG kBlackSnapshotTag = 0x6677001F;

    // Nothing is owned but a connection the pass makes itself.
    CWhiteBlackListSync(UserSession *session, IMAPISupport *support, KorvexConnection *connection,
                        const MAPIUID *accountPrefsUid);
    ~CWhiteBlackListSync();
    CWhiteBlackListSync(const CWhiteBlackListSync &) = delete;
    CWhiteBlackListSync &operator=(const CWhiteBlackListSync &) = delete;

    // 1 after a pass; 0 when none ran (outside Outlook, offline, BES) or it failed.
    int SyncWhiteBlackLists(int mode);

    // The entries of a stored text: split at ";", blanks around each removed, empty ones dropped.
    static List ParseList(const wchar_t *text);
    // Each entry followed by ";". An entry holding ";" cannot be stored and is left out.
    static std::wstring JoinList(const List &list);

private:
    class CWhiteBlackListProviderImpl : public WhiteBlackListProvider {
    public:
        CWhiteBlackListProviderImpl(Changes changes, bool white) : m_changes(std::move(changes)), m_white(white) {}
        int GetCount() override { return static_cast<int>(m_changes.size()); }
        void GetEntry(int index, const wchar_t *&address, int &add) override;
        bool IsWhiteList() override { return m_white; }

    private:
        Changes m_changes;
        bool m_white;
    };

    class CWhiteBlackListConsumerImpl : public WhiteBlackListConsumer {
    public:
        CWhiteBlackListConsumerImpl(List &black, List &white) : m_black(black), m_white(white) {}
        void AddBlackListEntry(const wchar_t *address) override { Add(m_black, address); }
        void AddWhiteListEntry(const wchar_t *address) override { Add(m_white, address); }

    private:
        static void Add(List &list, const wchar_t *address);
        List &m_black;
        List &m_white;
    };

    void Pass(bool refresh);
    void EnsureConnection();
    void ReadKXSLists(List &white, List &black);
    void ReadOLLists(List &white, List &black);
    void FixInvalidDomainEntries(IProfSect *section, List &black);
    bool ReadSnapshots(List &white, List &black);
    static bool CalcOLChanges(const List &olWhite, const List &whiteSnapshot, Changes &whiteChanges,
                              const List &olBlack, const List &blackSnapshot, Changes &blackChanges);
    void PersistChangesToKXS(bool white, const Changes &changes);
    void PersistListToOL(bool white, const List &list);
    void WriteSnapshot(bool white, const List &list);
    static void UpdateOutlookUI(bool white, const List &list);

    void OpenSection(const MAPIUID *uid, ULONG flags, IProfSect **section, const wchar_t *function,
                     const wchar_t *what);
    void WriteList(const MAPIUID *uid, ULONG tag, const List &list, const wchar_t *function, const wchar_t *what);

    Util::CriticalSection m_cs;
    UserSession *m_pUserSession;
    IMAPISupport *m_pMAPISup;
    KorvexConnection *m_pConnection;
    bool m_bOwnsConnection = false;
    const MAPIUID *m_pUIDOfProfsectWhereOLWhiteBlackListsStored;
};

}  // namespace Korvex::Rpc

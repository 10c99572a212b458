// One waitset on one server: the server's long-poll registration of a set of accounts, with its own
// connection and thread ("WAITSETS"). The thread keeps one blocking WaitSetRequest open; when the
// server reports a change for an account it waits "PreSyncDelaySecsAfterRemoteChange" seconds and
// runs that store's synchronous sync itself. The waitset manager creates waitsets and hands them
// their accounts.
//   CWaitSet *waitSet = new CWaitSet(profile, server, FALSE);
//   waitSet->AddAccountToWaitset(L"ann@example.test", ownerGuid, innerStore, TRUE);  // starts the thread
//   delete waitSet;                                                                   // stops it
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include <list>
#include <map>
#include <string>

#include "Context/CThread.h"
#include "Logging/KorObj.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Rpc {
class Connection;
class Response;
class RpcException;
class UserSession;
class WaitSetRequest;
}  // namespace Korvex::Rpc

namespace Korvex::Store {

class IStoreContext;

// Thrown out of every wait of a waitset thread once its stop event is set.
struct WaitSetThreadShutdownException {};

// One account of a waitset.
struct AccountWaitsetInfo {
    AccountWaitsetInfo() = default;
    AccountWaitsetInfo(const AccountWaitsetInfo &other);
    AccountWaitsetInfo &operator=(const AccountWaitsetInfo &other);
    ~AccountWaitsetInfo();
    // Takes a MAPI-allocated copy of the bytes (the old ones are freed).
    void SetMailboxEid(const SBinary &entryId);

    std::wstring name;
    std::wstring id;  // the owner GUID's registry text; compared without regard to case
    std::wstring token;
    BYTE sent = 0;
    BYTE remove = 0;
    BYTE addPending = 1;
    BYTE primary = 0;
    SBinary mailboxEid{0, nullptr};
    DWORD lastActivity = 0;
};

// The accounts of a waitset; every operation takes the list's lock.
class AccountWaitsetInfoList {
public:
    AccountWaitsetInfoList();
    size_t Count();
    std::list<AccountWaitsetInfo> Copy();
    // Runs fn on the entry with the id under the lock; false when there is none.
    template <class Fn>
    bool WithEntry(const std::wstring &id, Fn fn)
    {
        Util::AutoCriticalSection lock(m_cs);
        AccountWaitsetInfo *entry = Find(id);
        if (!entry) {
            return false;
        }
        fn(*entry);
        return true;
    }
    void Append(const AccountWaitsetInfo &entry);
    void SetToken(const std::wstring &id, const std::wstring &token);
    // An entry added again meanwhile (add pending) only loses its sent and remove flags; any other
    // is dropped. The number of entries left.
    size_t Remove(const std::wstring &id);
    Util::CriticalSection &Lock() { return m_cs; }
    // Under Lock() only.
    AccountWaitsetInfo *Find(const std::wstring &id);

private:
    Util::CriticalSection m_cs;
    std::list<AccountWaitsetInfo> m_entries;
};

// What one request cycle ended in.
enum class WaitSetOutcome { None, Failed, TimedOut, CancelledLocally, CancelledByServer, NoSuchWaitset, AuthFailure };

// A cycle's classification: the outcome, whether an answer was received, and what it does to the
// count of failures in a row.
struct WaitVerdict {
    enum class Failures { Unchanged, Add, Reset };
    WaitSetOutcome outcome = WaitSetOutcome::None;
    Failures failures = Failures::Unchanged;
    bool received = false;
};

// A server's answer read once: the state of each account it names, by the id in lower case.
struct WaitSetAnswer {
    struct Account {
        bool changed = false;
        bool error = false;
        std::wstring type;  // the error's "t"; empty when it has none
    };
    std::map<std::wstring, Account> accounts;
};

class CWaitSet : public Util::KorObj, public CThread {
public:
    static constexpr DWORD kDefaultIdleSecs = 1800;
    static constexpr DWORD kMinIdleSecs = 300;
    static constexpr DWORD kServerCancelRetryMs = 120000;
    static constexpr DWORD kNoSuchWaitsetRetryMs = 10000;
    static constexpr int kMaxBackoffSecs = 120;

    CWaitSet(const wchar_t *profileName, const wchar_t *serverName, BOOL admin);
    ~CWaitSet() override;

    HRESULT AddAccountToWaitset(const wchar_t *name, const GUID &ownerGuid, IMsgStore *store, BOOL primary);
    void StartWaitSetThread();
    // 0 when a running thread was stopped, 1 when none was running.
    int StopWaitSetThread();
    DWORD ThreadMain() override;
    void CloseWaitSetConnection();
    // Throws WaitSetThreadShutdownException once the stop event is set; 0 only tests it.
    void WaitOrShutdown(DWORD milliseconds);

    void DoWait(std::list<AccountWaitsetInfo> &copy, Rpc::UserSession *session, Rpc::Response *&response,
                WaitSetOutcome &outcome, int &failures, bool &received);
    void CreateWaitSetConnection(Rpc::UserSession *session);
    void CreateWaitSet();
    void CreateWaitSetAndSchedulePendingAddNodes(std::list<AccountWaitsetInfo> &copy, Rpc::UserSession *session);
    void DestroyWaitSet();
    void BuildWaitSetRequest(std::list<AccountWaitsetInfo> &copy, Rpc::WaitSetRequest &request);
    static std::wstring GetCurrSyncToken(IStoreContext *context);
    void UpdateAccountWaitsetInfoEntries(std::list<AccountWaitsetInfo> &copy, bool received,
                                         Rpc::UserSession *session, DWORD idleLimitMs, bool &idle);
    void ProcessWaitSetResponse(std::list<AccountWaitsetInfo> &copy, Rpc::Response *response,
                                Rpc::UserSession *session, int &failures);
    void OnWaitSetThreadExit();

    // The classification of a cycle: an exception of the request, or the answer document (null:
    // none). On an answer with "seq" the sequence is set; response takes the answer object.
    static WaitVerdict ClassifyException(const Rpc::RpcException &error, DWORD sendMs);
    WaitVerdict ClassifyAnswer(IXMLDOMDocument2 *document, Rpc::Response *&response);
    static void ApplyFailures(const WaitVerdict &verdict, int &failures);
    // The back-off after failures in a row: 10 s each, at most 120 s.
    static int BackoffSecs(int failures);
    // Registry seconds as a finite wait (64-bit product, clamped below INFINITE).
    static DWORD SecondsToWaitMs(unsigned long long seconds);
    // Every "a" and "error" element of the answer, read once.
    static WaitSetAnswer ReadAnswer(IXMLDOMDocument2 *document, BOOL admin);

    DWORD MaxIdleMs() const { return m_dwMaxWaitsetIdleTimeMillisecs; }
    const std::wstring &WaitSetId() const { return m_waitSetId; }
    const std::wstring &Sequence() const { return m_sequence; }
    AccountWaitsetInfoList &Accounts() { return m_accounts; }
    BOOL IsAdmin() const { return m_bAdmin; }
    using Util::KorObj::IdText;
    using Util::KorObj::SetIdText;
    bool HasConnection();

private:
    void ReadIdleLimit();
    void LogBanner(const wchar_t *line, const wchar_t *text);
    // Drops the account from the session's cache of account information.
    static void ForgetAccount(Rpc::UserSession *session, const std::wstring &name);
    void Reinstate(const AccountWaitsetInfo &entry, Rpc::UserSession *session);

    std::wstring m_profileName;
    std::wstring m_serverName;
    std::wstring m_waitSetId;
    std::wstring m_sequence = L"0";
    Util::CriticalSection m_csConnection;
    Rpc::Connection *m_pConnection = nullptr;
    AccountWaitsetInfoList m_accounts;
    BOOL m_bAdmin = FALSE;
    DWORD m_dwMaxWaitsetIdleTimeMillisecs = kDefaultIdleSecs * 1000;
    bool m_bRecreate = true;
    bool m_bDestroyFirst = false;
    bool m_bRefreshAuth = false;
};

}  // namespace Korvex::Store

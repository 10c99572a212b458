/*
 * Keeps one server-side waitset for a set of accounts and syncs an account's store when the server
 * reports a change in it. AddAccountToWaitset fills a locked account list and starts the worker or
 * interrupts its blocked request. Each cycle of ThreadMain copies that list; DoWait connects,
 * creates the waitset if needed, sends the request and turns the result into an outcome and a
 * failure count. ThreadMain then pauses, schedules a recreation or passes the answer to
 * ProcessWaitSetResponse. Two locks matter: the list's own, and m_csConnection, which guards the
 * connection pointer but is not held during the long wait. A stop has to set the stop event before
 * it closes the request.
 */
#include "Context/WaitSet.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Context/WaitSetManager.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ScopedCoInitialize.h"
#include "Pool/PoolSettings.h"
#include "Requests/CreateWaitSetRequest.h"
#include "Requests/DestroyWaitSetRequest.h"
#include "Requests/WaitSetRequest.h"
#include "Rpc/AdminConnection.h"
#include "Rpc/Connection.h"
#include "Rpc/Dom.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/MailboxUnreachableException.h"
#include "Rpc/Response.h"
#include "Rpc/ServiceException.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/SoapNames.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "ScopedMapiInitialize.h"
#include "Settings/TestMode.h"
#include "Sync/Synchronizer.h"
#include "Ui/UiSeam.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\WaitSet.cpp";
using Rpc::SoapNames::kAdminNs;
using Rpc::SoapNames::kMailNs;
using Rpc::SoapNames::kSoapNs;

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs CommentAndSummary() { return TraceVarArgs(true, true, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs SummaryOnly() { return TraceVarArgs(false, true, 0x100, General, nullptr, nullptr, 0, false); }
// The caller passes its own function name and __LINE__, so the log entry points at the place of
// the error and not at this helper.
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}
TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Warning, kSource, function, line, false);
}

// Gives the form of an account id used as the key of WaitSetAnswer::accounts. ReadAnswer stores
// under it and ProcessWaitSetResponse looks up with it, so both must go through here or a
// difference in letter case loses the match.
std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// Compares without regard to case, as the hex digits of a GUID may come in either case.
// BuildWaitSetRequest also uses it to compare sync tokens.
bool SameId(const std::wstring &a, const std::wstring &b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

std::wstring GuidText(const GUID &guid)
{
    // StringFromGUID2 writes 38 characters, braces and hyphens included, and a terminator. Those
    // 39 fit in 64, so the call cannot fail for lack of room.
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    return text;
}

// The attribute of the element, or false when it has none.
bool Attribute(IXMLDOMNode *node, const wchar_t *name, std::wstring &value)
{
    // A null node counts as having no attribute, so callers can pass a failed SelectNode result
    // straight in. On false, value keeps what it held before; an attribute that is present but
    // empty gives true and an empty string.
    Util::ScopedInterface<IXMLDOMElement> element;
    if (!node || FAILED(Rpc::Dom::AsElement(node, &element.m_pHeld)) || !element) {
        return false;
    }
    VARIANT v;
    VariantInit(&v);
    BSTR attribute = SysAllocString(name);
    HRESULT hr = element->getAttribute(attribute, &v);
    SysFreeString(attribute);
    // For a missing attribute MSXML answers S_FALSE with a VT_NULL variant, which SUCCEEDED would
    // let through. Hence the exact test for S_OK and the check of the type.
    bool found = hr == S_OK && v.vt == VT_BSTR;
    if (found) {
        value.assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
    }
    VariantClear(&v);
    return found;
}

// The document with the prefixes "mail" and "soap" bound for this waitset's namespace.
void BindPrefixes(IXMLDOMDocument2 *document, BOOL admin)
{
    Rpc::Dom::SetSelection(document);
    // XPath has no default namespace, so elements in one can only be selected through a bound
    // prefix. Binding "mail" to either the admin or the mail namespace lets the same prefix serve
    // both kinds of query in ResponseQuery. This has to run on a document before SelectNode does.
    std::wstring namespaces = std::wstring(L"xmlns:mail='") + (admin ? kAdminNs : kMailNs) + L"' xmlns:soap='" +
                              kSoapNs + L"'";
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(namespaces.c_str());
    BSTR property = SysAllocString(L"SelectionNamespaces");
    document->setProperty(property, v);
    SysFreeString(property);
    // Frees the string allocated for v.bstrVal. Both fields of the variant were set by hand above,
    // so it needed no VariantInit.
    VariantClear(&v);
}

// The first node the query selects in the document, or null.
IXMLDOMNode *SelectNode(IXMLDOMDocument2 *document, const std::wstring &query)
{
    // The caller owns the reference of the returned node; the callers here hand it to a
    // ScopedInterface. A query that matches nothing gives null, and so does one that fails.
    IXMLDOMNode *node = nullptr;
    if (Rpc::Dom::SelectSingle(document, query.c_str(), &node) != S_OK) {
        if (node) {
            node->Release();
        }
        return nullptr;
    }
    return node;
}

const wchar_t *ResponseQuery(BOOL admin, bool create)
{
    // The names differ by operation as well as by the admin flag: an admin wait answer is
    // AdminWaitSetResponse, a mail create answer is CreateWaitSetResponse. The "mail" prefix means
    // whatever BindPrefixes bound it to, so both calls must get the same admin flag.
    if (create) {
        return admin ? L"/soap:Envelope/soap:Body/mail:AdminCreateWaitSetResponse"
                     : L"/soap:Envelope/soap:Body/mail:CreateWaitSetResponse";
    }
    return admin ? L"/soap:Envelope/soap:Body/mail:AdminWaitSetResponse" : L"/soap:Envelope/soap:Body/mail:WaitSetResponse";
}

std::wstring Equals(size_t count) { return std::wstring(count, L'='); }

}  // namespace

// ---- AccountWaitsetInfo and its list.

AccountWaitsetInfo::AccountWaitsetInfo(const AccountWaitsetInfo &other)
    : name(other.name), id(other.id), token(other.token), sent(other.sent), remove(other.remove),
      addPending(other.addPending), primary(other.primary), lastActivity(other.lastActivity)
{
    // The entry id is kept out of the initialiser list because copying the SBinary would leave two
    // entries pointing at one buffer, which both destructors would then free. SetMailboxEid frees
    // what the member held before, so the member has to start out null.
    SetMailboxEid(other.mailboxEid);
}

AccountWaitsetInfo &AccountWaitsetInfo::operator=(const AccountWaitsetInfo &other)
{
    // Without this test, assigning an entry to itself would reallocate its entry id for nothing,
    // and would lose it if that allocation failed.
    if (this != &other) {
        name = other.name;
        id = other.id;
        token = other.token;
        sent = other.sent;
        remove = other.remove;
        addPending = other.addPending;
        primary = other.primary;
        lastActivity = other.lastActivity;
        SetMailboxEid(other.mailboxEid);
    }
    return *this;
}

AccountWaitsetInfo::~AccountWaitsetInfo()
{
    if (mailboxEid.lpb) {
        Mapi::Memory::FreeBuffer(mailboxEid.lpb);
    }
}

// Replaces the entry id with a private copy owned by this entry. A null or empty input, or a
// failed allocation, leaves a null pointer and a count of 0, which is why users of the id test lpb
// before they look up a context.
void AccountWaitsetInfo::SetMailboxEid(const SBinary &entryId)
{
    BYTE *copy = nullptr;
    if (entryId.lpb && entryId.cb) {
        void *bytes = nullptr;
        if (SUCCEEDED(Mapi::Memory::AllocateBuffer(entryId.cb, &bytes)) && bytes) {
            std::memcpy(bytes, entryId.lpb, entryId.cb);
            copy = static_cast<BYTE *>(bytes);
        }
    }
    // The old buffer goes only after the new copy is made, so the bytes passed in may even be this
    // entry's own.
    if (mailboxEid.lpb) {
        Mapi::Memory::FreeBuffer(mailboxEid.lpb);
    }
    mailboxEid.lpb = copy;
    mailboxEid.cb = copy ? entryId.cb : 0;
}

AccountWaitsetInfoList::AccountWaitsetInfoList() = default;

size_t AccountWaitsetInfoList::Count()
{
    Util::AutoCriticalSection lock(m_cs);
    return m_entries.size();
}

std::list<AccountWaitsetInfo> AccountWaitsetInfoList::Copy()
{
    // Entries are copied deeply, entry ids included. The worker can thus spend a whole cycle on
    // its copy without the lock; changes it wants to keep must be written back to the list by id.
    Util::AutoCriticalSection lock(m_cs);
    return m_entries;
}

// Takes no lock itself. The caller must hold the list's lock, as AddAccountToWaitset does, for as
// long as it uses the returned pointer, since Remove can erase the entry.
AccountWaitsetInfo *AccountWaitsetInfoList::Find(const std::wstring &id)
{
    for (AccountWaitsetInfo &entry : m_entries) {
        if (SameId(entry.id, id)) {
            return &entry;
        }
    }
    return nullptr;
}

void AccountWaitsetInfoList::Append(const AccountWaitsetInfo &entry)
{
    Util::AutoCriticalSection lock(m_cs);
    m_entries.push_back(entry);
}

void AccountWaitsetInfoList::SetToken(const std::wstring &id, const std::wstring &token)
{
    WithEntry(id, [&](AccountWaitsetInfo &entry) { entry.token = token; });
}

// Takes out the entry with this id and returns how many entries remain, so 0 tells the caller that
// the list is empty. An unknown id changes nothing.
size_t AccountWaitsetInfoList::Remove(const std::wstring &id)
{
    Util::AutoCriticalSection lock(m_cs);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (!SameId(it->id, id)) {
            continue;
        }
        // An entry with addPending set was added or scheduled again and still waits for its <add>.
        // It stays in the list with its remove and sent marks cleared; erasing it would lose the
        // new registration.
        if (it->addPending) {
            it->sent = 0;
            it->remove = 0;
        } else {
            m_entries.erase(it);
        }
        break;
    }
    return m_entries.size();
}

// ---- CWaitSet.

CWaitSet::CWaitSet(const wchar_t *profileName, const wchar_t *serverName, BOOL admin)
    : CThread(L"WaitSetThread"), m_profileName(profileName ? profileName : L""),
      m_serverName(serverName ? serverName : L""), m_csConnection(), m_bAdmin(admin)
{
    // Without a server name the id text stays as the base class left it; it serves to label the
    // log blocks and the thread's start and exit lines.
    if (!m_serverName.empty()) {
        SetIdText(m_serverName);
    }
    ReadIdleLimit();
}

CWaitSet::~CWaitSet()
{
    // The worker uses the members of this object, so it has to be ended before any of them is torn
    // down. Returns at once when no thread is running.
    StopWaitSetThread();
    // A thread that never ran its exit handling leaves its connection behind.
    Util::AutoCriticalSection lock(m_csConnection);
    delete m_pConnection;
    m_pConnection = nullptr;
}

void CWaitSet::ReadIdleLimit()
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::CWaitSet";
    // The default holds unless the registry gives a DWORD of the right size. An absent key, an
    // absent value and a value of another type all end up here.
    DWORD seconds = kDefaultIdleSecs;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        WarningLine(function, __LINE__)(L"Failed to open HKEY_CURRENT_USER\\Software\\Korvex");
    } else {
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof value;
        LONG rc = RegQueryValueExW(key, L"KorvexWaitsetUserTimeout", nullptr, &type, reinterpret_cast<BYTE *>(&value),
                                   &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) {
            // A value of another type is taken as absent.
            Comment()(L"KorvexWaitsetUserTimeout absent from registry. Setting MaxWaitsetIdleTime to default: %d secs",
                      static_cast<int>(kDefaultIdleSecs));
        } else {
            seconds = value;
            Comment()(L"KorvexWaitsetUserTimeout read from registry: MaxWaitsetIdleTime %d secs", static_cast<int>(seconds));
        }
    }
    // Zero is let through unclamped because it switches the idle check off:
    // UpdateAccountWaitsetInfoEntries and ThreadMain both test the limit for 0. Other values below
    // the minimum are raised to it.
    if (seconds != 0 && seconds < kMinIdleSecs) {
        seconds = kMinIdleSecs;
        Comment()(L"Clamping MaxWaitsetIdleTime to minimum: %d secs", static_cast<int>(seconds));
    }
    m_dwMaxWaitsetIdleTimeMillisecs = SecondsToWaitMs(seconds);
    Comment()(L"m_dwMaxWaitsetIdleTimeMillisecs: %dms", static_cast<int>(m_dwMaxWaitsetIdleTimeMillisecs));
}

// Converts seconds to a wait time that stays below INFINITE, which would make a wait endless. The
// limit is 4294967294 ms: 4294967 seconds give 4294967000 ms, while 4294968 seconds and more give
// the limit itself.
DWORD CWaitSet::SecondsToWaitMs(unsigned long long seconds)
{
    const unsigned long long ms = seconds * 1000ull;
    const unsigned long long limit = INFINITE - 1ull;
    // Dividing the limit first catches huge inputs whose product with 1000 would wrap around in 64
    // bits and look small.
    return static_cast<DWORD>(seconds > limit / 1000ull || ms > limit ? limit : ms);
}

// Ten seconds for each failure so far, up to kMaxBackoffSecs: one failure gives 10 and three give
// 30, if the maximum allows it. The product is formed in 64 bits so that it cannot overflow before
// the clamp.
int CWaitSet::BackoffSecs(int failures)
{
    long long secs = static_cast<long long>(failures) * 10;
    return static_cast<int>(std::clamp<long long>(secs, 0, kMaxBackoffSecs));
}

bool CWaitSet::HasConnection()
{
    Util::AutoCriticalSection lock(m_csConnection);
    return m_pConnection != nullptr;
}

// Adds the account, or revives its entry when the owner id is already listed, and makes the worker
// notice. The new state reaches the server with the next request that BuildWaitSetRequest fills.
// If the mailbox entry id can't be found, the list stays unchanged and no thread is started.
HRESULT CWaitSet::AddAccountToWaitset(const wchar_t *name, const GUID &ownerGuid, IMsgStore *store, BOOL primary)
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::AddAccountToWaitset";
    CLogBlock block(AreaGeneral, FnInternal, function, IdText());
    if (!name || !*name || !store) {
        return E_INVALIDARG;
    }
    Comment()(L"Account '%s'", name);
    AccountWaitsetInfo entry;
    entry.name = name;
    entry.id = GuidText(ownerGuid);
    entry.primary = primary ? 1 : 0;
    entry.addPending = 1;
    entry.lastActivity = GetTickCount();
    {
        // Held over both the search and the append, so that two callers can't list the same id
        // twice and the pointer from Find stays valid. Append takes the same lock again, which a
        // Windows critical section allows on the owning thread.
        Util::AutoCriticalSection lock(m_accounts.Lock());
        SBinary eid{0, nullptr};
        if (!g_StoreContextManager.GetMailboxEidForUser(name, eid)) {
            ErrorLine(function, __LINE__)(
                L"Could not get the mailbox eid for '%s', not adding to the wait set user list", name);
            return E_FAIL;
        }
        // A known account is reset in place. Clearing remove cancels a removal still on order, and
        // addPending asks for a new <add>.
        if (AccountWaitsetInfo *found = m_accounts.Find(entry.id)) {
            found->SetMailboxEid(eid);
            found->sent = 0;
            found->remove = 0;
            found->addPending = 1;
        } else {
            entry.SetMailboxEid(eid);
            m_accounts.Append(entry);
        }
        // Both branches stored their own copy of the id, so the buffer obtained above is released
        // here.
        Mapi::Memory::FreeBuffer(eid.lpb);
    }
    // A running worker is blocked in a request built from an older copy of the list. Closing that
    // request makes DoWait report CancelledLocally, and the loop then copies the list afresh with
    // the new account in it.
    if (IsRunning()) {
        Comment()(L"WaitSetThread already exists. Closing connection to refresh its accounts configuration");
        CloseWaitSetConnection();
    } else {
        StartWaitSetThread();
    }
    return S_OK;
}

void CWaitSet::StartWaitSetThread()
{
    // ThreadMain ends by itself when it finds no accounts, so a thread started now would have
    // nothing to do.
    if (m_accounts.Count() == 0) {
        Comment()(L"Accounts list is empty -> not starting WaitSetThread");
        return;
    }
    if (IsRunning()) {
        ErrorLine(L"Korvex::Store::CWaitSet::StartWaitSetThread", __LINE__)(L"WaitSetThread already running");
        return;
    }
    Comment()(L"Creating new waiting thread");
    StartThread();
}

void CWaitSet::CloseWaitSetConnection()
{
    Util::AutoCriticalSection lock(m_csConnection);
    // Aborts the request but keeps the connection object, which the worker still refers to and
    // uses again in its next cycle. With no connection there is nothing to interrupt.
    if (m_pConnection) {
        Comment()(L"Closing waitset connection to terminate blocking WaitSetRequest");
        m_pConnection->SetCertTrustDlgAllowed(0);
        m_pConnection->CloseRequest();
    }
}

// Returns 1 when there was no thread to stop and 0 after one has been stopped.
int CWaitSet::StopWaitSetThread()
{
    if (!IsRunning()) {
        return 1;
    }
    Comment()(L"Signalling wait set thread to die");
    // The stop event goes first, so that the cancelled request ends the thread instead of
    // starting another cycle.
    m_stopEvent.Set();
    CloseWaitSetConnection();
    StopThread();
    Comment()(L"WaitSetThread is dead");
    return 0;
}

// The pauses of the worker go through here, so a stop cuts them short. A time of 0 only polls the
// stop event. The exception unwinds from any depth to ThreadMain, and callers must therefore hold
// their resources in guards.
void CWaitSet::WaitOrShutdown(DWORD milliseconds)
{
    if (m_stopEvent.Wait(milliseconds) == WAIT_OBJECT_0) {
        Comment()(L"Waitsets shutdown signalled");
        throw WaitSetThreadShutdownException();
    }
}

void CWaitSet::LogBanner(const wchar_t *line, const wchar_t *text)
{
    // Both texts are passed as arguments of "%s", so a percent sign in them isn't taken for a
    // format.
    Comment()(L"%s", line);
    Comment()(L"%s", text);
    Comment()(L"%s", line);
}

// The worker's loop: copy the list, let DoWait send one request, then act on the outcome. The
// order of the tests matters, because the cases that end in continue skip the bookkeeping below
// them. The loop ends on a stop, an empty list, a missing session or an unexpected exception, and
// each of these leads to the exit handling.
DWORD CWaitSet::ThreadMain()
{
    g_logger.SetThreadName(L"WAITSETS", 1, 1, 0, L"");
    SummaryOnly()(L"Starting Waitsets thread '%s'", IdText().c_str());
    // The server calls build and read XML documents through COM, also in the exit handling.
    Util::ScopedCoInitialize com(COINIT_APARTMENTTHREADED);
    // Set to false only when the session is missing. OnWaitSetThreadExit runs either way; the flag
    // decides whether the connection first has to let go of its session.
    bool runExit = true;
    {
        // This scope closes before the exit handling, so the MAPI initialisation ends there while
        // the COM one above lasts until the function returns.
        Util::ScopedMapiInitialize mapi;
        try {
            WaitOrShutdown(1000);
            int failures = 0;
            for (;;) {
                // Looked up again in each cycle, because the profile's session can disappear while
                // the thread waits.
                Rpc::UserSession *session = Rpc::UserSession::GetInstance(m_profileName.c_str());
                if (!session) {
                    ErrorLine(L"Korvex::Store::CWaitSet::ThreadMain", __LINE__)(L"Failed to get UserSession object");
                    runExit = false;
                    break;
                }
                Comment()(L"");
                LogBanner(Equals(73).c_str(), L"Starting Waitset Iteration");
                if (m_accounts.Count() == 0) {
                    WarningLine(L"Korvex::Store::CWaitSet::ThreadMain", __LINE__)(
                        L"No accounts in account list -> exiting WaitSetThread");
                    break;
                }
                std::list<AccountWaitsetInfo> copy = m_accounts.Copy();
                Rpc::Response *response = nullptr;
                WaitSetOutcome outcome = WaitSetOutcome::None;
                bool received = false;
                // Holds a reference to the pointer, not its value, because DoWait assigns the
                // response later. It frees the response at the end of each cycle, also when the
                // cycle leaves by continue or by the shutdown exception.
                struct ResponseGuard {
                    Rpc::Response *&held;
                    ~ResponseGuard() { Rpc::Response::Manager::DeleteResponse(held); }
                } guard{response};
                DoWait(copy, session, response, outcome, failures, received);
                // The bookkeeping is skipped on purpose. The sent marks vanish with the copy while
                // addPending stays set in the list, so an <add> that was cut off is sent again in
                // the next cycle.
                if (outcome == WaitSetOutcome::CancelledLocally) {
                    // Only a stop ends the thread; a cancel to refresh the accounts loops at once.
                    WaitOrShutdown(0);
                    continue;
                }
                WaitOrShutdown(0);
                if (outcome == WaitSetOutcome::CancelledByServer) {
                    CommentAndSummary()(L"Server cancelled WaitSetRequest -> Will retry in %ds",
                                        static_cast<int>(kServerCancelRetryMs / 1000));
                    WaitOrShutdown(kServerCancelRetryMs);
                    // Asks DoWait for a new waitset without a destroy request, as the server has
                    // already ended the old one. The same pair of flags is used when the server
                    // doesn't know the id.
                    m_bRecreate = true;
                    m_bDestroyFirst = false;
                    continue;
                }
                if (outcome == WaitSetOutcome::NoSuchWaitset) {
                    m_bRecreate = true;
                    m_bDestroyFirst = false;
                    CommentAndSummary()(L"NO_SUCH_WAITSET -> Reissue CreateWaitSetRequest+WaitSetRequest in %ds",
                                        static_cast<int>(kNoSuchWaitsetRetryMs / 1000));
                    WaitOrShutdown(kNoSuchWaitsetRetryMs);
                    continue;
                }
                // The token is not renewed here. DoWait invalidates it at the start of the next
                // cycle, after the backoff below.
                if (outcome == WaitSetOutcome::AuthFailure) {
                    m_bRefreshAuth = true;
                }
                // Has to run before ProcessWaitSetResponse: it clears addPending in the list for
                // accounts that were just registered, and Remove would otherwise keep an entry
                // that the answer reports as failed.
                if (received) {
                    bool idle = false;
                    UpdateAccountWaitsetInfoEntries(copy, received, session, m_dwMaxWaitsetIdleTimeMillisecs, idle);
                    if (idle && m_dwMaxWaitsetIdleTimeMillisecs != 0) {
                        CommentAndSummary()(L"Scheduling recreation of WaitSet due to user inactivity: '%s'",
                                            m_waitSetId.c_str());
                        // Here the server still has the waitset, so it is to be destroyed first.
                        // The recreation registers the accounts again and restarts their idle
                        // clocks.
                        m_bRecreate = true;
                        m_bDestroyFirst = true;
                    }
                }
                // A wait that ran for a long time without news is normal, so the next request goes
                // out without a pause.
                if (outcome == WaitSetOutcome::TimedOut) {
                    CommentAndSummary()(L"Waitset timed out -> reissue");
                    continue;
                }
                if (!received) {
                    if (static_cast<long long>(failures) * 10 > kMaxBackoffSecs) {
                        Comment()(L"Backoff time clamped at maximum %ds", kMaxBackoffSecs);
                    }
                    // DoWait has already counted the current failure, so the first one waits 10
                    // seconds and not 0, unless the maximum is lower.
                    const int secs = BackoffSecs(failures);
                    CommentAndSummary()(L"%d WaitSetRequest failure(s) so far -> Will retry in %ds", failures, secs);
                    WaitOrShutdown(static_cast<DWORD>(secs) * 1000);
                    continue;
                }
                if (response && response->GetDocument()) {
                    ProcessWaitSetResponse(copy, response, session, failures);
                }
                WaitOrShutdown(0);
                Comment()(L"");
                Comment()(L"WaitSetResponse processed, issuing another request");
            }
        } catch (const WaitSetThreadShutdownException &) {
            Comment()(L"Shutting down WaitSetThread");
        } catch (...) {
            // Exceptions that DoWait doesn't turn into an outcome end up here and end the thread;
            // the loop is not entered again.
            ErrorLine(L"Korvex::Store::CWaitSet::ThreadMain", __LINE__)(L"Unknown exception in WaitSetThread");
        }
    }
    if (runExit) {
        OnWaitSetThreadExit();
    } else {
        // The profile's session is gone: the connection forgets it (it then goes with the global
        // profile's session when that serves this server), the waitset is destroyed when that
        // still works, and the connection goes in any case.
        {
            Util::AutoCriticalSection lock(m_csConnection);
            if (m_pConnection) {
                m_pConnection->SetSession(nullptr);
            }
        }
        OnWaitSetThreadExit();
    }
    SummaryOnly()(L"Exiting Waitsets thread '%s'", IdText().c_str());
    return 0;
}

// Carries the verdict over into the running count that BackoffSecs uses. Failures::Unchanged
// leaves it alone.
void CWaitSet::ApplyFailures(const WaitVerdict &verdict, int &failures)
{
    if (verdict.failures == WaitVerdict::Failures::Add) {
        // Stops counting at a million, which keeps the int from overflowing; the backoff is
        // limited by its own maximum anyway.
        if (failures < 1000000) {
            ++failures;
        }
    } else if (verdict.failures == WaitVerdict::Failures::Reset) {
        failures = 0;
    }
}

// Turns a thrown error into an outcome. The last field of the verdict says whether the request
// counts as received: ThreadMain updates the accounts when it is true and backs off when it is
// false. sendMs, the time the send took, tells a wait that ran its course from a connection that
// failed early.
WaitVerdict CWaitSet::ClassifyException(const Rpc::RpcException &error, DWORD sendMs)
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::DoWait";
    using F = WaitVerdict::Failures;
    // A fault that arrives as an exception is treated as an authentication failure whatever its
    // code. Faults that arrive as a normal answer are told apart in ClassifyAnswer.
    if (dynamic_cast<const Rpc::SoapFaultResponse *>(&error)) {
        WarningLine(function, __LINE__)(L"%s: %s", error.ExcepType(), error.ExcepText());
        return {WaitSetOutcome::AuthFailure, F::Add, false};
    }
    const DWORD number = error.ExcepNum();
    switch (number) {
    // Closing the request from another thread shows up as an invalid handle (6) or as WinHTTP's
    // cancelled code (12017). Despite the log text, the thread ends only if the stop event is set
    // as well; otherwise ThreadMain starts the next cycle at once.
    case 6:
    case 12017:
        Comment()(L"WINHTTP CANCELLED. Another thread closed the connection due to client-side change/switch to "
                  L"offline -> Terminate WaitSetThread");
        return {WaitSetOutcome::CancelledLocally, F::Reset, true};
    case 12002:
        // A timeout after 60000 ms is an ordinary wait without changes: the failure count is reset
        // and the request repeated at once. One after 10000 ms is taken as a broken connection,
        // adds a failure and leads to a backoff.
        if (sendMs >= 45000) {
            Comment()(L"TIMEOUT after %dms due to lesser of KVX waitset timeout or kxlocalconfig "
                      L"korvex_waitset_default_request_timeout or connection loss -> retry without backoff",
                      static_cast<int>(sendMs));
            return {WaitSetOutcome::TimedOut, F::Reset, true};
        }
        Comment()(L"TIMEOUT after %dms due to connection failure -> retry after backoff", static_cast<int>(sendMs));
        return {WaitSetOutcome::Failed, F::Add, false};
    case 12029:
    case 12030:
        // The three ranges only choose the log text; the verdict is the same for each.
        if (sendMs < 1000) {
            Comment()(L"CAN'T CONNECT after %dms (Client network adaptor down/Proxy upstream server down) -> retry "
                      L"after backoff",
                      static_cast<int>(sendMs));
        } else if (sendMs < 5000) {
            Comment()(L"CAN'T CONNECT after %dms (Server host reachable but server likely down) -> retry after backoff",
                      static_cast<int>(sendMs));
        } else {
            Comment()(L"CAN'T CONNECT after %dms (Server likely not reachable on network, or server taken down) -> "
                      L"retry after backoff",
                      static_cast<int>(sendMs));
        }
        return {WaitSetOutcome::Failed, F::Add, false};
    case 12152:
        Comment()(L"INVALID SERVER RESPONSE Server may have recently gone down -> retry after backoff");
        return {WaitSetOutcome::Failed, F::Add, false};
    default:
        ErrorLine(function, __LINE__)(L"Unexpected RPC Exception: %s %d -> retry shortly", error.ExcepText(),
                                      static_cast<int>(number));
        return {WaitSetOutcome::None, F::Add, false};
    }
}

// Reads the server's answer in order: no document, a fault, a cancelled waitset, then the new
// sequence number. The response object is returned through the reference parameter and belongs to
// the caller, while the document is only borrowed.
WaitVerdict CWaitSet::ClassifyAnswer(IXMLDOMDocument2 *document, Rpc::Response *&response)
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::DoWait";
    using F = WaitVerdict::Failures;
    if (!document) {
        Comment()(L"NULL WaitSetResponse");
        return {WaitSetOutcome::None, F::Add, false};
    }
    Comment()(L"Got WaitSetResponse");
    try {
        response = Rpc::Response::Manager::NewResponse(document);
    } catch (Util::C_Exception &e) {
        Util::RethrowOriginalCException(e);
    } catch (...) {
        WarningLine(function, __LINE__)(
            L"ERROR_WINHTTP_UNRECOGNIZED_SCHEME or unknown exception. Will retry WaitSetRequest");
        // The checks go on with a null response: the fault test below then fails and the document
        // itself is still read.
        response = nullptr;
    }
    if (auto *fault = dynamic_cast<Rpc::SoapFaultResponse *>(response)) {
        const wchar_t *code = fault->ErrorCode();
        if (dynamic_cast<Rpc::ServiceException_AUTH_EXPIRED *>(fault) ||
            dynamic_cast<Rpc::ServiceException_AUTH_REQUIRED *>(fault)) {
            WarningLine(function, __LINE__)(L"Auth Failure: %s", code);
            // The fault outcomes count as not received, so the accounts stay pending and
            // ThreadMain doesn't process the answer. Of these, only NoSuchWaitset avoids the
            // growing backoff, as ThreadMain gives it a fixed delay.
            return {WaitSetOutcome::AuthFailure, F::Add, false};
        }
        if (wcscmp(code, L"admin.NO_SUCH_WAITSET") == 0) {
            Comment()(L"NO_SUCH_WAITSET: '%s' doesn't exist on the server", m_waitSetId.c_str());
            return {WaitSetOutcome::NoSuchWaitset, F::Add, false};
        }
        ErrorLine(function, __LINE__)(L"Soap Fault: %s", code);
        return {WaitSetOutcome::Failed, F::Add, false};
    }
    BindPrefixes(document, m_bAdmin);
    Util::ScopedInterface<IXMLDOMNode> answer(SelectNode(document, ResponseQuery(m_bAdmin, false)));
    std::wstring canceled;
    if (Attribute(answer.Get(), L"canceled", canceled)) {
        if (canceled == L"1") {
            WarningLine(function, __LINE__)(
                L"Waitset cancelled by server possibly due to kxlocalconfig value korvex_waitset_max_per_account -> "
                L"reissue. *** Please increase kxlocalconfig value 'korvex_waitset_max_per_account' ***");
            return {WaitSetOutcome::CancelledByServer, F::Unchanged, true};
        }
        // The attribute is there but isn't "1". The answer is accepted as it stands, and
        // m_sequence keeps its old value.
        return {WaitSetOutcome::None, F::Unchanged, true};
    }
    std::wstring seq;
    if (!Attribute(answer.Get(), L"seq", seq)) {
        ErrorLine(function, __LINE__)(L"failed to retrieve seq attribute, reissuing request");
        return {WaitSetOutcome::Failed, F::Add, true};
    }
    // The next WaitSetRequest sends this number back, which tells the server up to which point its
    // changes have been seen here.
    m_sequence = seq;
    return {WaitSetOutcome::None, F::Unchanged, true};
}

// One request from start to verdict. It changes the copy as it goes, setting sent marks and tokens
// that UpdateAccountWaitsetInfoEntries reads afterwards. Only RpcException becomes an outcome;
// other exceptions pass on to ThreadMain. Each flag is cleared after its step has succeeded, so a
// step that throws is tried again in the next cycle.
void CWaitSet::DoWait(std::list<AccountWaitsetInfo> &copy, Rpc::UserSession *session, Rpc::Response *&response,
                      WaitSetOutcome &outcome, int &failures, bool &received)
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::DoWait";
    CLogBlock block(AreaGeneral, FnInternal, function, IdText());
    outcome = WaitSetOutcome::None;
    received = false;
    WaitVerdict verdict;
    IXMLDOMDocument2 *document = nullptr;
    try {
        if (!HasConnection()) {
            CreateWaitSetConnection(session);
        }
        if (m_bRefreshAuth) {
            Comment()(L"Refreshing Auth token");
            session->InvalidateAuthToken(1);
            m_bRefreshAuth = false;
        }
        // Has to come before the recreation below, which clears the id that the destroy request
        // needs.
        if (m_bDestroyFirst) {
            Comment()(L"Destroying existing waitset '%s'", m_waitSetId.c_str());
            DestroyWaitSet();
            m_bDestroyFirst = false;
        }
        // The id is cleared even if the destroy request failed, because a new waitset replaces it
        // in any case.
        if (m_bRecreate) {
            if (!m_waitSetId.empty()) {
                Comment()(L"Existing waitset '%s' cancelled locally-> recreating", m_waitSetId.c_str());
                m_waitSetId.clear();
            }
            CreateWaitSetAndSchedulePendingAddNodes(copy, session);
            m_bRecreate = false;
        }
        Comment()(L"Building WaitSetRequest - id: %s, seq: %s", m_waitSetId.c_str(), m_sequence.c_str());
        Rpc::WaitSetRequest request(m_waitSetId.c_str(), m_sequence.c_str(), L"all", m_bAdmin, L"1");
        // Comes after the recreation, since that marks the accounts as pending and so decides
        // which of them get an <add>.
        BuildWaitSetRequest(copy, request);
        if (Util::IsTesting(L"PausePreWaitSetRequest")) {
            Util::UiSeam::ShowMessageBox(Util::FindClientWindow(), L"Click OK to send WaitSetRequest",
                                         L"TestMode: PausePreWaitSetRequest", MB_OK);
        }
        CommentAndSummary()(L"Issuing WaitSetRequest");
        // Sent without m_csConnection held. CloseWaitSetConnection needs that lock to abort this
        // very call, and would otherwise be stuck until the server answered.
        m_pConnection->SendRequestSynchronous(request, &document, function, __LINE__);
        if (m_pConnection->GetLastHttpStatusCode() >= 500) {
            Comment()(L"Proxy Issue %d", static_cast<int>(m_pConnection->GetLastHttpStatusCode()));
        }
        verdict = ClassifyAnswer(document, response);
    } catch (const Rpc::RpcException &error) {
        DWORD sendMs = 0;
        {
            // The time is read from the connection after the failure; without a connection it is
            // 0, which ClassifyException treats as an early failure.
            Util::AutoCriticalSection lock(m_csConnection);
            sendMs = m_pConnection ? m_pConnection->GetMillisecsWinHttpSendRequest() : 0;
        }
        verdict = ClassifyException(error, sendMs);
    }
    if (document) {
        document->Release();
    }
    ApplyFailures(verdict, failures);
    outcome = verdict.outcome;
    received = verdict.received;
}

void CWaitSet::CreateWaitSetConnection(Rpc::UserSession *session)
{
    Util::AutoCriticalSection lock(m_csConnection);
    // An existing connection is kept, and without a session there are no ports or proxy settings
    // to build one from, so m_pConnection then stays null.
    if (m_pConnection || !session) {
        return;
    }
    if (m_bAdmin) {
        m_pConnection = new Rpc::AdminConnection(m_serverName.c_str(), session->AdminPort(), TRUE,
                                                 session->ProxySelection(), session->ProxyServer());
    } else {
        std::wstring owner = L"Waitset(" + m_serverName + L")";
        m_pConnection = new Rpc::Connection(owner.c_str(), m_serverName.c_str(), session->Port(), session->IsSecure(),
                                            session->ProxySelection(), session->ProxyServer(), FALSE);
        m_pConnection->SetPurpose(Rpc::CONN_PURPOSE_WAITSET);
        // Only the ordinary connection is tied to the session. The admin connection takes its port
        // and proxy settings from it and no more, apart from the user name set below.
        m_pConnection->SetSession(session);
    }
    m_pConnection->SetCurrentUser(session->EmailAddress());
}

// Asks the server for a new waitset and stores its id. It starts without accounts; these follow as
// <add> nodes in the next WaitSetRequest. If the answer has no usable id it throws, and
// m_waitSetId and m_sequence stay as they were.
void CWaitSet::CreateWaitSet()
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::CreateWaitSet";
    CommentAndSummary()(L"Issuing CreateWaitSetRequest");
    Rpc::CreateWaitSetRequest request(L"all", m_bAdmin);
    IXMLDOMDocument2 *document = nullptr;
    m_pConnection->SendRequestSynchronous(request, &document, function, __LINE__);
    Util::ScopedInterface<IXMLDOMDocument2> held(document);
    Rpc::Response *response = Rpc::Response::Manager::NewResponse(document);
    // Frees the response on every way out, also when the error check below or the missing id ends
    // the function with an exception. The pointer is already set here, so a plain copy will do.
    struct Guard {
        Rpc::Response *r;
        ~Guard() { Rpc::Response::Manager::DeleteResponse(r); }
    } guard{response};
    Rpc::KorvexConnection::CheckForErrorAndReAuthIfReqd(response, 1,
                                                        Rpc::UserSession::GetInstance(m_profileName.c_str()));
    BindPrefixes(document, m_bAdmin);
    Util::ScopedInterface<IXMLDOMNode> answer(SelectNode(document, ResponseQuery(m_bAdmin, true)));
    std::wstring id;
    if (!Attribute(answer.Get(), L"waitSet", id) || id.empty()) {
        ErrorLine(function, __LINE__)(L"Failed to retrieve waitSet attribute");
        throw Rpc::MailboxUnreachableException();
    }
    Comment()(L"CreateWaitSetRequest returned '%ls'", id.c_str());
    m_waitSetId = id;
    // A new waitset has its own count of changes, so a number from the old one must not be carried
    // over.
    m_sequence = L"0";
}

// After a new waitset has been made, the server knows none of the accounts, so each one that stays
// is marked for an <add>. Accounts marked for removal leave the list instead.
void CWaitSet::CreateWaitSetAndSchedulePendingAddNodes(std::list<AccountWaitsetInfo> &copy, Rpc::UserSession *session)
{
    if (!m_waitSetId.empty()) {
        CommentAndSummary()(L"Resending CreateWaitsetRequest because waitset '%s' no longer available",
                            m_waitSetId.c_str());
    }
    CreateWaitSet();
    Comment()(L"Successfully recreated waitset '%ls'", m_waitSetId.c_str());
    const DWORD now = GetTickCount();
    for (AccountWaitsetInfo &entry : copy) {
        if (entry.remove) {
            m_accounts.Remove(entry.id);
            ForgetAccount(session, entry.name);
            continue;
        }
        // Set in both places: BuildWaitSetRequest reads the copy in this cycle, while the list
        // keeps the mark for later cycles if this request fails.
        entry.addPending = 1;
        m_accounts.WithEntry(entry.id, [&](AccountWaitsetInfo &listed) {
            listed.addPending = 1;
            // Restarts the idle clock; an idle account would otherwise cause another recreation in
            // the next cycle.
            listed.lastActivity = now;
        });
    }
}

void CWaitSet::DestroyWaitSet()
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::DestroyWaitSet";
    // Unlike the wait in DoWait, this request runs with the lock held, so CloseWaitSetConnection
    // on another thread waits until it is done.
    Util::AutoCriticalSection lock(m_csConnection);
    if (!m_pConnection) {
        return;
    }
    if (m_waitSetId.empty()) {
        Comment()(L"No waitset active");
        return;
    }
    Comment()(L"Issuing DestroyWaitSet for '%s'", m_waitSetId.c_str());
    try {
        Rpc::DestroyWaitSetRequest request(m_waitSetId.c_str(), m_bAdmin);
        IXMLDOMDocument2 *document = nullptr;
        m_pConnection->SendRequestSynchronous(request, &document, function, __LINE__);
        if (document) {
            document->Release();
        }
        // Reached only when the request went through without an exception; a failed one keeps the
        // id.
        m_waitSetId.clear();
    } catch (const Rpc::RpcException &) {
        // The server forgets the waitset on its own.
    } catch (Util::C_Exception &e) {
        Util::RethrowOriginalCException(e);
    } catch (...) {
        ErrorLine(function, __LINE__)(L"***Exception while tearing down wait request");
    }
}

// Reads the token from the message store. A missing store, a missing property and an empty value
// all give "0", so the request gets a token in any case.
std::wstring CWaitSet::GetCurrSyncToken(IStoreContext *context)
{
    IMsgStore *store = context ? context->GetInnerStore() : nullptr;
    Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    std::wstring token;
    SPropValue *value = nullptr;
    if (names && SUCCEEDED(HrGetOneProp(store, names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE),
                                        &value)) &&
        value && PROP_TYPE(value->ulPropTag) == PT_UNICODE && value->Value.lpszW) {
        token = value->Value.lpszW;
    }
    // Also reached with a null pointer when the property was not read; MAPIFreeBuffer accepts
    // that.
    MAPIFreeBuffer(value);
    if (token.empty()) {
        ErrorLine(L"Korvex::Store::CWaitSet::GetCurrSyncToken", __LINE__)(L"  - No sync token");
        return L"0";
    }
    return token;
}

// Gives each account at most one node: <remove>, <add> or <update>, or none when its token hasn't
// moved. Token changes go into both the copy and the list, since the copy is dropped after the
// cycle and the next one compares with the list.
void CWaitSet::BuildWaitSetRequest(std::list<AccountWaitsetInfo> &copy, Rpc::WaitSetRequest &request)
{
    Comment()(L"Adding nodes to WaitSetRequest...");
    const BOOL forced = Mapi::IsForceWaitSetUserUpdate();
    for (AccountWaitsetInfo &entry : copy) {
        Comment()(L" - Processing account '%s'", entry.name.c_str());
        if (entry.remove) {
            Comment()(L"  - Adding <remove> for '%s'", entry.name.c_str());
            request.InsertRemoveNode(entry.id.c_str());
            entry.sent = 1;
            continue;
        }
        IStoreContext *context = nullptr;
        // On success the context comes with a reference, which each path below releases.
        const bool found = entry.mailboxEid.lpb && g_StoreContextManager.GetContextForStore(entry.mailboxEid, &context, 0);
        const ULONG mask = found && context ? context->GetSyncMsgTypes() : 0;
        if (!found || !context || mask == 0) {
            if (!found || !context) {
                Comment()(L"Can't find store context -> adding <remove> for '%s'", entry.name.c_str());
            } else {
                Comment()(L"  - SyncMsgTypes is empty for this user -> adding <remove> for '%s'", entry.name.c_str());
            }
            request.InsertRemoveNode(entry.id.c_str());
            entry.sent = 1;
            entry.remove = 1;
            // Clears the pending mark in the list so that Remove really erases the entry once the
            // server has answered. The remove mark itself is set only in the copy.
            m_accounts.WithEntry(entry.id, [](AccountWaitsetInfo &listed) { listed.addPending = 0; });
            if (context) {
                context->Release();
            }
            continue;
        }
        const std::wstring token = GetCurrSyncToken(context);
        context->Release();
        // A pending account needs <add> even if its token is unchanged, as the server doesn't
        // watch it yet. For example, token 120 in the store is sent and recorded; a later cycle
        // that finds 125 sends <update> with 125.
        if (entry.addPending) {
            Comment()(L"  - Adding <add> for sync token %s", token.c_str());
            m_accounts.SetToken(entry.id, token);
            entry.token = token;
            request.InsertAddNode(entry.id.c_str(), L"all", token.c_str());
            entry.sent = 1;
            continue;
        }
        const bool changed = !SameId(entry.token, token);
        if (changed) {
            Comment()(L"  - Sync token changed from '%s' to '%s' -> adding <update>", entry.token.c_str(), token.c_str());
        }
        if (forced) {
            Comment()(L"  - Force wait set update is set. sync tokens are... (old: %s) (new: %s) adding <update>",
                      entry.token.c_str(), token.c_str());
        }
        // The sent mark stays unset for an <update>, so the account still gets the idle check
        // after the answer. An account with <add> or <remove> skips it in that cycle.
        if (changed || forced) {
            m_accounts.SetToken(entry.id, token);
            entry.token = token;
            request.InsertUpdateNode(entry.id.c_str(), L"all", token.c_str());
        } else {
            Comment()(L"  - Sync token %s did not change.  Omitting <update> node", token.c_str());
        }
    }
}

void CWaitSet::ForgetAccount(Rpc::UserSession *session, const std::wstring &name)
{
    // A null session is accepted, as there is then no cache to clear.
    if (session) {
        session->RemoveUserAccountInfoFromCache(name.c_str());
    }
}

// Settles what BuildWaitSetRequest marked as sent: removed accounts leave the list and added ones
// lose their pending mark. For the others it checks the idle time. One idle secondary account is
// enough to set idle, and primary accounts don't count.
void CWaitSet::UpdateAccountWaitsetInfoEntries(std::list<AccountWaitsetInfo> &copy, bool received,
                                               Rpc::UserSession *session, DWORD idleLimitMs, bool &idle)
{
    idle = false;
    const DWORD now = GetTickCount();
    for (AccountWaitsetInfo &entry : copy) {
        if (entry.sent) {
            if (!received) {
                Comment()(entry.remove ? L"WaitSetRequest failed to unregister wait on '%s'"
                                       : L"WaitSetRequest failed to register wait on '%s'",
                          entry.name.c_str());
                continue;
            }
            entry.sent = 0;
            if (entry.remove) {
                Comment()(L"WaitSetRequest successfully unregistered wait on '%s'", entry.name.c_str());
                ForgetAccount(session, entry.name);
                // An empty list ends the walk early; ThreadMain then finds no accounts at its next
                // cycle and leaves the loop.
                if (m_accounts.Remove(entry.id) == 0) {
                    break;
                }
            } else if (entry.addPending) {
                Comment()(L"WaitSetRequest successfully registered wait on '%s'", entry.name.c_str());
                m_accounts.WithEntry(entry.id, [](AccountWaitsetInfo &listed) { listed.addPending = 0; });
            }
            continue;
        }
        // The unsigned difference stays right when GetTickCount wraps around after about 49.7
        // days: with lastActivity 4294967000 and now 1000 it gives 1296 ms.
        if (idleLimitMs != 0 && !entry.primary && now - entry.lastActivity > idleLimitMs) {
            Comment()(L"User '%s' idle time exceeded maximum %d ms", entry.name.c_str(), static_cast<int>(idleLimitMs));
            idle = true;
        }
    }
}

// Collects the answer by account, so that ProcessWaitSetResponse needs one lookup per entry. A
// missing document or response element gives an empty result, which reads as no changes.
WaitSetAnswer CWaitSet::ReadAnswer(IXMLDOMDocument2 *document, BOOL admin)
{
    WaitSetAnswer answer;
    if (!document) {
        return answer;
    }
    BindPrefixes(document, admin);
    Util::ScopedInterface<IXMLDOMNode> response(SelectNode(document, ResponseQuery(admin, false)));
    if (!response) {
        return answer;
    }
    // One walk over the answer's children: "a" for a changed account, "error" for a failing one.
    const wchar_t *ns = admin ? kAdminNs : kMailNs;
    Util::ScopedInterface<IXMLDOMNode> child;
    response->get_firstChild(&child.m_pHeld);
    while (child) {
        BSTR base = nullptr;
        BSTR uri = nullptr;
        child->get_baseName(&base);
        child->get_namespaceURI(&uri);
        // Names are compared without prefix and together with the namespace, because the server is
        // free to choose its prefixes. Text nodes have neither a name nor a namespace and drop out
        // here.
        const bool ours = uri && wcscmp(uri, ns) == 0;
        const bool changed = ours && base && wcscmp(base, L"a") == 0;
        const bool error = ours && base && wcscmp(base, L"error") == 0;
        SysFreeString(base);
        SysFreeString(uri);
        std::wstring id;
        if ((changed || error) && Attribute(child.Get(), L"id", id) && !id.empty()) {
            // Several children for the same id end up in one record. If one says changed and
            // another reports an error, both flags are set, and ProcessWaitSetResponse lets the
            // error win.
            WaitSetAnswer::Account &account = answer.accounts[Lower(id)];
            if (changed) {
                account.changed = true;
            } else if (!account.error) {
                // The first error of an account counts.
                account.error = true;
                Attribute(child.Get(), L"t", account.type);
            }
        }
        Util::ScopedInterface<IXMLDOMNode> next;
        child->get_nextSibling(&next.m_pHeld);
        // The reference moves from next to child. Without the line below, next would release it at
        // the end of the block and child would be left with a dangling pointer.
        child.Reset(next.m_pHeld);
        next.m_pHeld = nullptr;
    }
    return answer;
}

// For an account this server can't serve at the moment: takes it off this waitset, drops its
// cached account details and has the manager assign it anew. The entry comes from the worker's
// copy, so it stays valid after Remove. Without a store context the account just stays off.
void CWaitSet::Reinstate(const AccountWaitsetInfo &entry, Rpc::UserSession *session)
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::ProcessWaitSetResponse";
    WarningLine(function, __LINE__)(L"Reinstating waitset");
    m_accounts.Remove(entry.id);
    IStoreContext *context = nullptr;
    if (!entry.mailboxEid.lpb || !g_StoreContextManager.GetContextForStore(entry.mailboxEid, &context, 0) || !context) {
        return;
    }
    ForgetAccount(session, entry.name);
    if (Sync::Synchronizer *synchronizer = context->GetSynchronizer()) {
        synchronizer->SetReloadAccountInfo(true);
    }
    Comment()(L"AllocateAccountToWaitSet for account: '%s' guid: %s", entry.name.c_str(), entry.id.c_str());
    // The manager may be going away meanwhile: it is looked up and used under its own lock.
    g_StoreContextManager.AllocateAccountToCurrentWaitSetMgr(entry.name.c_str(), context->GetInnerStore(),
                                                             context->IsPrimaryStore());
    context->Release();
}

// Handles the accounts one after another, in the order of the copy and not of the answer. A sync
// on this thread holds up the accounts after it and the next WaitSetRequest. Entries the answer
// doesn't mention are left alone.
void CWaitSet::ProcessWaitSetResponse(std::list<AccountWaitsetInfo> &copy, Rpc::Response *response,
                                      Rpc::UserSession *session, int &failures)
{
    const wchar_t *function = L"Korvex::Store::CWaitSet::ProcessWaitSetResponse";
    int errors = 0;
    bool changed = false;
    if (copy.empty()) {
        CommentAndSummary()(L"Server timed-out the WaitSetRequest");
    }
    const WaitSetAnswer answer = ReadAnswer(response ? response->GetDocument() : nullptr, m_bAdmin);
    for (AccountWaitsetInfo &entry : copy) {
        auto found = answer.accounts.find(Lower(entry.id));
        if (found == answer.accounts.end()) {
            continue;
        }
        const WaitSetAnswer::Account &state = found->second;
        if (state.error) {
            ++errors;
            // The three known types lead to removal or reassignment. Any other type is only
            // counted and the account stays in the list.
            if (state.type == L"MAILBOX_DELETED") {
                WarningLine(function, __LINE__)(L"MAILBOX_DELETED for '%s' guid: %s", entry.name.c_str(), entry.id.c_str());
                m_accounts.Remove(entry.id);
                ForgetAccount(session, entry.name);
            } else if (state.type == L"WRONG_HOST_FOR_ACCOUNT" || state.type == L"ERROR_LOADING_MAILBOX") {
                WarningLine(function, __LINE__)(L"WRONG_HOST_FOR_ACCOUNT/ERROR_LOADING_MAILBOX was detected for '%s' guid: %s",
                                                entry.name.c_str(), entry.id.c_str());
                Reinstate(entry, session);
            }
            continue;
        }
        if (!state.changed) {
            continue;
        }
        changed = true;
        const DWORD delaySecs = Util::GetPreSyncDelaySecsForRemoteChange();
        const std::wstring line = Equals(70);
        Comment()(L"%s", line.c_str());
        Comment()(L"WaitSetResponse indicates '%ls' changed - will sync in %ds.", entry.name.c_str(),
                  static_cast<int>(delaySecs));
        Comment()(L"%s", line.c_str());
        SummaryOnly()(L"WaitSetResponse indicates '%ls' changed - will sync in %ds.", entry.name.c_str(),
                      static_cast<int>(delaySecs));
        // Lets the server side settle before the sync. A stop during this delay throws out of the
        // function, and the remaining accounts are not processed.
        WaitOrShutdown(SecondsToWaitMs(delaySecs));
        m_accounts.WithEntry(entry.id, [](AccountWaitsetInfo &listed) { listed.lastActivity = GetTickCount(); });
        IStoreContext *context = nullptr;
        if (!entry.mailboxEid.lpb || !g_StoreContextManager.GetContextForStore(entry.mailboxEid, &context, 0) ||
            !context) {
            ErrorLine(function, __LINE__)(L"Failed to find store context for '%ls'...removing", entry.name.c_str());
            // Marked in the list and not erased at once, because the server still watches the
            // account. The next request carries the <remove>, and the entry goes when that has
            // been answered.
            m_accounts.WithEntry(entry.id, [](AccountWaitsetInfo &listed) { listed.remove = 1; });
            continue;
        }
        // The BES agent's syncs run on its pool, the job holding a reference of the context; a pool that
        // refuses the job leaves the sync to this thread.
        if (Util::GetApplicationType() == Util::AppTypeBlackBerryAgent && !IsBESThreadPoolDisabled()) {
            // The reference for the job is taken before queueing, since the job may run and finish
            // before the call returns. If the pool accepts, only this thread's own reference is
            // released; if it refuses, the extra one is given back and the sync runs below.
            context->AddRef();
            if (g_StoreContextManager.QueueStoreSyncJob(context)) {
                context->Release();
                continue;
            }
            context->Release();
        }
        const HRESULT hr = context->SyncStoreSynchronous();
        context->Release();
        if (hr == static_cast<HRESULT>(0x8F0C0001)) {
            Comment()(L"Sync aborted by shutdown");
            // Leaves the failure count alone; ThreadMain polls the stop event right after this
            // returns.
            return;
        }
        Comment()(L"Finished syncing '%ls'", entry.name.c_str());
    }
    // An answer that names no changed account is logged as the server's own timeout, even if it
    // carried errors.
    if (!changed) {
        CommentAndSummary()(L"Server timed-out the WaitSetRequest");
    }
    // Account errors keep the earlier failure count alive, so a later connection failure goes on
    // from there; only an answer without errors sets it back to 0.
    if (errors) {
        WarningLine(function, __LINE__)(L"%d WaitSetResponse errors", errors);
    } else {
        failures = 0;
    }
}

void CWaitSet::OnWaitSetThreadExit()
{
    try {
        // Comes before the delete because the destroy request needs the connection. Exceptions are
        // held back here so that the connection is deleted in any case.
        DestroyWaitSet();
    } catch (...) {
        ErrorLine(L"Korvex::Store::CWaitSet::OnWaitSetThreadExit", __LINE__)(
            L"***Exception while tearing down wait request");
    }
    Util::AutoCriticalSection lock(m_csConnection);
    delete m_pConnection;
    m_pConnection = nullptr;
}

}  // namespace Korvex::Store

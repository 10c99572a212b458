// The signature synchroniser's run: its refusals, its connection and progress row, the signatures
// folder, the content pull and push with their snapshots, and the failure bookkeeping.
#include "Account/CSignatureSync.h"

#include <mapix.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "Account/AccountSyncSupport.h"
#include "Account/StubCallLog.h"
#include "Context/OutlookOfflineState.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ProfileParams.h"
#include "Requests/DeleteSignatureRequest.h"
#include "Requests/GetSignaturesRequest.h"
#include "Requests/GetSignaturesResponse.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using Util::LogBits::AreaSync;
using Util::LogBits::FnInternal;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\CSignatureSync.cpp";
constexpr int kProgressSignatures = 256;

// Builds the full method name as one wide literal at compile time. CheckSigSyncResult later cuts
// it back to the part after the last "::" for the exceptions it throws.
#define KVX_SIGSYNC_NAME(name) L"Korvex::Sync::CSignatureSync::" L## #name

TraceVarArgs Error(const wchar_t *function, int line) { return AccountSync::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return AccountSync::Warning(kSource, function, line); }

using HeldResponse = std::unique_ptr<Rpc::Response, void (*)(Rpc::Response *)>;

// Sends one request, waits for the answer and hands it over as an owner that frees it through the
// response manager. The function and line are the caller's, so each request is tied to the place
// that made it. Exceptions of the connection reach the caller.
HeldResponse Send(Rpc::KorvexConnection &connection, Rpc::Request &request, const wchar_t *function, int line)
{
    Rpc::Response *answer = nullptr;
    try {
        connection.SendRequestSynchronousKC(request, &answer, function, line);
    } catch (...) {
        // The owner does not exist yet when the send throws, so whatever was stored in answer
        // until then is released by hand.
        Rpc::Response::Manager::DeleteResponse(answer);
        throw;
    }
    return HeldResponse(answer, &Rpc::Response::Manager::DeleteResponse);
}

// A null text contains nothing; wcsstr itself must not be given null.
bool Contains(const wchar_t *text, const wchar_t *part) { return text && wcsstr(text, part) != nullptr; }

}  // namespace

// ---- records handed to the request classes

const SignatureRecord *CSignatureSync::CSignatureProviderImpl::At(int index) const
{
    // The sign is tested before the cast, because -1 cast to size_t would be a huge index. An
    // index out of range gives null, which the getters below pass on.
    return index >= 0 && static_cast<size_t>(index) < m_records.size() ? &m_records[static_cast<size_t>(index)]
                                                                       : nullptr;
}

// The first extra is the signature's id and the second its name; the order matters to the request
// class that asks for them. The pointer refers to the record's own string and is good only while
// that record is unchanged.
const wchar_t *CSignatureSync::CSignatureProviderImpl::GetFirstExtra(int index)
{
    const SignatureRecord *record = At(index);
    return record ? record->id.c_str() : nullptr;
}

const wchar_t *CSignatureSync::CSignatureProviderImpl::GetSecondExtra(int index)
{
    const SignatureRecord *record = At(index);
    return record ? record->name.c_str() : nullptr;
}

const wchar_t *CSignatureSync::CSignatureProviderImpl::GetContentType(int index)
{
    const SignatureRecord *record = At(index);
    return record ? record->type.c_str() : nullptr;
}

const wchar_t *CSignatureSync::CSignatureProviderImpl::GetPlainText(int index)
{
    const SignatureRecord *record = At(index);
    return record ? record->plain.c_str() : nullptr;
}

const wchar_t *CSignatureSync::CSignatureProviderImpl::GetHtmlText(int index)
{
    const SignatureRecord *record = At(index);
    return record ? record->html.c_str() : nullptr;
}

// Appends one record per call and turns null arguments into empty strings. The content goes to
// plain or html by its type, compared without regard to case; with another type both stay empty
// and the type is still kept.
void CSignatureSync::CSignatureConsumerImpl::OnSignature(const wchar_t *name, const wchar_t *id,
                                                         const wchar_t *contentType, const wchar_t *content)
{
    SignatureRecord &record = m_records.emplace_back();
    record.name = name ? name : L"";
    record.id = id ? id : L"";
    record.type = contentType ? contentType : L"";
    if (_wcsicmp(record.type.c_str(), L"text/plain") == 0) {
        record.plain = content ? content : L"";
    } else if (_wcsicmp(record.type.c_str(), L"text/html") == 0) {
        record.html = content ? content : L"";
    }
}

// ---- the run

CSignatureSync::CSignatureSync(Rpc::UserSession *session, IMAPISupport *support)
    : m_pSession(session), m_pSupport(support)
{
    wchar_t name[64];
    swprintf(name, 64, L"p:%p SigSync", static_cast<void *>(this));
    m_strObjName = name;
    StubCallLog::Born("CSignatureSync");
}

CSignatureSync::~CSignatureSync() { StubCallLog::Died("CSignatureSync"); }

// Runs one pass: checks, connection, pull, push, clean-up. The result is true when no exception
// ended the run; problems with single signatures are gathered in m_failures, leave the result true
// and are reported by Uninit.
bool CSignatureSync::SyncSignatures(BOOL startup, BOOL pull, BOOL push, Rpc::KorvexConnection *connection,
                                    IMsgStore *store, const std::wstring &profileName)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(SyncSignatures);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    StubCallLog::Record("CSignatureSync::SyncSignatures");
    Comment()(L"SigSync Start");
    // The members filled below belong to the current run, so a second run on the same object has
    // to wait for the first to end.
    Util::AutoCriticalSection lock(m_csInstance);
    if (Rpc::gConnMgr.IsOffline()) {
        Warning(function, __LINE__)(L"SigSync suppressed because OL offline");
        return false;
    }
    if (!Mapi::SigSyncEnabled()) {
        Comment()(L"SIGSYNC: disabled by support dialog option");
        return false;
    }
    if (Util::GetApplicationType() != Util::AppTypeOutlook) {
        Comment()(L"SIGSYNC: disabled outside Outlook");
        return false;
    }
    if (Mapi::IsBESKVX()) {
        Comment()(L"SIGSYNC: disabled in BESKVX");
        return false;
    }
    m_pGivenConnection = connection;
    m_pStore = store;
    m_strProfileName = profileName;
    if (!m_pSupport) {
        Error(function, __LINE__)(L"SIGSYNC: Null supp obj");
        return false;
    }
    if (!m_pStore) {
        Error(function, __LINE__)(L"SIGSYNC: Null store");
        return false;
    }
    if (!m_pSession) {
        Error(function, __LINE__)(L"SIGSYNC: Null user session");
        return false;
    }
    if (m_strProfileName.empty()) {
        Error(function, __LINE__)(L"SIGSYNC: Unknown profile name");
        return false;
    }
    if (Store::IsOutlookOffline(Rpc::UserSession::GetGlobalProfileName())) {
        return false;
    }
    // Only a successful MAPIInitialize may be balanced by MAPIUninitialize, so its result is kept
    // for both ways out: the normal end and the rethrown C_Exception.
    const bool mapi = SUCCEEDED(MAPIInitialize(nullptr));
    bool success = false;
    try {
        InitSigSync();
        if (pull) {
            // Has to come before Pull: PullContent sets the last sync time, and a time of 0 is how
            // a profile's first run is recognised.
            HandleFirstEverSigSyncForThisProfile();
            Pull();
        }
        if (push) {
            // The names matter only while there is no snapshot. With the empty list, the push
            // works from the snapshot and the files' write times, and without a snapshot it adds
            // no signature.
            Push({});
        }
        success = true;
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"SIGSYNC: %s (%x).", e.ErrorCode(), static_cast<unsigned>(e.ExcepNum()));
    } catch (const Rpc::SoapFaultResponse &e) {
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ErrorCode());
        if (!startup) {
            AddSigSyncFailure(L"", L"Connection failure", TRUE, TRUE);
        }
    } catch (const Rpc::RpcException &e) {
        wchar_t code[16];
        swprintf(code, 16, L"%lu", static_cast<unsigned long>(e.ExcepNum()));
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), code);
        if (!startup) {
            AddSigSyncFailure(L"", L"Connection failure", TRUE, TRUE);
        }
    } catch (const SigSyncExceptionFatal &e) {
        Error(function, __LINE__)(L"SIGSYNC: Caught SigSyncExceptionFatal. %s. Func:%s Line: %d", e.Message().c_str(),
                                  e.Function().c_str(), e.Line());
    } catch (const SigSyncException &e) {
        Error(function, __LINE__)(L"SIGSYNC: Caught SigSyncException. %s. Func:%s Line: %d", e.Message().c_str(),
                                  e.Function().c_str(), e.Line());
    } catch (const Util::C_Exception &) {
        if (mapi) {
            MAPIUninitialize();
        }
        throw;
    } catch (...) {
        Error(function, __LINE__)(L"SIGSYNC: Caught unknown exception in CSignatureSync::SyncSignatures()");
    }
    Uninit(success);
    if (mapi) {
        MAPIUninitialize();
    }
    Comment()(L"SigSync %s", success ? L"Success" : L"Fail");
    return success;
}

// Resets the state of the last run and picks the connection: the given one if it is synchronous, a
// synchronous copy if it is not, or a new one built from the profile. The progress row and the
// signatures folder follow. A failure on the way throws, and SyncSignatures then calls Uninit with
// whatever exists so far.
void CSignatureSync::InitSigSync()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(InitSigSync);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    m_failures.clear();
    m_pendingPush.clear();
    // Cleared before anything can throw, so Uninit finds either a null pointer or a connection of
    // this run, and deletes it only when this run made it.
    m_bOwnsConnection = FALSE;
    m_pConnection = nullptr;
    const std::wstring label = L"CSignatureSync[" + m_strObjName + L"]";
    if (m_pGivenConnection && !m_pGivenConnection->IsAsynchronous()) {
        m_pConnection = m_pGivenConnection;
    } else if (m_pGivenConnection) {
        // A connection that reads its answers as streams (the synchronizer's): the run's requests
        // go over a copy that waits for each answer.
        m_pConnection = new Rpc::KorvexConnection(label.c_str(), *m_pGivenConnection, FALSE);
        // Set after the constructor returned. If that throws, the pointer is still null and there
        // is nothing to delete.
        m_bOwnsConnection = TRUE;
    } else {
        Mapi::ProfileParams params;
        const HRESULT hr = Mapi::GetProfileParams(m_pSupport, &params);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"could not get profile params, hr: %x", static_cast<unsigned>(hr));
            ThrowSigSyncError(L"Failed to establish server connection.", L"could not get profile params", function,
                              __LINE__, TRUE, TRUE);
        }
        std::wstring proxy;
        // The address is built only for selection 4 with both parts present: server "proxy" and
        // port "8080" give "proxy:8080". Otherwise it stays empty and the connection gets null.
        if (params.nProxySelection == 4 && !params.wsProxyServer.empty() && !params.wsProxyPort.empty()) {
            proxy = std::wstring(params.wsProxyServer.c_str()) + L":" + params.wsProxyPort.c_str();
        }
        Comment()(L"SIGSYNC: - proxy settings from the user profile:");
        Comment()(L"SIGSYNC: - nProxySelection: %#x", static_cast<unsigned>(params.nProxySelection));
        Comment()(L"SIGSYNC: - wsProxyServer: %s", params.wsProxyServer.c_str());
        Comment()(L"SIGSYNC: - wsProxyPort: %s", params.wsProxyPort.c_str());
        Comment()(L"SIGSYNC: - proxy (address:port): %s", proxy.c_str());
        try {
            m_pConnection = new Rpc::KorvexConnection(label.c_str(), params.wsServerName.c_str(), params.nServerPort,
                                                      params.bUseSecureConnection, params.nProxySelection,
                                                      proxy.empty() ? nullptr : proxy.c_str(), FALSE);
        } catch (const std::bad_alloc &) {
            Error(function, __LINE__)(L"Out of memory");
            // Turns the failed allocation into the run's own fatal error, so a failure record is
            // added as for the other connection problems.
            ThrowSigSyncError(L"Failed to establish server connection.", L"Out of memory", function, __LINE__, TRUE,
                              TRUE);
        }
        m_pConnection->SetProfileName(m_strProfileName.c_str());
        m_pConnection->SetCurrentUser(params.wsEmailAddress.c_str());
        m_bOwnsConnection = TRUE;
    }
    // The row comes from the connection, so it is made after it. It is made before the folder is
    // looked up so that a missing folder also shows as a failed row.
    m_pProgressTask = m_pConnection->CreateProgressTask(kProgressSignatures, L"", 0, 0, false);
    FindOLSigsPath();
}

// Finds the folder once per object and creates it when it is missing. The member is set at the
// very end, so after a failure the next run searches again. The path ends in a backslash, as other
// methods append file names to it directly.
void CSignatureSync::FindOLSigsPath()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(FindOLSigsPath);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    if (!m_strWinSigsPath.empty()) {
        return;
    }
    wchar_t appData[MAX_PATH] = {};
    const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SHGetFolderPath failed with code %08X", static_cast<unsigned>(hr));
        CheckSigSyncResult(hr, L"Failed to find Outlook signatures.", L"SHGetFolderPath failed", function, __LINE__,
                           TRUE, TRUE);
    }
    std::wstring folder = L"Signatures";
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    wchar_t keyName[96];
    swprintf(keyName, 96, L"Software\\Microsoft\\Office\\%d.%d\\Common\\General", major, minor);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        Comment()(L"Cant get Office General key");
    } else {
        wchar_t value[MAX_PATH] = {};
        DWORD type = REG_NONE;
        // One character is held back so that the zero-filled buffer stays terminated even when the
        // stored text has no end mark: of 260 characters or 520 bytes, 518 are offered. A longer
        // text makes the query fail and the default folder name stays.
        DWORD size = sizeof(value) - sizeof(wchar_t);
        if (RegQueryValueExW(key, L"Signatures", nullptr, &type, reinterpret_cast<BYTE *>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && value[0]) {
            folder = value;
            Comment()(L"Signatures value from registry = %s ", folder.c_str());
        } else {
            Comment()(L"Cant get Signatures key");
        }
        RegCloseKey(key);
    }
    // The registry gives a folder name, not a full path: "Signatures" leads to the
    // Microsoft\Signatures folder below the user's application data.
    const std::wstring path = std::wstring(appData) + L"\\Microsoft\\" + folder + L"\\";
    Comment()(L"SIGSYNC: Path: %s", path.c_str());
    Comment()(L"m_strWinSigsPath: %s", path.c_str());
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Warning(function, __LINE__)(L"Global Signatures directory '%s' doesn't exist....creating", path.c_str());
        // Makes missing parent folders as well. Without the folder there is nothing to read or
        // write, so a failure here ends the run with a fatal error.
        if (SHCreateDirectoryExW(nullptr, path.c_str(), nullptr) != ERROR_SUCCESS) {
            Error(function, __LINE__)(
                L"Failed to create global Signatures directory. Error: %d. Signature sync will be suppressed.",
                static_cast<int>(GetLastError()));
            CheckSigSyncResult(E_FAIL, L"Failed to find Outlook signatures.",
                               L"Failed to create global Signatures directory", function, __LINE__, TRUE, TRUE);
        }
    }
    m_strWinSigsPath = path;
}

// On a profile's first run, pushes the signatures its accounts use for new mail and for replies,
// before the pull brings in the server's. When no account names a usable signature it sends
// nothing, and the pull goes ahead.
void CSignatureSync::HandleFirstEverSigSyncForThisProfile()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(HandleFirstEverSigSyncForThisProfile);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    if (GetLastSyncTime() != 0) {
        return;
    }
    Comment()(L"First time sig sync for this profile");
    std::list<SigLinkageRecord> accounts;
    ReadOLSigLinkage(accounts, FALSE);
    std::vector<std::wstring> names;
    for (const SigLinkageRecord &account : accounts) {
        for (const std::wstring *name : {&account.newSigName, &account.replySigName}) {
            // "(none)" and a signature Outlook no longer has are no signatures to push: their
            // missing files would end the run.
            if (name->empty() || IsSigPlaceholder(*name) || !FileOrDirExists(m_strWinSigsPath + *name + L".TXT")) {
                continue;
            }
            // An account that uses the same signature for new mail and replies adds it once,
            // because the second name equals the last one in the list.
            if (names.empty() || names.back() != *name) {
                names.push_back(*name);
            }
        }
    }
    if (names.empty()) {
        return;
    }
    std::vector<SignatureRecord> server;
    // Read before the push, since afterwards the server's list would hold the new signatures too.
    // The accounts' linkage is pushed only when the server had no signature at all; otherwise just
    // the content goes.
    ReadKXSSigs(server);
    if (!server.empty()) {
        PushContent(names);
    } else {
        CLogBlock push(AreaSync, FnInternal, KVX_SIGSYNC_NAME(Push), m_strObjName);
        PushContent(names);
        PushLinkage();
    }
}

void CSignatureSync::Pull()
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(Pull), m_strObjName);
    PullContent();
    PullLinkage();
}

// Makes the local files follow the server. Signatures gone from the server are deleted first, then
// each remaining one is rebuilt from the server's copy. Entries that could not be taken over are
// removed from the list, so the saved map names only signatures that were written here.
void CSignatureSync::PullContent()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(PullContent);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    std::vector<SignatureRecord> server;
    ReadKXSSigs(server);
    std::map<std::wstring, std::wstring> previousIdToName;
    std::map<std::wstring, std::wstring> previousNameToId;
    ReadKXSNameToIDsMap(previousIdToName, previousNameToId);
    // Needed before the deletions: IdentifyKXSDelsAndApplyToOL spares the names in m_pendingPush.
    ReadPendingPush();
    IdentifyKXSDelsAndApplyToOL(previousIdToName, server);
    for (auto it = server.begin(); it != server.end();) {
        const SignatureRecord &signature = *it;
        // A server name becomes file and folder names only when it is safe as one.
        if (!CheckSigFileName(signature.name, FALSE)) {
            it = server.erase(it);
            continue;
        }
        RecoverOLSigBackups(signature.name);
        std::wstring backup;
        bool backedUp = false;
        // Only a signature known from the last run and still present as a file is backed up and
        // deleted before it is rebuilt. One that is new to the map goes straight to
        // CreateOLSigFromKXSSig.
        if (previousNameToId.count(signature.name) && FileOrDirExists(m_strWinSigsPath + signature.name + L".TXT")) {
            if (!BackupOLSig(signature.name, backup)) {
                Error(function, __LINE__)(L"SIGSYNC: Failed to backup OL signature. Sync of this signature suppressed.");
                // Without a backup the old files are left alone. The entry also leaves the list,
                // so the new map does not claim it as synced.
                it = server.erase(it);
                continue;
            }
            backedUp = true;
            // Done only after the backup exists, since a failed rebuild below restores the
            // signature from it.
            DeleteKXSSigFromOL(signature.name);
        }
        if (CreateOLSigFromKXSSig(signature)) {
            // The rebuilt signature counts as synced even when its backup cannot be removed; that
            // is only logged.
            if (backedUp && !UnBackupOLSig(signature.name, backup)) {
                Error(function, __LINE__)(L"SIGSYNC: Failed to delete backup");
            }
            ++it;
            continue;
        }
        if (backedUp) {
            Comment()(L"SIGSYNC: Failed to recreate OL signature. Restoring original...");
            RestoreOLSig(signature.name, backup);
        }
        it = server.erase(it);
    }
    SaveKXSNameToIDsMap(server);
    SaveOLSnapshot();
    // Set after the files are written. OLToKXSMods treats files written later than this time as
    // edits, so setting it earlier would send the pull's own files back to the server.
    SetLastSyncTime();
}

void CSignatureSync::Push(const std::vector<std::wstring> &names)
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(Push), m_strObjName);
    PushContent(names);
    PushLinkage();
}

// With a snapshot, sends what changed since: first deletions, then edits and pushes still pending;
// names is not used then. Without one, it adds just the given names. Afterwards the server's list
// is read again, so the saved map and the pending set rest on what the server really holds.
void CSignatureSync::PushContent(const std::vector<std::wstring> &names)
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(PushContent), m_strObjName);
    ReadPendingPush();
    std::wstring snapshot;
    if (ReadOLSnapshot(snapshot)) {
        OLToKXSDels(snapshot);
        OLToKXSMods();
    } else {
        for (const std::wstring &name : names) {
            const size_t before = m_failures.size();
            // A signature that was not fully stored is remembered, which keeps its files from
            // being deleted below.
            if (!AddKXSSig(name) || PushFailedSince(name, before)) {
                m_pendingPush.insert(name);
            }
        }
    }
    std::vector<SignatureRecord> server;
    ReadKXSSigs(server);
    std::map<std::wstring, std::wstring> previousIdToName;
    std::map<std::wstring, std::wstring> previousNameToId;
    ReadKXSNameToIDsMap(previousIdToName, previousNameToId);
    // What the server now has needs no second try.
    for (const SignatureRecord &signature : server) {
        m_pendingPush.erase(signature.name);
    }
    // Runs after the pending set was reduced, so just the names the server still lacks are
    // protected by it.
    IdentifyKXSDelsAndApplyToOL(previousIdToName, server);
    SaveKXSNameToIDsMap(server);
    SaveOLSnapshot();
    SetLastSyncTime();
}

// A name in the snapshot whose .TXT file is gone was deleted locally. With "Home" and "Work" in
// the snapshot and only Home.TXT on disk, "Work" is deleted on the server; nothing is left to
// push, so its pending mark goes too.
void CSignatureSync::OLToKXSDels(const std::wstring &snapshot)
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(OLToKXSDels), m_strObjName);
    for (const std::wstring &name : ParseOLSnapshot(snapshot)) {
        if (!FileOrDirExists(m_strWinSigsPath + name + L".TXT")) {
            DelKXSSig(name);
            m_pendingPush.erase(name);
        }
    }
}

std::vector<std::wstring> CSignatureSync::OLSigNames()
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((m_strWinSigsPath + L"*.txt").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring file = found.cFileName;
        // "Work.txt" has 8 characters and gives "Work". A file called just ".txt" has 4 and is
        // skipped, as it would give an empty name.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && file.size() > 4) {
            names.push_back(file.substr(0, file.size() - 4));
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Pushes each signature whose .txt file was written after the last sync, and each one whose
// earlier push is still open.
void CSignatureSync::OLToKXSMods()
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(OLToKXSMods), m_strObjName);
    const ULONGLONG last = GetLastSyncTime();
    // Splits the 64-bit time into its halves: 0x0000000200000001 becomes a low part of 1 and a
    // high part of 2, the layout CompareFileTime expects.
    FILETIME lastTime{static_cast<DWORD>(last & 0xFFFFFFFF), static_cast<DWORD>(last >> 32)};
    std::set<std::wstring> pending;
    // The set starts empty again, and names return to it only when their file is unreadable or
    // their push fails. A pending name whose file no longer exists is thereby dropped.
    pending.swap(m_pendingPush);
    for (const std::wstring &name : OLSigNames()) {
        const std::wstring path = m_strWinSigsPath + name + L".txt";
        // Share mode 0 makes the open fail while another program has the file open, so a signature
        // still being written is not taken.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Not readable now: a name still waiting for its push keeps waiting.
            if (pending.count(name)) {
                m_pendingPush.insert(name);
            }
            continue;
        }
        FILETIME written{};
        const BOOL times = GetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
        // The value 1 means written later than the last sync; an equal time is no change. If the
        // time cannot be read, just a pending mark leads to a push.
        const bool changed = times && CompareFileTime(&written, &lastTime) == 1;
        if (changed || pending.count(name)) {
            ModKXSSig(name);
        }
    }
}

// Replaces the server's copy by deleting it and adding the signature again, so for a moment the
// server has none. The pending mark covers that gap and is removed only when both steps left no
// failure.
void CSignatureSync::ModKXSSig(const std::wstring &name)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(ModKXSSig);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    Comment()(L"SIGSYNC: Modifying sig on KXS '%s'", name.c_str());
    // Marked before the server copy goes: until the new copy is there, neither this run nor one
    // after a failure deletes the user's files, and the next push tries again.
    m_pendingPush.insert(name);
    // Stored at once, not at the end of the run, so the mark survives if the run breaks off
    // between the delete and the add.
    SavePendingPush();
    // Failures of earlier signatures or steps are already in the list; the count limits the check
    // below to those of this attempt.
    const size_t before = m_failures.size();
    bool created = false;
    try {
        DelKXSSig(name);
        created = AddKXSSig(name);
    } catch (const SigSyncExceptionFatal &) {
        // A fatal error ends the whole run. Any other SigSyncException is logged here, the name
        // stays pending, and OLToKXSMods goes on with the next signature.
        throw;
    } catch (const SigSyncException &e) {
        Error(function, __LINE__)(L"%s", e.Message().c_str());
    }
    if (created && !PushFailedSince(name, before)) {
        m_pendingPush.erase(name);
    }
}

// Tells whether a content push of this signature failed after the list had failuresBefore entries.
// With failuresBefore 2 and four entries, the ones at index 2 and 3 are examined. Records without
// a name, such as those of CheckSigSyncResult, match no named signature.
bool CSignatureSync::PushFailedSince(const std::wstring &name, size_t failuresBefore) const
{
    size_t index = 0;
    for (const SigSyncFailure &failure : m_failures) {
        if (index++ >= failuresBefore && failure.push && failure.content && failure.name == name) {
            return true;
        }
    }
    return false;
}

// Reads the signature's .HTM file, decodes and converts it, and sends it as HTML. A missing or
// locked file is fatal for the run; a failure recorded while sending only makes the result false.
bool CSignatureSync::AddKXSSig(const std::wstring &name)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(AddKXSSig);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    Comment()(L"SIGSYNC: Writing new signature to KXS: '%s'", name.c_str());
    const std::wstring path = m_strWinSigsPath + name + L".HTM";
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) {
        Error(function, __LINE__)(L"Failed to open OL HTM sig file %s", path.c_str());
        ThrowSigSyncError(L"Failed to read Outlook signature", L"Failed to open OL HTM sig file", function, __LINE__,
                          TRUE, TRUE);
    }
    // Opened in binary mode, so DecodeOLSigHtml gets the file's bytes exactly as stored, without
    // line-end translation.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Comment()(L"SIGSYNC: Length before clean: %d bytes", static_cast<int>(bytes.size()));
    SignatureRecord record;
    record.name = name;
    record.type = L"text/html";
    record.html = DecodeOLSigHtml(bytes);
    Comment()(L"SIGSYNC: Length after clean: %d bytes", static_cast<int>(record.html.size()));
    ConvertOLHtmlToKWCHtmlAndPushImgs(name, record.html);
    // Counted after the images were handled, so the result covers just the sending of the HTML.
    // PushContent and ModKXSSig take their count before the call and so also notice failures
    // recorded earlier in it.
    const size_t before = m_failures.size();
    PersistSigHTMLToKXS(record);
    return !PushFailedSince(name, before);
}

// Deletes by name. A signature the server does not have counts as deleted. Other faults are
// recorded but not thrown, so ModKXSSig still adds the new copy, yet finds the failure and keeps
// the name pending.
void CSignatureSync::DelKXSSig(const std::wstring &name)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(DelKXSSig);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    Comment()(L"SIGSYNC: Deleting signature from KXS: '%s'", name.c_str());
    try {
        Rpc::DeleteSignatureRequest request(name.c_str(), 1);
        HeldResponse answer = Send(*m_pConnection, request, function, __LINE__);
        Comment()(L"SIGSYNC: Signature successfully deleted from server");
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &) {
        // Passed on so that maintenance mode ends the run in SyncSignatures instead of being
        // recorded against this one signature.
        throw;
    } catch (const Rpc::SoapFaultResponse &fault) {
        Error(function, __LINE__)(L"SIGSYNC: %s", fault.ErrorCode());
        Error(function, __LINE__)(L"SIGSYNC: %s", fault.ExcepText());
        // The missing signature may show in the fault's text or in its code, so both are searched.
        if (Contains(fault.ExcepText(), L": no such value") || Contains(fault.ExcepText(), L"no such signature") ||
            Contains(fault.ErrorCode(), L"NO_SUCH_SIGNATURE")) {
            Comment()(L"SIGSYNC: Signature already deleted");
        } else {
            AddSigSyncFailure(name, fault.ExcepText(), TRUE, TRUE);
        }
    }
}

// Replaces the contents of the list with the server's signatures. A failure throws instead of
// leaving an empty list, because the callers would take that as every signature deleted on the
// server and remove the local files.
void CSignatureSync::ReadKXSSigs(std::vector<SignatureRecord> &signatures)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(ReadKXSSigs);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    signatures.clear();
    Rpc::GetSignaturesRequest request;
    HeldResponse answer = Send(*m_pConnection, request, function, __LINE__);
    // The cast gives null for a missing answer as well as for one of another type, so the test
    // below covers both.
    auto *list = dynamic_cast<Rpc::GetSignaturesResponse *>(answer.get());
    CSignatureConsumerImpl consumer(signatures);
    if (!list || !list->Consume(&consumer)) {
        ThrowSigSyncError(L"Failed to read signatures from server.", L"Failed to consume GetSignaturesResponse",
                          function, __LINE__, TRUE, TRUE);
    }
    Comment()(L"SIGSYNC:");
    Comment()(L"SIGSYNC: Signature(s) read from KXS:");
    for (const SignatureRecord &signature : signatures) {
        Comment()(L"SIGSYNC:\tName: '%s'", signature.name.c_str());
        Comment()(L"SIGSYNC:\t\tId: '%s'", signature.id.c_str());
        Comment()(L"SIGSYNC:\t\tType: '%s'", signature.type.c_str());
        Comment()(L"SIGSYNC:\t\tPlain: '%s'", signature.plain.c_str());
        Comment()(L"SIGSYNC:\t\tHTML: '%s'", signature.html.c_str());
    }
    Comment()(L"SIGSYNC:");
    Comment()(L"SIGSYNC:");
}

// Deletes the local files of signatures that were on the server at the last run and are no longer.
// The comparison is by name, not id: if "Work" was renamed to "Office", "Work" counts as gone. An
// empty map, as on a first run, deletes nothing.
void CSignatureSync::IdentifyKXSDelsAndApplyToOL(const std::map<std::wstring, std::wstring> &previousIdToName,
                                                 const std::vector<SignatureRecord> &signatures)
{
    CLogBlock block(AreaSync, FnInternal, KVX_SIGSYNC_NAME(IdentifyKXSDelsAndApplyToOL), m_strObjName);
    for (const auto &[id, name] : previousIdToName) {
        const bool onServer = std::any_of(signatures.begin(), signatures.end(),
                                          [&](const SignatureRecord &signature) { return signature.name == name; });
        // A signature waiting for its push is the user's only copy; a name unsafe as a file name
        // never became files.
        if (onServer || m_pendingPush.count(name) || !IsSafeSigFileName(name)) {
            continue;
        }
        Comment()(L"SIGSYNC: Deleting files and directories for signature: '%s'", name.c_str());
        DeleteKXSSigFromOL(name);
    }
}

// Ends a run, complete or not: reports failures, closes the progress row, then drops the
// connection. Either pointer may still be null when InitSigSync failed early.
void CSignatureSync::Uninit(bool success)
{
    const wchar_t *function = KVX_SIGSYNC_NAME(Uninit);
    CLogBlock block(AreaSync, FnInternal, function, m_strObjName);
    try {
        // The message about single signatures is made only for a run that reached its end; a run
        // that broke off shows through its progress row.
        if (success && !m_failures.empty() && AddLocalFailuresMessage() != 0) {
            Error(function, __LINE__)(L"SIGSYNC: Failed to generate local failures msg");
        }
        if (m_pConnection && m_pProgressTask) {
            if (!success) {
                m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusFailed,
                                                   L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
            } else if (!m_failures.empty()) {
                // The run finished but some signatures did not, so the row still ends as failed.
                m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusFailed, L"failed");
            } else {
                m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusCompleted, L"completedSucc");
            }
        }
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        // Logged and not passed on, so the connection below is still released.
        Error(function, __LINE__)(L"SIGSYNC: Failed in Uninit");
    }
    m_pProgressTask = nullptr;
    // A connection given by the caller stays the caller's; only one made by InitSigSync is
    // deleted, and only after the progress row was closed through it.
    if (m_bOwnsConnection) {
        delete m_pConnection;
    }
    m_pConnection = nullptr;
    m_pGivenConnection = nullptr;
    m_bOwnsConnection = FALSE;
}

// An empty name means the failure concerns the run and not one signature. PushFailedSince looks at
// records with both flags set.
void CSignatureSync::AddSigSyncFailure(const std::wstring &name, const std::wstring &reason, BOOL push, BOOL content)
{
    m_failures.push_back(SigSyncFailure{name, reason, push, content});
}

// Does nothing for a success code. Otherwise it records userText as a failure of the run and
// throws with logText, so a caller needs no return after it; fatal picks the exception type, which
// decides whether ModKXSSig lets the run go on.
void CSignatureSync::CheckSigSyncResult(HRESULT hr, const wchar_t *userText, const wchar_t *logText,
                                        const wchar_t *function, int line, BOOL fatal, BOOL content)
{
    if (FAILED(hr)) {
        wchar_t message[1024];
        // E_FAIL with the text "SHGetFolderPath failed" gives "SHGetFolderPath failed. hr:
        // 80004005".
        swprintf(message, 1024, L"%ls. hr: %08X", logText ? logText : L"", static_cast<unsigned>(hr));
        AddSigSyncFailure(L"", userText ? userText : L"", TRUE, content);
        std::wstring name = function ? function : L"";
        const size_t colon = name.rfind(L"::");
        if (colon != std::wstring::npos) {
            // Skips the two colons as well: "Korvex::Sync::CSignatureSync::AddKXSSig" becomes
            // "AddKXSSig".
            name.erase(0, colon + 2);
        }
        if (fatal) {
            throw SigSyncExceptionFatal(message, name, line);
        }
        throw SigSyncException(message, name, line);
    }
}

void CSignatureSync::ThrowSigSyncError(const wchar_t *userText, const wchar_t *logText, const wchar_t *function,
                                       int line, BOOL fatal, BOOL content)
{
    // E_FAIL is a failure code, so this call records the failure and throws; the function does not
    // return to its caller.
    CheckSigSyncResult(E_FAIL, userText, logText, function, line, fatal, content);
    throw SigSyncException(logText ? logText : L"", function ? function : L"", line);
}

}  // namespace Korvex::Sync

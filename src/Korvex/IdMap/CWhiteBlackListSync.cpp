#include "IdMap/CWhiteBlackListSync.h"

#include <mapiutil.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "IdMap/CSafeBlockedDlgHook.h"
#include "IdMap/WhiteBlackListSyncException.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ProfileParams.h"
#include "Requests/GetWhiteBlackListRequest.h"
#include "Requests/GetWhiteBlackListResponse.h"
#include "Requests/ModifyWhiteBlackListRequest.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Rpc {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\CWhiteBlackListSync.cpp";
constexpr size_t kMaxMessageChars = 255;
constexpr size_t kMaxLimitChars = 1000;

#define KVX_WB_COMMENT KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)

// Passes of the process run one at a time: the dialog hook's threads and the sync thread alike.
Util::CriticalSection g_csPasses;

[[noreturn]] void Fail(const wchar_t *function, int line, const std::wstring &text)
{
    wchar_t message[kMaxMessageChars + 1];
    _snwprintf(message, kMaxMessageChars, L"%s line %d %s", function, line, text.c_str());
    message[kMaxMessageChars] = L'\0';
    KVX_RPC_ERROR(function)(L"%s", message);
    throw WhiteBlackListSyncException(message);
}

[[noreturn]] void FailHr(const wchar_t *function, int line, const wchar_t *what, HRESULT hr)
{
    wchar_t text[kMaxMessageChars + 1];
    _snwprintf(text, kMaxMessageChars, L"%s. Failed with hr: %08X", what, static_cast<unsigned>(hr));
    text[kMaxMessageChars] = L'\0';
    Fail(function, line, text);
}

bool Contains(const CWhiteBlackListSync::List &list, const std::wstring &entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// Some entry of one list is missing from the other.
bool DifferAsSets(const CWhiteBlackListSync::List &a, const CWhiteBlackListSync::List &b)
{
    return std::any_of(a.begin(), a.end(), [&](const std::wstring &e) { return !Contains(b, e); }) ||
           std::any_of(b.begin(), b.end(), [&](const std::wstring &e) { return !Contains(a, e); });
}

// The text of a string property; false when the object does not hold it.
bool ReadText(IMAPIProp *object, ULONG tag, std::wstring &text)
{
    ScopedBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(object, tag, value.Out())) || !value || value.Get()->ulPropTag != tag) {
        return false;
    }
    text = value.Get()->Value.lpszW ? value.Get()->Value.lpszW : L"";
    return true;
}

HRESULT WriteText(IMAPIProp *object, ULONG tag, const std::wstring &text)
{
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<wchar_t *>(text.c_str());
    return object->SetProps(1, &value, nullptr);
}

void LogChanges(const wchar_t *kind, const CWhiteBlackListSync::Changes &changes)
{
    if (changes.empty()) {
        return;
    }
    KVX_WB_COMMENT(L"WBSYNC: %d %s change(s):", static_cast<int>(changes.size()), kind);
    for (size_t i = 0; i < changes.size(); ++i) {
        KVX_WB_COMMENT(L"WBSYNC: %3d %s\t\t\t\t\t%s", static_cast<int>(i), changes[i].address.c_str(),
                       changes[i].kind == CWhiteBlackListSync::ADD ? L"ADD" : L"DEL");
    }
}

// ADD for every entry of the current list missing from the base, then DEL for the reverse.
CWhiteBlackListSync::Changes Diff(const CWhiteBlackListSync::List &current, const CWhiteBlackListSync::List &base)
{
    CWhiteBlackListSync::Changes changes;
    for (const std::wstring &entry : current) {
        if (!Contains(base, entry)) {
            changes.push_back({entry, CWhiteBlackListSync::ADD});
        }
    }
    for (const std::wstring &entry : base) {
        if (!Contains(current, entry)) {
            changes.push_back({entry, CWhiteBlackListSync::DEL});
        }
    }
    return changes;
}

}  // namespace

CWhiteBlackListSync::CWhiteBlackListSync(UserSession *session, IMAPISupport *support, KorvexConnection *connection,
                                         const MAPIUID *accountPrefsUid)
    : m_pUserSession(session), m_pMAPISup(support), m_pConnection(connection),
      m_pUIDOfProfsectWhereOLWhiteBlackListsStored(accountPrefsUid)
{
}

CWhiteBlackListSync::~CWhiteBlackListSync()
{
    if (m_bOwnsConnection) {
        delete m_pConnection;
    }
}

CWhiteBlackListSync::List CWhiteBlackListSync::ParseList(const wchar_t *text)
{
    List list;
    if (!text) {
        return list;
    }
    const wchar_t *piece = text;
    for (;;) {
        const wchar_t *end = wcschr(piece, L';');
        const wchar_t *last = end ? end : piece + wcslen(piece);
        const wchar_t *first = piece;
        while (first < last && *first == L' ') {
            ++first;
        }
        while (last > first && last[-1] == L' ') {
            --last;
        }
        if (last > first) {
            list.emplace_back(first, last);
        }
        if (!end) {
            return list;
        }
        piece = end + 1;
    }
}

std::wstring CWhiteBlackListSync::JoinList(const List &list)
{
    const wchar_t *const function = L"Korvex::Rpc::CWhiteBlackListSync::JoinList";
    std::wstring text;
    for (const std::wstring &entry : list) {
        if (entry.find(L';') != std::wstring::npos) {
            KVX_RPC_WARNING(function)(L"WBSYNC: '%s' holds ';' and cannot be stored - skipped", entry.c_str());
            continue;
        }
        text += entry;
        text += L';';
    }
    return text;
}

void CWhiteBlackListSync::CWhiteBlackListProviderImpl::GetEntry(int index, const wchar_t *&address, int &add)
{
    if (index < 0 || index >= GetCount()) {
        address = nullptr;
        add = 0;
        return;
    }
    address = m_changes[static_cast<size_t>(index)].address.c_str();
    add = m_changes[static_cast<size_t>(index)].kind == ADD ? 1 : 0;
}

void CWhiteBlackListSync::CWhiteBlackListConsumerImpl::Add(List &list, const wchar_t *address)
{
    // Entries Outlook cannot hold are left out here, so that no pass sees them as differences.
    List parsed = ParseList(address);
    if (parsed.size() == 1 && parsed[0] == address) {
        list.push_back(parsed[0]);
    } else if (!parsed.empty()) {
        KVX_RPC_WARNING(L"Korvex::Rpc::CWhiteBlackListSync")(L"WBSYNC: server entry '%s' skipped", address);
    }
}

int CWhiteBlackListSync::SyncWhiteBlackLists(int mode)
{
    const wchar_t *const function = L"CWhiteBlackListSync::SyncWhiteBlackLists";
    ::CLogBlock block(Util::LogBits::AreaGeneral, Util::LogBits::FnInternal, function, L"");
    if (Util::GetApplicationType() != Util::AppTypeOutlook) {
        KVX_WB_COMMENT(L"WBSYNC: disabled outside Outlook");
        return 0;
    }
    Util::AutoCriticalSection passes(g_csPasses);
    Util::AutoCriticalSection instance(m_cs);
    try {
        if (!m_pUserSession) {
            Fail(function, __LINE__, L"NULL m_pUserSession");
        }
        if (!m_pMAPISup) {
            Fail(function, __LINE__, L"NULL m_pMAPISup");
        }
        if (!m_pUIDOfProfsectWhereOLWhiteBlackListsStored) {
            Fail(function, __LINE__, L"NULL m_pUIDOfProfsectWhereOLWhiteBlackListsStored");
        }
        if (Util::IsOutlookOfflineExport(UserSession::GetGlobalProfileName())) {
            KVX_RPC_WARNING(function)(L"WhiteBlacklists sync suppressed because OL offline");
            return 0;
        }
        if (Mapi::IsBESKVX()) {
            return 0;
        }
        Pass(mode != 0 || CSafeBlockedDlgHook::IsOLSafeBlockedUIVisible());
        return 1;
    } catch (const WhiteBlackListSyncException &e) {
        KVX_RPC_ERROR(function)(L"%s", e.Message());
    } catch (const RpcException &e) {
        KVX_WB_COMMENT(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        KVX_RPC_ERROR(function)(L"WBSYNC: ERROR: Unknown fault");
    }
    return 0;
}

void CWhiteBlackListSync::Pass(bool refresh)
{
    List whiteSnapshot, blackSnapshot, olWhite, olBlack, kxsWhite, kxsBlack;
    if (!ReadSnapshots(whiteSnapshot, blackSnapshot)) {
        KVX_WB_COMMENT(L"WBSYNC: No snapshots...first time whitelist and blacklist sync");
        ReadOLLists(olWhite, olBlack);
        ReadKXSLists(kxsWhite, kxsBlack);
        Changes whiteChanges, blackChanges;
        for (const std::wstring &entry : olWhite) {
            if (!Contains(kxsWhite, entry)) {
                whiteChanges.push_back({entry, ADD});
            }
        }
        for (const std::wstring &entry : olBlack) {
            if (!Contains(kxsBlack, entry)) {
                blackChanges.push_back({entry, ADD});
            }
        }
        const auto merge = [this](bool white, List &outlook, const List &server) {
            const size_t before = outlook.size();
            for (const std::wstring &entry : server) {
                if (!Contains(outlook, entry)) {
                    outlook.push_back(entry);
                }
            }
            if (outlook.size() != before) {
                PersistListToOL(white, outlook);
            }
        };
        merge(true, olWhite, kxsWhite);
        merge(false, olBlack, kxsBlack);
        if (!blackChanges.empty()) {
            PersistChangesToKXS(false, blackChanges);
        }
        if (!whiteChanges.empty()) {
            PersistChangesToKXS(true, whiteChanges);
        }
        WriteSnapshot(false, olBlack);
        WriteSnapshot(true, olWhite);
        return;
    }
    KVX_WB_COMMENT(L"WBSYNC: Found snapshots");
    ReadOLLists(olWhite, olBlack);
    Changes whiteChanges, blackChanges;
    if (CalcOLChanges(olWhite, whiteSnapshot, whiteChanges, olBlack, blackSnapshot, blackChanges)) {
        if (!whiteChanges.empty()) {
            PersistChangesToKXS(true, whiteChanges);
        }
        if (!blackChanges.empty()) {
            PersistChangesToKXS(false, blackChanges);
        }
        ReadKXSLists(kxsWhite, kxsBlack);
        PersistListToOL(true, kxsWhite);
        WriteSnapshot(true, kxsWhite);
        PersistListToOL(false, kxsBlack);
        WriteSnapshot(false, kxsBlack);
        refresh = false;
    }
    if (refresh) {
        ReadKXSLists(kxsWhite, kxsBlack);
        ReadOLLists(olWhite, olBlack);
        if (DifferAsSets(olWhite, kxsWhite)) {
            PersistListToOL(true, kxsWhite);
            WriteSnapshot(true, kxsWhite);
        }
        UpdateOutlookUI(true, kxsWhite);
        if (DifferAsSets(olBlack, kxsBlack)) {
            PersistListToOL(false, kxsBlack);
            WriteSnapshot(false, kxsBlack);
        }
        UpdateOutlookUI(false, kxsBlack);
    }
}

void CWhiteBlackListSync::EnsureConnection()
{
    const wchar_t *const function = L"CWhiteBlackListSync::EnsureConnection";
    if (m_pConnection) {
        return;
    }
    Mapi::ProfileParams params;
    const HRESULT hr = Mapi::GetProfileParams(m_pMAPISup, &params);
    if (FAILED(hr)) {
        KVX_WB_COMMENT(L"%hs. could not get profile params, hr: %x", "CWhiteBlackListSync::EnsureConnection",
                       static_cast<unsigned>(hr));
        return;
    }
    std::wstring proxy;
    if (params.nProxySelection == 4 && !params.wsProxyServer.empty() && !params.wsProxyPort.empty()) {
        proxy = std::wstring(params.wsProxyServer.c_str()) + L":" + params.wsProxyPort.c_str();
    }
    KVX_WB_COMMENT(L"proxy settings from the user profile:");
    KVX_WB_COMMENT(L"nProxySelection: %#x", static_cast<unsigned>(params.nProxySelection));
    KVX_WB_COMMENT(L"wsProxyServer: %s", params.wsProxyServer.c_str());
    KVX_WB_COMMENT(L"wsProxyPort: %s", params.wsProxyPort.c_str());
    KVX_WB_COMMENT(L"proxy (address:port): %s", proxy.c_str());
    m_pConnection = new KorvexConnection(L"WhiteBlackListSync", params.wsServerName.c_str(), params.nServerPort,
                                         params.bUseSecureConnection, params.nProxySelection,
                                         proxy.empty() ? nullptr : proxy.c_str(), FALSE);
    m_bOwnsConnection = true;
    m_pConnection->SetCurrentUser(params.wsEmailAddress.c_str());
    (void)function;
}

void CWhiteBlackListSync::ReadKXSLists(List &white, List &black)
{
    const wchar_t *const function = L"CWhiteBlackListSync::ReadKXSLists";
    white.clear();
    black.clear();
    EnsureConnection();
    Response *answer = nullptr;
    if (m_pConnection) {
        GetWhiteBlackListRequest request;
        m_pConnection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
    }
    if (!answer) {
        Fail(function, __LINE__, L"Failed to obtain KXS lists");
    }
    std::unique_ptr<Response, void (*)(Response *)> held(answer, Response::Manager::DeleteResponse);
    CWhiteBlackListConsumerImpl consumer(black, white);
    auto *lists = dynamic_cast<GetWhiteBlackListResponse *>(answer);
    if (!lists || !lists->Consume(&consumer)) {
        KVX_RPC_ERROR(function)(L"ERROR: WBSYNC Failed to consume GetWhiteBlackList response");
    }
}

void CWhiteBlackListSync::OpenSection(const MAPIUID *uid, ULONG flags, IProfSect **section, const wchar_t *function,
                                      const wchar_t *what)
{
    const HRESULT hr = m_pMAPISup->OpenProfileSection(const_cast<MAPIUID *>(uid), flags, section);
    if (FAILED(hr) || !*section) {
        FailHr(function, __LINE__, what, FAILED(hr) ? hr : MAPI_E_NOT_FOUND);
    }
}

void CWhiteBlackListSync::ReadOLLists(List &white, List &black)
{
    const wchar_t *const function = L"CWhiteBlackListSync::ReadOLLists";
    white.clear();
    black.clear();
    ScopedInterface<IProfSect> section;
    OpenSection(m_pUIDOfProfsectWhereOLWhiteBlackListsStored, MAPI_MODIFY, section.Out(), function,
                L"Failed to open prof sect");
    std::wstring text;
    if (ReadText(section.Get(), kBlockedSendersTag, text)) {
        KVX_WB_COMMENT(L"WBSYNC: OL Blacklist: %s", text.c_str());
        black = ParseList(text.c_str());
    }
    FixInvalidDomainEntries(section.Get(), black);
    if (ReadText(section.Get(), kSafeSendersTag, text)) {
        KVX_WB_COMMENT(L"WBSYNC: OL Whitelist: %s", text.c_str());
        white = ParseList(text.c_str());
    }
}

void CWhiteBlackListSync::FixInvalidDomainEntries(IProfSect *section, List &black)
{
    const wchar_t *const function = L"CWhiteBlackListSync::FixInvalidDomainEntries";
    std::wstring text;
    if (!ReadText(section, kInvalidDomainsTag, text) || text.empty()) {
        return;
    }
    KVX_WB_COMMENT(L"WBSYNC: Found invalid blocked domain(s): %s", text.c_str());
    const List domains = ParseList(text.c_str());
    if (domains.empty()) {
        return;
    }
    for (const std::wstring &domain : domains) {
        const std::wstring entry = L"@" + domain;
        if (!Contains(black, entry)) {
            black.push_back(entry);
        }
    }
    HRESULT hr = WriteText(section, kBlockedSendersTag, JoinList(black));
    if (FAILED(hr)) {
        FailHr(function, __LINE__, L"Failed to write fixed OL blacklist", hr);
    }
    hr = WriteText(section, kInvalidDomainsTag, L"");
    if (FAILED(hr)) {
        FailHr(function, __LINE__, L"Failed to clear OL invalid domain list", hr);
    }
    hr = section->SaveChanges(0);
    if (FAILED(hr)) {
        FailHr(function, __LINE__, L"Failed to save changes", hr);
    }
}

bool CWhiteBlackListSync::ReadSnapshots(List &white, List &black)
{
    const wchar_t *const function = L"CWhiteBlackListSync::ReadSnapshots";
    white.clear();
    black.clear();
    ScopedInterface<IProfSect> section;
    OpenSection(nullptr, 0, section.Out(), function, L"Failed to open prof sect");
    std::wstring text;
    if (!ReadText(section.Get(), kBlackSnapshotTag, text)) {
        return false;  // a white snapshot alone counts as none
    }
    KVX_WB_COMMENT(L"WBSYNC: Black snapshot: %s", text.c_str());
    black = ParseList(text.c_str());
    if (!ReadText(section.Get(), kWhiteSnapshotTag, text)) {
        return false;
    }
    KVX_WB_COMMENT(L"WBSYNC: White snapshot: %s", text.c_str());
    white = ParseList(text.c_str());
    return true;
}

bool CWhiteBlackListSync::CalcOLChanges(const List &olWhite, const List &whiteSnapshot, Changes &whiteChanges,
                                        const List &olBlack, const List &blackSnapshot, Changes &blackChanges)
{
    blackChanges = Diff(olBlack, blackSnapshot);
    LogChanges(L"blacklist", blackChanges);
    whiteChanges = Diff(olWhite, whiteSnapshot);
    LogChanges(L"whitelist", whiteChanges);
    const int total = static_cast<int>(blackChanges.size() + whiteChanges.size());
    KVX_WB_COMMENT(L"WBSYNC: Total changes: %d", total);
    return total > 0;
}

void CWhiteBlackListSync::PersistChangesToKXS(bool white, const Changes &changes)
{
    const wchar_t *const function = L"CWhiteBlackListSync::PersistChangesToKXS";
    EnsureConnection();
    if (!m_pConnection) {
        Fail(function, __LINE__, L"CWhiteBlackListSync::PersistChangesToKXS Failed to send changes to svr.");
    }
    if (Util::IsOutlookOfflineExport(UserSession::GetGlobalProfileName())) {
        return;
    }
    Util::ProgressTask *task = m_pConnection->CreateProgressTask(
        white ? Util::ProgressTask::TypeSafeSenders : Util::ProgressTask::TypeBlockedSenders, nullptr, 0, 0, false);
    CWhiteBlackListProviderImpl provider(changes, white);
    try {
        ModifyWhiteBlackListRequest request(&provider);
        Response *answer = nullptr;
        m_pConnection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
        Response::Manager::DeleteResponse(answer);
        m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusCompleted, L"completedSucc");
    } catch (const SoapFaultResponse &fault) {
        KVX_RPC_ERROR(function)(L"WBSYNC: ERROR in CWhiteBlackListSync::PersistChangesToKXS: %s", fault.ErrorCode());
        KVX_RPC_ERROR(function)(L"WBSYNC: ERROR in CWhiteBlackListSync::PersistChangesToKXS: %s", fault.ExcepText());
        const std::wstring text = fault.ExcepText() ? fault.ExcepText() : L"";
        if (text.find(L"exceed limit for ") != std::wstring::npos) {
            const size_t at = text.find(L"max is ");
            const std::wstring limit =
                at == std::wstring::npos ? std::wstring() : text.substr(at + 7, kMaxLimitChars);
            KVX_RPC_WARNING(function)(white ? L"WBSYNC: White limit exceeded. Max:%s" : L"WBSYNC: Black limit exceeded. Max:%s",
                                      limit.c_str());
            if (task && m_pConnection->GetProgressTask() == task) {
                task->SetParam(limit.c_str());
            }
            m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusFailed,
                                               white ? L"failedWhiteOverflow" : L"failedBlackOverflow");
        } else if (text.find(L": no such value") != std::wstring::npos) {
            KVX_WB_COMMENT(L"WBSYNC: Element already deleted");
            m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusCompleted, L"completedSucc");
        } else if (text.find(L" already exists") != std::wstring::npos) {
            KVX_WB_COMMENT(L"WBSYNC: Element already added");
            m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusCompleted, L"completedSucc");
        } else {
            m_pConnection->ReleaseProgressTask(Util::ProgressTask::StatusFailed, L"failed");
            Fail(function, __LINE__, L"CWhiteBlackListSync::PersistChangesToKXS Failed to send changes to svr.");
        }
    }
}

void CWhiteBlackListSync::WriteList(const MAPIUID *uid, ULONG tag, const List &list, const wchar_t *function,
                                    const wchar_t *openText)
{
    ScopedInterface<IProfSect> section;
    OpenSection(uid, MAPI_MODIFY, section.Out(), function, openText);
    HRESULT hr = WriteText(section.Get(), tag, JoinList(list));
    if (FAILED(hr)) {
        FailHr(function, __LINE__, L"Failed to write OL list", hr);
    }
    hr = section->SaveChanges(0);
    if (FAILED(hr)) {
        FailHr(function, __LINE__, L"Failed to save changes", hr);
    }
}

void CWhiteBlackListSync::PersistListToOL(bool white, const List &list)
{
    WriteList(m_pUIDOfProfsectWhereOLWhiteBlackListsStored, white ? kSafeSendersTag : kBlockedSendersTag, list,
              L"CWhiteBlackListSync::PersistListToOL", L"Failed to open prof sect");
}

void CWhiteBlackListSync::WriteSnapshot(bool white, const List &list)
{
    WriteList(nullptr, white ? kWhiteSnapshotTag : kBlackSnapshotTag, list, L"CWhiteBlackListSync::WriteSnapshot",
              L"Failed to open profsect");
}

void CWhiteBlackListSync::UpdateOutlookUI(bool white, const List &list)
{
    ::CLogBlock block(Util::LogBits::AreaGeneral, Util::LogBits::FnInternal, L"CWhiteBlackListSync::UpdateOutlookUI",
                      L"");
    if (!CSafeBlockedDlgHook::IsOLSafeBlockedUIVisible()) {
        return;
    }
    HWND box = CSafeBlockedDlgHook::GetSafeOrBlockedListboxHwnd(white ? 1 : 0);
    if (!box) {
        return;
    }
    for (const std::wstring &entry : list) {
        if (SendMessageW(box, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(entry.c_str())) ==
            LB_ERR) {
            SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        }
    }
    for (LRESULT item = 0;;) {
        const LRESULT length = SendMessageW(box, LB_GETTEXTLEN, static_cast<WPARAM>(item), 0);
        if (length == LB_ERR) {
            return;
        }
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        SendMessageW(box, LB_GETTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(text.data()));
        text.resize(wcslen(text.c_str()));
        if (!Contains(list, text)) {
            SendMessageW(box, LB_DELETESTRING, static_cast<WPARAM>(item), 0);
        } else {
            ++item;
        }
    }
}

}  // namespace Korvex::Rpc

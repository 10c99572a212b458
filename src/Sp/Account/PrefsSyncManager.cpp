#include "Account/PrefsSyncManager.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <utility>

#include "Account/StubCallLog.h"
#include "Context/IStoreContext.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/CEntryID.h"
#include "Objects/KorvexMessage.h"
#include "Provider/KorvexMsgStore.h"
#include "Requests/GetPrefsRequest.h"
#include "Requests/GetPrefsResponse.h"
#include "Requests/ModifyPrefsRequest.h"
#include "Requests/PrefsConsumer.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Sync {

namespace {

using namespace Util::LogBits;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\PrefsSyncManager.cpp";
constexpr const wchar_t *kSetText = L"Korvex::Sync::PrefsSyncManager::SetOOFText";
constexpr const wchar_t *kGetSettings = L"Korvex::Sync::PrefsSyncManager::GetOOFSettings";
constexpr const wchar_t *kCreate = L"Korvex::Sync::PrefsSyncManager::CreateMAPIOOFMsg";
constexpr const wchar_t *kInbox = L"Korvex::Sync::PrefsSyncManager::OpenInbox";
constexpr const wchar_t *kOofTemplateClass = L"IPM.Note.Rules.OofTemplate.Microsoft";
constexpr const wchar_t *kReplyPref = L"korvexPrefOutOfOfficeReply";
constexpr const wchar_t *kEnabledPref = L"korvexPrefOutOfOfficeReplyEnabled";

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

// The two out-of-office preferences of an answer.
struct OofPrefs : Rpc::PrefsConsumer {
    int OnPref(const wchar_t *name, const wchar_t *value) override
    {
        if (_wcsicmp(name, kReplyPref) == 0) {
            reply = value;
            sawReply = true;
        } else if (_wcsicmp(name, kEnabledPref) == 0) {
            enabled = value;
            sawEnabled = true;
        }
        return 1;
    }
    std::wstring reply;
    std::wstring enabled;
    bool sawReply = false;
    bool sawEnabled = false;
};

// One request over a connection of the store's session; the answer is the caller's to delete.
HRESULT SendToServer(Store::IStoreContext *context, Rpc::Request &request, Rpc::Response **answer,
                     const wchar_t *function)
{
    *answer = nullptr;
    if (!context) {
        ErrorLine(function, __LINE__)(L"No store context");
        return E_INVALIDARG;
    }
    std::wstring profile;
    context->GetProfileName(profile);
    Mapi::MapiWString server;
    context->GetServerName(server);
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(profile.c_str());
    if (!session || server.empty()) {
        ErrorLine(function, __LINE__)(L"No server session for the store's profile '%ls'", profile.c_str());
        return MAPI_E_NETWORK_ERROR;
    }
    try {
        Rpc::KorvexConnection connection(L"Prefs", server.c_str(), session->Port(), session->IsSecure(),
                                         session->ProxySelection(), session->ProxyServer(), FALSE);
        connection.SetProfileName(profile.c_str());
        connection.SendRequestSynchronousKC(request, answer, function, __LINE__);
    } catch (const Rpc::RpcException &e) {
        ErrorLine(function, __LINE__)(L"Caught '%ls: %ls'", e.ExcepType(), e.ExcepText());
        Rpc::Response::Manager::DeleteResponse(*answer);
        *answer = nullptr;
        return MAPI_E_NETWORK_ERROR;
    }
    if (!*answer) {
        ErrorLine(function, __LINE__)(L"No answer from the server");
        return MAPI_E_NETWORK_ERROR;
    }
    return S_OK;
}

// The Inbox's entry id as the store's special folders know it.
HRESULT InboxEntryId(IMsgStore *store, Mapi::CEntryID &inbox)
{
    Store::KorvexMsgStore *own = Store::KorvexMsgStore::FromObject(store);
    if (own) {
        Store::SpecialFolderEid eid = own->GetInboxEid();
        own->Release();
        if (eid.cb) {
            inbox = static_cast<const SBinary &>(eid);
            return S_OK;
        }
    }
    ErrorLine(kInbox, __LINE__)(L"Failed to find inbox entryid");
    return MAPI_E_NOT_FOUND;
}

// The Inbox, opened through the store (so a store object's folder comes back).
HRESULT OpenInbox(IMsgStore *store, Util::ScopedInterface<IMAPIFolder> &inbox)
{
    if (!store) {
        return E_INVALIDARG;
    }
    Mapi::CEntryID eid;
    HRESULT hr = InboxEntryId(store, eid);
    if (FAILED(hr)) {
        return hr;
    }
    ULONG type = 0;
    hr = store->OpenEntry(eid, eid, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                          reinterpret_cast<IUnknown **>(inbox.Out()));
    if (FAILED(hr) || !inbox) {
        ErrorLine(kInbox, __LINE__)(L"Failed to open the inbox. Error 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    return S_OK;
}

volatile LONG g_autoAddResult = S_OK;
volatile LONG g_autoAddValue = TRUE;
volatile LONG g_lastAutoAddSet = FALSE;

}  // namespace

PrefsSyncManager *PrefsSyncManager::GetInstance()
{
    static PrefsSyncManager instance;
    return &instance;
}

HRESULT PrefsSyncManager::GetSenderDetails(Store::IStoreContext *, Rpc::KorvexConnection *, Mapi::MapiWString &,
                                           Mapi::MapiWString &)
{
    StubCallLog::Record("PrefsSyncManager::GetSenderDetails");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::GetKXSPrefs(Store::IStoreContext *, std::map<std::wstring, std::wstring> &)
{
    StubCallLog::Record("PrefsSyncManager::GetKXSPrefs");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::SetKXSPrefs(Store::IStoreContext *, const std::map<std::wstring, std::wstring> &)
{
    StubCallLog::Record("PrefsSyncManager::SetKXSPrefs");
    return E_NOTIMPL;
}

HRESULT PrefsSyncManager::GetAutoAddInvites(Store::IStoreContext *, BOOL &autoAdd)
{
    StubCallLog::Record("PrefsSyncManager::GetAutoAddInvites");
    HRESULT hr = static_cast<HRESULT>(InterlockedCompareExchange(&g_autoAddResult, 0, 0));
    if (SUCCEEDED(hr)) {
        autoAdd = InterlockedCompareExchange(&g_autoAddValue, 0, 0) ? TRUE : FALSE;
    }
    return hr;
}

HRESULT PrefsSyncManager::SetAutoAddInvites(Store::IStoreContext *, BOOL autoAdd)
{
    StubCallLog::Record("PrefsSyncManager::SetAutoAddInvites");
    InterlockedExchange(&g_lastAutoAddSet, autoAdd ? TRUE : FALSE);
    return S_OK;
}

HRESULT PrefsSyncManager::IsMAPIOOFMsg(IMsgStore *store, IMessage *message, BOOL &isTemplate)
{
    StubCallLog::Record("PrefsSyncManager::IsMAPIOOFMsg");
    isTemplate = FALSE;
    if (!store || !message) {
        return E_INVALIDARG;
    }
    SizedSPropTagArray(3, tags) = {3, {PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS, PR_PARENT_ENTRYID}};
    ULONG count = 0;
    Util::ScopedBuffer<SPropValue> values;
    HRESULT hr = message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, values.Out());
    if (FAILED(hr) || !values || count != 3) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const SPropValue *v = values.Get();
    if (v[0].ulPropTag != PR_MESSAGE_CLASS_W || _wcsicmp(v[0].Value.lpszW, kOofTemplateClass) != 0 ||
        v[1].ulPropTag != PR_MESSAGE_FLAGS || !(v[1].Value.l & MSGFLAG_ASSOCIATED) ||
        v[2].ulPropTag != PR_PARENT_ENTRYID) {
        return S_OK;
    }
    Mapi::CEntryID inbox;
    if (FAILED(InboxEntryId(store, inbox))) {
        return S_OK;
    }
    ULONG same = 0;
    hr = store->CompareEntryIDs(inbox, inbox, v[2].Value.bin.cb, reinterpret_cast<ENTRYID *>(v[2].Value.bin.lpb), 0,
                                &same);
    isTemplate = SUCCEEDED(hr) && same ? TRUE : FALSE;
    return S_OK;
}

HRESULT PrefsSyncManager::GetMAPIOOFText(IMessage *message, std::wstring &text)
{
    StubCallLog::Record("PrefsSyncManager::GetMAPIOOFText");
    text.clear();
    if (!message) {
        return E_INVALIDARG;
    }
    Util::ScopedBuffer<SPropValue> body;
    HRESULT hr = HrGetOneProp(message, PR_BODY_W, body.Out());
    if (SUCCEEDED(hr) && body) {
        text = body->Value.lpszW ? body->Value.lpszW : L"";
        return S_OK;
    }
    if (hr == MAPI_E_NOT_FOUND) {
        return S_OK;  // a template without a body holds an empty reply
    }
    // A long text is only read through its stream.
    Util::ScopedInterface<IStream> stream;
    hr = message->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READ, 0, reinterpret_cast<IUnknown **>(stream.Out()));
    if (FAILED(hr)) {
        return hr;
    }
    wchar_t chunk[2048];
    ULONG read = 0;
    while (SUCCEEDED(hr = stream->Read(chunk, sizeof(chunk), &read)) && read) {
        text.append(chunk, read / sizeof(wchar_t));
    }
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PrefsSyncManager::SetOOFText(Store::IStoreContext *context, const wchar_t *text)
{
    StubCallLog::Record("PrefsSyncManager::SetOOFText");
    int written = 0;
    Rpc::ModifyPrefsRequest request(nullptr, text ? text : L"", nullptr, nullptr, written, nullptr, nullptr, nullptr,
                                    nullptr);
    if (!written) {
        ErrorLine(kSetText, __LINE__)(L"Could not build the out-of-office reply request");
        return E_FAIL;
    }
    Rpc::Response *answer = nullptr;
    HRESULT hr = SendToServer(context, request, &answer, kSetText);
    Rpc::Response::Manager::DeleteResponse(answer);
    return hr;
}

HRESULT PrefsSyncManager::GetOOFSettings(Store::IStoreContext *context, std::wstring &replyText, BOOL &enabled)
{
    StubCallLog::Record("PrefsSyncManager::GetOOFSettings");
    replyText.clear();
    enabled = FALSE;
    Rpc::GetPrefsRequest request(nullptr);
    Rpc::Response *answer = nullptr;
    HRESULT hr = SendToServer(context, request, &answer, kGetSettings);
    if (FAILED(hr)) {
        return hr;
    }
    auto *prefs = dynamic_cast<Rpc::GetPrefsResponse *>(answer);
    OofPrefs found;
    const int consumed = prefs ? prefs->Consume(&found) : 0;
    Rpc::Response::Manager::DeleteResponse(answer);
    if (!consumed) {
        ErrorLine(kGetSettings, __LINE__)(L"The server's answer holds no readable preferences");
        return MAPI_E_CORRUPT_DATA;
    }
    // A preference the server does not hold is taken as empty (the text) or off (the switch).
    for (const auto &[seen, name] : {std::pair{found.sawReply, kReplyPref}, std::pair{found.sawEnabled, kEnabledPref}}) {
        if (!seen) {
            ErrorLine(kGetSettings, __LINE__)(L"The server's preferences have no %ls; it is taken as empty", name);
        }
    }
    replyText = found.reply;
    enabled = found.enabled == L"TRUE" ? TRUE : FALSE;
    return S_OK;
}

HRESULT PrefsSyncManager::CreateMAPIOOFMsg(IMsgStore *store, const wchar_t *replyText, Mapi::CEntryID &entryId)
{
    StubCallLog::Record("PrefsSyncManager::CreateMAPIOOFMsg");
    entryId.Clear();
    Util::ScopedInterface<IMAPIFolder> inbox;
    HRESULT hr = OpenInbox(store, inbox);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedInterface<IMessage> created;
    hr = inbox->CreateMessage(nullptr, MAPI_ASSOCIATED, created.Out());
    if (FAILED(hr)) {
        ErrorLine(kCreate, __LINE__)(L"Failed to create the out-of-office template. Error 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    Store::KorvexMessage *own = Store::KorvexMessage::FromObject(created.Get());
    if (!own) {
        ErrorLine(kCreate, __LINE__)(L"Failed to get KorvexMessage");
        return E_FAIL;
    }
    // The text came from the server: the local message is written as it stands, with nothing to
    // send back.
    IMessage *inner = own->InnerMessage();
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(kOofTemplateClass);
    values[1].ulPropTag = PR_BODY_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(replyText ? replyText : L"");
    hr = inner ? inner->SetProps(2, values, nullptr) : E_FAIL;
    if (SUCCEEDED(hr)) {
        hr = inner->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (SUCCEEDED(hr)) {
        entryId = inner;
        hr = entryId.IsEmpty() ? E_FAIL : S_OK;
    }
    own->Release();
    if (FAILED(hr)) {
        ErrorLine(kCreate, __LINE__)(L"Failed to save the out-of-office template. Error 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT PrefsSyncManager::GetMAPIOOFMsgEID(IMsgStore *store, Mapi::CEntryID &entryId)
{
    StubCallLog::Record("PrefsSyncManager::GetMAPIOOFMsgEID");
    entryId.Clear();
    Util::ScopedInterface<IMAPIFolder> inbox;
    HRESULT hr = OpenInbox(store, inbox);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedInterface<IMAPITable> table;
    hr = inbox->GetContentsTable(MAPI_ASSOCIATED | MAPI_UNICODE, table.Out());
    if (FAILED(hr)) {
        return hr;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_CLASS_W}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    while (SUCCEEDED(hr)) {
        SRowSet *rows = nullptr;
        hr = table->QueryRows(64, 0, &rows);
        if (FAILED(hr) || !rows) {
            break;
        }
        const ULONG count = rows->cRows;
        for (ULONG r = 0; r < count && entryId.IsEmpty(); ++r) {
            const SPropValue *v = rows->aRow[r].lpProps;
            if (rows->aRow[r].cValues == 2 && v[0].ulPropTag == PR_ENTRYID && v[1].ulPropTag == PR_MESSAGE_CLASS_W &&
                _wcsicmp(v[1].Value.lpszW, kOofTemplateClass) == 0) {
                entryId = v[0].Value.bin;
            }
        }
        FreeProws(rows);
        if (!count || !entryId.IsEmpty()) {
            break;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return entryId.IsEmpty() ? MAPI_E_NOT_FOUND : S_OK;
}

void PrefsSyncManager::SetAutoAddInvitesAnswer(HRESULT hr, BOOL autoAdd)
{
    InterlockedExchange(&g_autoAddResult, hr);
    InterlockedExchange(&g_autoAddValue, autoAdd ? TRUE : FALSE);
}

BOOL PrefsSyncManager::LastAutoAddInvitesSet() { return InterlockedCompareExchange(&g_lastAutoAddSet, 0, 0); }

}  // namespace Korvex::Sync

#include "Account/PrefsSyncManager.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <comutil.h>

#include <cwchar>
#include <memory>
#include <utility>

#include "Account/AccountSyncSupport.h"
#include "Context/IStoreContext.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Mapi/CEntryID.h"
#include "Mapi/NamedPropsManager.h"
#include "Objects/KorvexMessage.h"
#include "Provider/KorvexMsgStore.h"
#include "Requests/GetPrefsRequest.h"
#include "Requests/GetPrefsResponse.h"
#include "Requests/ModifyPrefsRequest.h"
#include "Rpc/Dom.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/Synchronizer.h"

namespace Korvex::Sync {

namespace {

using AccountSync::Comment;
using AccountSync::Error;
using AccountSync::Warning;
using Mapi::NamedProps;

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\PrefsSyncManager.cpp";
constexpr const wchar_t *kOofTemplateClass = L"IPM.Note.Rules.OofTemplate.Microsoft";
constexpr const wchar_t *kReplyPref = L"korvexPrefOutOfOfficeReply";
constexpr const wchar_t *kEnabledPref = L"korvexPrefOutOfOfficeReplyEnabled";
constexpr const wchar_t *kFromDisplayPref = L"korvexPrefFromDisplay";
constexpr const wchar_t *kFromAddressPref = L"korvexPrefFromAddress";
constexpr const wchar_t *kAutoAddPref = L"korvexPrefCalendarAutoAddInvites";
// The body of the template is read in pieces of at most this many bytes.
constexpr ULONG kBodyChunk = 2046;

#define KVX_PREFS_NAME(name) L"Korvex::Sync::PrefsSyncManager::" L## #name

Mapi::NamedProps *NamesOf(Store::IStoreContext *context)
{
    IMsgStore *store = context ? context->GetInnerStore() : nullptr;
    return store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
}

using Connection = std::unique_ptr<Rpc::KorvexConnection>;

// A copy of the store's synchronizer's connection, or null (logged).
Connection CloneFromSynchronizer(Store::IStoreContext *context, const wchar_t *function)
{
    Util::ScopedInterface<Synchronizer> synchronizer(context ? context->GetSynchronizer() : nullptr);
    if (!synchronizer) {
        Error(kSource, function, __LINE__)(L"Failed to get synchronizer");
        return nullptr;
    }
    Connection connection(synchronizer->CloneConnection(L"PrefsSync"));
    if (!connection) {
        Error(kSource, function, __LINE__)(L"Failed to get connection");
    }
    return connection;
}

// Sends the request and gives its answer (the caller's to delete); false after a server or
// transport failure, which is logged.
bool Send(Rpc::KorvexConnection *connection, Rpc::Request &request, Rpc::Response *&answer, const wchar_t *function)
{
    answer = nullptr;
    try {
        connection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
        return true;
    } catch (const Rpc::RpcException &e) {
        Error(kSource, function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
    }
    Rpc::Response::Manager::DeleteResponse(answer);
    answer = nullptr;
    return false;
}

// A binary property of the store, read through its stream when it is too large for GetProps.
HRESULT ReadBinary(IMsgStore *store, ULONG tag, std::vector<BYTE> &bytes)
{
    bytes.clear();
    Util::ScopedBuffer<SPropValue> value;
    HRESULT hr = HrGetOneProp(store, tag, value.Out());
    if (SUCCEEDED(hr) && value && value->ulPropTag == tag) {
        bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
        return S_OK;
    }
    if (hr != MAPI_E_NOT_ENOUGH_MEMORY && hr != E_OUTOFMEMORY) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    Util::ScopedInterface<IStream> stream;
    hr = store->OpenProperty(tag, &IID_IStream, STGM_READ, 0, reinterpret_cast<IUnknown **>(stream.Out()));
    if (FAILED(hr) || !stream) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    BYTE chunk[16384];
    ULONG read = 0;
    while (SUCCEEDED(hr = stream->Read(chunk, sizeof(chunk), &read)) && read) {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    return FAILED(hr) ? hr : S_OK;
}

bool IsTrue(const PrefsMap &prefs, const wchar_t *name)
{
    auto found = prefs.find(name);
    return found != prefs.end() && found->second == L"TRUE";
}

// The Inbox's entry id as the wrapped store knows it.
HRESULT InboxEntryId(IMsgStore *store, Mapi::CEntryID &inbox)
{
    Store::KorvexMsgStore *own = Store::KorvexMsgStore::FromObject(store);
    if (own) {
        Store::SpecialFolderEid eid = own->GetInboxEid();
        own->Release();
        if (eid.cb && eid.lpb) {
            inbox = static_cast<const SBinary &>(eid);
            return S_OK;
        }
    }
    Error(kSource, KVX_PREFS_NAME(InboxEntryId), __LINE__)(L"Failed to find inbox entryid");
    return MAPI_E_NOT_FOUND;
}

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
        Error(kSource, KVX_PREFS_NAME(OpenInbox), __LINE__)(L"Failed to open the inbox. Error 0x%x",
                                                           static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    return S_OK;
}

// Sends a request that changes preferences over a copy of the synchronizer's connection.
HRESULT SendModify(Store::IStoreContext *context, Rpc::Request &request, const wchar_t *function)
{
    Connection connection = CloneFromSynchronizer(context, function);
    if (!connection) {
        return E_FAIL;
    }
    if (!NamesOf(context)) {
        Error(kSource, function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    SetRequestTargetAccount(&request, context);
    Rpc::Response *answer = nullptr;
    if (!Send(connection.get(), request, answer, function)) {
        return E_FAIL;
    }
    if (!answer) {
        Error(kSource, function, __LINE__)(L"this is not valid Response");
        return E_FAIL;
    }
    Rpc::Response::Manager::DeleteResponse(answer);
    PrefsSyncManager::GetInstance()->ForceResync(context);
    return S_OK;
}

}  // namespace

PrefsSyncManager *PrefsSyncManager::GetInstance()
{
    static PrefsSyncManager instance;
    return &instance;
}

bool PrefsSyncManager::IsResyncDue(Store::IStoreContext *context)
{
    return AccountSync::IsResyncDue(context ? context->GetInnerStore() : nullptr,
                                    NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, KVX_PREFS_NAME(IsResyncDue));
}

HRESULT PrefsSyncManager::DownloadFromServer(Store::IStoreContext *context, Rpc::KorvexConnection *given)
{
    const wchar_t *function = KVX_PREFS_NAME(DownloadFromServer);
    Connection connection = given ? std::make_unique<Rpc::KorvexConnection>(L"PrefsSync", *given, FALSE)
                                  : CloneFromSynchronizer(context, function);
    if (!connection) {
        Error(kSource, function, __LINE__)(L"Failed to get connection");
        return E_FAIL;
    }
    Mapi::NamedProps *names = NamesOf(context);
    if (!names) {
        Error(kSource, function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    Rpc::GetPrefsRequest request(nullptr);
    SetRequestTargetAccount(&request, context);
    Rpc::Response *answer = nullptr;
    if (!Send(connection.get(), request, answer, function)) {
        return MAPI_W_ERRORS_RETURNED;
    }
    std::unique_ptr<Rpc::Response, void (*)(Rpc::Response *)> held(answer, &Rpc::Response::Manager::DeleteResponse);
    if (!dynamic_cast<Rpc::GetPrefsResponse *>(answer)) {
        Error(kSource, function, __LINE__)(L"this is not valid GetPrefsResponse");
        return E_FAIL;
    }
    IXMLDOMDocument2 *document = answer->GetDocument();
    const std::wstring xml = document ? Rpc::Dom::Xml(document) : std::wstring();
    if (xml.empty()) {
        Error(kSource, function, __LINE__)(L"Null doc or response.");
        return E_FAIL;
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_PREFS_SNAPSHOT, PT_BINARY, names);
    values[0].Value.bin.cb = static_cast<ULONG>((xml.size() + 1) * sizeof(wchar_t));
    values[0].Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<wchar_t *>(xml.c_str()));
    values[1].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, PT_SYSTIME, names);
    GetSystemTimeAsFileTime(&values[1].Value.ft);
    IMsgStore *store = context->GetInnerStore();
    HRESULT hr = store->SetProps(2, values, nullptr);
    if (SUCCEEDED(hr)) {
        hr = store->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(kSource, function, __LINE__)(L"could not keep the preferences. Error 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT PrefsSyncManager::DoSync(Store::IStoreContext *context, Rpc::KorvexConnection *connection)
{
    CLoggingTempThreadName name(1, L"PREFSYNC", 0);
    return IsResyncDue(context) ? DownloadFromServer(context, connection) : S_OK;
}

HRESULT PrefsSyncManager::ProcessResponse(Store::IStoreContext *context, PrefsMap &prefs)
{
    const wchar_t *function = KVX_PREFS_NAME(ProcessResponse);
    CLoggingTempThreadName name(1, L"PREFSYNC", 0);
    Mapi::NamedProps *names = NamesOf(context);
    if (!names) {
        Error(kSource, function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    std::vector<BYTE> bytes;
    HRESULT hr = ReadBinary(context->GetInnerStore(),
                            NAMED_PROP(NamedProps::PR_KORVEX_PREFS_SNAPSHOT, PT_BINARY, names), bytes);
    if (FAILED(hr)) {
        return hr;
    }
    // Kept as UTF-16 with its terminator; whatever follows a first null is not the answer.
    std::wstring text(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), text.size()));
    Util::ScopedInterface<IXMLDOMDocument2> document;
    hr = AccountSync::LoadDocument(text, document);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    if (FAILED(document->selectNodes(_bstr_t(L"//account:pref[@name]"), nodes.Out())) || !nodes) {
        Error(kSource, function, __LINE__)(L"%hs. pref nodes not found", "ProcessResponse");
        return MAPI_E_NOT_FOUND;
    }
    prefs.clear();
    for (;;) {
        Util::ScopedInterface<IXMLDOMNode> node;
        if (nodes->nextNode(node.Out()) != S_OK || !node) {
            break;
        }
        std::wstring prefName;
        std::wstring value;
        if (AccountSync::Attribute(node.Get(), L"name", prefName) && AccountSync::NodeText(node.Get(), value)) {
            prefs.emplace(std::move(prefName), std::move(value));  // a repeated name keeps its first value
        }
    }
    return S_OK;
}

void PrefsSyncManager::ForceResync(Store::IStoreContext *context)
{
    Mapi::NamedProps *names = NamesOf(context);
    if (!names) {
        Error(kSource, KVX_PREFS_NAME(ForceResync), __LINE__)(L"could not init name props...");
        return;
    }
    SizedSPropTagArray(1, tags) = {1, {NAMED_PROP(NamedProps::PR_KORVEX_PREFS_LAST_SYNC_TIME, PT_SYSTIME, names)}};
    context->GetInnerStore()->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
}

HRESULT PrefsSyncManager::ReadPrefs(Store::IStoreContext *context, Rpc::KorvexConnection *connection,
                                    PrefsMap &prefs, const wchar_t *function)
{
    const HRESULT downloaded = DoSync(context, connection);
    HRESULT hr = ProcessResponse(context, prefs);
    // Without any answer there is nothing to tell the caller, also when the server was away.
    if (FAILED(hr)) {
        Error(kSource, function, __LINE__)(L"no preferences to read (download 0x%x). Error 0x%x",
                                           static_cast<unsigned>(downloaded), static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT PrefsSyncManager::GetKXSPrefs(Store::IStoreContext *context, PrefsMap &prefs)
{
    const wchar_t *function = KVX_PREFS_NAME(GetKXSPrefs);
    if (prefs.empty()) {
        return S_OK;
    }
    Connection connection = CloneFromSynchronizer(context, function);
    if (!connection) {
        return E_FAIL;
    }
    const HRESULT downloaded = DoSync(context, connection.get());
    if (FAILED(downloaded)) {
        return downloaded;
    }
    PrefsMap answer;
    const HRESULT hr = ProcessResponse(context, answer);
    if (FAILED(hr) && downloaded != MAPI_W_ERRORS_RETURNED) {
        return hr;
    }
    for (auto &[prefName, value] : prefs) {
        auto found = answer.find(prefName);
        if (found != answer.end()) {
            value = found->second;
        } else {
            Warning(kSource, function, __LINE__)(L"KXS did not return requested pref '%s'", prefName.c_str());
            value = kNoSupportMarker;
        }
    }
    return S_OK;
}

HRESULT PrefsSyncManager::SetKXSPrefs(Store::IStoreContext *context, const PrefsMap &prefs)
{
    const wchar_t *function = KVX_PREFS_NAME(SetKXSPrefs);
    if (prefs.empty()) {
        return S_OK;
    }
    int written = 0;
    Rpc::ModifyPrefsRequest request(prefs, written);
    HRESULT hr = E_FAIL;
    if (!written) {
        Error(kSource, function, __LINE__)(L"Failed to create valid ModifyPrefsRequest");
    } else {
        hr = SendModify(context, request, function);
    }
    Comment()(L"PrefsSyncManager::SetKXSPrefs returning 0x%x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT PrefsSyncManager::GetSenderDetails(Store::IStoreContext *context, Rpc::KorvexConnection *connection,
                                           Mapi::MapiWString &displayName, Mapi::MapiWString &address)
{
    PrefsMap prefs;
    const HRESULT hr = ReadPrefs(context, connection, prefs, KVX_PREFS_NAME(GetSenderDetails));
    if (FAILED(hr)) {
        return hr;
    }
    if (auto found = prefs.find(kFromDisplayPref); found != prefs.end()) {
        displayName = found->second.c_str();
    }
    if (auto found = prefs.find(kFromAddressPref); found != prefs.end()) {
        address = found->second.c_str();
    }
    return S_OK;
}

HRESULT PrefsSyncManager::GetOOFSettings(Store::IStoreContext *context, std::wstring &replyText, BOOL &enabled)
{
    const wchar_t *function = KVX_PREFS_NAME(GetOOFSettings);
    replyText.clear();
    enabled = FALSE;
    PrefsMap prefs;
    const HRESULT hr = ReadPrefs(context, nullptr, prefs, function);
    if (FAILED(hr)) {
        return hr;
    }
    // A preference the server does not hold is taken as empty (the text) or off (the switch).
    for (const wchar_t *prefName : {kReplyPref, kEnabledPref}) {
        if (!prefs.count(prefName)) {
            Error(kSource, function, __LINE__)(L"The server's preferences have no %s; it is taken as empty", prefName);
        }
    }
    if (auto found = prefs.find(kReplyPref); found != prefs.end()) {
        replyText = found->second;
    }
    enabled = IsTrue(prefs, kEnabledPref) ? TRUE : FALSE;
    return S_OK;
}

HRESULT PrefsSyncManager::SetOOFText(Store::IStoreContext *context, const wchar_t *text)
{
    const wchar_t *function = KVX_PREFS_NAME(SetOOFText);
    int written = 0;
    Rpc::ModifyPrefsRequest request(nullptr, text ? text : L"", nullptr, nullptr, written, nullptr, nullptr, nullptr,
                                    nullptr);
    const HRESULT hr = SendModify(context, request, function);
    Comment()(L"%hs. Returning 0x%x", "PrefsSyncManager::SetOOFText", static_cast<unsigned>(hr));
    return hr;
}

HRESULT PrefsSyncManager::GetAutoAddInvites(Store::IStoreContext *context, BOOL &autoAdd)
{
    autoAdd = FALSE;
    PrefsMap prefs;
    const HRESULT hr = ReadPrefs(context, nullptr, prefs, KVX_PREFS_NAME(GetAutoAddInvites));
    if (SUCCEEDED(hr)) {
        autoAdd = IsTrue(prefs, kAutoAddPref) ? TRUE : FALSE;
    }
    return hr;
}

HRESULT PrefsSyncManager::SetAutoAddInvites(Store::IStoreContext *context, BOOL autoAdd)
{
    const HRESULT hr = context ? context->SetKXSPrefs({{kAutoAddPref, autoAdd ? L"TRUE" : L"FALSE"}}) : E_INVALIDARG;
    if (FAILED(hr)) {
        Error(kSource, KVX_PREFS_NAME(SetAutoAddInvites), __LINE__)(L"Failed to write KXS prefs");
    } else {
        ForceResync(context);
    }
    return hr;
}

HRESULT PrefsSyncManager::GetMAPIOOFMsgEID(IMsgStore *store, Mapi::CEntryID &entryId)
{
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
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    hr = table->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    SPropValue wanted{};
    wanted.ulPropTag = PR_MESSAGE_CLASS_W;
    wanted.Value.lpszW = const_cast<wchar_t *>(kOofTemplateClass);
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_MESSAGE_CLASS_W;
    restriction.res.resProperty.lpProp = &wanted;
    if (SUCCEEDED(hr)) {
        hr = table->Restrict(&restriction, 0);
    }
    SRowSet *rows = nullptr;
    if (SUCCEEDED(hr)) {
        hr = table->QueryRows(1, 0, &rows);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (rows && rows->cRows && rows->aRow[0].cValues && rows->aRow[0].lpProps[0].ulPropTag == PR_ENTRYID) {
        entryId = rows->aRow[0].lpProps[0].Value.bin;
    }
    FreeProws(rows);
    return entryId.IsEmpty() ? MAPI_E_NOT_FOUND : S_OK;
}

HRESULT PrefsSyncManager::CreateMAPIOOFMsg(IMsgStore *store, const wchar_t *replyText, Mapi::CEntryID &entryId)
{
    const wchar_t *function = KVX_PREFS_NAME(CreateMAPIOOFMsg);
    entryId.Clear();
    Util::ScopedInterface<IMAPIFolder> inbox;
    HRESULT hr = OpenInbox(store, inbox);
    if (FAILED(hr)) {
        return hr;
    }
    Util::ScopedInterface<IMessage> created;
    hr = inbox->CreateMessage(nullptr, MAPI_ASSOCIATED, created.Out());
    if (FAILED(hr)) {
        Error(kSource, function, __LINE__)(L"Failed to create the out-of-office template. Error 0x%x",
                                           static_cast<unsigned>(hr));
        return hr;
    }
    Util::ScopedInterface<Store::KorvexMessage> own(Store::KorvexMessage::FromObject(created.Get()));
    IMessage *inner = own ? own->InnerMessage() : nullptr;
    if (!inner) {
        Error(kSource, function, __LINE__)(L"Failed to get KorvexMessage");
        return E_FAIL;
    }
    // The text came from the server: the local message takes it as it stands, with nothing to
    // send back.
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(kOofTemplateClass);
    values[1].ulPropTag = PR_BODY_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(replyText ? replyText : L"");
    hr = inner->SetProps(2, values, nullptr);
    if (SUCCEEDED(hr)) {
        hr = inner->SaveChanges(0);
    }
    if (SUCCEEDED(hr)) {
        entryId = inner;
        hr = entryId.IsEmpty() ? E_FAIL : S_OK;
    }
    if (FAILED(hr)) {
        Error(kSource, function, __LINE__)(L"Failed to save the out-of-office template. Error 0x%x",
                                           static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT PrefsSyncManager::GetMAPIOOFText(IMessage *message, std::wstring &text)
{
    text.clear();
    if (!message) {
        return E_INVALIDARG;
    }
    Util::ScopedInterface<IStream> stream;
    HRESULT hr = message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, reinterpret_cast<IUnknown **>(stream.Out()));
    if (hr == MAPI_E_NOT_FOUND) {
        return S_OK;  // a template without a body holds an empty reply
    }
    if (FAILED(hr) || !stream) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Each piece ends on a whole character; an odd byte waits for the next piece.
    BYTE chunk[kBodyChunk];
    ULONG carried = 0;
    for (;;) {
        ULONG read = 0;
        hr = stream->Read(chunk + carried, kBodyChunk - carried, &read);
        if (FAILED(hr) || read == 0) {
            break;
        }
        const ULONG total = carried + read;
        const ULONG whole = total / sizeof(wchar_t);
        text.append(reinterpret_cast<const wchar_t *>(chunk), whole);
        carried = total % sizeof(wchar_t);
        if (carried) {
            chunk[0] = chunk[total - 1];
        }
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return S_OK;
}

HRESULT PrefsSyncManager::IsMAPIOOFMsg(IMsgStore *store, IMessage *message, BOOL &isTemplate)
{
    isTemplate = FALSE;
    if (!store || !message) {
        return E_INVALIDARG;
    }
    Util::ScopedInterface<Store::KorvexMessage> own(Store::KorvexMessage::FromObject(message));
    IMessage *local = own && own->InnerMessage() ? own->InnerMessage() : message;
    SizedSPropTagArray(3, tags) = {3, {PR_PARENT_ENTRYID, PR_MESSAGE_FLAGS, PR_MESSAGE_CLASS_W}};
    ULONG count = 0;
    Util::ScopedBuffer<SPropValue> values;
    HRESULT hr = local->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, values.Out());
    if (hr == MAPI_W_ERRORS_RETURNED) {
        return MAPI_E_NOT_FOUND;
    }
    if (FAILED(hr) || !values || count != 3) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const SPropValue *v = values.Get();
    if (!(v[1].Value.l & MSGFLAG_ASSOCIATED) || !v[2].Value.lpszW || _wcsicmp(v[2].Value.lpszW, kOofTemplateClass) != 0) {
        return S_OK;
    }
    Mapi::CEntryID inbox;
    hr = InboxEntryId(store, inbox);
    if (FAILED(hr)) {
        return hr;
    }
    ULONG same = 0;
    hr = store->CompareEntryIDs(inbox, inbox, v[0].Value.bin.cb, reinterpret_cast<ENTRYID *>(v[0].Value.bin.lpb), 0,
                                &same);
    isTemplate = SUCCEEDED(hr) && same ? TRUE : FALSE;
    return SUCCEEDED(hr) ? S_OK : hr;
}

}  // namespace Korvex::Sync

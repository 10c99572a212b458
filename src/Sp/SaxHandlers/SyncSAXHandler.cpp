#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <new>

#include "Base/Guid.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Convert/MapiSupConvertSup.h"
#include "Errors/C_Exception.h"
#include "Errors/SETranslator.h"
#include "IdMap/IdMapper.h"
#include "Logging/CLogBlock.h"
#include "Mapi/Appointment.h"
#include "Mapi/CCrashDumper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/DateStrings.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/MessageAttrs.h"
#include "Settings/TestMode.h"
#include "Sync/FailureReports.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/Progress/ProgressTask.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandler.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Summary() { return SynchronizerLog::Summary(); }

constexpr wchar_t kNoSyncToken[] = L"no sync token";
constexpr int kProgressReleased = 8;
// WinHTTP: the server's answer was not valid (the item is given up, the sync goes on).
constexpr DWORD kInvalidServerResponse = 12152;

// The server still too busy for the request when the connection's retries ran out.
bool IsBusyRefusal(const Rpc::ServiceFaultException &fault)
{
    return fault.FaultCode() && fault.ExcepText() && _wcsicmp(fault.FaultCode(), L"DoSFilter") == 0 &&
           _wcsicmp(fault.ExcepText(), L"unavailable") == 0;
}

// The skip list: a named property of the store, bounded (the oldest entries are dropped).
constexpr size_t kSkipListMax = 32;
// {6B0E4F52-2D3A-4C8E-9B51-7A1C0D9E3F21}
const GUID kSkipListSet = {0x6b0e4f52, 0x2d3a, 0x4c8e, {0x9b, 0x51, 0x7a, 0x1c, 0x0d, 0x9e, 0x3f, 0x21}};

volatile LONG g_abortLogged = 0;
volatile LONG g_crashOnId = 0;
volatile LONG g_crashOnEndId = 0;

std::wstring Lower(const wchar_t *text, int length)
{
    std::wstring lower(text ? text : L"", text && length > 0 ? static_cast<size_t>(length) : 0);
    for (wchar_t &c : lower) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return lower;
}

// Whether the element's name is the word, without regard to case.
bool Named(const wchar_t *name, int length, const wchar_t *word)
{
    const size_t size = wcslen(word);
    return name && length >= 0 && static_cast<size_t>(length) == size && _wcsnicmp(name, word, size) == 0;
}

// The value of the attribute at index into text; false when it has none.
bool ValueAt(ISAXAttributes *attributes, int index, std::wstring &text)
{
    const wchar_t *value = nullptr;
    int length = 0;
    if (FAILED(attributes->getValue(index, &value, &length)) || !value || length <= 0) {
        return false;
    }
    text.assign(value, static_cast<size_t>(length));
    return true;
}

// The element's "id" and "ms" (names without regard to case); empty when missing. The names as
// the server writes them are looked up first; a walk over the attributes finds them in any case.
void ReadIdAndMs(ISAXAttributes *attributes, std::wstring &id, std::wstring &ms)
{
    int count = 0;
    if (!attributes || FAILED(attributes->getLength(&count)) || count <= 0) {
        return;
    }
    int index = -1;
    if (SUCCEEDED(attributes->getIndexFromName(L"", 0, L"id", 2, &index)) && index >= 0) {
        ValueAt(attributes, index, id);
        if (SUCCEEDED(attributes->getIndexFromName(L"", 0, L"ms", 2, &index)) && index >= 0) {
            ValueAt(attributes, index, ms);
            return;
        }
    }
    for (int i = 0; i < count; ++i) {
        const wchar_t *name = nullptr;
        int length = 0;
        if (FAILED(attributes->getLocalName(i, &name, &length)) || length != 2 || !name) {
            continue;
        }
        const wchar_t first = static_cast<wchar_t>(towlower(name[0]));
        const wchar_t second = static_cast<wchar_t>(towlower(name[1]));
        std::wstring *target = first == L'i' && second == L'd'   ? &id
                               : first == L'm' && second == L's' ? &ms
                                                                 : nullptr;
        if (target && target->empty()) {
            ValueAt(attributes, i, *target);
        }
    }
}

std::wstring Narrowed(const wchar_t *text, int length)
{
    return std::wstring(text ? text : L"", text && length > 0 ? static_cast<size_t>(length) : 0);
}

// The item id as download paths write it: for a store of another account, its GUID and a colon.
std::wstring IdPrefix(Store::IStoreContext *context)
{
    GUID owner{};
    if (context && !context->IsPrimaryStore() && context->GetStoreOwnerGuid(owner)) {
        wchar_t text[40];
        swprintf(text, 40, L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x:", static_cast<unsigned>(owner.Data1),
                 owner.Data2, owner.Data3, owner.Data4[0], owner.Data4[1], owner.Data4[2], owner.Data4[3],
                 owner.Data4[4], owner.Data4[5], owner.Data4[6], owner.Data4[7]);
        return text;
    }
    return std::wstring();
}

// The ANSI bytes of a wide text.
std::string Ansi(const std::wstring &text)
{
    if (text.empty()) {
        return std::string();
    }
    const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                            nullptr);
    }
    return bytes;
}

}  // namespace

bool ParseDecimal(const std::wstring &text, long long &value)
{
    if (text.empty() || text.size() > 20) {
        return false;
    }
    size_t at = text[0] == L'-' ? 1 : 0;
    if (at == text.size()) {
        return false;
    }
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return false;
        }
    }
    errno = 0;
    wchar_t *end = nullptr;
    const long long parsed = wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != L'\0') {
        return false;
    }
    value = parsed;
    return true;
}

bool ReadAnswerDate(const std::wstring &text, FILETIME &time)
{
    long long seconds = 0;
    const BOOL unixTime = ParseDecimal(text, seconds) ? TRUE : FALSE;
    if (!Mail::DateStringToLocalFILETIME(text.c_str(), time, unixTime)) {
        time = FILETIME{};
        return false;
    }
    return true;
}

bool FindSaxAttribute(ISAXAttributes *attributes, const wchar_t *name, std::wstring &value)
{
    int count = 0;
    if (!attributes || FAILED(attributes->getLength(&count))) {
        return false;
    }
    const std::wstring wanted = Lower(name, static_cast<int>(wcslen(name)));
    for (int i = 0; i < count; ++i) {
        const wchar_t *local = nullptr;
        int localLength = 0;
        if (FAILED(attributes->getLocalName(i, &local, &localLength)) || Lower(local, localLength) != wanted) {
            continue;
        }
        const wchar_t *text = nullptr;
        int textLength = 0;
        if (FAILED(attributes->getValue(i, &text, &textLength))) {
            return false;
        }
        value = Narrowed(text, textLength);
        return true;
    }
    return false;
}

void SyncSAXHandler::SetCrashOnIdForTesting(long id) { InterlockedExchange(&g_crashOnId, id); }

void SyncSAXHandler::SetCrashOnEndOfIdForTesting(long id) { InterlockedExchange(&g_crashOnEndId, id); }

SyncSAXHandler::SyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, ULONG maxInitialAgeDays,
                               int headersFirst, int preserveHeaders, HANDLE abortEvent, ULONG passFlags)
    : m_pStore(store),
      m_pConnection(connection),
      m_ulMaxInitialAgeDays(maxInitialAgeDays),
      m_nHeadersFirst(headersFirst),
      m_nPreserveHeaders(preserveHeaders),
      m_hAbortEvent(abortEvent),
      m_ulPassFlags(passFlags)
{
    m_pSession = Rpc::UserSession::GetInstance(Rpc::UserSession::GetGlobalProfileName());
}

SyncSAXHandler::~SyncSAXHandler()
{
    // Files nobody attached go with the handler.
    for (auto *lists : {m_failureFiles, m_warningFiles}) {
        for (int mode = 0; mode < 3; ++mode) {
            for (const std::wstring &file : lists[mode]) {
                DeleteFileW(file.c_str());
            }
        }
    }
    if (m_pGalTable) {
        m_pGalTable->Release();
    }
    if (m_pAppt) {
        m_pAppt->destroy();
    }
    if (m_pConflictsFolder) {
        m_pConflictsFolder->Release();
    }
    if (m_pWorkingFolder) {
        m_pWorkingFolder->Release();
    }
    if (m_pContext) {
        m_pContext->Release();
    }
}

HRESULT SyncSAXHandler::Initialize()
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::Initialize";
    m_pNamedProps = m_pStore ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(m_pStore) : nullptr;
    if (!m_pNamedProps) {
        Error(function, __LINE__)(L"could not init name props...");
        return E_FAIL;
    }
    const wchar_t *token = nullptr;
    try {
        token = m_pSession ? m_pSession->AuthToken() : nullptr;
    } catch (const Rpc::RpcException &e) {
        Warning(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
    }
    if (!token || !*token) {
        Error(function, __LINE__)(L"could not get AuthToken...");
        return E_FAIL;
    }
    m_bSupportsOrphans = m_pSession->SetSupportOrphanFlag() != FALSE;
    m_mountedShareOwners.clear();
    if (m_pContext) {
        m_pContext->Release();
        m_pContext = nullptr;
    }
    if (!Store::g_StoreContextManager.GetContextForStore(m_pStore, &m_pContext, 0) || !m_pContext) {
        m_pContext = nullptr;
        Error(function, __LINE__)(L"Failed to retreive context for store");
        return E_FAIL;
    }
    m_pIdMapper = m_pContext->GetIdMapper();
    m_pGalIdMapper = m_pContext->GetGalIdMapper();
    const bool admin = Mapi::IsBESKVX() && !Mapi::IsSingleUserBESKVX();
    m_cookie = std::wstring(admin ? L"Cookie: KX_ADMIN_AUTH_TOKEN=" : L"Cookie: KX_AUTH_TOKEN=") + token;
    std::wstring profile;
    m_pContext->GetProfileName(profile);
    if (!Rpc::UserSession::GetSupportObject(profile.c_str())) {
        Error(function, __LINE__)(L"Failed to get support object");
        return E_FAIL;
    }
    m_ftAnswerDate = FILETIME{};
    m_ullMaxInitialAge = static_cast<ULONGLONG>(m_ulMaxInitialAgeDays) * 86400ULL * 10000000ULL;
    m_nItemCount = 0;
    LoadSkipList();
    const ULONG tag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    LPSPropValue value = nullptr;
    const HRESULT hr = HrGetOneProp(m_pStore, tag, &value);
    if (hr == MAPI_E_NOT_FOUND) {
        Comment()(L"could not get the sync token from the store (might be first time sync).");
        m_oldToken = kNoSyncToken;
        MAPIFreeBuffer(value);
        return S_OK;
    }
    if (FAILED(hr) || !value || value->ulPropTag != tag) {
        Error(function, __LINE__)(L"could not read the sync token, hr: 0x%x", static_cast<unsigned>(hr));
        m_oldToken = kNoSyncToken;
        MAPIFreeBuffer(value);
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_oldToken = value->Value.lpszW ? value->Value.lpszW : L"";
    MAPIFreeBuffer(value);
    Comment()(L"sync token before sync is: '%s'", m_oldToken.c_str());
    return S_OK;
}

const std::vector<std::wstring> &SyncSAXHandler::GetAttachmentFiles(int mode, bool warning) const
{
    static const std::vector<std::wstring> none;
    if (mode < 0 || mode > 2) {
        return none;
    }
    return warning ? m_warningFiles[mode] : m_failureFiles[mode];
}

void SyncSAXHandler::SetCurrentItemId(long id) { m_currentItemId = std::to_wstring(id); }

void SyncSAXHandler::SetLastCall(const std::wstring &request, const std::wstring &response, const std::string &mime)
{
    m_lastRequest = request;
    m_lastResponse = response;
    m_lastMime = mime;
}

bool SyncSAXHandler::Attribute(ISAXAttributes *attributes, const wchar_t *name, std::wstring &value)
{
    return FindSaxAttribute(attributes, name, value);
}

bool SyncSAXHandler::IsAbortSignalled()
{
    if (!m_hAbortEvent || WaitForSingleObject(m_hAbortEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    Comment()(L"Abort signal detected-> aborting sync");
    if (InterlockedIncrement(&g_abortLogged) == 1) {
        Summary()(L"Abort signal detected -> aborting sync");
    }
    m_bAborted = true;
    return true;
}

void SyncSAXHandler::StepProgress()
{
    if (m_pConnection) {
        if (Util::ProgressTask *task = m_pConnection->GetProgressTask()) {
            task->StepIt();
        }
    }
}

HRESULT STDMETHODCALLTYPE SyncSAXHandler::startElement(const wchar_t *namespaceUri, int cchNamespaceUri,
                                                       const wchar_t *localName, int cchLocalName,
                                                       const wchar_t *qName, int cchQName, ISAXAttributes *attributes)
{
    ++m_nElementOrdinal;
    if (m_nSkipDepth > 0) {
        ++m_nSkipDepth;
        return S_OK;
    }
    // The open elements' entries are kept for reuse: no allocation per element once the deepest
    // nesting was seen.
    if (m_nOpen == m_open.size()) {
        m_open.emplace_back();
    }
    OpenElement &open = m_open[m_nOpen++];
    open.ordinal = m_nElementOrdinal;
    open.tokenKnown = m_bHaveNewToken;
    open.id.clear();
    open.ms.clear();
    ReadIdAndMs(attributes, open.id, open.ms);
    // Every pass leaves a listed element out: a pass that walked into it could crash again.
    if (!m_skipList.empty()) {
        const std::wstring key = SkipKey(open, localName, cchLocalName);
        if (std::find(m_skipList.begin(), m_skipList.end(), key) != m_skipList.end()) {
            long long id = -1;
            if (!ParseDecimal(open.id, id) || id > LONG_MAX) {
                id = -1;
            }
            --m_nOpen;
            RecordItemError(static_cast<long>(id), (L"Skipped: " + key + L" crashed twice in a row.").c_str(), 0, 0, 0);
            m_nSkipDepth = 1;
            return S_OK;
        }
    }
    try {
        return Util::GuardedCall([&] {
            return processStartElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName,
                                       attributes);
        });
    } catch (Util::C_Exception &e) {
        Mapi::CCrashDumper::FilterAndContinue(e.GetCode(), e.GetPointers());
        return HandleCrash(open, SkipKey(open, localName, cchLocalName), e.GetCode());
    }
}

HRESULT STDMETHODCALLTYPE SyncSAXHandler::endElement(const wchar_t *namespaceUri, int cchNamespaceUri,
                                                     const wchar_t *localName, int cchLocalName, const wchar_t *qName,
                                                     int cchQName)
{
    if (m_nSkipDepth > 0) {
        --m_nSkipDepth;
        return S_OK;
    }
    // The element as its start tag named it (an end tag carries no attributes).
    static const OpenElement unknown{0, false, {}, {}};
    const OpenElement &open = m_nOpen > 0 ? m_open[--m_nOpen] : unknown;
    try {
        return Util::GuardedCall([&] {
            if (const LONG crashOn = InterlockedCompareExchange(&g_crashOnEndId, 0, 0)) {
                if (open.id == std::to_wstring(crashOn)) {
                    volatile int *nowhere = nullptr;
                    *nowhere = crashOn;
                }
            }
            return processEndElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName);
        });
    } catch (Util::C_Exception &e) {
        Mapi::CCrashDumper::FilterAndContinue(e.GetCode(), e.GetPointers());
        return HandleCrash(open, SkipKey(open, localName, cchLocalName), e.GetCode());
    }
}

HRESULT SyncSAXHandler::WriteSyncToken(const std::wstring &token)
{
    if (!m_pNamedProps || !m_pStore) {
        return E_FAIL;
    }
    SPropValue value{};
    value.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    value.Value.lpszW = const_cast<wchar_t *>(token.c_str());
    HRESULT hr = HrSetOneProp(m_pStore, &value);
    // Kill tests end the process here: the token is set on the store but not saved.
    Util::TestModeTerminate(L"TermAfterTokenSet", SUCCEEDED(hr));
    if (SUCCEEDED(hr)) {
        hr = m_pStore->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

HRESULT SyncSAXHandler::HandleCrash(const OpenElement &element, const std::wstring &key, unsigned code)
{
    long long id = 0;
    const bool identified = !element.ms.empty() && ParseDecimal(element.id, id) && id > 0 && id <= LONG_MAX;
    const LONG counted = identified ? static_cast<LONG>(id) : -1;
    if (!m_pContext || !m_pContext->SkipSyncExceptionForId(counted)) {
        return E_FAIL;
    }
    // The token stays: the next parse skips the listed element and completes.
    RecordItemError(counted, L"Multiple exceptions. Skipping sync for item.", static_cast<long>(code), 0, 0);
    AddToSkipList(key);
    return E_FAIL;
}

ULONG SyncSAXHandler::SkipListTag()
{
    MAPINAMEID name{};
    name.lpguid = const_cast<GUID *>(&kSkipListSet);
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = const_cast<wchar_t *>(L"SyncSkipList");
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    ULONG tag = PR_NULL;
    if (m_pStore && SUCCEEDED(m_pStore->GetIDsFromNames(1, names, MAPI_CREATE, &tags)) && tags &&
        tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
        tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_MV_UNICODE);
    }
    MAPIFreeBuffer(tags);
    return tag;
}

void SyncSAXHandler::LoadSkipList()
{
    m_skipList.clear();
    const ULONG tag = SkipListTag();
    LPSPropValue value = nullptr;
    if (tag != PR_NULL && SUCCEEDED(HrGetOneProp(m_pStore, tag, &value)) && value && value->ulPropTag == tag) {
        for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
            if (value->Value.MVszW.lppszW[i]) {
                m_skipList.emplace_back(value->Value.MVszW.lppszW[i]);
            }
        }
    }
    MAPIFreeBuffer(value);
}

void SyncSAXHandler::AddToSkipList(const std::wstring &key)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::AddToSkipList";
    LoadSkipList();
    if (std::find(m_skipList.begin(), m_skipList.end(), key) == m_skipList.end()) {
        m_skipList.push_back(key);
    }
    while (m_skipList.size() > kSkipListMax) {
        m_skipList.erase(m_skipList.begin());
    }
    std::vector<wchar_t *> texts;
    for (std::wstring &entry : m_skipList) {
        texts.push_back(entry.data());
    }
    SPropValue value{};
    value.ulPropTag = SkipListTag();
    value.Value.MVszW.cValues = static_cast<ULONG>(texts.size());
    value.Value.MVszW.lppszW = texts.data();
    HRESULT hr = value.ulPropTag == PR_NULL ? E_FAIL : HrSetOneProp(m_pStore, &value);
    if (SUCCEEDED(hr)) {
        hr = m_pStore->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not keep '%s' in the skip list, hr: 0x%x", key.c_str(),
                                  static_cast<unsigned>(hr));
    } else {
        Comment()(L"'%s' is skipped from now on", key.c_str());
    }
}

std::wstring SyncSAXHandler::SkipKey(const OpenElement &element, const wchar_t *localName, int cchLocalName) const
{
    long long number = 0;
    if (ParseDecimal(element.id, number) && ParseDecimal(element.ms, number)) {
        return L"item " + element.id + L" ms " + element.ms;
    }
    return L"<" + Lower(localName, cchLocalName) + L"> #" + std::to_wstring(element.ordinal) + L" of token " +
           (element.tokenKnown ? m_newToken : std::wstring());
}

HRESULT SyncSAXHandler::processStartElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                            int cchLocalName, const wchar_t *qName, int cchQName,
                                            ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::processStartElement";
    if (IsAbortSignalled()) {
        return E_FAIL;
    }
    Comment()(L"%d: ns '%.*s' local '%.*s' qualified '%.*s'", m_nDepth, cchNamespaceUri, namespaceUri ? namespaceUri : L"",
              cchLocalName, localName ? localName : L"", cchQName, qName ? qName : L"");
    if (!localName || cchLocalName <= 0) {
        Comment()(L" - StringFromPartial() failed on getting local name of tag");
        return S_OK;
    }
    m_currentItemId = L"0";
    m_itemType = L"unknown";
    m_itemMessage.clear();
    if (const LONG crashOn = InterlockedCompareExchange(&g_crashOnId, 0, 0)) {
        std::wstring id;
        if (Attribute(attributes, L"id", id) && id == std::to_wstring(crashOn)) {
            volatile int *nowhere = nullptr;
            *nowhere = crashOn;
        }
    }
    auto is = [&](const wchar_t *word) { return Named(localName, cchLocalName, word); };
    HRESULT hr = S_OK;
    try {
        if (is(L"syncresponse")) {
            m_itemType = L"sync response";
            Comment()(L"<SyncResponse>");
            hr = StartSyncResponse(attributes);
        } else if (is(L"m") || is(L"chat")) {
            m_itemType = is(L"m") ? L"message" : L"message-chats";
            Comment()(is(L"m") ? L"<m>" : L"<chat>");
            hr = StartMessage(attributes, nullptr);
        } else if (is(L"cn")) {
            m_itemType = L"contact";
            Comment()(L"<cn>");
            hr = StartContact(attributes);
        } else if (is(L"appt") || is(L"task")) {
            m_itemType = is(L"appt") ? L"appointment" : L"task";
            Comment()(is(L"appt") ? L"<appt>" : L"<task>");
            m_nAppointmentKind = is(L"appt") ? 0 : 1;
            hr = StartAppointment(attributes);
        } else if (is(L"tag")) {
            m_itemType = L"tag";
            Comment()(L"<tag>");
            hr = StartTag(attributes);
        } else if (is(L"folder")) {
            m_itemType = L"folder";
            Comment()(L"<folder>");
            hr = StartFolder(attributes);
        } else if (is(L"deleted")) {
            m_itemType = L"item to be deleted";
            Comment()(L"<deleted>");
            DeleteItems(attributes);
        } else if (is(L"acl")) {
            m_itemType = L"acl";
            Comment()(L"<acl>");
            if (m_bWikiFolder) {
                Comment()(L" - StartAcl() - skipping for a wiki folder");
            } else {
                hr = StartAcl(attributes);
            }
        } else if (is(L"grant")) {
            m_itemType = L"grant";
            Comment()(L"<grant>");
            if (m_bWikiFolder) {
                Comment()(L" - StartGrant() - skipping for a wiki folder");
            } else {
                hr = StartGrant(attributes);
            }
        } else if (is(L"link")) {
            m_itemType = L"link";
            Comment()(L"<link>");
            hr = StartLink(attributes);
        } else if (is(L"doc")) {
            m_itemType = L"document";
            Comment()(L"<doc>");
            if (m_pSession && m_pSession->SetSupportKXS8()) {
                hr = StartDocument(attributes);
            } else {
                Comment()(L" Skipping StartDocument for a pre 8.0 server");
            }
        } else {
            m_itemType = L"tag";
            const std::wstring name = Narrowed(localName, cchLocalName);
            Comment()(L"<%s>", name.c_str());
            hr = StartOtherTag(name, attributes);
        }
        if (m_currentItemId == L"0") {
            Comment()(L"processed item type: %s", m_itemType.c_str());
        } else {
            Comment()(L"processed item type: %s item id: %s", m_itemType.c_str(), m_currentItemId.c_str());
        }
        if (FAILED(hr)) {
            if (IsAbortSignalled()) {
                return E_FAIL;
            }
            Error(function, __LINE__)(L"Error %08X processing item type: %s item id: %s)", static_cast<unsigned>(hr),
                                      m_itemType.c_str(), m_currentItemId.c_str());
            long long id = 0;
            RecordUnexpectedFailure(ParseDecimal(m_currentItemId, id) ? static_cast<long>(id) : 0);
            if (hr == E_ABORT) {
                hr = S_OK;
            }
        }
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        if (m_pConnection) {
            m_pConnection->ReleaseProgressTask(kProgressReleased, L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        }
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ErrorCode());
        hr = E_FAIL;
    } catch (const Rpc::ServiceFaultException &e) {
        if (m_pConnection) {
            m_pConnection->ReleaseProgressTask(kProgressReleased, L"ERROR_KORVEX_OUT_OF_SERVICE_GENERIC");
        }
        Error(function, __LINE__)(L"ServiceFaultException: '%s', error message: '%s'", e.FaultCode(), e.ExcepText());
        RecordServiceFault(0, e);
        GiveUpItemWhenBusy(e);
        hr = S_OK;
    } catch (const Rpc::FileDownloadFaultException &e) {
        long long id = 0;
        ParseDecimal(m_currentItemId, id);
        Error(function, __LINE__)(L"Failed to download item id %d - %d", static_cast<int>(id),
                                  static_cast<int>(e.StatusCode()));
        RecordDownloadFailure(static_cast<long>(id), e);
        if (FAILED(hr)) {
            hr = S_OK;
        }
    } catch (const Rpc::RpcException &e) {
        if (m_pConnection) {
            m_pConnection->ReleaseProgressTask(kProgressReleased, Rpc::gConnMgr.IsOffline()
                                                                      ? L"ERROR_KORVEX_OUTLOOK_OFFLINE"
                                                                      : L"ERROR_KORVEX_NETWORK_CONNECTION_FAILURE");
        }
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        if (e.ExcepNum() == kInvalidServerResponse) {
            Comment()(L"allowing sync to continue");
            GiveUpItem();
            hr = S_OK;
        } else {
            hr = RecordRpcFailure(0, e);
        }
    } catch (Util::C_Exception &e) {
        Util::RethrowOriginalCException(e);
    } catch (...) {
        Error(function, __LINE__)(L"unexpected exception processing item type: %s item id: %s)", m_itemType.c_str(),
                                  m_currentItemId.c_str());
        RecordUnexpectedFailure(0);
        hr = S_OK;
    }
    ++m_nDepth;
    return hr;
}

HRESULT SyncSAXHandler::processEndElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                          int cchLocalName, const wchar_t *qName, int cchQName)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::processEndElement";
    --m_nDepth;
    Comment()(L"%d: ns '%.*s' local '%.*s' qualified '%.*s'", m_nDepth, cchNamespaceUri, namespaceUri ? namespaceUri : L"",
              cchLocalName, localName ? localName : L"", cchQName, qName ? qName : L"");
    if (!localName || cchLocalName <= 0) {
        return S_OK;
    }
    auto is = [&](const wchar_t *word) { return Named(localName, cchLocalName, word); };
    HRESULT hr = S_OK;
    try {
        if (is(L"m")) {
            Comment()(L"</m>");
            hr = EndMessage();
        } else if (is(L"cn")) {
            Comment()(L"</cn>");
            hr = EndContact();
        } else if (is(L"appt") || is(L"task")) {
            Comment()(is(L"appt") ? L"</appt>" : L"</task>");
            hr = EndAppointment();
        } else if (is(L"tag")) {
            Comment()(L"</tag>");
            hr = EndTag();
        } else if (is(L"folder")) {
            Comment()(L"</folder>");
            hr = EndFolder();
        } else if (is(L"deleted")) {
            Comment()(L"</deleted>");
        } else if (is(L"syncresponse")) {
            Comment()(L"</SyncResponse>");
            hr = EndSyncResponse();
        } else if (is(L"acl")) {
            Comment()(L"</acl>");
            if (m_bWikiFolder) {
                Comment()(L"EndAcl() - skipping for a wiki folder");
            } else {
                hr = EndAcl();
            }
        } else if (is(L"grant")) {
            Comment()(L"</grant>");
            if (m_bWikiFolder) {
                Comment()(L"EndGrant() - skipping for a wiki folder");
            } else {
                hr = EndGrant();
            }
        } else if (is(L"link")) {
            Comment()(L"</link>");
            hr = EndLink();
        } else if (is(L"doc")) {
            Comment()(L"</doc>");
            if (m_pSession && m_pSession->SetSupportKXS8()) {
                hr = EndDocument();
            }
        } else {
            const std::wstring name = Narrowed(localName, cchLocalName);
            Comment()(L"ignored element tag: </%s>", name.c_str());
            hr = EndOtherTag(name);
        }
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ErrorCode());
        hr = E_FAIL;
    } catch (const Rpc::ServiceFaultException &e) {
        Error(function, __LINE__)(L"ServiceFaultException: '%s', error message: '%s'", e.FaultCode(), e.ExcepText());
        RecordServiceFault(0, e);
        GiveUpItemWhenBusy(e);
        hr = S_OK;
    } catch (const Rpc::RpcException &e) {
        Error(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        if (e.ExcepNum() == kInvalidServerResponse) {
            Comment()(L"allowing sync to continue");
            GiveUpItem();
            hr = S_OK;
        } else {
            hr = RecordRpcFailure(0, e);
        }
    } catch (Util::C_Exception &e) {
        Util::RethrowOriginalCException(e);
    } catch (...) {
        Error(function, __LINE__)(L"SyncSAXHandler::endElement() - caught unexpected exception: ");
        Error(function, __LINE__)(L"SyncSAXHandler::endElement() - EXCEPTION INFO: processing item type: %s item id: %s)",
                                  m_itemType.c_str(), m_currentItemId.c_str());
        RecordUnexpectedFailure(0);
        hr = S_OK;
    }
    return hr;
}

HRESULT SyncSAXHandler::StartSyncResponse(ISAXAttributes *attributes)
{
    m_newToken.clear();
    m_bHaveNewToken = false;
    m_bMore = false;
    int count = 0;
    if (!attributes || FAILED(attributes->getLength(&count))) {
        return S_OK;
    }
    for (int i = 0; i < count; ++i) {
        const wchar_t *local = nullptr;
        int localLength = 0;
        const wchar_t *text = nullptr;
        int textLength = 0;
        if (FAILED(attributes->getLocalName(i, &local, &localLength)) ||
            FAILED(attributes->getValue(i, &text, &textLength))) {
            continue;
        }
        const std::wstring name = Lower(local, localLength);
        const std::wstring value = Narrowed(text, textLength);
        if (name == L"token") {
            long long number = 0;
            // A token that is no number is never compared or stored.
            if (!ParseDecimal(value, number)) {
                m_failures.push_back(L"SyncResponse : token '" + value + L"' is not a number\n");
                continue;
            }
            m_newToken = value;
            m_bHaveNewToken = true;
            Comment()(L"new sync token: %s", value.c_str());
        } else if (name == L"md") {
            // The server writes seconds since 1970; the date rule of conflicts weighs them.
            ReadAnswerDate(value, m_ftAnswerDate);
        } else if (name == L"more") {
            m_bMore = true;
        }
    }
    return S_OK;
}

HRESULT SyncSAXHandler::EndSyncResponse()
{
    if (IsCountingOrHierarchyPass() || !m_bHaveNewToken) {
        return S_OK;
    }
    m_bTokenDue = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SyncSAXHandler::endDocument()
{
    if (m_bTokenDue && m_bTokenCancelled) {
        m_bTokenDue = false;
        Comment()(L"the store's sync state was reset; the answer's token is not written");
    }
    if (m_bTokenDue && m_bItemGivenUp) {
        m_bTokenDue = false;
        Comment()(L"an item of the answer was given up; the token stays for the next sync to ask again");
    }
    if (m_bTokenDue) {
        m_bTokenDue = false;
        Comment()(L"Writing new sync token %s to store", m_newToken.c_str());
        WriteSyncToken(m_newToken);
    }
    return S_OK;
}

HRESULT SyncSAXHandler::StartMessage(ISAXAttributes *, MessageAttrs *) { return S_OK; }
HRESULT SyncSAXHandler::StartOtherTag(const std::wstring &, ISAXAttributes *) { return S_OK; }
HRESULT SyncSAXHandler::EndOtherTag(const std::wstring &) { return S_OK; }

void SyncSAXHandler::GiveUpItem()
{
    // The server's change of the item is not in the store: a token past it would lose it.
    if (!IsCountingOrHierarchyPass()) {
        m_bItemGivenUp = true;
    }
}

void SyncSAXHandler::GiveUpItemForErrorPage(int status)
{
    // A page in place of the item says nothing of the item unless it is gone (404): a delta asks
    // for it again from the same token. The initial walk leaves it to the repair.
    if (status != 404 && !IsInitialFamily()) {
        Comment()(L"the server sent a page in place of the item; the token waits for it");
        GiveUpItem();
    }
}

void SyncSAXHandler::GiveUpItemWhenBusy(const Rpc::ServiceFaultException &fault)
{
    // A busy server said nothing of the item; the initial walk leaves what it misses to the repair.
    if (IsBusyRefusal(fault) && !IsInitialFamily()) {
        Comment()(L"the server was too busy for the item; the token waits for it");
        GiveUpItem();
    }
}

void SyncSAXHandler::RecordItemFailure(long id)
{
    if (m_bWriteSoapFiles) {
        for (int mode = 0; mode < 3; ++mode) {
            WriteSoapToTempFile(id, mode, 0);
        }
    } else {
        m_bWriteSoapFiles = true;
    }
    m_failures.push_back(L"id (" + std::to_wstring(id) + L") type(" + m_itemType + L") message(" +
                         (m_itemMessage.empty() ? std::wstring(L"failed to synchronize this item") : m_itemMessage) +
                         L")\n");
}

void SyncSAXHandler::RecordDownloadFailure(long id, const Rpc::FileDownloadFaultException &exception)
{
    std::wstring line = L"id=" + std::to_wstring(id);
    if (!m_itemType.empty() && m_itemType != L"unknown") {
        line += L" (type=" + m_itemType + L")";
    }
    line += L". Download failed.  Status code=" + std::to_wstring(exception.StatusCode()) + L"\n";
    m_failures.push_back(line);
}

HRESULT SyncSAXHandler::RecordRpcFailure(long id, const Rpc::RpcException &exception)
{
    if (exception.ExcepNum() == Rpc::RpcException::kCannotConnect) {
        return Rpc::E_SYNC_ABORTED;
    }
    for (int mode = 0; mode < 3; ++mode) {
        WriteSoapToTempFile(id, mode, 0);
    }
    return E_FAIL;
}

HRESULT SyncSAXHandler::RecordServiceFault(long id, const Rpc::ServiceFaultException &exception)
{
    for (int mode = 0; mode < 3; ++mode) {
        WriteSoapToTempFile(id, mode, 0);
    }
    std::wstring line = L"id (" + m_currentItemId + L") type(" + m_itemType;
    if (!m_itemMessage.empty()) {
        line += L") message(" + m_itemMessage;
    }
    line += L")";
    line += L" - Service Fault Exception: ";
    line += std::wstring(L"Fault Code: ") + (exception.FaultCode() ? exception.FaultCode() : L"");
    line += std::wstring(L"Fault Message: ") + RedactedReportText(exception.ExcepText() ? exception.ExcepText() : L"");
    m_failures.push_back(line);
    return S_OK;
}

HRESULT SyncSAXHandler::RecordUnexpectedFailure(long id)
{
    for (int mode = 0; mode < 3; ++mode) {
        WriteSoapToTempFile(id, mode, 0);
    }
    std::wstring line = L"id (" + m_currentItemId + L") type(" + m_itemType;
    if (!m_itemMessage.empty()) {
        line += L") message(" + m_itemMessage;
    }
    line += L")";
    m_failures.push_back(line);
    return S_OK;
}

HRESULT SyncSAXHandler::RecordItemError(long id, const wchar_t *text, long code, int serverCode, int writeFiles)
{
    m_bWriteSoapFiles = writeFiles != 0;
    if (m_bWriteSoapFiles) {
        for (int mode = 0; mode < 3; ++mode) {
            WriteSoapToTempFile(id, mode, 0);
        }
    }
    m_failures.push_back(std::to_wstring(id) + L" : " + (text ? text : L"") +
                         (serverCode ? L"  Korvex error code: " : L"  Error code: ") + std::to_wstring(code) + L"\n");
    return S_OK;
}

HRESULT SyncSAXHandler::WriteSoapToTempFile(long id, int mode, int warning)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::WriteSoapToTempFile";
    static const wchar_t *const prefixes[] = {L"Req", L"Rsp", L"Mim"};
    if (mode < 0 || mode > 2) {
        Error(function, __LINE__)(L"Illegal mode: %d", mode);
        return S_OK;
    }
    // Request and response texts carry the session's token and other secrets: masked.
    std::string bytes = mode == 0   ? Ansi(RedactedReportText(m_lastRequest))
                        : mode == 1 ? Ansi(RedactedReportText(m_lastResponse))
                                    : Ansi(RedactedReportText(std::wstring(m_lastMime.begin(), m_lastMime.end())));
    if (mode == 2 && !m_lastMime.empty()) {
        std::wstring wide(m_lastMime.size(), L'\0');
        const int length = MultiByteToWideChar(CP_ACP, 0, m_lastMime.data(), static_cast<int>(m_lastMime.size()),
                                               wide.data(), static_cast<int>(wide.size()));
        wide.resize(static_cast<size_t>(length > 0 ? length : 0));
        bytes = Ansi(RedactedReportText(wide));
    }
    if (bytes.empty()) {
        Comment()(L"No %s RPC -- local failure tempfile not written", prefixes[mode]);
        return S_OK;
    }
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD folderLength = GetTempPathW(MAX_PATH, folder);
    if (folderLength == 0 || folderLength > MAX_PATH) {
        return E_FAIL;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t name[64];
    swprintf(name, 64, L"-%04d%02d%02dT%02d%02d%02d.%03d-%d.%ls", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds, static_cast<int>(id), mode == 2 ? L"txt" : L"xml");
    const std::wstring path = std::wstring(folder) + prefixes[mode] + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Error(function, __LINE__)(L"CreateFile() file failed for %s", path.c_str());
        return E_FAIL;
    }
    size_t written = 0;
    Comment()(L"trying write %d bytes into %s", static_cast<int>(bytes.size()), path.c_str());
    while (written < bytes.size()) {
        DWORD now = 0;
        if (!WriteFile(file, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &now, nullptr)) {
            Error(function, __LINE__)(L"WriteFile() failed");
            CloseHandle(file);
            DeleteFileW(path.c_str());
            return E_FAIL;
        }
        written += now;
        if (written < bytes.size()) {
            Comment()(L"need to write more, %d bytes to %s", static_cast<int>(bytes.size() - written), path.c_str());
        }
    }
    CloseHandle(file);
    (warning ? m_warningFiles : m_failureFiles)[mode].push_back(path);
    return S_OK;
}

std::wstring SyncSAXHandler::BuildItemDownloadUrl(long id, Store::IStoreContext *context, bool syncForm,
                                                  bool headersOnly)
{
    const std::wstring idText = IdPrefix(context) + std::to_wstring(id);
    if (!syncForm) {
        return L"/service/user/~/?fmt=native&id=" + idText;
    }
    return L"/service/user/~/?fmt=sync&id=" + idText + (headersOnly ? L"&body=0" : L"");
}

std::wstring SyncSAXHandler::BuildZipDownloadUrl(const std::vector<long> &ids, Store::IStoreContext *context,
                                                 int zipLevel, bool headersOnly)
{
    std::wstring list = IdPrefix(context);
    for (size_t i = 0; i < ids.size(); ++i) {
        list += (i ? L"," : L"") + std::to_wstring(ids[i]);
    }
    return L"/service/user/~/?fmt=zip&meta=1&zlv=" + std::to_wstring(zipLevel) + L"&list=" + list +
           (headersOnly ? L"&body=0" : L"");
}

std::wstring SyncSAXHandler::BuildNoteDownloadUrl(long id, Store::IStoreContext *context)
{
    return L"/home/~/?id=" + IdPrefix(context) + std::to_wstring(id);
}

long SyncSAXHandler::IdFromJsonMeta(const std::string &text)
{
    // Pieces between ',"' separators; the one whose key is "id" holds the value.
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find(",\"", from);
        const std::string piece = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const size_t colon = piece.find(':');
        if (colon != std::string::npos) {
            std::string key = piece.substr(0, colon);
            const size_t open = key.find('"');
            const std::string bare = open == std::string::npos ? key : key.substr(open);
            if (bare == "\"id\"" || key == "id\"") {
                // The value may stand in quotes.
                const char *value = piece.c_str() + colon + 1;
                while (*value == ' ' || *value == '"') {
                    ++value;
                }
                return atoi(value);
            }
        }
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    return -1;
}

void SyncSAXHandler::FlushIdMapper(int model)
{
    if (m_pGalIdMapper) {
        m_pGalIdMapper->Flush(model);
    }
}

}  // namespace Korvex::Sync::SaxHandlers

#include "Context/CAdviseSinkRouter.h"

#include <mapiutil.h>

#include <algorithm>
#include <array>

#include "EmbeddedWrappers/EmbeddedColumnMapper.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\CAdviseSinkRouter.cpp";
constexpr ULONG kRoutedEvents = fnevNewMail | fnevObjectCreated | fnevObjectDeleted | fnevObjectModified |
                                fnevObjectMoved | fnevObjectCopied | fnevSearchComplete;
constexpr ULONG kStoreKeySize = 16;
constexpr ULONG kProviderUidOffset = 4;

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

volatile LONG g_lastConnection = 0;

using Bytes = std::vector<BYTE>;

Bytes Copy(ULONG cb, const void *bytes)
{
    const auto *begin = static_cast<const BYTE *>(bytes);
    return bytes && cb ? Bytes(begin, begin + cb) : Bytes();
}

// A notification with entry ids of its own, which may be rewritten without touching the original.
struct OwnNotification {
    explicit OwnNotification(const NOTIFICATION &original) : value(original)
    {
        if (value.ulEventType == fnevNewMail) {
            ids[0] = Copy(value.info.newmail.cbEntryID, value.info.newmail.lpEntryID);
            ids[1] = Copy(value.info.newmail.cbParentID, value.info.newmail.lpParentID);
            Point(value.info.newmail.cbEntryID, value.info.newmail.lpEntryID, ids[0]);
            Point(value.info.newmail.cbParentID, value.info.newmail.lpParentID, ids[1]);
        } else {
            OBJECT_NOTIFICATION &obj = value.info.obj;
            ids[0] = Copy(obj.cbEntryID, obj.lpEntryID);
            ids[1] = Copy(obj.cbParentID, obj.lpParentID);
            ids[2] = Copy(obj.cbOldID, obj.lpOldID);
            ids[3] = Copy(obj.cbOldParentID, obj.lpOldParentID);
            Point(obj.cbEntryID, obj.lpEntryID, ids[0]);
            Point(obj.cbParentID, obj.lpParentID, ids[1]);
            Point(obj.cbOldID, obj.lpOldID, ids[2]);
            Point(obj.cbOldParentID, obj.lpOldParentID, ids[3]);
        }
    }
    static void Point(ULONG &cb, LPENTRYID &id, Bytes &bytes)
    {
        cb = static_cast<ULONG>(bytes.size());
        id = bytes.empty() ? nullptr : reinterpret_cast<LPENTRYID>(bytes.data());
    }
    NOTIFICATION value;
    std::array<Bytes, 4> ids;
};

void ReleaseEach(std::vector<CClientAdviseSink *> &sinks)
{
    for (CClientAdviseSink *sink : sinks) {
        sink->Release();
    }
    sinks.clear();
}

}  // namespace

ULONG NextClientConnection()
{
    return static_cast<ULONG>(InterlockedIncrement(&g_lastConnection));
}

CAdviseSinkRouter::~CAdviseSinkRouter()
{
    for (auto &entry : m_clientStoreAdviseSinkMap) {
        entry.second->Release();
    }
    for (auto &entry : m_clientObjectAdviseSinkMap) {
        entry.second->Release();
    }
    for (auto &entry : m_clientAdviseSinkConnectionMap) {
        entry.second->Release();
    }
    if (m_pStore) {
        m_pStore->Release();
    }
}

HRESULT CAdviseSinkRouter::Initialize(IMsgStore *store, const std::vector<BYTE> &key)
{
    const wchar_t *function = L"Korvex::Store::CAdviseSinkRouter::Initialize";
    CLogBlock block(AreaGeneral, FnInternal, function, std::wstring());
    if (!store) {
        return E_INVALIDARG;
    }
    store->AddRef();
    if (m_pStore) {
        m_pStore->Release();
    }
    m_pStore = store;
    m_key = key;
    m_pNames = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!m_pNames) {
        ErrorLine(function, __LINE__)(L"- could not init name props...");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CAdviseSinkRouter::AddClientAdviseSink(IMsgStore *store, ULONG cbEntryId, LPENTRYID entryId, ULONG eventMask,
                                               IMAPIAdviseSink *sink, ULONG *connection)
{
    if (!store || !sink || !connection) {
        return E_INVALIDARG;
    }
    Util::ScopedBuffer<SPropValue> recordKey;
    HRESULT hr = HrGetOneProp(store, PR_STORE_RECORD_KEY, recordKey.Out());
    if (FAILED(hr) || !recordKey) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    Bytes key = Copy(recordKey->Value.bin.cb, recordKey->Value.bin.lpb);
    if (cbEntryId && entryId) {
        const Bytes object = Copy(cbEntryId, entryId);
        key.insert(key.end(), object.begin(), object.end());
    }
    const ULONG number = NextClientConnection();
    auto *client = new (std::nothrow) CClientAdviseSink(eventMask, number, std::move(key), sink);
    if (!client) {
        return E_OUTOFMEMORY;
    }
    Util::AutoCriticalSection lock(m_csRouter);
    SinkMap &map = client->m_key.size() == kStoreKeySize ? m_clientStoreAdviseSinkMap : m_clientObjectAdviseSinkMap;
    client->AddRef();
    map.emplace(client->m_key, client);
    client->AddRef();
    m_clientAdviseSinkConnectionMap[number] = client;
    *connection = number;
    return S_OK;
}

HRESULT CAdviseSinkRouter::RemoveClientAdviseSink(ULONG connection)
{
    const wchar_t *function = L"Korvex::Store::CAdviseSinkRouter::RemoveClientAdviseSink";
    Util::AutoCriticalSection lock(m_csRouter);
    auto found = m_clientAdviseSinkConnectionMap.find(connection);
    if (found == m_clientAdviseSinkConnectionMap.end()) {
        ErrorLine(function, __LINE__)(L"Failed to find connection %d in ClientAdviseSinkConnectionMap",
                                      static_cast<int>(connection));
        return MAPI_E_NOT_FOUND;
    }
    CClientAdviseSink *client = found->second;
    const bool wholeStore = client->m_key.size() == kStoreKeySize;
    SinkMap &map = wholeStore ? m_clientStoreAdviseSinkMap : m_clientObjectAdviseSinkMap;
    auto range = map.equal_range(client->m_key);
    auto match = std::find_if(range.first, range.second,
                              [connection](const auto &entry) { return entry.second->m_ulConnection == connection; });
    if (match == range.second) {
        ErrorLine(function, __LINE__)(wholeStore ? L"Failed to find connection %d in m_clientStoreAdviseSinkMap"
                                                 : L"Failed to find connection %d in m_clientObjectAdviseSinkMap",
                                      static_cast<int>(connection));
    } else {
        match->second->Release();
        map.erase(match);
    }
    m_clientAdviseSinkConnectionMap.erase(found);
    client->Release();
    return S_OK;
}

bool CAdviseSinkRouter::HasClientAdviseSinks()
{
    Util::AutoCriticalSection lock(m_csRouter);
    return !m_clientAdviseSinkConnectionMap.empty();
}

STDMETHODIMP_(ULONG) CAdviseSinkRouter::OnNotify(ULONG count, LPNOTIFICATION notifications)
{
    for (ULONG i = 0; notifications && i < count; ++i) {
        if (notifications[i].ulEventType & kRoutedEvents) {
            Route(notifications[i]);
        }
    }
    return 0;
}

void CAdviseSinkRouter::Route(const NOTIFICATION &original)
{
    const ULONG event = original.ulEventType;
    if (event != fnevNewMail && event != fnevObjectCreated && event != fnevObjectDeleted &&
        event != fnevObjectModified && event != fnevObjectMoved && event != fnevObjectCopied &&
        event != fnevSearchComplete) {
        return;
    }
    if (event != fnevNewMail && original.info.obj.ulObjType != MAPI_FOLDER &&
        original.info.obj.ulObjType != MAPI_MESSAGE) {
        return;
    }
    if (!m_pStore) {
        return;
    }
    OwnNotification own(original);
    // A deleted object cannot be opened: its parent tells which store it belonged to.
    const Bytes &target = event == fnevObjectDeleted ? own.ids[1] : own.ids[0];
    if (target.empty()) {
        return;
    }
    ULONG type = 0;
    Util::ScopedInterface<IMAPIProp> object;
    if (FAILED(m_pStore->OpenEntry(static_cast<ULONG>(target.size()),
                                   reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(target.data())), &IID_IMAPIProp, 0,
                                   &type, reinterpret_cast<IUnknown **>(object.Out()))) ||
        !object) {
        return;
    }
    if (event != fnevNewMail && event != fnevObjectDeleted && type == MAPI_MESSAGE) {
        Util::ScopedBuffer<SPropValue> messageClass;
        if (SUCCEEDED(HrGetOneProp(object.Get(), PR_MESSAGE_CLASS_W, messageClass.Out())) && messageClass &&
            _wcsicmp(messageClass->Value.lpszW, L"IPM.Korvex.Change") == 0) {
            Comment()(L"Suppressing IPM.Korvex.Change notification");
            return;
        }
    }
    Bytes routingKey;
    Util::ScopedBuffer<SPropValue> embedded;
    const ULONG embeddedTag = m_pNames ? NAMED_PROP(Mapi::NamedProps::PR_KORVEX_PROP_8661, PT_BINARY, m_pNames) : PR_NULL;
    if (embeddedTag != PR_NULL && SUCCEEDED(HrGetOneProp(object.Get(), embeddedTag, embedded.Out())) && embedded &&
        embedded->Value.bin.cb == sizeof(MAPIUID)) {
        routingKey = Copy(embedded->Value.bin.cb, embedded->Value.bin.lpb);
        MAPIUID uid;
        memcpy(&uid, routingKey.data(), sizeof(uid));
        for (Bytes &id : own.ids) {
            if (id.size() == EmbeddedColumnMapper::kEntryIdSize) {
                EmbeddedColumnMapper::MapEntryId(uid, static_cast<ULONG>(id.size()), id.data());
            }
        }
    } else if (own.ids[0].size() == EmbeddedColumnMapper::kEntryIdSize) {
        routingKey.assign(own.ids[0].begin() + kProviderUidOffset,
                          own.ids[0].begin() + kProviderUidOffset + sizeof(MAPIUID));
    }
    object.Reset();

    std::vector<CClientAdviseSink *> targets;
    {
        Util::AutoCriticalSection lock(m_csRouter);
        auto whole = m_clientStoreAdviseSinkMap.equal_range(routingKey);
        for (auto it = whole.first; it != whole.second; ++it) {
            it->second->AddRef();
            targets.push_back(it->second);
        }
        Bytes objectKey = routingKey;
        objectKey.insert(objectKey.end(), own.ids[0].begin(), own.ids[0].end());
        auto one = m_clientObjectAdviseSinkMap.equal_range(objectKey);
        for (auto it = one.first; it != one.second; ++it) {
            it->second->AddRef();
            targets.push_back(it->second);
        }
    }
    for (CClientAdviseSink *client : targets) {
        if ((client->m_ulEventMask & event) && client->m_pSink) {
            client->m_pSink->OnNotify(1, &own.value);
        }
    }
    ReleaseEach(targets);
}

}  // namespace Korvex::Store

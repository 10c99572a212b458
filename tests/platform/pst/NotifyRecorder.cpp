#include "NotifyRecorder.h"

#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <chrono>

namespace KvxPstTest {

namespace {

std::vector<BYTE> Bytes(ULONG cb, const void *p)
{
    const auto *b = static_cast<const BYTE *>(p);
    return b ? std::vector<BYTE>(b, b + cb) : std::vector<BYTE>();
}

}  // namespace

HRESULT NotifyRecorder::QueryInterface(REFIID riid, LPVOID *ppv)
{
    if (!ppv) {
        return E_INVALIDARG;
    }
    if (riid == IID_IUnknown || riid == IID_IMAPIAdviseSink) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG NotifyRecorder::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG NotifyRecorder::Release()
{
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) {
        delete this;
    }
    return static_cast<ULONG>(n);
}

ULONG NotifyRecorder::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    std::vector<Event> heard;
    for (ULONG i = 0; i < cNotif; ++i) {
        const NOTIFICATION &n = lpNotifications[i];
        Event e;
        e.type = n.ulEventType;
        e.thread = GetCurrentThreadId();
        if (n.ulEventType == fnevNewMail) {
            e.id = Bytes(n.info.newmail.cbEntryID, n.info.newmail.lpEntryID);
            e.parent = Bytes(n.info.newmail.cbParentID, n.info.newmail.lpParentID);
            if (n.info.newmail.lpszMessageClass && (n.info.newmail.ulFlags & MAPI_UNICODE)) {
                e.messageClass = reinterpret_cast<LPCWSTR>(n.info.newmail.lpszMessageClass);
            }
        } else if (n.ulEventType == fnevTableModified) {
            e.tableEvent = n.info.tab.ulTableEvent;
            if (PROP_TYPE(n.info.tab.propIndex.ulPropTag) == PT_BINARY) {
                e.index = Bytes(n.info.tab.propIndex.Value.bin.cb, n.info.tab.propIndex.Value.bin.lpb);
            }
            if (const SPropValue *id = PpropFindProp(n.info.tab.row.lpProps, n.info.tab.row.cValues, PR_ENTRYID)) {
                e.rowEntryId = Bytes(id->Value.bin.cb, id->Value.bin.lpb);
            }
        } else if (n.ulEventType != fnevExtended && n.ulEventType != fnevCriticalError) {
            const OBJECT_NOTIFICATION &o = n.info.obj;
            e.objType = o.ulObjType;
            e.id = Bytes(o.cbEntryID, o.lpEntryID);
            e.parent = Bytes(o.cbParentID, o.lpParentID);
            e.oldId = Bytes(o.cbOldID, o.lpOldID);
            e.oldParent = Bytes(o.cbOldParentID, o.lpOldParentID);
        }
        heard.push_back(std::move(e));
    }
    {
        std::lock_guard guard(m_lock);
        m_events.insert(m_events.end(), heard.begin(), heard.end());
    }
    m_changed.notify_all();
    return 0;
}

std::vector<NotifyRecorder::Event> NotifyRecorder::Events() const
{
    std::lock_guard guard(m_lock);
    return m_events;
}

bool NotifyRecorder::WaitFor(const std::function<bool(const std::vector<Event> &)> &done, DWORD timeoutMs) const
{
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_events); });
}

bool NotifyRecorder::WaitForCount(ULONG type, size_t count, DWORD timeoutMs) const
{
    return WaitFor(
        [type, count](const std::vector<Event> &events) {
            return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                     [type](const Event &e) { return e.type == type; })) >= count;
        },
        timeoutMs);
}

std::vector<NotifyRecorder::Event> NotifyRecorder::OfType(ULONG type) const
{
    std::vector<Event> out;
    for (const auto &e : Events()) {
        if (e.type == type) {
            out.push_back(e);
        }
    }
    return out;
}

bool NotifyRecorder::HasObjectEvent(ULONG type, const std::vector<BYTE> &id) const
{
    const auto events = Events();
    return std::any_of(events.begin(), events.end(), [&](const Event &e) { return e.type == type && e.id == id; });
}

bool NotifyRecorder::HasRowEvent(ULONG tableEvent, const std::vector<BYTE> &entryId) const
{
    const auto events = Events();
    return std::any_of(events.begin(), events.end(),
                       [&](const Event &e) { return e.tableEvent == tableEvent && e.rowEntryId == entryId; });
}

void NotifyRecorder::Clear()
{
    std::lock_guard guard(m_lock);
    m_events.clear();
}

}  // namespace KvxPstTest

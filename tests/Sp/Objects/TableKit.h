// For the table cases: messages with attachments of given content ids, and a client's sink for
// table notifications (the tags of each notified row and its table event, in the order they came;
// notifications may arrive on another thread).
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapitags.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/ComPtr.h"

namespace Korvex::Test::StoreObjects {

constexpr ULONG kContentIdTag = PROP_TAG(PT_UNICODE, 0x3712);

// One saved attachment per content id, in their order; the first failure ends it.
inline HRESULT AddContentIdAttachments(IMessage *message, const std::vector<std::wstring> &ids)
{
    for (const std::wstring &id : ids) {
        KvxPlatform::ComPtr<IAttach> attach;
        ULONG number = 0;
        HRESULT hr = message->CreateAttach(nullptr, 0, &number, attach.Put());
        SPropValue v{};
        v.ulPropTag = kContentIdTag;
        v.Value.lpszW = const_cast<wchar_t *>(id.c_str());
        if (FAILED(hr) || FAILED(hr = attach->SetProps(1, &v, nullptr)) || FAILED(hr = attach->SaveChanges(0))) {
            return hr;
        }
    }
    return S_OK;
}

class RowSink : public IMAPIAdviseSink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IMAPIAdviseSink) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notifications) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (ULONG i = 0; i < count; ++i) {
            const SRow &row = notifications[i].info.tab.row;
            std::vector<ULONG> tags;
            for (ULONG v = 0; v < row.cValues; ++v) {
                tags.push_back(row.lpProps[v].ulPropTag);
            }
            seen.push_back(tags);
            events.push_back(notifications[i].ulEventType == fnevTableModified ? notifications[i].info.tab.ulTableEvent
                                                                              : 0);
        }
        return 0;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        seen.clear();
        events.clear();
    }
    // The rows of one table event, read under the lock.
    std::vector<std::vector<ULONG>> RowsOf(ULONG tableEvent) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::vector<ULONG>> rows;
        for (size_t i = 0; i < seen.size(); ++i) {
            if (events[i] == tableEvent) {
                rows.push_back(seen[i]);
            }
        }
        return rows;
    }

    volatile LONG refs = 1;
    std::vector<std::vector<ULONG>> seen;
    std::vector<ULONG> events;

private:
    mutable std::mutex m_lock;
};

}  // namespace Korvex::Test::StoreObjects

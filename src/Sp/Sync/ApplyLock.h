// The lock that keeps the writers of one store's server changes apart: the passes of the sync
// thread, the delta syncs of the initial sync's helper thread and the single-message downloads.
// ApplyLockFilter holds it around every element of an answer that a handler writes from (the
// elements that are not containers: envelope, body, SyncResponse and folder), so that an item is
// looked up and written by one of them at a time.
//   ApplyLockFilter *lock = MakeFilter<ApplyLockFilter>(synchronizer->GetApplyLock());
//   answer.Parse(handler, {conversations, lock});
//   lock->Unlock();   // a parse that failed inside an element leaves it held
#pragma once

#include "Sync/ForwardingSaxFilter.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Sync {

class ApplyLockFilter : public ForwardingSaxFilter {
public:
    explicit ApplyLockFilter(Util::CriticalSection &lock) : m_lock(lock) {}

    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                           int cchLocalName, const wchar_t *qName, int cchQName,
                                           ISAXAttributes *attributes) override;
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                         int cchLocalName, const wchar_t *qName, int cchQName) override;
    HRESULT STDMETHODCALLTYPE endDocument() override;
    // Leaves the lock if the pass still holds it.
    void Unlock();
    bool Holding() const { return m_heldAt != 0; }

protected:
    ~ApplyLockFilter() override { Unlock(); }
    void Restart() override;

private:
    static bool Container(const wchar_t *localName, int cchLocalName);

    Util::CriticalSection &m_lock;
    int m_depth = 0;
    // The depth of the element the lock is held for (0: not held).
    int m_heldAt = 0;
};

}  // namespace Korvex::Sync

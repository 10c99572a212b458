/*
 * Counts element depth and enters the lock at the first element that is not a container, leaving
 * it when that same element ends. With m inside Envelope, Body, SyncResponse and folder, m_heldAt
 * becomes 5, and children of m do not enter again.
 */
#include "Sync/ApplyLock.h"

namespace Korvex::Sync {

bool ApplyLockFilter::Container(const wchar_t *localName, int cchLocalName)
{
    for (const wchar_t *name : {L"Envelope", L"Body", L"SyncResponse", L"folder"}) {
        if (Named(localName, cchLocalName, name)) {
            return true;
        }
    }
    return false;
}

void ApplyLockFilter::Restart()
{
    Unlock();
    m_depth = 0;
}

void ApplyLockFilter::Unlock()
{
    // The test makes a second call harmless, so Restart, the destructor and a caller may each call
    // this.
    if (m_heldAt != 0) {
        m_heldAt = 0;
        m_lock.Leave();
    }
}

HRESULT ApplyLockFilter::startElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                      int cchLocalName, const wchar_t *qName, int cchQName,
                                      ISAXAttributes *attributes)
{
    ++m_depth;
    if (m_heldAt == 0 && !Container(localName, cchLocalName)) {
        m_lock.Enter();
        m_heldAt = m_depth;
    }
    return ForwardingSaxFilter::startElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName,
                                             attributes);
}

HRESULT ApplyLockFilter::endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                    int cchLocalName, const wchar_t *qName, int cchQName)
{
    // The handler's end call comes first, since it may still write the item; the lock is left
    // afterwards, while m_depth still names this element.
    const HRESULT hr =
        ForwardingSaxFilter::endElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName);
    if (m_heldAt == m_depth) {
        Unlock();
    }
    --m_depth;
    return hr;
}

HRESULT ApplyLockFilter::endDocument()
{
    // The token the handler writes at the end of the document is written under the lock too.
    m_lock.Enter();
    const HRESULT hr = ForwardingSaxFilter::endDocument();
    m_lock.Leave();
    return hr;
}

}  // namespace Korvex::Sync

/*
 * Passes SAX events on to m_pNext and cuts whole elements out of the stream on the way.
 * DropElement is asked about a start tag only while nothing is being dropped; a yes sets
 * m_nDropDepth to 1, and tags then only move that count until it is back at 0. BeforeEndElement
 * runs ahead of each end tag that is passed on. Without a next handler every event is answered
 * with S_OK, so the parse still runs to its end.
 */
#include "Sync/ForwardingSaxFilter.h"

#include <cwchar>

#include "SaxHandlers/SyncSAXHandler.h"

namespace Korvex::Sync {

bool ForwardingSaxFilter::Named(const wchar_t *localName, int cchLocalName, const wchar_t *word)
{
    // SAX names come with a length and need not end in a null, so the lengths are compared first;
    // "fold" therefore does not match "folder".
    const size_t size = wcslen(word);
    return localName && cchLocalName >= 0 && static_cast<size_t>(cchLocalName) == size &&
           _wcsnicmp(localName, word, size) == 0;
}

bool ForwardingSaxFilter::DropElement(const wchar_t *, int, ISAXAttributes *) { return false; }

HRESULT ForwardingSaxFilter::BeforeEndElement(const wchar_t *, int) { return S_OK; }

HRESULT ForwardingSaxFilter::putDocumentLocator(ISAXLocator *locator)
{
    return m_pNext ? m_pNext->putDocumentLocator(locator) : S_OK;
}

void ForwardingSaxFilter::Restart() {}

HRESULT ForwardingSaxFilter::startDocument()
{
    // A pass that ended inside a dropped element leaves a depth above 0, which would swallow the
    // next pass from its first tag.
    m_nDropDepth = 0;
    Restart();
    return m_pNext ? m_pNext->startDocument() : S_OK;
}

HRESULT ForwardingSaxFilter::endDocument() { return m_pNext ? m_pNext->endDocument() : S_OK; }

// Mappings are passed on even while dropping: the reader reports them before the start tag they
// belong to, when nothing is decided yet, and this keeps starts and ends paired.
HRESULT ForwardingSaxFilter::startPrefixMapping(const wchar_t *prefix, int cchPrefix, const wchar_t *uri, int cchUri)
{
    return m_pNext ? m_pNext->startPrefixMapping(prefix, cchPrefix, uri, cchUri) : S_OK;
}

HRESULT ForwardingSaxFilter::endPrefixMapping(const wchar_t *prefix, int cchPrefix)
{
    return m_pNext ? m_pNext->endPrefixMapping(prefix, cchPrefix) : S_OK;
}

HRESULT ForwardingSaxFilter::startElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                          int cchLocalName, const wchar_t *qName, int cchQName,
                                          ISAXAttributes *attributes)
{
    if (m_nDropDepth > 0) {
        ++m_nDropDepth;
        return S_OK;
    }
    if (DropElement(localName, cchLocalName, attributes)) {
        m_nDropDepth = 1;
        return S_OK;
    }
    return m_pNext ? m_pNext->startElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName,
                                           attributes)
                   : S_OK;
}

HRESULT ForwardingSaxFilter::endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                        int cchLocalName, const wchar_t *qName, int cchQName)
{
    // With a dropped and holding b, the depth runs 1, 2, 1, 0; the dropped element's own end tag
    // is swallowed too.
    if (m_nDropDepth > 0) {
        --m_nDropDepth;
        return S_OK;
    }
    // Elements added here still land inside the closing element; a failure is returned to the
    // reader and the end tag is not passed on.
    const HRESULT hr = BeforeEndElement(localName, cchLocalName);
    if (FAILED(hr)) {
        return hr;
    }
    return m_pNext ? m_pNext->endElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName)
                   : S_OK;
}

HRESULT ForwardingSaxFilter::characters(const wchar_t *chars, int cchChars)
{
    return m_nDropDepth > 0 || !m_pNext ? S_OK : m_pNext->characters(chars, cchChars);
}

HRESULT ForwardingSaxFilter::ignorableWhitespace(const wchar_t *chars, int cchChars)
{
    return m_nDropDepth > 0 || !m_pNext ? S_OK : m_pNext->ignorableWhitespace(chars, cchChars);
}

HRESULT ForwardingSaxFilter::processingInstruction(const wchar_t *target, int cchTarget, const wchar_t *data,
                                                   int cchData)
{
    return m_nDropDepth > 0 || !m_pNext ? S_OK : m_pNext->processingInstruction(target, cchTarget, data, cchData);
}

HRESULT ForwardingSaxFilter::skippedEntity(const wchar_t *name, int cchName)
{
    return m_nDropDepth > 0 || !m_pNext ? S_OK : m_pNext->skippedEntity(name, cchName);
}

}  // namespace Korvex::Sync

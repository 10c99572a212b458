#include "Sync/FolderOrderFilter.h"

#include <algorithm>

#include "SaxHandlers/SyncSAXHandler.h"

namespace Korvex::Sync {

namespace {

constexpr long kFirstSystemFolder = 2;
constexpr long kLastSystemFolder = 16;

std::wstring Text(const wchar_t *text, int length)
{
    return text && length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

}  // namespace

void FolderOrderFilter::Restart()
{
    m_rootDepth = 0;
    m_depth = 0;
    m_rootSeen = false;
    m_skipDepth = 0;
    m_children.clear();
    m_held = 0;
    m_heldAtMost = 0;
}

bool FolderOrderFilter::Kept(const wchar_t *localName, int cchLocalName)
{
    return Named(localName, cchLocalName, L"folder") || Named(localName, cchLocalName, L"acl") ||
           Named(localName, cchLocalName, L"grant") || Named(localName, cchLocalName, L"link");
}

HRESULT FolderOrderFilter::startElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                        int cchLocalName, const wchar_t *qName, int cchQName,
                                        ISAXAttributes *attributes)
{
    ++m_depth;
    if (m_rootDepth == 0) {
        std::wstring name;
        if (!m_rootSeen && Named(localName, cchLocalName, L"folder") &&
            SaxHandlers::FindSaxAttribute(attributes, L"name", name) && name == L"USER_ROOT") {
            m_rootSeen = true;
            m_rootDepth = m_depth;
        }
        return ForwardingSaxFilter::startElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName,
                                                 cchQName, attributes);
    }
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return S_OK;
    }
    if (!Kept(localName, cchLocalName)) {
        m_skipDepth = 1;
        return S_OK;
    }
    if (m_depth == m_rootDepth + 1) {
        Child child;
        SaxHandlers::FindSaxAttribute(attributes, L"id", child.id);
        m_children.push_back(std::move(child));
    }
    m_children.back().events.push_back({true, Text(namespaceUri, cchNamespaceUri), Text(localName, cchLocalName),
                                        Text(qName, cchQName), SaxAttributeList::Copy(attributes)});
    m_heldAtMost = std::max(m_heldAtMost, ++m_held);
    return S_OK;
}

HRESULT FolderOrderFilter::endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                      int cchLocalName, const wchar_t *qName, int cchQName)
{
    const int depth = m_depth--;
    if (m_rootDepth == 0) {
        return ForwardingSaxFilter::endElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName,
                                               cchQName);
    }
    if (depth == m_rootDepth) {
        m_rootDepth = 0;
        const HRESULT hr = Replay();
        if (FAILED(hr)) {
            return hr;
        }
        return ForwardingSaxFilter::endElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName,
                                               cchQName);
    }
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return S_OK;
    }
    m_children.back().events.push_back(
        {false, Text(namespaceUri, cchNamespaceUri), Text(localName, cchLocalName), Text(qName, cchQName), {}});
    return S_OK;
}

HRESULT FolderOrderFilter::characters(const wchar_t *chars, int cchChars)
{
    return m_rootDepth ? S_OK : ForwardingSaxFilter::characters(chars, cchChars);
}

HRESULT FolderOrderFilter::ignorableWhitespace(const wchar_t *chars, int cchChars)
{
    return m_rootDepth ? S_OK : ForwardingSaxFilter::ignorableWhitespace(chars, cchChars);
}

HRESULT FolderOrderFilter::Replay()
{
    std::vector<size_t> order;
    std::vector<bool> placed(m_children.size(), false);
    for (long id = kFirstSystemFolder; id <= kLastSystemFolder; ++id) {
        const std::wstring text = std::to_wstring(id);
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (!placed[i] && m_children[i].id == text) {
                placed[i] = true;
                order.push_back(i);
                break;
            }
        }
    }
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (!placed[i]) {
            order.push_back(i);
        }
    }
    ISAXContentHandler *next = Next();
    for (size_t i : order) {
        for (const Event &event : m_children[i].events) {
            if (!next) {
                break;
            }
            HRESULT hr = S_OK;
            const int uriLength = static_cast<int>(event.uri.size());
            const int localLength = static_cast<int>(event.localName.size());
            const int qLength = static_cast<int>(event.qName.size());
            if (event.start) {
                SaxAttributeList attributes(event.attributes);
                hr = next->startElement(event.uri.c_str(), uriLength, event.localName.c_str(), localLength,
                                        event.qName.c_str(), qLength, &attributes);
            } else {
                hr = next->endElement(event.uri.c_str(), uriLength, event.localName.c_str(), localLength,
                                      event.qName.c_str(), qLength);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        // What was passed on is no longer held.
        m_children[i].events.clear();
        m_children[i].events.shrink_to_fit();
    }
    m_children.clear();
    m_held = 0;
    return S_OK;
}

}  // namespace Korvex::Sync

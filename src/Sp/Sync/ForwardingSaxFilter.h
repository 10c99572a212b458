// The base of the filters a sync answer passes through before its handler: every callback goes on
// to the next handler unchanged unless the filter drops it. A filter counts like a COM object; its
// creator takes the first reference:
//   Held<ConversationsFolderFilter> filter(new ConversationsFolderFilter);   // see MakeFilter
//   answer.Parse(handler, {filter.p});
// While a filter drops an element, Dropping() holds its depth below the dropped element plus one,
// and nothing inside it reaches the next handler. One filter serves every pass over an answer.
#pragma once

#include "Sync/SyncAnswer.h"

namespace Korvex::Sync {

class ForwardingSaxFilter : public SaxFilter {
public:
    void SetNext(ISAXContentHandler *next) override { m_pNext = next; }

    HRESULT STDMETHODCALLTYPE putDocumentLocator(ISAXLocator *locator) override;
    HRESULT STDMETHODCALLTYPE startDocument() override;
    HRESULT STDMETHODCALLTYPE endDocument() override;
    HRESULT STDMETHODCALLTYPE startPrefixMapping(const wchar_t *prefix, int cchPrefix, const wchar_t *uri,
                                                 int cchUri) override;
    HRESULT STDMETHODCALLTYPE endPrefixMapping(const wchar_t *prefix, int cchPrefix) override;
    // Elements: FilterStart and FilterEnd decide; a dropped element's inside is dropped with it.
    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                           int cchLocalName, const wchar_t *qName, int cchQName,
                                           ISAXAttributes *attributes) override;
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *namespaceUri, int cchNamespaceUri, const wchar_t *localName,
                                         int cchLocalName, const wchar_t *qName, int cchQName) override;
    HRESULT STDMETHODCALLTYPE characters(const wchar_t *chars, int cchChars) override;
    HRESULT STDMETHODCALLTYPE ignorableWhitespace(const wchar_t *chars, int cchChars) override;
    HRESULT STDMETHODCALLTYPE processingInstruction(const wchar_t *target, int cchTarget, const wchar_t *data,
                                                    int cchData) override;
    HRESULT STDMETHODCALLTYPE skippedEntity(const wchar_t *name, int cchName) override;

    // Whether the element's local name is the word, without regard to case.
    static bool Named(const wchar_t *localName, int cchLocalName, const wchar_t *word);

protected:
    ForwardingSaxFilter() = default;
    ~ForwardingSaxFilter() override = default;

    // True to drop the element with everything inside it; the default passes it on.
    virtual bool DropElement(const wchar_t *localName, int cchLocalName, ISAXAttributes *attributes);
    // Called before an end tag that is passed on: a filter may add elements before it.
    virtual HRESULT BeforeEndElement(const wchar_t *localName, int cchLocalName);
    // A new pass over an answer begins: a filter forgets what it did in the last one.
    virtual void Restart();

    ISAXContentHandler *Next() const { return m_pNext; }
    int Dropping() const { return m_nDropDepth; }

private:
    ISAXContentHandler *m_pNext = nullptr;
    int m_nDropDepth = 0;
};

// A new filter with the caller's reference taken.
template <class Filter, class... Args>
Filter *MakeFilter(Args &&...args)
{
    Filter *filter = new Filter(static_cast<Args &&>(args)...);
    filter->AddRef();
    return filter;
}

}  // namespace Korvex::Sync

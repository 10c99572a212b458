// A complete ISAXContentHandler for the MSXML SAX reader whose callbacks all succeed without
// doing anything; the streaming handlers of the server's answers derive from it (through
// SAXContentHandler) and override what they need. A new handler has count 0: its creator (or
// QueryInterface) takes the first reference, and the release of the last one deletes it.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "Com/ComRefCounted.h"
#include "KvxExports.h"

class KVXTOOLS_API SAXContentHandlerBase : public Korvex::Util::ComRefCounted<ISAXContentHandler> {
public:
    SAXContentHandlerBase();
    ~SAXContentHandlerBase() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override;
    HRESULT STDMETHODCALLTYPE putDocumentLocator(ISAXLocator *locator) override;
    HRESULT STDMETHODCALLTYPE startDocument() override;
    HRESULT STDMETHODCALLTYPE endDocument() override;
    HRESULT STDMETHODCALLTYPE startPrefixMapping(const wchar_t *prefix, int cchPrefix, const wchar_t *uri,
                                                 int cchUri) override;
    HRESULT STDMETHODCALLTYPE endPrefixMapping(const wchar_t *prefix, int cchPrefix) override;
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
};

/*
 * Answers the SAX reader's callbacks with S_OK, so that a parse runs to its end unless an override
 * returns a failure. QueryInterface is the one method with logic; the counting it relies on comes
 * from ComRefCounted.
 */
#include "Xml/SAXContentHandlerBase.h"

#include "Xml/MsxmlGuids.h"

SAXContentHandlerBase::SAXContentHandlerBase() = default;

SAXContentHandlerBase::~SAXContentHandlerBase() = default;

HRESULT SAXContentHandlerBase::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ISAXContentHandler) {
        *out = static_cast<ISAXContentHandler *>(this);
        // The reference belongs to the caller, who must release it.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    // The out pointer has been cleared by now, as COM requires for an interface that is not
    // supported.
    return E_NOINTERFACE;
}

HRESULT SAXContentHandlerBase::putDocumentLocator(ISAXLocator *) { return S_OK; }

HRESULT SAXContentHandlerBase::startDocument() { return S_OK; }

HRESULT SAXContentHandlerBase::endDocument() { return S_OK; }

HRESULT SAXContentHandlerBase::startPrefixMapping(const wchar_t *, int, const wchar_t *, int) { return S_OK; }

HRESULT SAXContentHandlerBase::endPrefixMapping(const wchar_t *, int) { return S_OK; }

// An override must go by the cch lengths, since the reader does not promise terminated names.
HRESULT SAXContentHandlerBase::startElement(const wchar_t *, int, const wchar_t *, int, const wchar_t *, int,
                                            ISAXAttributes *)
{
    return S_OK;
}

HRESULT SAXContentHandlerBase::endElement(const wchar_t *, int, const wchar_t *, int, const wchar_t *, int)
{
    return S_OK;
}

// The reader may deliver one run of text in several calls, so an override has to append the pieces
// until endElement.
HRESULT SAXContentHandlerBase::characters(const wchar_t *, int) { return S_OK; }

HRESULT SAXContentHandlerBase::ignorableWhitespace(const wchar_t *, int) { return S_OK; }

HRESULT SAXContentHandlerBase::processingInstruction(const wchar_t *, int, const wchar_t *, int) { return S_OK; }

HRESULT SAXContentHandlerBase::skippedEntity(const wchar_t *, int) { return S_OK; }

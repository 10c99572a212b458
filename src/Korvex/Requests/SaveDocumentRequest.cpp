/*
 * Builds the call that stores an uploaded file as a document, and renames that document when
 * asked. The constructor writes a doc element with the upload inside it; FixUpDocumentName later
 * finds the same doc in the finished request and changes its name attribute. A static initialiser
 * hands the connection a function that does this for a plain Request reference.
 */
#include "Requests/SaveDocumentRequest.h"

#include "Requests/DocumentNames.h"
#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {

// Returns false for a request of another class, because the dynamic_cast then gives null.
BOOL FixSavedDocumentName(Request &request)
{
    auto *save = dynamic_cast<SaveDocumentRequest *>(&request);
    return save && save->FixUpDocumentName();
}

// The connection renames a document the server already holds through this request class.
const bool g_registered = (KorvexConnection::SetSaveDocumentNameFixer(FixSavedDocumentName), true);

}  // namespace

SaveDocumentRequest::SaveDocumentRequest(long docId, long folderId, const wchar_t *name, const wchar_t *uploadId,
                                         long version, const wchar_t *contentType, int overwrite)
    : Request(L"SaveDocumentRequest", 0), m_bOverwrite(overwrite)
{
    (void)g_registered;
    ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"SaveDocumentRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    ScopedInterface<IXMLDOMElement> doc;
    // When doc cannot be created, the call element still goes into the body, empty.
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"doc", &doc.m_pHeld))) {
        if (docId > 0) {
            Dom::SetAttribute(doc.Get(), L"id", RequestTexts::Decimal(docId).c_str());
        }
        if (folderId > 0) {
            Dom::SetAttribute(doc.Get(), L"l", RequestTexts::Decimal(folderId).c_str());
        }
        Dom::SetAttribute(doc.Get(), L"name", name && *name ? name : L"-unnamed-");
        if (contentType && *contentType) {
            Dom::SetAttribute(doc.Get(), L"ct", contentType);
            // HTML in any letter case also gets f="t"; the ordinal comparison does not depend on
            // the user's locale.
            if (CompareStringOrdinal(contentType, -1, L"text/html", -1, TRUE) == CSTR_EQUAL) {
                Dom::SetAttribute(doc.Get(), L"f", L"t");
            }
        }
        if (version > 0) {
            Dom::SetAttribute(doc.Get(), L"ver", RequestTexts::Decimal(version).c_str());
        }
        ScopedInterface<IXMLDOMElement> upload;
        if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"upload", &upload.m_pHeld))) {
            Dom::SetAttribute(upload.Get(), L"id", uploadId);
            Dom::AppendChild(doc.Get(), upload.Get());
        }
        Dom::AppendChild(call.Get(), doc.Get());
    }
    AppendToSoapBody(call.Get());
}

int SaveDocumentRequest::FixUpDocumentName()
{
    if (m_bOverwrite) {
        return FALSE;
    }
    ScopedInterface<IXMLDOMElement> doc;
    if (!DocumentNames::Element(GetDocument(), L"/soap:Envelope/soap:Body/SaveDocumentRequest/doc", &doc.m_pHeld)) {
        return FALSE;
    }
    std::wstring name;
    if (!DocumentNames::Read(doc.Get(), L"name", name)) {
        return FALSE;
    }
    // Each call adds one more dot: "logo.png" becomes "logo.png." and then "logo.png..", so a
    // repeated call gives a new name again.
    return DocumentNames::Write(doc.Get(), name + L".");
}

}  // namespace Korvex::Rpc

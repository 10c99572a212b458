/*
 * Supplies the default hook bodies, which ignore the attributes and report success, so an element
 * mapped to a hook that is not overridden lets the parse go on.
 */
#include "Xml/SAXContentHandler.h"

SAXContentHandler::SAXContentHandler() = default;

SAXContentHandler::~SAXContentHandler() = default;

// An override that returns a failure has effect only if the derived startElement passes that
// result on.
HRESULT SAXContentHandler::StartAppointment(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartFolder(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartMessage(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartContact(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartTag(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartDocument(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartAcl(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartGrant(ISAXAttributes *) { return S_OK; }
HRESULT SAXContentHandler::StartSyncResponse(ISAXAttributes *) { return S_OK; }

// End hooks receive no attributes, so a derived handler must keep from the start hook whatever it
// needs here.
HRESULT SAXContentHandler::EndAppointment() { return S_OK; }
HRESULT SAXContentHandler::EndFolder() { return S_OK; }
HRESULT SAXContentHandler::EndMessage() { return S_OK; }
HRESULT SAXContentHandler::EndContact() { return S_OK; }
HRESULT SAXContentHandler::EndTag() { return S_OK; }
HRESULT SAXContentHandler::EndDocument() { return S_OK; }
HRESULT SAXContentHandler::EndAcl() { return S_OK; }
HRESULT SAXContentHandler::EndGrant() { return S_OK; }
HRESULT SAXContentHandler::EndSyncResponse() { return S_OK; }

// The base of the sync handlers: SAXContentHandlerBase with one start and one end hook per server
// element kind they care about. The hooks succeed without doing anything, and this class never
// calls them: a derived handler overrides startElement and endElement, maps the element names of
// its answer to the hooks, and overrides the hooks it needs. A hook's failure returned from
// startElement or endElement (E_ABORT, for one) stops the parse.
// StartDocument and EndDocument are the hooks of the server's document items, not the SAX
// callbacks startDocument and endDocument.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "KvxExports.h"
#include "Xml/SAXContentHandlerBase.h"

class KVXTOOLS_API SAXContentHandler : public SAXContentHandlerBase {
public:
    SAXContentHandler();
    ~SAXContentHandler() override;

protected:
    virtual HRESULT StartAppointment(ISAXAttributes *attributes);
    virtual HRESULT StartFolder(ISAXAttributes *attributes);
    virtual HRESULT StartMessage(ISAXAttributes *attributes);
    virtual HRESULT StartContact(ISAXAttributes *attributes);
    virtual HRESULT StartTag(ISAXAttributes *attributes);
    virtual HRESULT StartDocument(ISAXAttributes *attributes);
    virtual HRESULT StartAcl(ISAXAttributes *attributes);
    virtual HRESULT StartGrant(ISAXAttributes *attributes);
    virtual HRESULT StartSyncResponse(ISAXAttributes *attributes);

    virtual HRESULT EndAppointment();
    virtual HRESULT EndFolder();
    virtual HRESULT EndMessage();
    virtual HRESULT EndContact();
    virtual HRESULT EndTag();
    virtual HRESULT EndDocument();
    virtual HRESULT EndAcl();
    virtual HRESULT EndGrant();
    virtual HRESULT EndSyncResponse();
};

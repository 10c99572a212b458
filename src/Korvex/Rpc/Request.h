// One call to the server: a SOAP 1.2 envelope held as a DOM document. The constructor loads one of
// the envelope templates; a call class adds its call element to the body; the connection fills the
// header context (token, no-session flag, user agent) before each send and posts the document to
// the SOAP path followed by the call name.
//   NoOpRequest request;                      // <NoOpRequest xmlns="urn:korvexMail"/> in the body
//   request.SetAuthTokenNode(token);          // replaces an earlier authToken
//   request.SetTargetAccount(L"bob@example.test");
// The thread that builds a request must have initialised COM.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <initializer_list>

#include "KvxExports.h"
#include "Mapi/ACL.h"

namespace Korvex::Rpc {

class KVXRPC_API Request {
public:
    // The envelope texts: standard (context with nonotify and noqualify), without noqualify, and
    // with an empty context; the BES edition's twins hold the same texts.
    static const wchar_t *const _pRequestTemplate;
    static const wchar_t *const _pRequestTemplateBES;
    static const wchar_t *const _pRequestTemplateMinusNoQualify;
    static const wchar_t *const _pRequestTemplateBESMinusNoQualify;
    static const wchar_t *const _pRequestTemplateSyncGal;
    static const wchar_t *const _pRequestTemplateSyncGalBES;

    // No call name: posted to the bare SOAP path. A document that cannot be created throws a
    // std::runtime_error with the localised text of "MBOX_DOM_CREATION_FAILED".
    Request();
    // templateFlag nonzero with "GetContactsRequest" drops noqualify; "SyncGalRequest" always gets
    // the empty context.
    Request(const wchar_t *callName, int templateFlag);
    // A copy shares the document and holds its own copy of the call name.
    Request(const Request &other);
    Request &operator=(const Request &other);
    virtual ~Request();

    // The held call name (not a copy); null when there is none.
    virtual const wchar_t *CallName() const;
    // Replaces the call name with a copy; null is ignored.
    virtual void InitCallName(const wchar_t *name);

    // The envelope, without a reference taken.
    IXMLDOMDocument2 *GetDocument() const { return m_pDoc; }
    // True when the body holds an element (the call) to send.
    bool HasCallElement() const;

    // Header context children in "urn:korvex". Each returns the HRESULT of the DOM calls.
    HRESULT SetAuthTokenNode(const wchar_t *token);  // replaces an earlier authToken
    HRESULT SetNoSessionNode();                      // replaces an earlier nosession
    HRESULT SetSessionId(const wchar_t *sessionId);  // replaces an earlier sessionId
    // userAgent with name "Korvex-KVX" ("Korvex-KXB" in the BES edition) and the version.
    HRESULT SetUserAgentNode(const wchar_t *version);
    // account by="name"; a null name does nothing. A second call adds a second account.
    HRESULT SetTargetAccount(const wchar_t *accountName);
    // account by="id", the id in lower case without braces.
    HRESULT SetTargetAccount(const GUID &accountId);

protected:
    // The element becomes the last child of the body, the header, or the header's context.
    HRESULT AppendToSoapBody(IXMLDOMElement *element);
    HRESULT AppendToSoapHeader(IXMLDOMElement *element);
    // With replace nonzero a context child of the node's name is removed first.
    HRESULT AppendToSoapHeaderContext(IXMLDOMNode *node, int replace);

    // A call element named name whose first attribute is xmlns = ns.
    HRESULT NewCallElement(const wchar_t *name, const wchar_t *ns, IXMLDOMElement **element);

    // One grant element per entry appended to parent; nonzero on success. A failure is logged
    // and ends the writing; the grants appended before it stay.
    int SetFolderAcl(IXMLDOMElement *parent, const ACL *acl);

private:
    void init(int templateFlag);
    void Free();
    // The element as the last child of the first node the query selects.
    HRESULT AppendUnder(const wchar_t *query, IXMLDOMElement *element);
    struct ContextAttribute {
        const wchar_t *name;
        const wchar_t *value;
    };
    // A context child in "urn:korvex" with a text when text is not null and the attributes in
    // order, appended with the replace flag.
    HRESULT SetContextChild(const wchar_t *name, const wchar_t *text,
                            std::initializer_list<ContextAttribute> attributes, int replace);
    // One grant element; false after logging a failing DOM call.
    bool AppendGrant(IXMLDOMElement *parent, const ACLEntry &entry);

    IXMLDOMDocument2 *m_pDoc = nullptr;
    wchar_t *m_pszCallName = nullptr;
};

}  // namespace Korvex::Rpc

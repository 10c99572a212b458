// The base of the signature calls (get, create, modify, delete): each call writes its element in
// "urn:korvexAccount".
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class SignatureProvider;

class KVXRPC_API SignatureRequestBase : public Request {
protected:
    // How the content entries of a create or modify carry their text.
    enum class Contents {
        ByType,     // the plain text for "text/plain", the HTML text for "text/html", none otherwise
        PlainOnly,  // the plain text, whatever the type
    };

    // No call name: the call posts to the bare SOAP path.
    SignatureRequestBase();
    // The call name; the derived constructor writes the call with WriteCall.
    explicit SignatureRequestBase(const wchar_t *callName);

    // The call element into the body: empty for a null attribute, else holding one signature with
    // the attribute (a null value is empty) and, with a provider, one content per entry; an entry
    // whose DOM steps fail is left out.
    void WriteCall(const wchar_t *attribute, const wchar_t *value, SignatureProvider *provider, Contents contents);
};

}  // namespace Korvex::Rpc

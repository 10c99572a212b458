// Asks the server for preferences: one by name, or (null) the out-of-office, from-address,
// read-receipt and invitation preferences, with the external out-of-office ones on servers that
// have them.
//   GetPrefsRequest request(nullptr);
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetPrefsRequest : public Request {
public:
    explicit GetPrefsRequest(const wchar_t *name = nullptr);

protected:
    // One pref child with name = the preference's name.
    static void AddPref(IXMLDOMElement *element, const wchar_t *name);
};

}  // namespace Korvex::Rpc

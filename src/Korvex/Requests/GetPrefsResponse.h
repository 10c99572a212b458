// The answer to GetPrefsRequest: its preferences, handed to a PrefsConsumer.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class PrefsConsumer;

class KVXRPC_API GetPrefsResponse : public Response {
public:
    explicit GetPrefsResponse(IXMLDOMDocument2 *document);

    // One OnPref per preference with a name and a non-empty value, in answer order. 1 after the
    // last; 0 for a null consumer, a failed selection or a node that cannot be read (the ones
    // before it stay delivered).
    virtual int Consume(PrefsConsumer *consumer);
};

}  // namespace Korvex::Rpc

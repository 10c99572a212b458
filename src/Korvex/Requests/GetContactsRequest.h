// Contacts by id with the attributes named (all when none are named), in the sync form. The
// string-id form asks for hidden attributes and up to 100 group members too; with template flag 0
// it carries no call name and is posted to the bare SOAP path.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetContactsRequest : public Request {
public:
    // unused: kept for the callers' argument lists.
    GetContactsRequest(const wchar_t *const *ids, int idCount, const wchar_t *const *attributes, int attributeCount,
                       long unused, int templateFlag);
    GetContactsRequest(const long *ids, int idCount, const wchar_t *const *attributes, int attributeCount,
                       int templateFlag);

private:
    // The call element with its attributes; the children follow.
    void Build(bool byStrings, const wchar_t *const *attributes, int attributeCount, const wchar_t *const *stringIds,
               const long *numericIds, int idCount);
};

}  // namespace Korvex::Rpc

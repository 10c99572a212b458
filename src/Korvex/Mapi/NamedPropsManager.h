// One named-property table per store, found by the store's mapping signature (which every object
// of the store carries), so that any folder, message or attachment finds its store's tags.
//   NamedPropsManager::SetNamedProps(store);                      // at logon
//   NamedProps *np = NamedPropsManager::GetNamedPropsFromMAPIProp(message);
// The returned tables stay owned by the manager. Cleanup unregisters them all; tables handed out
// before stay readable (with the tags they had) until the library unloads, so no object is left
// holding a dangling table.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"
#include "Mapi/CMAPIUID.h"
#include "Mapi/NamedProps.h"

namespace Korvex::Mapi {

class KVXRPC_API NamedPropsManager {
public:
    NamedPropsManager() = delete;

    // Registers the store's names unless its signature has a table already.
    static void SetNamedProps(IMsgStore *store);
    // Null when the signature has no table.
    static NamedProps *GetNamedPropsFromSignature(CMAPIUID &signature);
    static NamedProps *GetNamedPropsFromMAPIProp(IMAPIProp *object);
    // A store without a signature of its own is looked up by its root folder's.
    static NamedProps *GetNamedPropsFromMAPIProp(IMsgStore *store);
    static void Cleanup();

protected:
    static bool ExtractMappingSignature(IMAPIProp *object, CMAPIUID &signature);

private:
    static bool StoreSignature(IMsgStore *store, CMAPIUID &signature, bool logMisses);
};

}  // namespace Korvex::Mapi

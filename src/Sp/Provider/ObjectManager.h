// Where every object the personal-folders provider opens for a Korvex store gets its wrapper:
// folders and messages the primary-store or the delegate-store classes by the kind of the store's
// context, mail users the GAL mail-user wrapper, everything else passes as it came. Also builds the store and logon pair at logon,
// reads properties through the column mapper, and keeps the account identity that the system
// writes as the sender of its own messages.
//   IUnknown *object = opened;                       // one reference, the caller's
//   hr = ObjectManager::WrapObject(type, store, &object);
//   *lppUnk = object;                                // still exactly one reference
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

namespace Korvex::Mapi {
struct ProfileParams;
}

namespace Korvex::Store {

class KorvexMSLogon;
class KorvexMSProvider;
class KorvexMsgStore;

namespace ObjectManager {

// On entry *object is the inner object with the caller's one reference; on return it is what
// the caller hands out, again with exactly one reference.
HRESULT WrapObject(ULONG objectType, IMAPIProp *store, IUnknown **object);
// A KorvexMsgStore over the inner store (its reference taken over), initialised; one reference
// in *out. A store whose initialisation fails is destroyed (the inner reference with it).
HRESULT WrapStoreObject(IMsgStore *innerStore, IMsgStore *underlyingStore, HANDLE storeLogonEvent, IUnknown **out,
                        KorvexMSProvider *provider, bool spooler);
// A KorvexMSLogon over the inner logon (its reference taken over) paired with the store; one
// reference in *out, or null when it cannot be made.
HRESULT WrapLogonObject(IMSLogon *innerLogon, IMAPISupport *support, KorvexMsgStore *store, KorvexMSLogon **out,
                        KorvexMSProvider *provider, bool spooler);
// The inner object's GetProps with the mapped tags; the caller's tags are never changed and the
// values come back under the tags it asked for.
HRESULT GetMappedProps(KorvexMsgStore *store, IMAPIProp *inner, LPSPropTagArray tags, ULONG flags, ULONG *count,
                       LPSPropValue *values);

// The profile's display name and full address, each kept from the first save for that profile.
void SaveIdentity(const Mapi::ProfileParams &params);
// The saved texts of the profile (null or empty: the global profile's); null when none is saved.
const wchar_t *SavedDisplayName(const wchar_t *profileName = nullptr);
const wchar_t *SavedEmailAddress(const wchar_t *profileName = nullptr);

}  // namespace ObjectManager
}  // namespace Korvex::Store

// OpenEntry of the store, its logon and its folders: an entry id of this store (none: the root
// folder) opens its folder or message.
#pragma once

#include "Session.h"

namespace KvxPst {

class EntryOpener {
public:
    static HRESULT Open(const SessionPtr &session, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                        ULONG ulFlags, ULONG *lpulObjType, LPUNKNOWN *lppUnk);
    // The object id of a folder or message entry id of this store (kind receives its node kind).
    static int64_t Parse(const Session &session, ULONG cbEntryID, const void *lpEntryID, ULONG &kind);
    // Whether the flags ask for write access and the session allows it.
    static bool Writable(const Session &session, ULONG ulFlags);
};

}  // namespace KvxPst

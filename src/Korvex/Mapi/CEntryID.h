// A copy of one MAPI entry id, owned in a MAPI buffer and viewable as an SBinary, so that it can be
// handed to MAPI calls as it stands.
//   CEntryID id(message);                 // PR_ENTRYID, empty when it cannot be read
//   if (!id.IsEmpty()) store->OpenEntry(id, id, ...);
// Ordered by its bytes (an empty id first; a prefix before the longer id). An empty id equals
// nothing, not even another empty id.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"
#include "ScopedBuffer.h"

namespace Korvex::Mapi {

class KVXRPC_API CEntryID {
public:
    CEntryID();
    CEntryID(ULONG size, const ENTRYID *entryId);
    CEntryID(const SBinary &binary);
    CEntryID(const SBinary *binary);
    CEntryID(const CEntryID &other);
    CEntryID(IMAPIProp *object, ULONG tag);
    explicit CEntryID(IMAPIProp *object);  // PR_ENTRYID
    ~CEntryID();

    CEntryID &operator=(const CEntryID &other);
    CEntryID &operator=(const SBinary &binary);
    CEntryID &operator=(IMAPIProp *object);  // PR_ENTRYID

    void Clear();
    BOOL IsEmpty() const;

    operator ENTRYID *() const;
    operator ULONG() const;
    operator SBinary *();

    bool operator==(const SBinary &binary) const;
    bool operator==(const CEntryID &other) const;
    bool operator<(const CEntryID &other) const;

protected:
    void InitEntry(ULONG size, const BYTE *bytes);
    void ExtractEntryID(IMAPIProp *object, ULONG tag);

private:
    Util::ScopedBuffer<BYTE> m_buffer;
    ULONG m_cb = 0;
    SBinary m_bin = {0, nullptr};
};

}  // namespace Korvex::Mapi

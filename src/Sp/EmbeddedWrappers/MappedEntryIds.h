// Copies of the entry ids and entry-id lists a caller hands in, rewritten to a store key before the
// inner object sees them and freed at the end of the scope.
//   MappedEntryId id(parentKey, cbEntryID, lpEntryID);
//   if (FAILED(id.hr)) return id.hr;
//   return inner->DeleteFolder(id.cb, id.Get(), ...);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "EmbeddedWrappers/EmbeddedColumnMapper.h"
#include "Mapi/Memory.h"
#include "NonCopyable.h"

namespace Korvex::Store::Wrappers {

struct MappedEntryId : Util::NonCopyable {
    MappedEntryId(const MAPIUID &key, ULONG cbIn, const ENTRYID *in)
    {
        hr = EmbeddedColumnMapper::MapEntryId(key, cbIn, reinterpret_cast<const BYTE *>(in), &cb, &id);
    }
    ~MappedEntryId()
    {
        if (id) {
            Mapi::Memory::FreeBuffer(id);
        }
    }
    LPENTRYID Get() const { return id; }

    HRESULT hr = S_OK;
    ULONG cb = 0;
    LPENTRYID id = nullptr;
};

// A null list stays null.
struct MappedEntryList : Util::NonCopyable {
    MappedEntryList(const MAPIUID &key, const ENTRYLIST *in)
    {
        if (in) {
            hr = EmbeddedColumnMapper::MapEntryIdList(key, in, &list);
        }
    }
    ~MappedEntryList()
    {
        if (list) {
            Mapi::Memory::FreeBuffer(list);
        }
    }
    LPENTRYLIST Get() const { return list; }

    HRESULT hr = S_OK;
    LPENTRYLIST list = nullptr;
};

}  // namespace Korvex::Store::Wrappers

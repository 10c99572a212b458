#include "NameLookup.h"

#include "store/StoreError.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>

namespace KvxPst {

HRESULT NameLookup::IdsFromNames(Session &session, ULONG count, LPMAPINAMEID *names, ULONG flags,
                                 LPSPropTagArray *tags)
{
    if (!tags || (count && !names)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *tags = nullptr;
    return Guard([&]() -> HRESULT {
        if (session.loggedOff) {
            return MAPI_E_INVALID_OBJECT;
        }
        NamedPropMap &map = session.store->Names();
        std::vector<ULONG> out;
        bool errors = false;
        if (count == 0 && !names) {
            for (const auto &[id, name] : map.All()) {
                out.push_back(PROP_TAG(PT_UNSPECIFIED, id));
            }
        }
        for (ULONG i = 0; i < count; ++i) {
            const MAPINAMEID *n = names[i];
            ULONG id = 0;
            if (n && n->lpguid && (n->ulKind == MNID_ID || (n->ulKind == MNID_STRING && n->Kind.lpwstrName))) {
                if (*n->lpguid == PS_MAPI && n->ulKind == MNID_ID) {
                    id = static_cast<ULONG>(n->Kind.lID) < NamedPropMap::kFirstId ? static_cast<ULONG>(n->Kind.lID) : 0;
                } else {
                    NamedPropMap::Name name;
                    name.guid = *n->lpguid;
                    name.kind = n->ulKind;
                    if (n->ulKind == MNID_ID) {
                        name.lid = n->Kind.lID;
                    } else {
                        name.text = n->Kind.lpwstrName;
                    }
                    id = map.IdOf(name, (flags & MAPI_CREATE) != 0);
                }
            }
            if (id) {
                out.push_back(PROP_TAG(PT_UNSPECIFIED, id));
            } else {
                out.push_back(PROP_TAG(PT_ERROR, 0));
                errors = true;
            }
        }
        LPSPropTagArray array = nullptr;
        if (FAILED(session.alloc.Allocate(CbNewSPropTagArray(out.size()), array))) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        array->cValues = static_cast<ULONG>(out.size());
        std::copy(out.begin(), out.end(), array->aulPropTag);
        *tags = array;
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    });
}

HRESULT NameLookup::NamesFromIds(Session &session, LPSPropTagArray *tags, LPGUID propSet, ULONG *count,
                                 LPMAPINAMEID **names)
{
    if (!tags || !count || !names) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *count = 0;
    *names = nullptr;
    return Guard([&]() -> HRESULT {
        if (session.loggedOff) {
            return MAPI_E_INVALID_OBJECT;
        }
        NamedPropMap &map = session.store->Names();
        const auto &alloc = session.alloc;
        std::vector<ULONG> ids;
        const bool all = *tags == nullptr;
        if (all) {
            for (const auto &[id, name] : map.All()) {
                if (!propSet || name.guid == *propSet) {
                    ids.push_back(id);
                }
            }
        } else {
            for (ULONG i = 0; i < (*tags)->cValues; ++i) {
                ids.push_back(PROP_ID((*tags)->aulPropTag[i]));
            }
        }
        LPMAPINAMEID *array = nullptr;
        if (FAILED(alloc.Allocate(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (ids.empty() ? 1 : ids.size())), array))) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        bool errors = false;
        for (size_t i = 0; i < ids.size(); ++i) {
            array[i] = nullptr;
            std::optional<NamedPropMap::Name> name;
            if (ids[i] < NamedPropMap::kFirstId) {
                name = NamedPropMap::Name{PS_MAPI, MNID_ID, static_cast<LONG>(ids[i]), {}};
            } else {
                name = map.NameOf(ids[i]);
            }
            if (!name || (propSet && name->guid != *propSet)) {
                errors = true;
                continue;
            }
            MAPINAMEID *n = nullptr;
            GUID *g = nullptr;
            if (FAILED(alloc.More(sizeof(MAPINAMEID), array, n)) || FAILED(alloc.More(sizeof(GUID), array, g))) {
                alloc.free(array);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            *g = name->guid;
            n->lpguid = g;
            n->ulKind = name->kind;
            if (name->kind == MNID_ID) {
                n->Kind.lID = name->lid;
            } else {
                wchar_t *text = nullptr;
                if (FAILED(alloc.More(static_cast<ULONG>((name->text.size() + 1) * sizeof(wchar_t)), array, text))) {
                    alloc.free(array);
                    return MAPI_E_NOT_ENOUGH_MEMORY;
                }
                std::wmemcpy(text, name->text.c_str(), name->text.size() + 1);
                n->Kind.lpwstrName = text;
            }
            array[i] = n;
        }
        if (all) {
            LPSPropTagArray out = nullptr;
            if (FAILED(alloc.Allocate(CbNewSPropTagArray(ids.size()), out))) {
                alloc.free(array);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            out->cValues = static_cast<ULONG>(ids.size());
            for (size_t i = 0; i < ids.size(); ++i) {
                out->aulPropTag[i] = PROP_TAG(PT_UNSPECIFIED, ids[i]);
            }
            *tags = out;
        }
        *count = static_cast<ULONG>(ids.size());
        *names = array;
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    });
}

}  // namespace KvxPst

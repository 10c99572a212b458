// The store's cache of the server's tags: the hidden tag messages of the "Tags" folder read once
// into maps keyed by tag name (compared ignoring case). A tag with a pending rename is known under
// both names.
//   TagCache cache(store);
//   cache.Initialize();
//   long id = 0;
//   if (cache.TagId(L"red", id, nullptr)) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>
#include <vector>

#include "KvxExports.h"

namespace Korvex::Mapi {

class CEntryID;
class NamedProps;

class KVXRPC_API TagCache {
public:
    // Keeps the store with one reference of its own.
    explicit TagCache(IMsgStore *store);
    ~TagCache();
    TagCache(const TagCache &) = delete;
    TagCache &operator=(const TagCache &) = delete;

    // Reads the tag messages; a missing folder or table leaves the cache empty (logged).
    void Initialize();
    // TRUE with the id (and, when name is not null, the name as the cache holds it) for a known
    // tag; FALSE with id 0 otherwise.
    BOOL TagId(const wchar_t *tagName, long &id, const wchar_t **name);
    // TRUE with the tag message's entry id for a known tag; FALSE with an empty id otherwise.
    BOOL TagEntryID(const wchar_t *tagName, CEntryID &entryId);
    // The known names (pending new names too), sorted ignoring case; made on first request.
    const std::vector<std::wstring> &GetTagList();

private:
    struct NoCaseLess {
        bool operator()(const std::wstring &a, const std::wstring &b) const;
    };
    void Add(const std::wstring &tagName, long id, const SBinary &entryId);

    IMsgStore *m_pStore = nullptr;
    NamedProps *m_pNamedProps = nullptr;
    std::map<std::wstring, long, NoCaseLess> m_ids;
    std::map<std::wstring, std::vector<BYTE>, NoCaseLess> m_entryIds;
    std::vector<std::wstring> m_tagList;
};

}  // namespace Korvex::Mapi

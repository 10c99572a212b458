// Outlook's master category list of one store: the XML of the associated category-list message
// in the store's calendar (Outlook 2007 and later), loaded and saved as a whole. A saved list is
// handed to every other open store through the store provider's module. Short-lived:
//   OutlookCategories categories(store);
//   if (SUCCEEDED(categories.Load())) {
//       OutlookCategory category;
//       category.SetName(L"Red");
//       categories.Add(category);
//       categories.Save();
//   }
// Only the fourteen category attributes and the root's lastSavedTime are written; every other
// element and attribute of the list stays as it was.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include <list>
#include <map>
#include <string>

#include "IdMap/OutlookCategory.h"
#include "KvxExports.h"

namespace Korvex::Mapi {

// The category-list message's properties, and the calendar's entry id on the root and the inbox.
constexpr ULONG PR_ROAMING_XMLSTREAM = 0x7C080102;
constexpr ULONG PR_ROAMING_DATATYPES = 0x7C060003;
constexpr ULONG PR_IPM_APPOINTMENT_ENTRYID = 0x36D00102;
constexpr ULONG PR_ATTR_HIDDEN_FLAG = 0x10F4000B;

class KVXRPC_API OutlookCategories {
public:
    using iterator = std::list<OutlookCategory>::iterator;

    // The store is not owned; nothing is opened yet.
    explicit OutlookCategories(IMsgStore *store);
    ~OutlookCategories();
    OutlookCategories(const OutlookCategories &) = delete;
    OutlookCategories &operator=(const OutlookCategories &) = delete;

    // MAPI_E_INVALID_OBJECT when the XML does not parse or has no "categories" root.
    HRESULT Load();
    // Writes the modified and removed categories and hands the list on; the result is the save's.
    HRESULT Save();

    // A copy; the name and GUID keys point at it from now on.
    void Add(const OutlookCategory &category);
    // Drops the category and every entry with its GUID; removed from the XML by the next Save.
    void Remove(const OutlookCategory &category);

    bool IsExistName(const wchar_t *name) const { return GetByName(name) != nullptr; }
    OutlookCategory *GetByName(const wchar_t *name) const;
    bool IsExistGuid(const wchar_t *guid) const { return GetByGuid(guid) != nullptr; }
    bool IsExistGuid(const MAPIUID &uid) const { return GetByGuid(uid) != nullptr; }
    OutlookCategory *GetByGuid(const wchar_t *guid) const;
    OutlookCategory *GetByGuid(const MAPIUID &uid) const;

    iterator begin() { return m_categories.begin(); }
    iterator end() { return m_categories.end(); }

    // The category-list message without a reference of the caller's (valid while this object
    // lives); null on failure.
    HRESULT GetMCLMsg(IMessage **message);

    // Leaves a rename (old name, new name) for the keyword updater in the default store's inbox;
    // the items that carry the category are those of this store.
    static HRESULT CreatePendingRenameMsg(const wchar_t *oldName, const wchar_t *newName, IMsgStore *store);

private:
    HRESULT OpenCategoriesMessage();
    HRESULT OpenCalendar(IMAPIFolder **calendar);
    HRESULT CreatePhantomCalendar(IMAPIFolder *root, IMAPIFolder **calendar);
    HRESULT CreateEmptyMessage(IMAPIFolder *calendar);
    // The list's XML document and its root.
    HRESULT LoadDocument(IXMLDOMDocument2 **document, IXMLDOMNode **root);
    // The first "category" element of the root whose guid attribute is the text; null when none.
    static HRESULT FindByGuid(IXMLDOMNode *root, const std::wstring &guid, IXMLDOMNode **found);
    HRESULT WriteStream(IXMLDOMDocument2 *document);
    void HandToOtherStores();
    void Unindex(const OutlookCategory *category);

    IMsgStore *m_pStore = nullptr;
    IMessage *m_pMessage = nullptr;
    std::list<OutlookCategory> m_categories;
    std::list<OutlookCategory> m_removed;
    std::map<std::wstring, OutlookCategory *> m_byName;
    std::map<std::wstring, OutlookCategory *> m_byGuid;
};

}  // namespace Korvex::Mapi

// One category of Outlook's master category list: its name, GUID text and colour index, and the
// usage data Outlook keeps with it, which is carried through as text. Read from and written to one
// "category" element of the list's XML.
//   OutlookCategory category;
//   category.SetName(L"Red");
//   category.SetColorFromTagColorRGB(0x001717E5);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API OutlookCategory {
public:
    // The number of colours a category can take (indexes 0 to 24).
    static constexpr int kColorCount = 25;

    OutlookCategory() = default;
    OutlookCategory(const OutlookCategory &other) = default;
    OutlookCategory &operator=(const OutlookCategory &other) = default;
    ~OutlookCategory() = default;

    // Reads the attributes the element has and clears the modified flag.
    HRESULT Load(IXMLDOMNode *node);
    // Writes the attributes in their fixed order on the element, empty ones as their defaults.
    HRESULT Save(IXMLDOMDocument *document, IXMLDOMNode *node) const;

    void SetName(const wchar_t *name);
    void SetGuid(const wchar_t *guid);
    // The braced, upper-case registry form of the UID.
    void SetGuid(const MAPIUID &uid);
    void SetColor(int index);
    // The index of the table colour nearest to 0x00BBGGRR (ties keep the lower index); the
    // modified flag is left as it is.
    void SetColorFromTagColorRGB(DWORD rgb);
    // The colour as 0x00BBGGRR; 0 for an index outside the table.
    DWORD GetCatColorRGB() const;

    const std::wstring &GetName() const { return m_name; }
    const std::wstring &GetUid() const { return m_guid; }
    int GetColor() const { return m_color; }
    int IsModified() const { return m_modified; }
    void SetModified(int modified) { m_modified = modified ? 1 : 0; }

    // Categories are the same category when their GUID texts are equal.
    bool operator==(const OutlookCategory &other) const { return m_guid == other.m_guid; }

    // The table value of an index; 0 outside the table.
    static DWORD ColorRGB(int index);
    // The registry form of a UID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    static std::wstring UidText(const MAPIUID &uid);

private:
    int m_modified = 0;
    std::wstring m_name;
    std::wstring m_guid;
    int m_color = -1;
    std::wstring m_keyboardShortcut;
    std::wstring m_usageCount;
    std::wstring m_lastTimeUsedNotes;
    std::wstring m_lastTimeUsedJournal;
    std::wstring m_lastTimeUsedContacts;
    std::wstring m_lastTimeUsedTasks;
    std::wstring m_lastTimeUsedCalendar;
    std::wstring m_lastTimeUsedMail;
    std::wstring m_lastTimeUsed;
    std::wstring m_lastSessionUsed;
    std::wstring m_renameOnFirstUse;
};

}  // namespace Korvex::Mapi

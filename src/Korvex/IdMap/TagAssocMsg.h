// One server tag as the hidden message of class "IPM.Korvex.Tag" in the store's tags folder: the
// tag's server id, name and colour, the GUID of the Outlook category that stands for it and a new
// name still to be applied. Its flows keep the master category list in step with the tag (the
// category-list message from Outlook 12 on, the registry list of Outlook 2003 before).
//   TagAssocMsg tag = TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(70, L"Red", rgb, nullptr, store);
//   tag.UpdateTagAssocMsgAndMCLAndDependentMsgs(L"Crimson", FALSE);
// Setters write without saving; the flows save. Operations on an object without a message fail
// (E_FAIL unless said otherwise).
#pragma once

#include <string>

#include "Mapi/KorvexMailItem.h"

namespace Korvex::Mapi {

class KVXRPC_API TagAssocMsg : public KorvexMailItem {
public:
    TagAssocMsg(SBinary *entryId, IMsgStore *store);
    TagAssocMsg(IMessage *message, IMsgStore *store);
    // Wraps the same message and store.
    TagAssocMsg(const TagAssocMsg &other);
    TagAssocMsg &operator=(const TagAssocMsg &) = delete;

    // A copy of the name in a MAPI buffer (free it with Memory::FreeBuffer); null when missing.
    virtual wchar_t *TagNameW();

    // The server's colour number 1 to 9 as 0x00BBGGRR; 0xFFFFFFFF (no colour) for any other.
    static DWORD KorvexTagColorIDToRGB(long colorId);
    HRESULT SetTagColorID(long colorId);
    HRESULT SetTagColorRGB(DWORD rgb);
    // The colour, else the colour number's, else 0xFFFFFFFF.
    DWORD GetTagColorRGB();

    HRESULT SetUidOfAssociatedOlkCat(const MAPIUID &uid);
    // A braced GUID text; E_INVALIDARG when it does not parse.
    HRESULT SetUidOfAssociatedOlkCat(const wchar_t *guid);
    // A copy in a MAPI buffer the caller frees; null on every failure.
    HRESULT GetUidOfAssociatedOlkCat(MAPIUID **uid);

    HRESULT SetPendingNewName(const wchar_t *name);
    bool IsPendingNewName();
    // The pending name becomes the name (unsaved).
    HRESULT CommitPendingNewName();

    // Creates the tag message for a server tag (id -1: a tag made from an Outlook category) and
    // brings the master list in step. Without a tags folder or message the object is empty.
    static TagAssocMsg CreateTagAssocMsgAndUpdateMCL(long id, const wchar_t *name, DWORD rgb, const MAPIUID *uid,
                                                     IMsgStore *store);
    // Takes colour and GUID from the category of the tag's name (Outlook 12 on).
    HRESULT SetPropsFromOL2007MCL();
    // Gives the tag's category its name, colour and GUID, adding it when missing; a renamed
    // category leaves a pending rename unless noRename is set (Outlook 12 on).
    HRESULT UpdateOL2007MCLAndDoPendingRenameIfReqd(BOOL noRename);
    // A new name renames the tag and its category (and the items, later); the same name with
    // colorChanged shows the category as "<name>_{Refresh}" for two seconds to carry the colour.
    HRESULT UpdateTagAssocMsgAndMCLAndDependentMsgs(const wchar_t *newName, BOOL colorChanged);
    // Removes the tag's category after the server deleted the tag.
    HRESULT UpdateMCLFollowingKXSTagDelete();

    // Outlook 2003's registry list "MasterList"; a name holding ";" is never written there.
    static void UpdateOL2003MCLAdd(const wchar_t *name);
    static void UpdateOL2003MCLAdd(const char *name);
    static void UpdateOL2003MCLMod(const wchar_t *oldName, const wchar_t *newName);
    static void UpdateOL2003MCLDel(const wchar_t *name);

    // How long a colour refresh shows its temporary name.
    static constexpr DWORD kRefreshMs = 2000;

private:
    // Only PR_DISPLAY_NAME's id is read (MAPI_E_NO_SUPPORT for any other).
    HRESULT ReadName(ULONG tag, std::wstring &name);
    HRESULT WriteName(const std::wstring &name);
    std::wstring Name();
    void SetIdTextFromName();
    static unsigned OutlookMajor();
};

}  // namespace Korvex::Mapi

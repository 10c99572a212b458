/*
 * Keeps a tag, stored as an associated message in a store's tag folder, in step with Outlook's
 * master category list. From Outlook major version 12 a tag and its category are tied by a GUID
 * kept on the message, with the name as fallback. Below 12, or when the version is unknown, a
 * rename goes through UpdateOL2003MCLMod and a pending rename message. The create, change and
 * delete flows read the message, then load, edit and save the list; a rename also starts the
 * keywords updater.
 */
#include "IdMap/TagAssocMsg.h"

#include <mapiutil.h>

#include "Environment/OutlookEnvironment.h"
#include "IdMap/CKeywordsUpdater.h"
#include "IdMap/OutlookCategories.h"
#include "KorvexTrace.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\TagAssocMsg.cpp";

using Util::ScopedBuffer;
using Util::ScopedInterface;
using namespace Util::LogBits;

const DWORD kNoColor = 0xFFFFFFFF;
const DWORD kServerColors[] = {0x00D45202, 0x00848200, 0x000BA12C, 0x00A12B49, 0x001717E5,
                               0x00008284, 0x00AE27B0, 0x00848284, 0x000278F5};
const wchar_t kRefreshSuffix[] = L"_{Refresh}";

bool ParseGuid(const wchar_t *text, MAPIUID &uid)
{
    GUID guid;
    // IIDFromString wants the braced form. On failure uid is not written, so callers must test the
    // result before using it.
    if (!text || FAILED(IIDFromString(const_cast<wchar_t *>(text), &guid))) {
        return false;
    }
    memcpy(&uid, &guid, sizeof(uid));
    return true;
}

}  // namespace

TagAssocMsg::TagAssocMsg(SBinary *entryId, IMsgStore *store) : KorvexMailItem(entryId, store)
{
    SetIdTextFromName();
}

TagAssocMsg::TagAssocMsg(IMessage *message, IMsgStore *store) : KorvexMailItem(message, store)
{
    SetIdTextFromName();
}

TagAssocMsg::TagAssocMsg(const TagAssocMsg &other) : KorvexMailItem(other.m_pInner, other.m_pStore)
{
    // Takes over the other object's text, so the address in it can be that of the other object and
    // not of this one.
    SetIdText(other.GetIdText());
}

void TagAssocMsg::SetIdTextFromName()
{
    if (!m_pInner) {
        return;
    }
    std::wstring name;
    if (SUCCEEDED(ReadName(PR_DISPLAY_NAME_W, name)) && !name.empty()) {
        wchar_t text[257] = {};
        swprintf(text, 257, L"p:%p '%ls'", static_cast<void *>(this), name.c_str());
        SetIdText(text);
    }
}

unsigned TagAssocMsg::OutlookMajor()
{
    unsigned char major = 0, minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
        // An unknown version becomes 0, so the tests for 12 or later fail and the older path is
        // taken.
        return 0;
    }
    return major;
}

HRESULT TagAssocMsg::ReadName(ULONG tag, std::wstring &name)
{
    name.clear();
    if (!CheckInner(L"Korvex::Mapi::TagAssocMsg::ReadName")) {
        return E_FAIL;
    }
    // Compares the property id without its type, so the ANSI tag passes as well; the read below
    // uses the Unicode tag whichever was given.
    if (PROP_ID(tag) != PROP_ID(PR_DISPLAY_NAME_W)) {
        return MAPI_E_NO_SUPPORT;
    }
    ScopedBuffer<SPropValue> value;
    HRESULT hr = ReadProp(PR_DISPLAY_NAME_W, value);
    if (!value) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    name = value->Value.lpszW ? value->Value.lpszW : L"";
    return S_OK;
}

std::wstring TagAssocMsg::Name()
{
    std::wstring name;
    ReadName(PR_DISPLAY_NAME_W, name);
    return name;
}

HRESULT TagAssocMsg::WriteName(const std::wstring &name)
{
    SPropValue value{};
    value.ulPropTag = PR_DISPLAY_NAME_W;
    value.Value.lpszW = const_cast<wchar_t *>(name.c_str());
    // Uses m_pInner unchecked, so callers test it first. This changes the open message, and
    // nothing is stored until that is saved.
    return m_pInner->SetProps(1, &value, nullptr);
}

wchar_t *TagAssocMsg::TagNameW()
{
    if (!CheckInner(L"Korvex::Mapi::TagAssocMsg::TagNameW")) {
        return nullptr;
    }
    std::wstring name;
    if (FAILED(ReadName(PR_DISPLAY_NAME_W, name))) {
        return nullptr;
    }
    wchar_t *copy = nullptr;
    Memory::CopyString(copy, name.c_str());
    return copy;
}

DWORD TagAssocMsg::KorvexTagColorIDToRGB(long colorId)
{
    // Ids start at 1 and the table at 0: id 5 gives entry 4, 0x001717E5, while 0 or 10 gives
    // kNoColor.
    return colorId >= 1 && colorId <= 9 ? kServerColors[colorId - 1] : kNoColor;
}

HRESULT TagAssocMsg::SetTagColorID(long colorId)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    SPropValue value{};
    value.Value.l = colorId;
    return WriteProp(Tag(NamedProps::PR_KORVEX_TAG_COLOR_ID, PT_LONG), value);
}

HRESULT TagAssocMsg::SetTagColorRGB(DWORD rgb)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    SPropValue value{};
    value.Value.l = static_cast<LONG>(rgb);
    return WriteProp(Tag(NamedProps::PR_KORVEX_TAG_COLOR_RGB, PT_LONG), value);
}

DWORD TagAssocMsg::GetTagColorRGB()
{
    if (!m_pInner) {
        return kNoColor;
    }
    ScopedBuffer<SPropValue> value;
    // A stored RGB value wins, and the colour id is consulted when there is none. With just id 5
    // stored the result is 0x001717E5; with neither it is kNoColor.
    ReadProp(Tag(NamedProps::PR_KORVEX_TAG_COLOR_RGB, PT_LONG), value);
    if (value) {
        return static_cast<DWORD>(value->Value.l);
    }
    ReadProp(Tag(NamedProps::PR_KORVEX_TAG_COLOR_ID, PT_LONG), value);
    return value ? KorvexTagColorIDToRGB(value->Value.l) : kNoColor;
}

HRESULT TagAssocMsg::SetUidOfAssociatedOlkCat(const MAPIUID &uid)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    SPropValue value{};
    value.Value.bin.cb = sizeof(MAPIUID);
    value.Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<MAPIUID *>(&uid));
    return WriteProp(Tag(NamedProps::PR_KORVEX_TAG_UID_OF_ASSOCIATED_OLK_CAT, PT_BINARY), value);
}

HRESULT TagAssocMsg::SetUidOfAssociatedOlkCat(const wchar_t *guid)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    MAPIUID uid;
    // Text that is not a GUID gives E_INVALIDARG and leaves the stored UID as it was.
    return ParseGuid(guid, uid) ? SetUidOfAssociatedOlkCat(uid) : E_INVALIDARG;
}

HRESULT TagAssocMsg::GetUidOfAssociatedOlkCat(MAPIUID **uid)
{
    if (!uid) {
        return E_INVALIDARG;
    }
    *uid = nullptr;
    if (!m_pInner) {
        return MAPI_E_NOT_FOUND;
    }
    ScopedBuffer<SPropValue> value;
    HRESULT hr = ReadProp(Tag(NamedProps::PR_KORVEX_TAG_UID_OF_ASSOCIATED_OLK_CAT, PT_BINARY), value);
    if (!value) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    // The size must be exact, as the copy below reads sizeof(MAPIUID) bytes from the property.
    if (value->Value.bin.cb != sizeof(MAPIUID)) {
        return MAPI_E_CORRUPT_DATA;
    }
    MAPIUID *copy = nullptr;
    if (FAILED(hr = Memory::AllocateBuffer(sizeof(MAPIUID), reinterpret_cast<void **>(&copy)))) {
        return hr;
    }
    // The property's memory goes with value on return, so the UID is copied to a buffer that the
    // caller must free; callers here hold it in a ScopedBuffer.
    memcpy(copy, value->Value.bin.lpb, sizeof(MAPIUID));
    *uid = copy;
    return S_OK;
}

HRESULT TagAssocMsg::SetPendingNewName(const wchar_t *name)
{
    if (!m_pInner) {
        return E_FAIL;
    }
    SPropValue value{};
    // A null name is stored as an empty string. IsPendingNewName goes by presence alone, so that
    // too counts as pending.
    value.Value.lpszW = const_cast<wchar_t *>(name ? name : L"");
    return WriteProp(Tag(NamedProps::PR_KORVEX_PENDING_RENAME, PT_UNICODE), value);
}

bool TagAssocMsg::IsPendingNewName()
{
    if (!m_pInner) {
        return false;
    }
    ScopedBuffer<SPropValue> value;
    ReadProp(Tag(NamedProps::PR_KORVEX_PENDING_RENAME, PT_UNICODE), value);
    return static_cast<bool>(value);
}

HRESULT TagAssocMsg::CommitPendingNewName()
{
    if (!m_pInner) {
        return MAPI_E_INVALID_OBJECT;
    }
    const ULONG tag = Tag(NamedProps::PR_KORVEX_PENDING_RENAME, PT_UNICODE);
    ScopedBuffer<SPropValue> value;
    HRESULT hr = ReadProp(tag, value);
    if (!value) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    const std::wstring name = value->Value.lpszW ? value->Value.lpszW : L"";
    // The pending name is deleted before the display name is written, so a failed delete leaves
    // both in place. The sized array has the layout of an SPropTagArray, which allows the cast.
    SizedSPropTagArray(1, tags) = {1, {tag}};
    if (FAILED(hr = m_pInner->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr))) {
        return hr;
    }
    return WriteName(name);
}

TagAssocMsg TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(long id, const wchar_t *name, DWORD rgb, const MAPIUID *uid,
                                                       IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::TagAssocMsg::CreateTagAssocMsgAndUpdateMCL";
    const wchar_t *tagName = name ? name : L"";
    // Runs for any Outlook version, before it is known whether the message can be created.
    UpdateOL2003MCLAdd(tagName);
    NamedProps *namedProps = store ? NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr;
    if (!namedProps) {
        KVX_RPC_ERROR(function)(L"could not init name props...");
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Getting Tags folder");
    ScopedInterface<IMAPIFolder> folder(store ? GetTagFolder(store) : nullptr);
    ScopedInterface<IMessage> message;
    HRESULT hr = folder ? folder->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Out()) : E_FAIL;
    if (FAILED(hr) || !message) {
        KVX_RPC_ERROR(function)(L"failed to create the tag message: 0x%x", static_cast<unsigned>(hr));
        // Failure shows as a tag object built on a null message; there is no error code to test.
        return TagAssocMsg(static_cast<IMessage *>(nullptr), store);
    }
    // Declared at this level because values[4] may point at it until SetProps has run.
    MAPIUID made{};
    if (!uid) {
        GUID guid;
        CoCreateGuid(&guid);
        memcpy(&made, &guid, sizeof(made));
    }
    SPropValue values[5] = {};
    ULONG count = 3;
    values[0].ulPropTag = PR_MESSAGE_CLASS_A;
    values[0].Value.lpszA = const_cast<char *>("IPM.Korvex.Tag");
    values[1].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, namedProps);
    values[1].Value.l = id;
    values[2].ulPropTag = PR_DISPLAY_NAME_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(tagName);
    // An id of -1 means that colour and GUID come from the category list further down, so rgb and
    // uid are not used. For other ids on version 12 or later five properties are written,
    // otherwise three.
    if (id != -1 && OutlookMajor() >= 12) {
        values[3].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_TAG_COLOR_RGB, PT_LONG, namedProps);
        values[3].Value.l = static_cast<LONG>(rgb);
        values[4].ulPropTag = NAMED_PROP(NamedProps::PR_KORVEX_TAG_UID_OF_ASSOCIATED_OLK_CAT, PT_BINARY, namedProps);
        values[4].Value.bin.cb = sizeof(MAPIUID);
        values[4].Value.bin.lpb = reinterpret_cast<BYTE *>(const_cast<MAPIUID *>(uid ? uid : &made));
        count = 5;
    }
    if (FAILED(hr = message->SetProps(count, values, nullptr))) {
        KVX_RPC_ERROR(function)(L"failed to set the tag message's properties: 0x%x", static_cast<unsigned>(hr));
    }
    TagAssocMsg tag(message.Get(), store);
    // For -1 the list fills in the tag, otherwise the tag updates the list. Both can read the
    // properties before the save, as tag is built on the same open message.
    if (id == -1) {
        tag.SetPropsFromOL2007MCL();
    } else {
        tag.UpdateOL2007MCLAndDoPendingRenameIfReqd(FALSE);
    }
    // Kept open: the flows that follow write the same message.
    WrapSaveChanges(message.Get(), KEEP_OPEN_READWRITE | FORCE_SAVE, FALSE);
    return tag;
}

HRESULT TagAssocMsg::SetPropsFromOL2007MCL()
{
    if (OutlookMajor() < 12) {
        return S_OK;
    }
    if (!m_pInner) {
        return E_FAIL;
    }
    OutlookCategories categories(m_pStore);
    HRESULT hr = categories.Load();
    if (FAILED(hr)) {
        return hr;
    }
    const std::wstring name = Name();
    const OutlookCategory *category = categories.GetByName(name.c_str());
    // A missing category is not an error: the message stays as it is.
    if (!category) {
        return S_OK;
    }
    MAPIUID uid;
    SPropValue values[2] = {};
    values[0].ulPropTag = Tag(NamedProps::PR_KORVEX_TAG_COLOR_RGB, PT_LONG);
    // The category holds a table index, so the tag gets the table's RGB: index 15 gives
    // 0x002820BD, and an index outside the table gives 0.
    values[0].Value.l = static_cast<LONG>(category->GetCatColorRGB());
    ULONG count = 1;
    if (ParseGuid(category->GetUid().c_str(), uid)) {
        values[1].ulPropTag = Tag(NamedProps::PR_KORVEX_TAG_UID_OF_ASSOCIATED_OLK_CAT, PT_BINARY);
        values[1].Value.bin.cb = sizeof(uid);
        values[1].Value.bin.lpb = reinterpret_cast<BYTE *>(&uid);
        count = 2;
    }
    return m_pInner->SetProps(count, values, nullptr);
}

HRESULT TagAssocMsg::UpdateOL2007MCLAndDoPendingRenameIfReqd(BOOL noRename)
{
    const wchar_t *function = L"Korvex::Mapi::TagAssocMsg::UpdateOL2007MCLAndDoPendingRenameIfReqd";
    if (OutlookMajor() < 12) {
        return S_OK;
    }
    if (!m_pInner) {
        return E_FAIL;
    }
    OutlookCategories categories(m_pStore);
    HRESULT hr = categories.Load();
    if (FAILED(hr)) {
        return hr;
    }
    const std::wstring name = Name();
    ScopedBuffer<MAPIUID> uid;
    // A tag without a GUID cannot be tied to a category, so the list is left alone and the call
    // succeeds.
    if (FAILED(GetUidOfAssociatedOlkCat(uid.Out())) || !uid) {
        return S_OK;
    }
    const std::wstring guid = OutlookCategory::UidText(*uid.Get());
    const DWORD rgb = GetTagColorRGB();
    if (OutlookCategory *category = categories.GetByGuid(guid.c_str())) {
        if (category->GetName() != name && !noRename) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"Name changed -> Creating Pending Rename Msg");
            // Must come before SetName below, which overwrites the old name that the rename
            // message needs.
            if (SUCCEEDED(OutlookCategories::CreatePendingRenameMsg(category->GetName().c_str(), name.c_str(),
                                                                    m_pStore))) {
                CKeywordsUpdater::GetInstance()->Start();
            } else {
                KVX_RPC_ERROR(function)(L"failed to create the pending rename msg");
            }
        }
        // SetName raises the category's modified flag even for an equal name; the colour call does
        // not raise it.
        category->SetName(name.c_str());
        category->SetColorFromTagColorRGB(rgb);
    } else if (OutlookCategory *named = categories.GetByName(name.c_str())) {
        // Taking the tag's GUID: the element under the old GUID goes and one under the new comes,
        // or the list would hold the name twice.
        OutlookCategory retagged = *named;
        // The copy must be taken before this, as the removal may end the life of what named points
        // to. It also carries over the shortcut and usage data.
        categories.Remove(*named);
        retagged.SetColorFromTagColorRGB(rgb);
        retagged.SetGuid(guid.c_str());
        categories.Add(retagged);
    } else {
        OutlookCategory added;
        added.SetColorFromTagColorRGB(rgb);
        added.SetName(name.c_str());
        added.SetGuid(guid.c_str());
        categories.Add(added);
    }
    return categories.Save();
}

HRESULT TagAssocMsg::UpdateTagAssocMsgAndMCLAndDependentMsgs(const wchar_t *newName, BOOL colorChanged)
{
    const wchar_t *function = L"Korvex::Mapi::TagAssocMsg::UpdateTagAssocMsgAndMCLAndDependentMsgs";
    if (!CheckInner(function) || !newName) {
        return E_FAIL;
    }
    const std::wstring oldName = Name();
    const unsigned major = OutlookMajor();
    // The comparison is case-sensitive, so "Red" to "red" counts as a rename.
    const bool renamed = oldName != newName;
    HRESULT hr = S_OK;
    if (renamed) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Tag was renamed from '%s' to '%s'", oldName.c_str(), newName);
        hr = WriteName(newName);
        // A rename takes precedence: the single list update below writes the tag's colour anyway,
        // and FALSE there lets it create the pending rename message.
        colorChanged = FALSE;
    } else if (colorChanged && major >= 12) {
        // A pure colour change goes through a temporary name: "Red" is saved as "Red_{Refresh}"
        // and put in the list, then after the wait "Red" is restored, saved and put in the list
        // again. Both list updates get noRename as true, so no pending rename message is made for
        // the temporary name.
        hr = WriteName(oldName + kRefreshSuffix);
    }
    if (FAILED(hr) || FAILED(hr = Save())) {
        return hr;
    }
    if (major >= 12) {
        hr = UpdateOL2007MCLAndDoPendingRenameIfReqd(colorChanged);
        if (renamed || colorChanged) {
            Sleep(kRefreshMs);
        }
        if (colorChanged) {
            if (FAILED(hr = WriteName(oldName)) || FAILED(hr = Save())) {
                return hr;
            }
            hr = UpdateOL2007MCLAndDoPendingRenameIfReqd(TRUE);
        }
        return hr;
    }
    if (!renamed) {
        return S_OK;
    }
    UpdateOL2003MCLMod(oldName.c_str(), newName);
    hr = OutlookCategories::CreatePendingRenameMsg(oldName.c_str(), newName, m_pStore);
    // Started whatever the result of creating the message; hr still reports that result.
    CKeywordsUpdater::GetInstance()->Start();
    return hr;
}

HRESULT TagAssocMsg::UpdateMCLFollowingKXSTagDelete()
{
    if (!CheckInner(L"Korvex::Mapi::TagAssocMsg::UpdateMCLFollowingKXSTagDelete")) {
        return E_FAIL;
    }
    const std::wstring name = Name();
    HRESULT hr = S_OK;
    if (OutlookMajor() >= 12) {
        OutlookCategories categories(m_pStore);
        hr = categories.Load();
        if (SUCCEEDED(hr)) {
            ScopedBuffer<MAPIUID> uid;
            OutlookCategory *category = nullptr;
            if (SUCCEEDED(GetUidOfAssociatedOlkCat(uid.Out())) && uid) {
                category = categories.GetByGuid(*uid.Get());
            }
            // Falls back to the name for a tag with no GUID, or with one that the list does not
            // hold.
            if (!category) {
                category = categories.GetByName(name.c_str());
            }
            if (category) {
                categories.Remove(*category);
            }
            hr = categories.Save();
        }
    }
    // Runs even if the steps above failed, and hr reports those steps alone.
    UpdateOL2003MCLDel(name.c_str());
    return hr;
}

}  // namespace Korvex::Mapi

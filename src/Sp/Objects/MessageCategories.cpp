// The message object's categories on save: a tag message for every category of a saved item,
// Outlook's pending category rename parked on its tag, and Outlook's master category list copied to
// the other stores and compared with the tags (new, recoloured and deleted categories recorded).
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Environment/OutlookEnvironment.h"
#include "IdMap/IdMapper.h"
#include "IdMap/OutlookCategories.h"
#include "IdMap/OutlookCategory.h"
#include "IdMap/TagAssocMsg.h"
#include "IdMap/TagCache.h"
#include "IdMap/TagSyncExclusionList.h"
#include "Mapi/CEntryID.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Objects/KorvexMessage.h"
#include "Objects/MessageProps.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Store {

using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kCatSource = L"src\\Sp\\Objects\\MessageCategories.cpp";
// Tag of the new name on Outlook's pending rename message. The low word, 001F, is PT_UNICODE, the
// type TextOf insists on before it reads the string.
constexpr ULONG kNewCategoryName = 0x003A001F;

// The entry id of a tag message, or empty.
std::vector<BYTE> EntryIdOf(IMAPIProp *object)
{
    SPropValue *value = nullptr;
    std::vector<BYTE> out;
    if (object && SUCCEEDED(HrGetOneProp(object, PR_ENTRYID, &value)) && value) {
        // The bytes are copied out because the MAPI buffer is freed on the next line. The id thus
        // outlives the message too, which the deletion in HandleCategoryMessages needs once it has
        // released the tag.
        out.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
        MAPIFreeBuffer(value);
    }
    return out;
}

std::wstring TextOf(IMAPIProp *object, ULONG tag)
{
    SPropValue *value = nullptr;
    std::wstring out;
    if (object && SUCCEEDED(HrGetOneProp(object, tag, &value)) && value) {
        // A null object, a failed read and a value of another type all end in the same empty
        // string. The type is tested first because lpszW is one member of a union and means
        // nothing under another type.
        if (PROP_TYPE(value->ulPropTag) == PT_UNICODE && value->Value.lpszW) {
            out = value->Value.lpszW;
        }
        MAPIFreeBuffer(value);
    }
    return out;
}

// Records the creation, edit or deletion of a tag message on a change manager of the store.
void RecordTag(IMsgStore *store, IMessage *tag, Sync::_ChangeOp op)
{
    std::vector<BYTE> eid = EntryIdOf(tag);
    // Without an entry id there is nothing to name the message by, so nothing is recorded. The id
    // is read from the tag itself, so the tag must still be open when this is called.
    if (!store || eid.empty()) {
        return;
    }
    // Borrows the storage of eid, so bin and the one-entry list below hold good until the function
    // returns.
    SBinary bin{static_cast<ULONG>(eid.size()), eid.data()};
    Sync::ChangeManager manager(store);
    // Creation and edit are tested by name; whatever else is passed is recorded as a deletion.
    if (op == Sync::CO_Create) {
        manager.CreateItem(&bin);
    } else if (op == Sync::CO_Edit) {
        manager.EditContent(&bin, FALSE, FALSE);
    } else {
        ENTRYLIST list{1, &bin};
        manager.DeleteMessages(&list);
    }
}

}  // namespace

// Looks each keyword up in the tag cache. A known keyword takes the cache's spelling, an unknown
// one gets a new tag message and a creation record, and an empty or excluded unknown one is passed
// over. Nothing happens with tag sync off, without a store context, or in a store that is not the
// primary one.
void KorvexMessage::EnsureTagAssocMsgsExistForAllKeywords(ULONG count, SPropValue *values)
{
    const wchar_t *function = L"Korvex::Store::KorvexMessage::EnsureTagAssocMsgsExistForAllKeywords";
    if (!Mapi::TagSyncEnabled()) {
        ObjectLog::Comment()(L"TAGSYNC: disabled by configuration option");
        return;
    }
    IStoreContext *context = nullptr;
    if (!m_pStore || !g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), &context, 0) || !context) {
        ObjectLog::Error(kCatSource, function, __LINE__)(L"Failed to get context for store");
        return;
    }
    const bool primary = context->IsPrimaryStore() != FALSE;
    // The flag is read first and the reference dropped at once, so the returns below have nothing
    // to release.
    context->Release();
    if (!primary) {
        ObjectLog::Comment()(L"BUG 30523 Suppressing creation of TAMs from PR_KEYWORDS because item in dele store");
        return;
    }
    const ULONG keywordsId = PROP_ID(Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE));
    const SPropValue *keywords = nullptr;
    // Stops at the first match. The type is compared as well as the id because a property that
    // could not be read comes back under the same id with type PT_ERROR, and its union then holds
    // no string list.
    for (ULONG i = 0; m_pNamedProps && values && i < count && !keywords; ++i) {
        if (PROP_ID(values[i].ulPropTag) == keywordsId && PROP_TYPE(values[i].ulPropTag) == PT_MV_UNICODE) {
            keywords = &values[i];
        }
    }
    if (!keywords || !keywords->Value.MVszW.cValues) {
        ObjectLog::Comment()(L"No keywords...nothing to do");
        return;
    }
    IMsgStore *store = InnerStore();
    ObjectLog::Comment()(L" Getting TagCache (existing known tags)");
    Mapi::TagCache cache(store);
    cache.Initialize();
    // The corrected spellings go into a copy of the snapshot's list.
    std::vector<std::wstring> names;
    bool respelled = false;
    for (ULONG c = 0; c < keywords->Value.MVszW.cValues; ++c) {
        // A null entry becomes an empty string and still takes its place in names, so a list
        // written back has as many entries, in the same order, as the one read.
        const wchar_t *name = keywords->Value.MVszW.lppszW[c] ? keywords->Value.MVszW.lppszW[c] : L"";
        names.emplace_back(name);
        long id = 0;
        const wchar_t *known = nullptr;
        if (cache.TagId(name, id, &known)) {
            ObjectLog::Comment()(L" Tag-assoc-msg already eists for Keyword '%s'", name);
            // The comparison is case-sensitive: if the cache answers "Budget" for the keyword
            // "budget", the copy gets "Budget" and the list is marked for rewriting.
            if (known && std::wcscmp(known, name) != 0) {
                names.back() = known;
                respelled = true;
            }
            continue;
        }
        ObjectLog::Comment()(L" Tag-assoc-msg not found for Keyword '%s'", name);
        if (!*name) {
            continue;
        }
        if (Mapi::IsTagExcludedFromSync(name)) {
            ObjectLog::Comment()(L"Tag '%s' is excluded from sync", name);
            continue;
        }
        ObjectLog::Comment()(L"    Creating new Tag '%s'", name);
        Mapi::TagAssocMsg created = Mapi::TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(-1, name, 0, nullptr, store);
        // The pointer is taken from created and used while that object is in scope. It is not
        // released here, unlike the tags that OpenTag returns.
        IMessage *tag = static_cast<IMessage *>(created.MapiMsg());
        if (tag) {
            RecordTag(store, tag, Sync::CO_Create);
        }
    }
    if (respelled) {
        std::vector<LPWSTR> texts;
        // By reference, since texts keeps pointers into these strings: a loop over copies would
        // leave them dangling. For the same reason names must not change until SetProps has
        // returned.
        for (std::wstring &n : names) {
            texts.push_back(n.data());
        }
        SPropValue corrected{};
        corrected.ulPropTag = Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE);
        // SetProps replaces the whole multi-value, so names that were already right go back too.
        // {"budget", "Travel"} with the cached spelling "Budget" is written as {"Budget",
        // "Travel"}.
        corrected.Value.MVszW.cValues = static_cast<ULONG>(texts.size());
        corrected.Value.MVszW.lppszW = texts.data();
        if (SUCCEEDED(m_pInner->SetProps(1, &corrected, nullptr))) {
            m_pInner->SaveChanges(KEEP_OPEN_READWRITE);
        }
    }
    Sleep(1);
}

// The tag message of a tag, opened through the id mapper or the cache; null when it cannot be.
static IMessage *OpenTag(long tagId, const wchar_t *tagName, Mapi::TagCache &cache, IStoreContext *primary)
{
    if (!primary) {
        ObjectLog::Error(kCatSource, L"Korvex::Store::KorvexMessage::OpenTag", __LINE__)(
            L"Failed to find context for store");
        return nullptr;
    }
    Mapi::IdMapper *mapper = primary->GetIdMapper();
    ULONG type = 0;
    IUnknown *object = nullptr;
    // The id mapper is tried first, for a positive id. An id of 0, or a lookup that finds nothing,
    // goes on to the entry id the cache holds for the name. Either way the caller must release the
    // message it gets.
    if (mapper && tagId > 0 && mapper->Get(tagId, &type, &object) && object) {
        if (type == MAPI_MESSAGE) {
            return static_cast<IMessage *>(object);
        }
        // The cast above rests on the reported type. An object of another kind is released and the
        // answer is null, with no second try by name.
        object->Release();
        return nullptr;
    }
    Mapi::CEntryID eid;
    IMsgStore *store = primary->GetInnerStore();
    if (!store || !cache.TagEntryID(tagName, eid) || eid.IsEmpty()) {
        return nullptr;
    }
    IMessage *tag = nullptr;
    const SBinary *bin = static_cast<SBinary *>(eid);
    // Opened for writing because the callers change the tag and save it. bin points into eid,
    // which must stay alive through the call.
    if (FAILED(store->OpenEntry(bin->cb, reinterpret_cast<ENTRYID *>(bin->lpb), &IID_IMessage, MAPI_MODIFY, &type,
                                reinterpret_cast<IUnknown **>(&tag)))) {
        return nullptr;
    }
    return tag;
}

// Acts on two message classes and returns at once for others, leaving result alone. result is
// overwritten with the outcome of parking a rename, or when the category list cannot be read;
// failures in the later comparison with the tags do not reach it.
void KorvexMessage::HandleCategoryMessages(HRESULT &result)
{
    const wchar_t *function = L"Korvex::Store::KorvexMessage::SaveChanges";
    const std::wstring cls = TextOf(m_pInner, PR_MESSAGE_CLASS_W);
    IMsgStore *store = InnerStore();
    if (_wcsicmp(cls.c_str(), L"IPM.Microsoft.PendingChange.RenameCategory") == 0) {
        ObjectLog::Comment()(L" Outlook is saving pending rename message.");
        const std::wstring newName = TextOf(m_pInner, kNewCategoryName);
        const std::wstring current = TextOf(m_pInner, PR_CONVERSATION_TOPIC_W);
        ObjectLog::Comment()(L" Getting TagCache.");
        Mapi::TagCache cache(store);
        cache.Initialize();
        long id = 0;
        // The answer is not checked: for an unknown name id stays 0, and OpenTag then turns to the
        // cache's entry id.
        cache.TagId(current.c_str(), id, nullptr);
        IStoreContext *primary = nullptr;
        g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), &primary);
        IMessage *tag = OpenTag(id, current.c_str(), cache, primary);
        if (tag) {
            ObjectLog::Comment()(L" Setting pending rename for tag '%s'.", current.c_str());
            Mapi::TagAssocMsg access(tag, primary ? primary->GetInnerStore() : store);
            // The new name is just parked on the tag here. When a later save of the category list
            // lacks the old name, step 4 finds the parked one, commits it and records the edit.
            result = access.SetPendingNewName(newName.c_str());
            if (SUCCEEDED(result)) {
                result = tag->SaveChanges(KEEP_OPEN_READWRITE);
            }
            tag->Release();
        }
        if (primary) {
            primary->Release();
        }
        return;
    }
    if (_wcsicmp(cls.c_str(), L"IPM.Configuration.CategoryList") != 0) {
        return;
    }
    // 1. The list goes to the other stores.
    ObjectLog::Comment()(L"Updating MCLMs in other stores");
    // Without a context the copying is skipped, but the comparison with the tags further down
    // still runs.
    IStoreContext *context = nullptr;
    if (!m_pStore || !g_StoreContextManager.GetContextForStore(m_pStore->ContextKey(), &context, 0)) {
        ObjectLog::Comment()(L"Failed to find context for store. Cannot update other MCL Msgs");
        context = nullptr;
    }
    SPropTagArray one{1, {Mapi::PR_ROAMING_XMLSTREAM}};
    ULONG count = 0;
    SPropValue *value = nullptr;
    HRESULT hr = GetProps(&one, MAPI_UNICODE, &count, &value);
    // Takes the buffer over after GetProps has filled in value, so that every later return frees
    // it.
    Util::ScopedBuffer<SPropValue> held(value);
    std::vector<BYTE> list;
    if (SUCCEEDED(hr) && value) {
        if (PROP_TYPE(value->ulPropTag) == PT_BINARY) {
            list.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
        } else if (value->Value.err == E_OUTOFMEMORY || value->Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
            // MAPI gives this error for a value too large to return from GetProps, which must then
            // be read as a stream. A list of 10000 bytes can arrive as 4096, 4096 and 1808 bytes;
            // a read of 0 bytes ends the loop.
            IStream *stream = nullptr;
            hr = m_pInner->OpenProperty(Mapi::PR_ROAMING_XMLSTREAM, &IID_IStream, 0, 0,
                                        reinterpret_cast<IUnknown **>(&stream));
            if (SUCCEEDED(hr) && stream) {
                BYTE chunk[4096];
                ULONG read = 0;
                while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &read)) && read) {
                    list.insert(list.end(), chunk, chunk + read);
                }
                stream->Release();
            }
        } else {
            hr = value->Value.err;
        }
    }
    // A stream that yielded no bytes stops here as well as a failure, but result then keeps its
    // value because hr is a success code.
    if (FAILED(hr) || (list.empty() && value && PROP_TYPE(value->ulPropTag) != PT_BINARY)) {
        ObjectLog::Error(kCatSource, function, __LINE__)(
            L"failed to get PR_ROAMING_XML_STREAM %08X. Cannot update other MCL Msgs",
            static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        if (context) {
            context->Release();
        }
        if (FAILED(hr)) {
            result = hr;
        }
        return;
    }
    if (context) {
        g_StoreContextManager.UpdateAllMasterCatListMsgs(list.data(), static_cast<ULONG>(list.size()), context);
        context->Release();
    }
    // 2. The categories against the tags of the primary store.
    ObjectLog::Comment()(L"Outlook is saving Master Categories List msg.");
    // The switch holds back the comparison with the tags, not the copying to the other stores
    // above.
    if (!Mapi::TagSyncEnabled()) {
        ObjectLog::Comment()(L"TAGSYNC: disabled by configuration option");
        return;
    }
    IStoreContext *primary = nullptr;
    if (!g_StoreContextManager.GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), &primary) ||
        !primary) {
        ObjectLog::Error(kCatSource, function, __LINE__)(L"Failed to find context for store");
        return;
    }
    IMsgStore *primaryStore = primary->GetInnerStore();
    Mapi::OutlookCategories categories(primaryStore);
    // A failed load must end the method. Against an empty list every tag would look as if its
    // category were gone, and step 4 would delete those without a parked name.
    if (FAILED(categories.Load())) {
        primary->Release();
        return;
    }
    ObjectLog::Comment()(L"Loading all tags");
    Mapi::TagCache cache(primaryStore);
    cache.Initialize();
    // 3. Added or recoloured categories.
    ObjectLog::Comment()(L"Checking for Added/Modifed OL categories ...");
    for (Mapi::OutlookCategory &category : categories) {
        const wchar_t *name = category.GetName().c_str();
        ObjectLog::Comment()(L" Checking category '%s'", name);
        long id = 0;
        if (cache.TagId(name, id, nullptr)) {
            IMessage *tag = OpenTag(id, name, cache, primary);
            if (!tag) {
                ObjectLog::Comment()(L" '%s' category is bad. Found tag but cannot open it.", name);
                continue;
            }
            Mapi::TagAssocMsg access(tag, primaryStore);
            // Colour is the trigger: the category's uid is written along with a new colour, and a
            // tag whose colour already matches is neither saved nor recorded.
            if (access.GetTagColorRGB() != category.GetCatColorRGB()) {
                ObjectLog::Comment()(L" '%s' category has different color to tag....updating tag", name);
                access.SetTagColorRGB(category.GetCatColorRGB());
                access.SetUidOfAssociatedOlkCat(category.GetUid().c_str());
                if (SUCCEEDED(tag->SaveChanges(KEEP_OPEN_READWRITE))) {
                    RecordTag(store, tag, Sync::CO_Edit);
                }
            }
            tag->Release();
        } else if (Mapi::IsTagExcludedFromSync(name)) {
            // The exclusion list is asked just about categories without a tag. One that already
            // has a tag is recoloured above whether it is excluded or not.
            ObjectLog::Comment()(L"'%s' category is new. New tag is excluded from sync.", name);
        } else {
            ObjectLog::Comment()(L"'%s' category is new. Creating new tag.", name);
            Mapi::TagAssocMsg created = Mapi::TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(-1, name, 0, nullptr, primaryStore);
            if (created.MapiMsg()) {
                RecordTag(primaryStore, static_cast<IMessage *>(created.MapiMsg()), Sync::CO_Create);
            }
        }
    }
    // 4. Tags whose category is gone: renamed or deleted.
    ObjectLog::Comment()(L"Checking for Deleted OL categories ...");
    const std::vector<std::wstring> tags = cache.GetTagList();
    for (const std::wstring &tagName : tags) {
        ObjectLog::Comment()(L" Checking tag '%s'", tagName.c_str());
        if (categories.IsExistName(tagName.c_str())) {
            continue;
        }
        ObjectLog::Comment()(L" Tag '%s' is not found in the category list - deleted or renamed", tagName.c_str());
        long id = 0;
        cache.TagId(tagName.c_str(), id, nullptr);
        IMessage *tag = OpenTag(id, tagName.c_str(), cache, primary);
        if (!tag) {
            ObjectLog::Comment()(L" Tag '%s' is bad. We cannot open it.", tagName.c_str());
            continue;
        }
        Mapi::TagAssocMsg access(tag, primaryStore);
        // A parked name tells a rename from a deletion, since both leave the tag's old name out of
        // Outlook's list.
        if (access.IsPendingNewName()) {
            ObjectLog::Comment()(L"Tag '%s' will be renamed after all message will be processed", tagName.c_str());
            // Evaluated left to right: the commit, then the save that keeps it, and the record if
            // both succeeded.
            if (SUCCEEDED(access.CommitPendingNewName()) && SUCCEEDED(tag->SaveChanges(KEEP_OPEN_READWRITE))) {
                RecordTag(store, tag, Sync::CO_Edit);
            }
            tag->Release();
            continue;
        }
        ObjectLog::Comment()(L" TAM '%s' should be deleted", tagName.c_str());
        // Copied now because the tag is released before its folder is told to delete it.
        std::vector<BYTE> eid = EntryIdOf(tag);
        // RecordTag reads the entry id from the tag, so this has to come while the message is
        // still open.
        RecordTag(primaryStore, tag, Sync::CO_Delete);
        IMAPIFolder *folder = nullptr;
        SPropValue *parent = nullptr;
        // MAPI deletes messages through their folder, so the parent is opened first. folder stays
        // null if its id cannot be read or it cannot be opened.
        if (SUCCEEDED(HrGetOneProp(tag, PR_PARENT_ENTRYID, &parent)) && parent) {
            ULONG type = 0;
            primaryStore->OpenEntry(parent->Value.bin.cb, reinterpret_cast<ENTRYID *>(parent->Value.bin.lpb),
                                    &IID_IMAPIFolder, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(&folder));
            MAPIFreeBuffer(parent);
        }
        tag->Release();
        if (folder && !eid.empty()) {
            SBinary bin{static_cast<ULONG>(eid.size()), eid.data()};
            ENTRYLIST entries{1, &bin};
            folder->DeleteMessages(&entries, 0, nullptr, 0);
        }
        if (folder) {
            folder->Release();
        }
        if (MessageProps::OutlookMajor() >= 12) {
            Mapi::TagAssocMsg::UpdateOL2003MCLDel(tagName.c_str());
        }
    }
    // Held until here because the loops above reach the mapper and the inner store through this
    // context.
    primary->Release();
}

}  // namespace Korvex::Store

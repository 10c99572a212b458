// Keywords and tags of an item, and its server flags.
#include "Mapi/ItemTags.h"

#include <mapiutil.h>

#include <cwchar>
#include <unordered_map>

#include "IdMap/TagCache.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ItemTags.cpp";
const wchar_t kNoNamedProps[] = L"could not init name props...";
const wchar_t kNoBuffer[] = L"could not allocate prop buffer";

using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;


// The pointer array of a keywords value, its strings linked to it: one FreeBuffer frees all.
class KeywordsBuffer {
public:
    explicit KeywordsBuffer(size_t capacity, const wchar_t *function) : m_function(function)
    {
        void *block = nullptr;
        if (capacity && SUCCEEDED(Memory::AllocateBuffer(static_cast<ULONG>(capacity * sizeof(wchar_t *)), &block))) {
            m_array = static_cast<wchar_t **>(block);
        }
        if (!m_array) {
            KVX_RPC_ERROR(m_function)(L"%s", kNoBuffer);
        }
    }
    ~KeywordsBuffer()
    {
        if (m_array) {
            Memory::FreeBuffer(m_array);
        }
    }
    KeywordsBuffer(const KeywordsBuffer &) = delete;
    KeywordsBuffer &operator=(const KeywordsBuffer &) = delete;

    bool Ok() const { return m_array != nullptr; }
    ULONG Count() const { return m_count; }
    bool Append(const wchar_t *text)
    {
        const size_t length = wcslen(text);
        void *copy = nullptr;
        if (FAILED(Memory::AllocateMore(static_cast<ULONG>((length + 1) * sizeof(wchar_t)), m_array, &copy)) ||
            !copy) {
            KVX_RPC_ERROR(m_function)(L"%s", kNoBuffer);
            return false;
        }
        wmemcpy(static_cast<wchar_t *>(copy), text, length + 1);
        m_array[m_count++] = static_cast<wchar_t *>(copy);
        return true;
    }
    // Fills the value and hands the buffer over.
    void *Fill(SPropValue &value, NamedProps *namedProps)
    {
        value.ulPropTag = NAMED_PROP(NamedProps::PidNameKeywords, PT_MV_UNICODE, namedProps);
        value.Value.MVszW.cValues = m_count;
        value.Value.MVszW.lppszW = m_array;
        void *result = m_array;
        m_array = nullptr;
        return result;
    }

private:
    const wchar_t *m_function;
    wchar_t **m_array = nullptr;
    ULONG m_count = 0;
};

void ClearValue(SPropValue &value)
{
    value.ulPropTag = PROP_TAG(PT_NULL, 0);
    value.dwAlignPad = 0;
    value.Value.x = 0;
}

}  // namespace

void *MapTagNamesToKeywordsProp(SPropValue &value, const std::vector<std::wstring> &names, IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::MapTagNamesToKeywordsProp";
    ClearValue(value);
    if (names.empty()) {
        return nullptr;
    }
    NamedProps *namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!namedProps) {
        KVX_RPC_ERROR(function)(L"%s", kNoNamedProps);
        return nullptr;
    }
    KeywordsBuffer keywords(names.size(), function);
    if (!keywords.Ok()) {
        return nullptr;
    }
    for (const std::wstring &name : names) {
        if (!keywords.Append(name.c_str())) {
            return nullptr;
        }
    }
    return keywords.Fill(value, namedProps);
}

void *MapTagIdsToKeywordsProp(SPropValue &value, const std::vector<long> &ids, IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::MapTagIdsToKeywordsProp";
    ClearValue(value);
    if (!TagSyncEnabled()) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"TAGSYNC: disabled by configuration option");
        return nullptr;
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Getting Tags folder");
    ScopedInterface<IMAPIFolder> folder(store ? GetTagFolder(store) : nullptr);
    if (!folder) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"Failed to get tags folder");
        return nullptr;
    }
    NamedProps *namedProps = NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!namedProps) {
        KVX_RPC_ERROR(function)(L"%s", kNoNamedProps);
        return nullptr;
    }
    ScopedInterface<IMAPITable> table;
    HRESULT hr = folder->GetContentsTable(MAPI_UNICODE | MAPI_ASSOCIATED, table.Out());
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"GetContentsTable failed (0x%x).", static_cast<unsigned>(hr));
        return nullptr;
    }
    const ULONG idTag = NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG, namedProps);
    SizedSPropTagArray(3, columns) = {
        3, {idTag, PR_DISPLAY_NAME_W, NAMED_PROP(NamedProps::PR_KORVEX_ID_LOCAL, PT_LONG, namedProps)}};
    if (FAILED(hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        KVX_RPC_ERROR(function)(L"SetColumns failed (0x%x).", static_cast<unsigned>(hr));
        return nullptr;
    }
    ULONG count = 0;
    if (FAILED(hr = table->GetRowCount(0, &count))) {
        KVX_RPC_ERROR(function)(L"GetRowCount failed (0x%x).", static_cast<unsigned>(hr));
        return nullptr;
    }
    ScopedRowSet rows;
    if (count && FAILED(hr = table->QueryRows(static_cast<LONG>(count), 0, rows.Out()))) {
        KVX_RPC_ERROR(function)(L"QueryRows failed (0x%x).", static_cast<unsigned>(hr));
        return nullptr;
    }
    if (!rows || rows->cRows == 0 || ids.empty()) {
        return nullptr;
    }
    // The rows by id, once: the first row of an id wins, as a walk in table order finds it.
    std::unordered_map<long, const wchar_t *> names;
    names.reserve(rows->cRows);
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        if (row.cValues >= 2 && row.lpProps[0].ulPropTag == idTag && row.lpProps[1].ulPropTag == PR_DISPLAY_NAME_W &&
            row.lpProps[1].Value.lpszW) {
            names.emplace(row.lpProps[0].Value.l, row.lpProps[1].Value.lpszW);
        }
    }
    KeywordsBuffer keywords(ids.size(), function);
    if (!keywords.Ok()) {
        return nullptr;
    }
    for (long id : ids) {
        const auto found = names.find(id);
        if (found != names.end() && !keywords.Append(found->second)) {
            return nullptr;
        }
    }
    return keywords.Count() ? keywords.Fill(value, namedProps) : nullptr;
}

Mail::TagNameList *KorvexMailItem::KorvexTagNames()
{
    auto *names = new Mail::TagNameList();
    if (!CheckInner(L"Korvex::Mapi::KorvexMailItem::KorvexTagNames") || !TagSyncEnabled()) {
        return names;
    }
    ScopedBuffer<SPropValue> value;
    const ULONG tag = Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE);
    const HRESULT hr = ReadProp(tag, value);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::KorvexMailItem::KorvexTagNames")(L"GetProps failed : %#x",
                                                                       static_cast<unsigned>(hr));
        return names;
    }
    if (value && value->ulPropTag == tag) {
        for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
            if (value->Value.MVszW.lppszW[i]) {
                names->push_back(value->Value.MVszW.lppszW[i]);
            }
        }
    }
    return names;
}

Mail::TagIdList *KorvexMailItem::KorvexTagIds()
{
    auto *ids = new Mail::TagIdList();
    Mail::TagNameList *names = KorvexTagNames();
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Getting TagCache.");
    {
        TagCache cache(m_pStore);
        cache.Initialize();
        if (TagSyncEnabled()) {
            for (const std::wstring &name : *names) {
                long id = 0;
                if (cache.TagId(name.c_str(), id, nullptr)) {
                    ids->push_back(id);
                }
            }
        }
    }
    FreeTagNames(names);
    return ids;
}

void KorvexMailItem::FreeTagNames(Mail::TagNameList *names)
{
    delete names;
}

void KorvexMailItem::FreeTagIds(Mail::TagIdList *ids)
{
    delete ids;
}

Mail::MessageFlags KorvexMailItem::KorvexMessageFlags(Mail::MailItemType type)
{
    const wchar_t *function = L"Korvex::Mapi::KorvexMailItem::KorvexMessageFlags";
    Mail::MessageFlags flags;
    if (!CheckInner(function)) {
        return flags;
    }
    SizedSPropTagArray(6, tags) = {
        6, {PR_MESSAGE_FLAGS, kPrFlagStatus, kPrFlagIcon, kPrLastVerbExecuted, kPrMsgDispositionMode, PR_MESSAGE_CLASS_W}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    const HRESULT hr = m_pInner->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, values.Out());
    if (FAILED(hr) || !values || count != 6) {
        KVX_RPC_ERROR(function)(L"GetProps failed : %#x", static_cast<unsigned>(hr));
        return flags;
    }
    const SPropValue *v = values.Get();
    auto present = [&](int i) { return v[i].ulPropTag == tags.aulPropTag[i]; };
    if (present(0)) {
        flags.Unread(!(v[0].Value.l & MSGFLAG_READ));
        flags.Draft(v[0].Value.l & MSGFLAG_UNSENT);
        flags.Attach(v[0].Value.l & MSGFLAG_HASATTACH);
        flags.FromMe(v[0].Value.l & MSGFLAG_FROMME);
    }
    if (present(4)) {
        flags.Notified(TRUE);
    }
    if (present(1)) {
        flags.Flagged(v[1].Value.l == 2);
    } else {
        flags.Flagged(present(2));
    }
    if (present(3) && type != Mail::Item_Contact) {
        flags.Forwarded(v[3].Value.l == 104);
        flags.Replied(v[3].Value.l == 102 || v[3].Value.l == 103);
    }
    Folder parent = ParentFolder();
    if (parent.Exists() && parent.IsDraftsFolder()) {
        flags.FromMe(TRUE);
    }
    if (present(5) && v[5].Value.lpszW && _wcsicmp(v[5].Value.lpszW, L"ipm.post") == 0 &&
        Rpc::UserSession::IsKXS8orLater()) {
        flags.IsPost(TRUE);
    }
    return flags;
}

}  // namespace Korvex::Mapi

#include "Mapi/NamedProps.h"

#include <new>

#include "Diagnostics/MapiValueText.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\NamedProps.cpp";

// MAPI_E_NOT_FOUND read as a tag: id 0x8004 with type 0x010F, which no property has.
constexpr ULONG kNoSuchTag = 0x8004010F;
// What a lookup without an instance answers.
constexpr ULONG kNoInstanceTag = 1;

// A name the store could not map comes back as PT_ERROR on id 0: a type OR-ed into that would make
// a valid tag of id 0, so such a tag (and any tag on id 0) is treated as missing.
bool IsMapped(ULONG tag)
{
    return PROP_TYPE(tag) != PT_ERROR && PROP_ID(tag) != 0;
}

// The store's tags for the names, copied into out; false when the call fails or answers the wrong
// number of tags.
bool Map(IMsgStore *store, ULONG count, LPMAPINAMEID *names, ULONG *out, HRESULT &hr)
{
    SPropTagArray *tags = nullptr;
    hr = store->GetIDsFromNames(count, names, MAPI_CREATE, &tags);
    bool ok = SUCCEEDED(hr) && tags && tags->cValues == count;
    if (ok) {
        for (ULONG i = 0; i < count; ++i) {
            out[i] = tags->aulPropTag[i];
        }
    }
    if (tags) {
        Memory::FreeBuffer(tags);
    }
    return ok;
}

}  // namespace

NamedProps::NamedProps() = default;

NamedProps::~NamedProps()
{
    m_bNumericTags = false;
    m_bStringTags = false;
}

bool NamedProps::MapNames(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::NamedProps::CreateInstance";
    LPMAPINAMEID numeric[cNumericNames];
    for (ULONG i = 0; i < cNumericNames; ++i) {
        numeric[i] = const_cast<LPMAPINAMEID>(&m_namesId[i]);
    }
    HRESULT hr = S_OK;
    if (!Map(store, cNumericNames, numeric, m_aNumericTags, hr)) {
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"GetIDsFromNames failed: Error 0x%x", hr);
        } else {
            KVX_RPC_ERROR(function)(L"GetIDsFromNames did not return one tag per name");
        }
        return false;
    }
    // A warning (some names not mapped) still counts: those entries hold PT_ERROR tags.
    m_bNumericTags = true;
    // The guests' protected passwords never reach a log, not even protected.
    const ULONG passwords = m_aNumericTags[PR_KORVEX_ACL_GRANTEES_PASSWORD];
    if (IsMapped(passwords)) {
        Util::MarkSecretPropId(PROP_ID(passwords));
    }

    LPMAPINAMEID strings[cStringNames];
    for (ULONG i = 0; i < cStringNames; ++i) {
        strings[i] = reinterpret_cast<LPMAPINAMEID>(const_cast<_MAPINAMEIDSTR *>(&m_namesStr[i]));
    }
    // Without the string names the instance still serves the numeric ones.
    m_bStringTags = Map(store, cStringNames, strings, m_aStringTags, hr);
    return true;
}

NamedProps *NamedProps::CreateInstance(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Mapi::NamedProps::CreateInstance";
    if (!store) {
        KVX_RPC_ERROR(function)(L"invalid store pointer");
        return nullptr;
    }
    NamedProps *props = new (std::nothrow) NamedProps();
    if (!props) {
        KVX_RPC_ERROR(function)(L"could not allocate object");
        return nullptr;
    }
    if (!props->MapNames(store)) {
        delete props;
        return nullptr;
    }
    return props;
}

void NamedProps::DeleteInstance(NamedProps *props)
{
    delete props;
}

ULONG NamedProps::GetPropTag(PropIdx index, ULONG type) const
{
    const ULONG i = static_cast<ULONG>(index);
    ULONG tag = 0;
    if (i < cNumericNames) {
        if (!m_bNumericTags) {
            return kNoSuchTag;
        }
        tag = m_aNumericTags[i];
    } else if (i < cNumericNames + cStringNames) {
        if (!m_bNumericTags || !m_bStringTags) {
            return kNoSuchTag;
        }
        tag = m_aStringTags[i - cNumericNames];
    } else {
        KVX_RPC_ERROR(L"Korvex::Mapi::NamedProps::GetPropTag")(L"named property index %u out of range", i);
        return kNoSuchTag;
    }
    return IsMapped(tag) ? PROP_TAG(PROP_TYPE(type), PROP_ID(tag)) : kNoSuchTag;
}

SPropTagArray *NamedProps::GetKorvexMetaTags() const
{
    if (!m_bNumericTags) {
        return nullptr;
    }
    void *block = nullptr;
    if (FAILED(Memory::AllocateBuffer(CbNewSPropTagArray(cKorvexTags), &block)) || !block) {
        return nullptr;
    }
    auto *tags = static_cast<SPropTagArray *>(block);
    tags->cValues = cKorvexTags;
    for (ULONG i = 0; i < cKorvexTags; ++i) {
        tags->aulPropTag[i] = m_aNumericTags[i];
    }
    return tags;
}

SPropTagArray *NamedProps::GetAllKorvexTags() const
{
    return GetKorvexMetaTags();
}

ULONG NAMED_PROP(NamedProps::PropIdx index, ULONG type, const NamedProps *props)
{
    if (!props) {
        KVX_RPC_ERROR(L"Korvex::Mapi::NAMED_PROP")(L"invalid named props object");
        return kNoInstanceTag;
    }
    return props->GetPropTag(index, type);
}

}  // namespace Korvex::Mapi

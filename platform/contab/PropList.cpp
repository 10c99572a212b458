#include "PropList.h"

#include "common/HResultError.h"

#include <mapiguid.h>
#include <mapiutil.h>

namespace KvxContab {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

PropList &PropList::Text(ULONG id, const std::wstring &text)
{
    m_texts.push_back(text);
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_UNICODE, id);
    v.Value.lpszW = m_texts.back().data();
    return Value(v);
}

PropList &PropList::Long(ULONG id, LONG value)
{
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_LONG, id);
    v.Value.l = value;
    return Value(v);
}

PropList &PropList::Bool(ULONG id, bool value)
{
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_BOOLEAN, id);
    v.Value.b = value ? 1 : 0;
    return Value(v);
}

PropList &PropList::Bytes(ULONG id, const void *data, size_t cb)
{
    const auto *b = static_cast<const BYTE *>(data);
    m_bytes.emplace_back(b, b + cb);
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_BINARY, id);
    v.Value.bin.cb = static_cast<ULONG>(cb);
    v.Value.bin.lpb = m_bytes.back().data();
    return Value(v);
}

PropList &PropList::Texts(ULONG id, std::vector<std::wstring> texts)
{
    std::vector<LPWSTR> list;
    for (auto &t : texts) {
        m_texts.push_back(std::move(t));
        list.push_back(m_texts.back().data());
    }
    m_lists.push_back(std::move(list));
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_MV_UNICODE, id);
    v.Value.MVszW.cValues = static_cast<ULONG>(m_lists.back().size());
    v.Value.MVszW.lppszW = m_lists.back().data();
    return Value(v);
}

void PropList::Clear()
{
    m_values.clear();
    m_texts.clear();
    m_bytes.clear();
    m_lists.clear();
}

const SPropValue *PropList::Find(ULONG id) const
{
    for (const auto &v : m_values) {
        if (PROP_ID(v.ulPropTag) == id) {
            return &v;
        }
    }
    return nullptr;
}

PropList &PropList::Value(const SPropValue &value)
{
    for (auto &existing : m_values) {
        if (PROP_ID(existing.ulPropTag) == PROP_ID(value.ulPropTag)) {
            existing = value;
            return *this;
        }
    }
    m_values.push_back(value);
    return *this;
}

ComPtr<IMAPIProp> PropList::ReadOnly()
{
    ComPtr<IPropData> props;
    HResultError::Check(
        CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, props.Put()));
    HResultError::Check(props->SetProps(Count(), Values(), nullptr));
    HResultError::Check(props->HrSetObjAccess(IPROP_READONLY));
    return ComPtr<IMAPIProp>(props.Detach());
}

}  // namespace KvxContab

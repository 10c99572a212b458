#include "PropList.h"

#include "common/HResultError.h"

#include <mapix.h>

namespace KvxConvSess {

SPropValue &PropList::Add(ULONG tag)
{
    for (SPropValue &v : m_values) {
        if (v.ulPropTag == tag) {
            return v;
        }
    }
    SPropValue value{};
    value.ulPropTag = tag;
    m_values.push_back(value);
    return m_values.back();
}

void PropList::Text(ULONG tag, std::wstring text)
{
    m_texts.push_back(std::move(text));
    Add(tag).Value.lpszW = m_texts.back().data();
}

void PropList::Binary(ULONG tag, std::vector<BYTE> bytes)
{
    m_bytes.push_back(std::move(bytes));
    SPropValue &v = Add(tag);
    v.Value.bin.cb = static_cast<ULONG>(m_bytes.back().size());
    v.Value.bin.lpb = m_bytes.back().data();
}

void PropList::Binary(ULONG tag, const std::string &bytes)
{
    Binary(tag, std::vector<BYTE>(bytes.begin(), bytes.end()));
}

void PropList::Long(ULONG tag, LONG value)
{
    Add(tag).Value.l = value;
}

void PropList::Bool(ULONG tag, bool value)
{
    Add(tag).Value.b = value ? 1 : 0;
}

void PropList::Time(ULONG tag, const FILETIME &time)
{
    Add(tag).Value.ft = time;
}

const SPropValue *PropList::Find(ULONG tag) const
{
    for (const SPropValue &v : m_values) {
        if (v.ulPropTag == tag) {
            return &v;
        }
    }
    return nullptr;
}

void PropList::WriteTo(IMAPIProp *object)
{
    if (m_values.empty()) {
        return;
    }
    LPSPropProblemArray problems = nullptr;
    KvxPlatform::HResultError::Check(
        object->SetProps(static_cast<ULONG>(m_values.size()), m_values.data(), &problems));
    MAPIFreeBuffer(problems);
}

}  // namespace KvxConvSess

#include "StoredRow.h"

#include "PropOps.h"

#include <mapicode.h>
#include <mapix.h>

#include <cstring>
#include <cwchar>

namespace KvxMapi {

StoredRow::StoredRow(ULONG count, const SPropValue *values, ULONG indexTag)
{
    ULONG cb = 0;
    SCODE sc = PropOps::CountProps(count, values, cb);
    if (FAILED(sc)) {
        throw sc;
    }
    m_data = std::make_unique<BYTE[]>(cb ? cb : 8);
    if (count) {
        sc = PropOps::CopyProps(count, values, m_data.get(), cb);
        if (FAILED(sc)) {
            throw sc;
        }
    }
    m_values = reinterpret_cast<SPropValue *>(m_data.get());
    m_count = count;
    m_index = Find(indexTag);
    if (m_index) {
        m_key = KeyOf(*m_index);
    }
}

StoredRow::StoredRow(Adopt, ULONG count, SPropValue *values, ULONG indexTag)
    : m_adopted(values), m_values(values), m_count(count)
{
    m_index = Find(indexTag);
    if (m_index) {
        m_key = KeyOf(*m_index);
    }
}

StoredRow::~StoredRow()
{
    if (m_adopted) {
        MAPIFreeBuffer(m_adopted);
    }
}

const SPropValue *StoredRow::Find(ULONG tag) const
{
    ULONG type = PROP_TYPE(tag);
    if ((type & MVI_FLAG) == MVI_FLAG) {
        tag = PROP_TAG(type & ~MV_INSTANCE, PROP_ID(tag));
        type = PROP_TYPE(tag);
    }
    const bool byId = type == PT_UNSPECIFIED;
    for (ULONG i = 0; i < m_count; ++i) {
        const ULONG t = m_values[i].ulPropTag;
        if (t == tag || (byId && PROP_ID(t) == PROP_ID(tag))) {
            return PROP_TYPE(t) == PT_ERROR && !byId ? nullptr : &m_values[i];
        }
    }
    return nullptr;
}

std::string StoredRow::KeyOf(const SPropValue &v)
{
    const ULONG type = PropOps::ValueType(v.ulPropTag);
    std::string key(reinterpret_cast<const char *>(&type), sizeof(type));
    auto append = [&key](const void *p, size_t cb) { key.append(static_cast<const char *>(p), cb); };
    switch (type) {
    case PT_I2: append(&v.Value.i, sizeof(v.Value.i)); break;
    case PT_LONG: append(&v.Value.l, sizeof(v.Value.l)); break;
    case PT_BOOLEAN: append(&v.Value.b, sizeof(v.Value.b)); break;
    case PT_R4: append(&v.Value.flt, sizeof(v.Value.flt)); break;
    case PT_DOUBLE:
    case PT_APPTIME: append(&v.Value.dbl, sizeof(v.Value.dbl)); break;
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME: append(&v.Value.li, sizeof(v.Value.li)); break;
    case PT_CLSID:
        if (v.Value.lpguid) {
            append(v.Value.lpguid, sizeof(GUID));
        }
        break;
    case PT_BINARY:
        if (v.Value.bin.lpb) {
            append(v.Value.bin.lpb, v.Value.bin.cb);
        }
        break;
    case PT_STRING8:
        if (v.Value.lpszA) {
            append(v.Value.lpszA, std::strlen(v.Value.lpszA));
        }
        break;
    case PT_UNICODE:
        if (v.Value.lpszW) {
            append(v.Value.lpszW, std::wcslen(v.Value.lpszW) * sizeof(WCHAR));
        }
        break;
    default:
        append(&v.Value.l, sizeof(v.Value.l));
        break;
    }
    return key;
}

}  // namespace KvxMapi

#include "RowWriter.h"

#include "common/HResultError.h"
#include "profile/TextArg.h"

#include <mapicode.h>
#include <mapiutil.h>
#include <mapix.h>

namespace KvxContab {

using KvxPlatform::HResultError;

void RowWriter::Clear()
{
    m_own.Clear();
    m_read.assign(m_columns.size(), nullptr);
    m_narrow.clear();
}

void RowWriter::Read(size_t column, const SPropValue *value)
{
    if (m_read.size() != m_columns.size()) {
        m_read.assign(m_columns.size(), nullptr);
    }
    m_read[column] = value;
}

LPSPropValue RowWriter::Write() const
{
    std::vector<SPropValue> values(m_columns.size());
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const ULONG column = m_columns[i];
        const ULONG type = PROP_TYPE(column);
        SPropValue &out = values[i];
        out.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(column));
        out.Value.err = MAPI_E_NOT_FOUND;
        if (const SPropValue *own = m_own.Find(PROP_ID(column))) {
            const ULONG ownType = PROP_TYPE(own->ulPropTag);
            if (type == PT_UNSPECIFIED || type == ownType) {
                out = *own;
            } else if (type == PT_STRING8 && ownType == PT_UNICODE) {
                m_narrow.push_back(KvxMapi::Profiles::NarrowText(own->Value.lpszW));
                out.ulPropTag = column;
                out.Value.lpszA = m_narrow.back().data();
            }
        } else if (i < m_read.size() && m_read[i] && PROP_ID(m_read[i]->ulPropTag) == PROP_ID(column)) {
            out = *m_read[i];
        }
    }
    const int n = static_cast<int>(values.size());
    ULONG cb = 0;
    HResultError::Check(ScCountProps(n, values.data(), &cb));
    void *buffer = nullptr;
    HResultError::Check(MAPIAllocateBuffer(cb ? cb : 1, &buffer));
    ULONG copied = 0;
    const SCODE sc = ScCopyProps(n, values.data(), buffer, &copied);
    if (FAILED(sc)) {
        MAPIFreeBuffer(buffer);
        throw HResultError(sc);
    }
    return static_cast<LPSPropValue>(buffer);
}

}  // namespace KvxContab

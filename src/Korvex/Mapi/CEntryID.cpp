#include "Mapi/CEntryID.h"

#include <algorithm>
#include <cstring>

#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"

namespace Korvex::Mapi {

CEntryID::CEntryID() = default;

CEntryID::CEntryID(ULONG size, const ENTRYID *entryId)
{
    InitEntry(size, reinterpret_cast<const BYTE *>(entryId));
}

CEntryID::CEntryID(const SBinary &binary)
{
    InitEntry(binary.cb, binary.lpb);
}

CEntryID::CEntryID(const SBinary *binary)
{
    if (binary) {
        InitEntry(binary->cb, binary->lpb);
    }
}

CEntryID::CEntryID(const CEntryID &other)
{
    InitEntry(other.m_bin.cb, other.m_bin.lpb);
}

CEntryID::CEntryID(IMAPIProp *object, ULONG tag)
{
    ExtractEntryID(object, tag);
}

CEntryID::CEntryID(IMAPIProp *object)
{
    ExtractEntryID(object, PR_ENTRYID);
}

CEntryID::~CEntryID() = default;

CEntryID &CEntryID::operator=(const CEntryID &other)
{
    if (this != &other) {
        InitEntry(other.m_bin.cb, other.m_bin.lpb);
    }
    return *this;
}

CEntryID &CEntryID::operator=(const SBinary &binary)
{
    // Given its own bytes, the id keeps them.
    if (binary.lpb != m_bin.lpb || binary.cb != m_bin.cb) {
        InitEntry(binary.cb, binary.lpb);
    }
    return *this;
}

CEntryID &CEntryID::operator=(IMAPIProp *object)
{
    Clear();
    ExtractEntryID(object, PR_ENTRYID);
    return *this;
}

void CEntryID::Clear()
{
    InitEntry(0, nullptr);
}

BOOL CEntryID::IsEmpty() const
{
    return m_bin.cb == 0 && m_bin.lpb == nullptr;
}

CEntryID::operator ENTRYID *() const
{
    return reinterpret_cast<ENTRYID *>(m_bin.lpb);
}

CEntryID::operator ULONG() const
{
    return m_cb;
}

CEntryID::operator SBinary *()
{
    return &m_bin;
}

bool CEntryID::operator==(const SBinary &binary) const
{
    return m_bin.cb == binary.cb && m_bin.lpb && binary.lpb && std::memcmp(m_bin.lpb, binary.lpb, m_bin.cb) == 0;
}

bool CEntryID::operator==(const CEntryID &other) const
{
    return *this == other.m_bin;
}

bool CEntryID::operator<(const CEntryID &other) const
{
    if (IsEmpty() || other.IsEmpty()) {
        return IsEmpty() && !other.IsEmpty();
    }
    const ULONG common = std::min(m_bin.cb, other.m_bin.cb);
    const int order = std::memcmp(m_bin.lpb, other.m_bin.lpb, common);
    return order != 0 ? order < 0 : m_bin.cb < other.m_bin.cb;
}

void CEntryID::InitEntry(ULONG size, const BYTE *bytes)
{
    BYTE *copy = nullptr;
    if (size != 0 && bytes) {
        void *block = nullptr;
        if (SUCCEEDED(Memory::AllocateBuffer(size, &block)) && block) {
            copy = static_cast<BYTE *>(block);
            std::memcpy(copy, bytes, size);
        }
    }
    // The old bytes may be the source: free them only after the copy.
    m_buffer.Attach(copy);
    m_cb = copy ? size : 0;
    m_bin.cb = m_cb;
    m_bin.lpb = copy;
}

void CEntryID::ExtractEntryID(IMAPIProp *object, ULONG tag)
{
    Util::ScopedBuffer<SPropValue> value;
    ReadOneProp(object, tag, MAPI_UNICODE, value);
    if (value && PROP_TYPE(value->ulPropTag) == PT_BINARY) {
        InitEntry(value->Value.bin.cb, value->Value.bin.lpb);
    }
}

}  // namespace Korvex::Mapi

// Bytes placed so that they end exactly where a no-access page starts: a parser that reads one
// byte past them faults at once instead of reading neighbouring memory unnoticed.
//   GuardedBytes guarded(blob);
//   Parse(guarded.Data(), guarded.Size());
//   GuardedBytes text(wide.data(), wide.size() * sizeof(wchar_t));   // no terminator follows
#pragma once

#include <windows.h>

#include <cstring>
#include <vector>

namespace Korvex::Test {

class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<BYTE> &bytes) : GuardedBytes(bytes.data(), bytes.size()) {}
    GuardedBytes(const void *bytes, size_t size) : m_size(size)
    {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        m_pages = (m_size + page - 1) / page + 1;
        m_base = static_cast<BYTE *>(VirtualAlloc(nullptr, m_pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(m_base + (m_pages - 1) * page, page, PAGE_NOACCESS, &old);
        m_data = m_base + (m_pages - 1) * page - m_size;
        if (m_size) {
            std::memcpy(m_data, bytes, m_size);
        }
    }
    ~GuardedBytes() { VirtualFree(m_base, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    BYTE *Data() const { return m_data; }
    ULONG Size() const { return static_cast<ULONG>(m_size); }
    template <class T>
    const T *As() const
    {
        return reinterpret_cast<const T *>(m_data);
    }

private:
    size_t m_size;
    size_t m_pages = 0;
    BYTE *m_base = nullptr;
    BYTE *m_data = nullptr;
};

}  // namespace Korvex::Test

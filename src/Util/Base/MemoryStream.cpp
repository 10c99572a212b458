#include "Base/MemoryStream.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {

constexpr int kInitialCapacity = 256;

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\MemoryStream.cpp";

// No exception leaves the library (it would not cross the module boundary), so a bad call is
// refused with an error line.
bool ArgumentsUsable(const BYTE *bytes, int count, const wchar_t *function)
{
    if (count >= 0 && (count == 0 || bytes)) {
        return true;
    }
    TraceVarArgs(true, true, 0, LogBits::Error, kSource, function, __LINE__, false)(
        L"Bad buffer %p or count %d; nothing written", bytes, count);
    return false;
}

}  // namespace

MemoryStream::MemoryStream() : m_pBuffer(new BYTE[kInitialCapacity]), m_nCapacity(kInitialCapacity), m_nLength(0)
{
}

MemoryStream::~MemoryStream()
{
    delete[] m_pBuffer;
}

// Returns the previous buffer, which the caller frees once the bytes are copied (they may come
// from it).
std::unique_ptr<BYTE[]> MemoryStream::GrowBuffer(long long needed)
{
    long long capacity = static_cast<long long>(m_nCapacity) * 2;
    if (capacity < needed) {
        capacity = needed * 2;
    }
    if (capacity > INT_MAX) {
        // Lengths are ints; room beyond that cannot be described.
        if (needed >= INT_MAX) {
            throw std::bad_alloc();
        }
        capacity = INT_MAX;
    }
    BYTE *buffer = new BYTE[static_cast<size_t>(capacity)];
    memcpy(buffer, m_pBuffer, static_cast<size_t>(m_nLength));
    std::unique_ptr<BYTE[]> previous(m_pBuffer);
    m_pBuffer = buffer;
    m_nCapacity = static_cast<int>(capacity);
    return previous;
}

void MemoryStream::Write(const BYTE *bytes, int count)
{
    if (!ArgumentsUsable(bytes, count, L"Korvex::Util::MemoryStream::Write")) {
        return;
    }
    long long needed = static_cast<long long>(m_nLength) + count;
    std::unique_ptr<BYTE[]> previous;
    if (needed >= m_nCapacity) {
        previous = GrowBuffer(needed);
    }
    if (count > 0) {
        memmove(m_pBuffer + m_nLength, bytes, static_cast<size_t>(count));
    }
    m_nLength = static_cast<int>(needed);
}

void MemoryStream::WriteAt(int offset, const BYTE *bytes, int count)
{
    if (!ArgumentsUsable(bytes, count, L"Korvex::Util::MemoryStream::WriteAt")) {
        return;
    }
    if (offset < 0 || offset > m_nLength) {
        return;
    }
    long long needed = static_cast<long long>(offset) + count;
    std::unique_ptr<BYTE[]> previous;
    if (needed >= m_nCapacity) {
        previous = GrowBuffer(needed);
    }
    if (count > 0) {
        memmove(m_pBuffer + offset, bytes, static_cast<size_t>(count));
    }
    if (needed > m_nLength) {
        m_nLength = static_cast<int>(needed);
    }
}

void MemoryStream::Reset()
{
    BYTE *buffer = new BYTE[kInitialCapacity];
    delete[] m_pBuffer;
    m_pBuffer = buffer;
    m_nCapacity = kInitialCapacity;
    m_nLength = 0;
}

}  // namespace Korvex::Util

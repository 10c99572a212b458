// A growable byte buffer. The capacity starts at 256 bytes and doubles (or becomes twice the size
// needed) whenever a write would reach it.
#pragma once

#include <windows.h>

#include <memory>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API MemoryStream {
public:
    MemoryStream();
    ~MemoryStream();
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    void Write(const BYTE *bytes, int count);
    // An offset beyond the length does nothing; an offset equal to it appends.
    void WriteAt(int offset, const BYTE *bytes, int count);
    // The buffer itself: valid until a write grows it, Reset or destruction.
    BYTE *GetBytes() const { return m_pBuffer; }
    int GetLength() const { return m_nLength; }
    void Reset();

private:
    std::unique_ptr<BYTE[]> GrowBuffer(long long needed);

    BYTE *m_pBuffer;
    int m_nCapacity;
    int m_nLength;
};

}  // namespace Korvex::Util

// A stream class whose reads go through a filter: FilteredStream<T, Filter> reads T's bytes through
// Filter::FilterRead; writes and interfaces stay T's.
//   auto *stream = new FilteredStream<ISequentialStreamImpl, LF2CRLFOnRead<ISequentialStreamImpl, 1024>>(stop, ms);
// LF2CRLFOnRead turns every LF that does not follow a CR into CR LF; a CR that ends one piece of N
// raw bytes is remembered for an LF that starts the next.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstring>
#include <utility>

#include "Rpc/CrLfConverter.h"

namespace Korvex::Rpc {

template <class T, unsigned N>
class LF2CRLFOnRead {
protected:
    HRESULT FilterRead(T &source, void *buffer, ULONG count, ULONG *read)
    {
        BYTE *out = static_cast<BYTE *>(buffer);
        ULONG total = 0;
        HRESULT hr = S_OK;
        for (;;) {
            const ULONG handed = m_cPending < count - total ? m_cPending : count - total;
            memcpy(out + total, m_pPending, handed);
            m_pPending += handed;
            m_cPending -= handed;
            total += handed;
            if (total == count) {
                break;
            }
            const ULONG room = count - total;
            ULONG raw = 0;
            // The raw bytes land in the caller's buffer, then are converted into the area.
            hr = source.T::Read(out + total, room < N ? room : N, &raw);
            if (FAILED(hr) || raw == 0) {
                break;
            }
            Convert(out + total, raw);
        }
        if (read) {
            *read = total;
        }
        return hr;
    }

private:
    void Convert(const BYTE *raw, ULONG length)
    {
        m_cPending = static_cast<ULONG>(
            m_converter.Convert(reinterpret_cast<const char *>(raw), length, reinterpret_cast<char *>(m_area)));
        m_pPending = m_area;
    }

    // The converter may end its output with two zero bytes.
    BYTE m_area[2 * N + 2] = {};
    BYTE *m_pPending = m_area;
    ULONG m_cPending = 0;
    CrLfConverter m_converter;
};

template <class T, class Filter>
class FilteredStream : public T, public Filter {
public:
    template <class... Args>
    explicit FilteredStream(Args &&...args) : T(std::forward<Args>(args)...)
    {
    }

    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG count, ULONG *read) override
    {
        return Filter::FilterRead(static_cast<T &>(*this), buffer, count, read);
    }
};

}  // namespace Korvex::Rpc

// A sequential read stream over zlib's inflate with a fixed input buffer of N bytes: Init takes
// the whole compressed text (a deflate stream written with sync flushes and no end marker), each
// Read inflates into the caller's buffer from where the previous one stopped.
//   KReadSequentialStreamT<200000> stream;   // over 200 KB: not on a small stack
//   if (stream.Init(bytes, count)) { hr = stream.Read(out, 200000, &read); ... stream.End(); }
// Read answers S_OK with the bytes it produced, S_FALSE once the input is used up, E_FAIL for a
// request above N, corrupt input or an end-of-stream marker. Write is not implemented.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <zlib.h>

#include <cstring>

#include "Requests/KSequentialStreamBase.h"
#include "ScopedInterface.h"

namespace Korvex::Store {

// The Read and Write slots over the state they share with the derived stream.
template <class T, ULONG N>
class KReadSequentialStreamImpl : public Rpc::KSequentialStreamBase {
public:
    HRESULT Read(void *buffer, ULONG size, ULONG *read) override
    {
        if (size > N) {
            return E_FAIL;
        }
        m_stream.next_out = static_cast<Bytef *>(buffer);
        m_stream.avail_out = size;
        HRESULT hr = S_OK;
        for (;;) {
            m_stream.next_in = m_buffer + m_consumed;
            m_stream.avail_in = m_length - m_consumed;
            if (m_stream.avail_in == 0) {
                // A previous Read that filled its buffer may have left output inside zlib.
                if (m_outputMayBePending && m_stream.avail_out > 0) {
                    int drained = inflate(&m_stream, Z_SYNC_FLUSH);
                    m_outputMayBePending = (drained == Z_OK && m_stream.avail_out == 0);
                    if (drained == Z_OK) {
                        break;
                    }
                    if (drained != Z_BUF_ERROR) {
                        return E_FAIL;
                    }
                }
                hr = S_FALSE;
                break;
            }
            if (inflate(&m_stream, Z_SYNC_FLUSH) != Z_OK) {
                return E_FAIL;
            }
            // Where zlib stopped, so that the next Read goes on from there.
            m_consumed = m_length - m_stream.avail_in;
            m_outputMayBePending = (m_stream.avail_out == 0);
            if (m_stream.avail_in == 0 || m_stream.avail_out == 0) {
                break;
            }
        }
        if (read) {
            *read = size - m_stream.avail_out;
        }
        return hr;
    }

    HRESULT Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }

protected:
    KReadSequentialStreamImpl() { std::memset(&m_stream, 0, sizeof(m_stream)); }
    ~KReadSequentialStreamImpl() = default;

    z_stream m_stream;
    Bytef m_buffer[N];
    ULONG m_length = 0;
    ULONG m_consumed = 0;
    bool m_outputMayBePending = false;
};

template <ULONG N>
class KReadSequentialStreamT final : public KReadSequentialStreamImpl<KReadSequentialStreamT<N>, N> {
public:
    KReadSequentialStreamT() = default;
    KReadSequentialStreamT(const KReadSequentialStreamT &) = delete;
    KReadSequentialStreamT &operator=(const KReadSequentialStreamT &) = delete;
    ~KReadSequentialStreamT() { End(); }

    // False for null bytes, a second Init before End, or more bytes than the buffer holds.
    bool Init(const void *bytes, ULONG length)
    {
        if (!bytes || m_bInitialized || length > N) {
            return false;
        }
        std::memcpy(this->m_buffer, bytes, length);
        this->m_length = length;
        this->m_consumed = 0;
        this->m_outputMayBePending = false;
        m_bInitialized = true;
        // The library's own version and stream size: fixed values break where z_stream differs.
        return inflateInit(&this->m_stream) == Z_OK;
    }

    bool End()
    {
        if (!m_bInitialized) {
            return true;
        }
        m_bInitialized = false;
        return inflateEnd(&this->m_stream) == Z_OK;
    }

    void ReleaseInner() { m_inner.Reset(); }

private:
    Util::ScopedInterface<IStream> m_inner;
    bool m_bInitialized = false;
};

}  // namespace Korvex::Store

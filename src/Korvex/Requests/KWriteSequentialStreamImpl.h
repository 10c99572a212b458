// A write-only stream that deflates what it is given, with a sync flush after every write, into a
// fixed output buffer of Size bytes; nothing is allocated for the compressed data. The caller
// starts zlib with Init, writes, reads the output held so far, and ends with Finish.
//   KWriteSequentialStreamT<200000> stream;   // large: meant for the stack of one function
//   if (stream.Init(Z_DEFAULT_COMPRESSION) == Z_OK && stream.Write(text, length, nullptr) == S_OK)
//       HexEncode(stream.Output(), stream.OutputSize(), hex);
//   stream.Finish();
#pragma once

#include <windows.h>
#include <objidl.h>

#include <zlib.h>

#include "KorvexTrace.h"
#include "Requests/KSequentialStreamBase.h"

namespace Korvex::Rpc {

template <class T, ULONG Size>
class KWriteSequentialStreamImpl : public KSequentialStreamBase {
public:
    KWriteSequentialStreamImpl() = default;
    ~KWriteSequentialStreamImpl()
    {
        Finish();
        if (m_pTarget) {
            m_pTarget->Release();
        }
    }
    KWriteSequentialStreamImpl(const KWriteSequentialStreamImpl &) = delete;
    KWriteSequentialStreamImpl &operator=(const KWriteSequentialStreamImpl &) = delete;

    // zlib's deflateInit_ at the level; its result.
    int Init(int level)
    {
        const int result = deflateInit_(&m_zStream, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
        m_bInitialized = result == Z_OK;
        return result;
    }

    HRESULT Read(void *, ULONG, ULONG *) override
    {
        KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)(L"KWriteSequentialStreamImpl::Read");
        return S_OK;
    }

    // E_FAIL for more than Size bytes, a stream not started, a zlib failure or output that does
    // not fit the room left in the buffer (the buffer then holds no usable form: Overflowed()).
    HRESULT Write(const void *data, ULONG size, ULONG *written) override
    {
        if (size > Size || !m_bInitialized || m_bOverflowed) {
            return E_FAIL;
        }
        m_zStream.next_in = static_cast<Bytef *>(const_cast<void *>(data));
        m_zStream.avail_in = size;
        m_zStream.next_out = m_output + m_cbHeld;
        m_zStream.avail_out = Size - m_cbHeld;
        do {
            if (deflate(&m_zStream, Z_SYNC_FLUSH) != Z_OK) {
                return E_FAIL;
            }
            // A flush that ends with no room left may have more to give.
            if (m_zStream.avail_out == 0) {
                m_bOverflowed = true;
                m_cbHeld = Size;
                return E_FAIL;
            }
        } while (m_zStream.avail_in != 0);
        m_cbHeld = Size - m_zStream.avail_out;
        if (written) {
            *written = size;
        }
        return S_OK;
    }

    // Ends the compression; its further output is dropped. Nothing for a stream not started.
    void Finish()
    {
        if (!m_bInitialized) {
            return;
        }
        m_zStream.avail_in = 0;
        m_zStream.next_out = m_output + m_cbHeld;
        m_zStream.avail_out = Size - m_cbHeld;
        if (m_zStream.avail_out != 0) {
            deflate(&m_zStream, Z_FINISH);
        }
        deflateEnd(&m_zStream);
        m_bInitialized = false;
    }

    const BYTE *Output() const { return m_output; }
    ULONG OutputSize() const { return m_cbHeld; }
    bool Overflowed() const { return m_bOverflowed; }

private:
    z_stream m_zStream{};
    BYTE m_output[Size];
    ULONG m_cbHeld = 0;
    IStream *m_pTarget = nullptr;  // where a full buffer would go; the metadata request sets none
    bool m_bInitialized = false;
    bool m_bOverflowed = false;
};

template <ULONG Size>
class KWriteSequentialStreamT : public KWriteSequentialStreamImpl<KWriteSequentialStreamT<Size>, Size> {
};

}  // namespace Korvex::Rpc

// A stream class that keeps the first N bytes read so that the reader can seek back within them
// and read again, and that also offers IStream (Seek, CopyTo; the rest do nothing or E_NOTIMPL).
//   auto *stream = new BufferedStream<ISequentialStreamImpl, 1048576>(stopEvent, receiveTimeoutMs);
// Once more than N bytes have been received the buffer is dropped from use: reads go straight to T
// and a seek backwards gives E_NOTIMPL.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstring>
#include <memory>
#include <utility>

#include "KorvexTrace.h"

namespace Korvex::Rpc {

template <class T, ULONG N>
class BufferedStream : public T, public IStream {
public:
    template <class... Args>
    explicit BufferedStream(Args &&...args) : T(std::forward<Args>(args)...), m_buffer(new BYTE[N])
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        HRESULT hr = T::QueryInterface(iid, object);
        if (hr != E_NOTIMPL || (iid != IID_IUnknown && iid != IID_ISequentialStream && iid != IID_IStream)) {
            return hr;
        }
        if (iid == IID_IStream) {
            *object = static_cast<IStream *>(this);
        } else {
            *object = static_cast<ISequentialStream *>(static_cast<T *>(this));
        }
        T::AddRef();
        wchar_t name[40] = {};
        StringFromGUID2(iid, name, 40);
        KVX_RPC_COMMENT(Util::LogBits::AreaStream, Util::LogBits::Detailed)(
            L"%hs: QueryInterface this(%p) iid(%s): success",
            "Korvex::Rpc::BufferedStream<class ISequentialStreamImpl,1048576>::QueryInterface", static_cast<void *>(this),
            name);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return T::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return T::Release(); }
    HRESULT STDMETHODCALLTYPE Write(const void *data, ULONG count, ULONG *written) override
    {
        return T::Write(data, count, written);
    }

    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG count, ULONG *read) override
    {
        BYTE *out = static_cast<BYTE *>(buffer);
        ULONG fromBuffer = 0;
        if (m_cReceived <= N && m_uPosition < m_cReceived) {
            fromBuffer = m_cReceived - m_uPosition < count ? m_cReceived - m_uPosition : count;
            memcpy(out, m_buffer.get() + m_uPosition, fromBuffer);
            m_uPosition += fromBuffer;
        }
        HRESULT hr = S_OK;
        ULONG n = 0;
        if (fromBuffer < count) {
            hr = T::Read(out + fromBuffer, count - fromBuffer, &n);
            if (SUCCEEDED(hr)) {
                m_cReceived += n;
                if (m_cReceived <= N) {
                    memcpy(m_buffer.get() + m_uPosition, out + fromBuffer, n);
                    m_uPosition += n;
                }
            } else {
                n = 0;
            }
        }
        if (read) {
            *read = fromBuffer + n;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override
    {
        if (move.HighPart != 0 || origin == STREAM_SEEK_END) {
            return E_NOTIMPL;
        }
        const ULONG current = m_cReceived > N ? m_cReceived : m_uPosition;
        LONGLONG relative = move.LowPart;
        if (origin == STREAM_SEEK_SET) {
            relative = static_cast<LONGLONG>(move.LowPart) - current;
        }
        if (relative < 0) {
            if (current > N || static_cast<ULONGLONG>(-relative) > current) {
                return E_NOTIMPL;
            }
            m_uPosition = static_cast<ULONG>(current + relative);
        } else if (relative > 0) {
            ULONGLONG left = static_cast<ULONGLONG>(relative);
            if (m_cReceived <= N && m_uPosition + left <= m_cReceived) {
                m_uPosition += static_cast<ULONG>(left);
            } else {
                Skip(left);
            }
        }
        if (position) {
            position->QuadPart = m_cReceived > N ? m_cReceived : m_uPosition;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read,
                                     ULARGE_INTEGER *written) override
    {
        if (count.HighPart != 0) {
            return E_NOTIMPL;
        }
        ULONG totalRead = 0;
        ULONG totalWritten = 0;
        HRESULT hr = S_OK;
        std::unique_ptr<BYTE[]> block(new BYTE[kBlock]);
        while (totalRead < count.LowPart) {
            const ULONG want = count.LowPart - totalRead < kBlock ? count.LowPart - totalRead : kBlock;
            ULONG got = 0;
            hr = Read(block.get(), want, &got);
            totalRead += got;
            if (FAILED(hr) || got == 0) {
                // A source that ends before the count copies what it had.
                hr = FAILED(hr) ? hr : S_OK;
                break;
            }
            ULONG put = 0;
            hr = target ? target->Write(block.get(), got, &put) : E_INVALIDARG;
            totalWritten += put;
            if (FAILED(hr) || put < got) {
                break;
            }
        }
        if (read) {
            read->QuadPart = totalRead;
        }
        if (written) {
            written->QuadPart = totalWritten;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

protected:
    ~BufferedStream() override
    {
        KVX_RPC_COMMENT(Util::LogBits::AreaStream, Util::LogBits::Detailed)(
            L"%hs: enter", "Korvex::Rpc::BufferedStream<class ISequentialStreamImpl,1048576>::~BufferedStream");
        m_buffer.reset();
        KVX_RPC_COMMENT(Util::LogBits::AreaStream, Util::LogBits::Detailed)(
            L"%hs: exit", "Korvex::Rpc::BufferedStream<class ISequentialStreamImpl,1048576>::~BufferedStream");
    }

private:
    static constexpr ULONG kBlock = 65536;

    // Reads and drops bytes in blocks, stopping at a failure or the end.
    void Skip(ULONGLONG left)
    {
        std::unique_ptr<BYTE[]> block(new BYTE[kBlock]);
        while (left > 0) {
            const ULONG want = left < kBlock ? static_cast<ULONG>(left) : kBlock;
            ULONG got = 0;
            if (FAILED(Read(block.get(), want, &got)) || got == 0) {
                break;
            }
            left -= got;
        }
    }

    ULONG m_cReceived = 0;
    std::unique_ptr<BYTE[]> m_buffer;
    ULONG m_uPosition = 0;
};

}  // namespace Korvex::Rpc

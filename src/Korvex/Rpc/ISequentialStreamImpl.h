// The stream an asynchronous exchange hands its caller before the answer has arrived: WinHTTP's
// callback thread writes the answer into an anonymous pipe, the caller's thread reads it and waits
// for data, the end, the time-out or the caller's stop event.
//   auto *stream = new ISequentialStreamImpl(stopEvent, receiveTimeoutMs);
//   stream->QueryInterface(IID_ISequentialStream, ...);   // the caller's reference
//   stream->AcquireWriter();                                // the transfer's reference
//   stream->Write(piece, n, &written); ... stream->Write(nullptr, error, nullptr);  // the end
//   stream->ReleaseWriter();
// Read gives S_OK with bytes, S_FALSE at the end, MAPI_E_TIMEOUT, E_SYNC_ABORTED (stop event),
// MAPI_E_NETWORK_ERROR (the transfer ended with an error) or E_FAIL. When every reader reference
// is gone while the writer still holds its own, the read end closes: a writer blocked on a full
// pipe is let go and later writes give E_STREAM_READER_GONE.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "Com/ComRefCounted.h"
#include "KvxExports.h"

namespace Korvex::Rpc {

// The caller's stop event was set while a read waited.
constexpr HRESULT E_SYNC_ABORTED = static_cast<HRESULT>(0x8F0C0001);
// What a write gives once no reader is left.
constexpr HRESULT E_STREAM_READER_GONE = static_cast<HRESULT>(0x8007006D);  // ERROR_BROKEN_PIPE

class KVXRPC_API ISequentialStreamImpl : public Util::ComRefCounted<ISequentialStream> {
public:
    // The pipe's suggested buffer.
    static constexpr DWORD kPipeSize = 10485760;

    ISequentialStreamImpl(HANDLE stopEvent, DWORD timeoutMs);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG count, ULONG *read) override;
    // With data: into the pipe (blocking while it is full). Without: marks the end, count being the
    // WinHTTP error with which the transfer ended.
    HRESULT STDMETHODCALLTYPE Write(const void *data, ULONG count, ULONG *written) override;

    // The transfer side's reference, which does not keep the read end open.
    void AcquireWriter();
    void ReleaseWriter();
    BOOL IsEnded() const { return m_bEnded; }
    DWORD EndError() const { return m_dwEndError; }

protected:
    ~ISequentialStreamImpl() override;

private:
    void CloseReadEnd();

    HANDLE m_hDataEvent = nullptr;
    HANDLE m_hStopEvent = nullptr;
    DWORD m_dwTimeoutMs = 0;
    HANDLE m_hPipeRead = nullptr;
    HANDLE m_hPipeWrite = nullptr;
    volatile LONG m_bEnded = 0;
    volatile DWORD m_dwEndError = 0;
    volatile LONG m_bWriterHeld = 0;
    volatile LONG m_bReaderGone = 0;
};

}  // namespace Korvex::Rpc

#include "Rpc/ISequentialStreamImpl.h"

#include <mapicode.h>
#include <winhttp.h>

#include "Diagnostics/ErrorText.h"
#include "KorvexTrace.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ISequentialStreamImpl.cpp";
const wchar_t kQueryInterface[] = L"ISequentialStreamImpl::QueryInterface";
const wchar_t kRead[] = L"ISequentialStreamImpl::Read";

namespace LogBits = Util::LogBits;

}  // namespace

ISequentialStreamImpl::ISequentialStreamImpl(HANDLE stopEvent, DWORD timeoutMs)
    : m_hStopEvent(stopEvent), m_dwTimeoutMs(timeoutMs)
{
    m_hDataEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!CreatePipe(&m_hPipeRead, &m_hPipeWrite, nullptr, kPipeSize)) {
        m_hPipeRead = nullptr;
        m_hPipeWrite = nullptr;
    }
}

ISequentialStreamImpl::~ISequentialStreamImpl()
{
    for (HANDLE *handle : {&m_hDataEvent, &m_hPipeRead, &m_hPipeWrite}) {
        if (*handle) {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
}

HRESULT ISequentialStreamImpl::QueryInterface(REFIID iid, void **object)
{
    wchar_t name[40] = {};
    StringFromGUID2(iid, name, 40);
    if (!object) {
        KVX_RPC_ERROR(kQueryInterface)(L"QueryInterface this(%p) iid(%s) outptr(%p): out pointer is jacked",
                                       static_cast<void *>(this), name, static_cast<void *>(object));
        return E_INVALIDARG;
    }
    if (iid != IID_IUnknown && iid != IID_ISequentialStream) {
        *object = nullptr;
        return E_NOTIMPL;
    }
    *object = static_cast<ISequentialStream *>(this);
    AddRef();
    KVX_RPC_COMMENT(LogBits::AreaStream, LogBits::Detailed)(L"QueryInterface this(%p) iid(%s): success",
                                                            static_cast<void *>(this), name);
    return S_OK;
}

ULONG ISequentialStreamImpl::Release()
{
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0) {
        delete this;
        return 0;
    }
    // Only the writer's own reference is left: nobody will read what it writes.
    if (count == 1 && m_bWriterHeld) {
        CloseReadEnd();
    }
    return static_cast<ULONG>(count);
}

void ISequentialStreamImpl::AcquireWriter()
{
    AddRef();
    InterlockedExchange(&m_bWriterHeld, 1);
}

void ISequentialStreamImpl::ReleaseWriter()
{
    InterlockedExchange(&m_bWriterHeld, 0);
    Release();
}

void ISequentialStreamImpl::CloseReadEnd()
{
    if (InterlockedExchange(&m_bReaderGone, 1) == 0 && m_hPipeRead) {
        // A writer blocked in WriteFile fails with a broken pipe and lets its thread go.
        HANDLE read = m_hPipeRead;
        m_hPipeRead = nullptr;
        CloseHandle(read);
    }
}

HRESULT ISequentialStreamImpl::Write(const void *data, ULONG count, ULONG *written)
{
    if (written) {
        *written = 0;
    }
    if (!data) {
        m_dwEndError = count;
        InterlockedExchange(&m_bEnded, 1);
        SetEvent(m_hDataEvent);
        return S_OK;
    }
    if (m_bReaderGone) {
        return E_STREAM_READER_GONE;
    }
    if (!m_hPipeWrite) {
        return E_FAIL;
    }
    const BYTE *bytes = static_cast<const BYTE *>(data);
    ULONG total = 0;
    while (total < count) {
        DWORD now = 0;
        if (!WriteFile(m_hPipeWrite, bytes + total, count - total, &now, nullptr)) {
            break;
        }
        total += now;
        if (now) {
            SetEvent(m_hDataEvent);
        }
    }
    if (written) {
        *written = total;
    }
    if (total < count) {
        return m_bReaderGone ? E_STREAM_READER_GONE : E_FAIL;
    }
    return S_OK;
}

HRESULT ISequentialStreamImpl::Read(void *buffer, ULONG count, ULONG *read)
{
    if (read) {
        *read = 0;
    }
    if (!m_hPipeRead) {
        return E_FAIL;
    }
    if (count == 0) {
        return S_OK;
    }
    DWORD waiting = 0;
    for (;;) {
        DWORD wait;
        if (m_hStopEvent) {
            // The stop event first: a stop wins over data that arrived at the same time.
            const HANDLE events[2] = {m_hStopEvent, m_hDataEvent};
            wait = WaitForMultipleObjects(2, events, FALSE, m_dwTimeoutMs);
            if (wait == WAIT_OBJECT_0) {
                KVX_RPC_COMMENT(LogBits::AreaStream, LogBits::General)(
                    L"ISequentialStreamImpl::Read got stop event. Aborting.");
                return E_SYNC_ABORTED;
            }
            wait = wait == WAIT_OBJECT_0 + 1 ? WAIT_OBJECT_0 : wait;
        } else {
            KVX_RPC_ERROR(kRead)(L"Possible hang. NO STOP EVENT.");
            wait = WaitForSingleObject(m_hDataEvent, m_dwTimeoutMs);
        }
        if (wait == WAIT_TIMEOUT) {
            KVX_RPC_ERROR(kRead)(L"WAIT_FAILED by timeout");
            return MAPI_E_TIMEOUT;
        }
        if (wait != WAIT_OBJECT_0) {
            KVX_RPC_ERROR(kRead)(L"WAIT_FAILED by some error %d LastError = %d", static_cast<int>(wait),
                                 static_cast<int>(GetLastError()));
            return E_FAIL;
        }
        const DWORD error = m_dwEndError;
        const bool ended = m_bEnded != 0;
        if (ended && error != 0) {
            if (error == ERROR_WINHTTP_SECURE_FAILURE) {
                KVX_RPC_COMMENT(LogBits::AreaStream, LogBits::General)(L"Caught cert error");
            } else {
                KVX_RPC_ERROR(kRead)(L"HTTP error %s", WinHTTPErrorToString(error));
            }
            SetEvent(m_hDataEvent);
            return MAPI_E_NETWORK_ERROR;
        }
        // The end flag is read before the pipe: every byte written before the end is counted.
        if (!PeekNamedPipe(m_hPipeRead, nullptr, 0, nullptr, &waiting, nullptr)) {
            KVX_RPC_ERROR(kRead)(L"ReadFile error %d", static_cast<int>(GetLastError()));
            return E_FAIL;
        }
        if (ended || waiting >= count) {
            break;
        }
    }
    if (waiting == 0) {
        SetEvent(m_hDataEvent);
        return S_FALSE;
    }
    const DWORD wanted = count < waiting ? count : waiting;
    DWORD got = 0;
    if (!ReadFile(m_hPipeRead, buffer, wanted, &got, nullptr)) {
        KVX_RPC_ERROR(kRead)(L"ReadFile error %d", static_cast<int>(GetLastError()));
        return E_FAIL;
    }
    if (m_bEnded || got < waiting) {
        SetEvent(m_hDataEvent);
    }
    if (read) {
        *read = got;
    }
    return S_OK;
}

}  // namespace Korvex::Rpc

// MAPI32 entry points for streams, compressed RTF and advise sinks. They check their arguments,
// hand the work to the classes of this folder and turn failures into HRESULTs.
#include <windows.h>
#include <mapiutil.h>

#include "CompressedRtfStream.h"
#include "FileStream.h"
#include "FunctionAdviseSink.h"
#include "RtfSynchronizer.h"
#include "ThreadAdviseSink.h"
#include "common/HResultError.h"

using KvxMapi::Streams::CompressedRtfStream;
using KvxMapi::Streams::FileStream;
using KvxMapi::Streams::FunctionAdviseSink;
using KvxPlatform::HResultError;
using KvxMapi::Streams::RtfSynchronizer;
using KvxMapi::Streams::ThreadAdviseSink;

// The names are ANSI whatever the header's TCHAR says, as in every MAPI32.
extern "C" HRESULT STDMETHODCALLTYPE OpenStreamOnFile(LPALLOCATEBUFFER lpAllocateBuffer, LPFREEBUFFER lpFreeBuffer,
                                                      ULONG ulFlags, LPTSTR lpszFileName, LPTSTR lpszPrefix,
                                                      LPSTREAM *lppStream)
{
    // The result pointer is checked by itself first because the next statement writes through it;
    // after that, a failing path leaves the caller a null stream.
    if (lppStream == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppStream = nullptr;
    if (lpAllocateBuffer == nullptr || lpFreeBuffer == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // The result is assigned only once Open has returned, so a throw out of it leaves the null set
    // above.
    return HResultError::Guard([&] {
        *lppStream = FileStream::Open(ulFlags, reinterpret_cast<LPCSTR>(lpszFileName),
                                      reinterpret_cast<LPCSTR>(lpszPrefix));
        return S_OK;
    });
}

extern "C" HRESULT WINAPI WrapCompressedRTFStream(LPSTREAM lpCompressedRTFStream, ULONG ulFlags,
                                                  LPSTREAM *lpUncompressedRTFStream)
{
    if (lpUncompressedRTFStream == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpUncompressedRTFStream = nullptr;
    // The caller may pass the address of its source variable as the result: clearing it does not
    // disturb lpCompressedRTFStream, which is a copy of the pointer.
    if (lpCompressedRTFStream == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&] {
        *lpUncompressedRTFStream = CompressedRtfStream::Wrap(lpCompressedRTFStream, ulFlags);
        return S_OK;
    });
}

// Success does not mean that something changed: S_OK with *lpfMessageUpdated FALSE says that the
// bodies were already in step or that there was nothing to follow.
extern "C" HRESULT WINAPI RTFSync(LPMESSAGE lpMessage, ULONG ulFlags, WINBOOL *lpfMessageUpdated)
{
    if (lpfMessageUpdated == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpfMessageUpdated = FALSE;
    if (lpMessage == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // Unknown flags are rejected inside Sync, after the null checks, so a null message with bad
    // flags gives MAPI_E_INVALID_PARAMETER.
    return HResultError::Guard([&] {
        *lpfMessageUpdated = RtfSynchronizer(lpMessage).Sync(ulFlags) ? TRUE : FALSE;
        return S_OK;
    });
}

extern "C" HRESULT WINAPI HrAllocAdviseSink(LPNOTIFCALLBACK lpfnCallback, LPVOID lpvContext,
                                            LPMAPIADVISESINK *lppAdviseSink)
{
    if (lppAdviseSink == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAdviseSink = nullptr;
    // Only the callback is required; a null lpvContext is accepted and passed on.
    if (lpfnCallback == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // The allocation stands inside Guard because new may throw.
    return HResultError::Guard([&] {
        *lppAdviseSink = new FunctionAdviseSink(lpfnCallback, lpvContext);
        return S_OK;
    });
}

extern "C" HRESULT WINAPI HrThisThreadAdviseSink(LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK *lppAdviseSink)
{
    if (lppAdviseSink == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppAdviseSink = nullptr;
    // As in WrapCompressedRTFStream, one variable may serve as both input and result.
    if (lpAdviseSink == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return HResultError::Guard([&] {
        *lppAdviseSink = new ThreadAdviseSink(lpAdviseSink);
        return S_OK;
    });
}

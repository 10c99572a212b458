/*
 * Feeds MIME text or a stream through Outlook's in-process converter session into a MAPI message.
 * ConvertMimeToMessage creates the session, obtains a source stream (the caller's own, or a memory
 * copy of the text), picks the wrapped or plain message as target and runs the conversion. Some
 * unsuccessful conversions still return S_OK, so a caller has to look at the failure flag as well
 * as the HRESULT.
 */
#include "Convert/ConverterSessionFunctions.h"

#include <cstring>
#include <string>

#include "Errors/C_Exception.h"
#include "KorvexTrace.h"
#include "KvxConverterSession.h"
#include "Logging/CLogBlock.h"
#include "Mapi/DDLWrapper.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {

namespace {

using Util::ScopedInterface;
using Util::LogBits::AreaMAPI;
using Util::LogBits::FnInternal;
using Util::LogBits::General;

const wchar_t kSource[] = L"ConvSessFunctions";

// The converter session's class and interface.
const GUID kConverterSessionClass = {0x4e3a7680, 0xb77a, 0x11d0, {0x9d, 0xa5, 0x00, 0xc0, 0x4f, 0xd6, 0x56, 0x85}};
const GUID kConverterSessionIid = {0x4b401570, 0xb77b, 0x11d0, {0x9d, 0xa5, 0x00, 0xc0, 0x4f, 0xd6, 0x56, 0x85}};

constexpr ULONG kMimeToMapiFlags = 0x22;  // SMTP addresses, Bcc included

}  // namespace

HRESULT StreamOnMimeCopy(const char *mime, ULONG length, IStream **stream, const wchar_t *function)
{
    *stream = nullptr;
    // A moveable allocation of 0 bytes yields a handle marked as discarded, so empty text still
    // gets one byte; SetSize below brings the stream back to length 0.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length ? length : 1);
    if (!memory) {
        return E_OUTOFMEMORY;
    }
    if (length) {
        void *bytes = GlobalLock(memory);
        std::memcpy(bytes, mime, length);
        GlobalUnlock(memory);
    }
    // TRUE makes the stream the owner of the block, freed with its last release. When creation
    // fails nobody has taken it over, hence the GlobalFree in that branch.
    const HRESULT hr = CreateStreamOnHGlobal(memory, TRUE, stream);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"could not create the stream on the global handle");
        GlobalFree(memory);
        return hr;
    }
    ULARGE_INTEGER size{};
    // The block may be larger than requested and the stream takes its size from the block; setting
    // the exact length keeps padding zeros from being read as MIME text.
    size.QuadPart = length;
    (*stream)->SetSize(size);
    return S_OK;
}

void WrapForSession(IMessage *message, IMessage **target, const wchar_t *function)
{
    *target = nullptr;
    if (!Mapi::DDLWrapper::IsWrappedObject(message)) {
        IMessage *wrapped = nullptr;
        const HRESULT hr = Mapi::DDLWrapper::CreateNewWrappedMessage(message, &wrapped);
        if (SUCCEEDED(hr) && wrapped) {
            *target = wrapped;
            return;
        }
        if (wrapped) {
            wrapped->Release();
        }
        KVX_RPC_WARNING(function)(L"could not wrap the message (%x), converting into it unwrapped",
                                  static_cast<unsigned>(hr));
    }
    // Both paths thus leave the caller with one reference of its own to release, whether the
    // target is the wrapper or the message itself.
    message->AddRef();
    *target = message;
}

HRESULT CreateConverterSession(IConverterSession **session)
{
    if (!session) {
        return E_POINTER;
    }
    *session = nullptr;
    return CoCreateInstance(kConverterSessionClass, nullptr, CLSCTX_INPROC_SERVER, kConverterSessionIid,
                            reinterpret_cast<void **>(session));
}

HRESULT ConvertMimeToMessage(IMessage *message, IAddrBook *addrBook, const char *mime, ULONG length, IStream *stream,
                             int &failed, int &unused, std::wstring &failure)
{
    const wchar_t *function = L"Korvex::Mail::ConvertMimeToMessage";
    CLogBlock block(AreaMAPI, FnInternal, function, L"");
    unused = 0;
    if (!message || (!stream && !mime)) {
        return E_INVALIDARG;
    }
    ScopedInterface<IConverterSession> session;
    HRESULT hr = CreateConverterSession(session.Out());
    if (FAILED(hr) || !session) {
        KVX_RPC_ERROR(function)(L"failed to create converter session: %x", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (addrBook) {
        session->SetAdrBook(addrBook);
    }
    session->SetSaveFormat(SAVE_RFC1521);
    ScopedInterface<IStream> source;
    if (stream) {
        STATSTG stat{};
        stream->Stat(&stat, STATFLAG_NONAME);
        KVX_RPC_COMMENT(AreaMAPI, General)(L"The input mime stream has %d (%#x) bytes",
                                           static_cast<int>(stat.cbSize.QuadPart),
                                           static_cast<unsigned>(stat.cbSize.QuadPart));
        // The caller keeps its own reference; this extra one belongs to source.
        stream->AddRef();
        source.Attach(stream);
    } else {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"The input mime stream has %d (%#x) bytes", static_cast<int>(length),
                                           static_cast<unsigned>(length));
        hr = StreamOnMimeCopy(mime, length, source.Out(), function);
        if (hr == E_OUTOFMEMORY) {
            KVX_RPC_ERROR(function)(L"GlobalAlloc failed");
            return E_FAIL;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    ScopedInterface<IMessage> target;
    WrapForSession(message, target.Out(), function);
    // A C_Exception passes through to the caller. Any other exception from the converter ends here
    // as S_OK with the failure flag and its text set.
    try {
        hr = session->MIMEToMAPI(source.Get(), target.Get(), nullptr, kMimeToMapiFlags);
    } catch (const Util::C_Exception &) {
        throw;
    } catch (...) {
        failed = 1;
        failure = L"ConvertMimeToMessage() - failed mime to mapi conversion. Converter threw an exception.";
        KVX_RPC_ERROR(function)(L"failed mime to mapi conversion. Converter threw an exception.");
        return S_OK;
    }
    // This code is a MAPI warning, which FAILED does not catch, so without its own test a partial
    // conversion would pass as a full one.
    if (hr == MAPI_W_PARTIAL_COMPLETION) {
        failed = 1;
        failure = L"ConvertMimeToMessage() - mime to mapi conversion returned partial completion";
        return S_OK;
    }
    if (FAILED(hr)) {
        failed = 1;
        // The text carries the code as a signed decimal, the log line as hexadecimal: 0x80004005
        // reads -2147467259 here.
        failure = L"ConvertMimeToMessage() - failed mime to mapi conversion. hr = " + std::to_wstring(static_cast<long>(hr));
        KVX_RPC_ERROR(function)(L"failed mime to mapi conversion: %x", hr);
        return hr;
    }
    return S_OK;
}

}  // namespace Korvex::Mail

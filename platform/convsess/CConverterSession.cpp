#include "CConverterSession.h"

#include "MapiToMime.h"
#include "MimeToMapi.h"
#include "ModuleLocks.h"

#include "common/HResultError.h"
#include "mimepp/String.h"

namespace KvxConvSess {

namespace {

constexpr ULONG kReadBytes = 1 << 20;

// The stream from its current position to its end.
mimepp::String ReadRest(IStream *stream)
{
    mimepp::String text;
    STATSTG stat{};
    ULARGE_INTEGER position{};
    const LARGE_INTEGER zero{};
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &position)) &&
        stat.cbSize.QuadPart > position.QuadPart && stat.cbSize.QuadPart - position.QuadPart < (1ULL << 31)) {
        // Room for the last read too, which would otherwise grow a copy.
        text.reserve(static_cast<size_t>(stat.cbSize.QuadPart - position.QuadPart) + kReadBytes);
    }
    for (;;) {
        const size_t at = text.length();
        text.resize(at + kReadBytes);
        ULONG read = 0;
        const HRESULT hr = stream->Read(&text[at], kReadBytes, &read);
        text.resize(at + (SUCCEEDED(hr) ? read : 0));
        KvxPlatform::HResultError::Check(hr);
        if (read == 0) {
            return text;
        }
    }
}

}  // namespace

CConverterSession::CConverterSession()
{
    ModuleLocks::Lock();
}

CConverterSession::~CConverterSession()
{
    ModuleLocks::Unlock();
}

STDMETHODIMP CConverterSession::SetAdrBook(LPADRBOOK pab)
{
    m_book = KvxPlatform::ComPtr<IAddrBook>::Share(pab);
    return S_OK;
}

STDMETHODIMP CConverterSession::SetEncoding(ENCODINGTYPE et)
{
    if (et < IET_BINARY || et >= IET_LAST) {
        return E_INVALIDARG;
    }
    m_settings.encoding = et;
    return S_OK;
}

STDMETHODIMP CConverterSession::MIMEToMAPI(LPSTREAM pstm, LPMESSAGE pmsg, LPCSTR, ULONG ulFlags)
{
    if (pstm == nullptr || pmsg == nullptr) {
        return E_INVALIDARG;
    }
    try {
        mimepp::String text = ReadRest(pstm);
        if (text.empty()) {
            return MAPI_E_CORRUPT_DATA;
        }
        return MimeToMapi(m_book.Get(), ulFlags).Convert(std::move(text), pmsg);
    } catch (const KvxPlatform::HResultError &e) {
        return e.Code();
    } catch (...) {
        // What was written so far stays; the caller decides whether to keep it.
        return E_FAIL;
    }
}

STDMETHODIMP CConverterSession::MAPIToMIMEStm(LPMESSAGE pmsg, LPSTREAM pstm, ULONG ulFlags)
{
    if (pmsg == nullptr || pstm == nullptr) {
        return E_INVALIDARG;
    }
    try {
        // Both save formats give MIME (RFC 1521) text; the older form has no other use here.
        return MapiToMime(m_book.Get(), ulFlags).Convert(pmsg, pstm);
    } catch (const KvxPlatform::HResultError &e) {
        return e.Code();
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP CConverterSession::SetTextWrapping(BOOL fWrapText, ULONG ulWrapWidth)
{
    m_settings.wrapText = fWrapText != FALSE;
    m_settings.wrapWidth = ulWrapWidth;
    return S_OK;
}

STDMETHODIMP CConverterSession::SetSaveFormat(MIMESAVETYPE mstSaveFormat)
{
    if (mstSaveFormat != SAVE_RFC822 && mstSaveFormat != SAVE_RFC1521) {
        return E_INVALIDARG;
    }
    m_settings.saveFormat = mstSaveFormat;
    return S_OK;
}

STDMETHODIMP CConverterSession::SetCharset(BOOL fApply, HCHARSET hcharset, CSETAPPLYTYPE csetapplytype)
{
    if (csetapplytype < CSET_APPLY_UNTAGGED || csetapplytype > CSET_APPLY_TAG_ALL) {
        return E_INVALIDARG;
    }
    m_settings.applyCharset = fApply != FALSE;
    m_settings.charset = hcharset;
    m_settings.charsetApply = csetapplytype;
    return S_OK;
}

}  // namespace KvxConvSess

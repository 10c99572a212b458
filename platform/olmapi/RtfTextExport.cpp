// HrTextFromCompressedRTFStreamEx: MAPI32's compressed-RTF reader, then the text of the RTF.
#include <windows.h>
#include <mapicode.h>
#include <mapiutil.h>

#include "KvxRtfText.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "streams/RtfToText.h"

#include <string>
#include <vector>

namespace {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

std::vector<BYTE> ReadAll(IStream *stream)
{
    std::vector<BYTE> out;
    BYTE buffer[16384];
    for (;;) {
        ULONG read = 0;
        HResultError::Check(stream->Read(buffer, sizeof(buffer), &read));
        if (read == 0) {
            return out;
        }
        out.insert(out.end(), buffer, buffer + read);
    }
}

std::vector<BYTE> Encode(const std::wstring &text, ULONG codePage)
{
    if (codePage == 1200) {
        const auto *bytes = reinterpret_cast<const BYTE *>(text.data());
        return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
    }
    if (text.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        throw HResultError(E_INVALIDARG);
    }
    std::vector<BYTE> out(static_cast<size_t>(n));
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<char *>(out.data()), n,
                        nullptr, nullptr);
    return out;
}

}  // namespace

STDAPI HrTextFromCompressedRTFStreamEx(IStream *lpCompressedRTFStream, IStream **lppTextStream, ULONG ulCodePage,
                                       ULONG, ULONG, ULONG)
{
    if (lppTextStream) {
        *lppTextStream = nullptr;
    }
    if (!lpCompressedRTFStream || !lppTextStream) {
        return E_INVALIDARG;
    }
    return HResultError::Guard([&]() -> HRESULT {
        if (ulCodePage != 1200 && !IsValidCodePage(ulCodePage)) {
            return E_INVALIDARG;
        }
        ComPtr<IStream> rtfStream;
        // The reader checks the header, sizes and CRC before it hands out anything.
        HResultError::Check(WrapCompressedRTFStream(lpCompressedRTFStream, 0, rtfStream.Put()));
        const std::vector<BYTE> rtf = ReadAll(rtfStream.Get());
        const std::vector<BYTE> text = Encode(KvxMapi::Streams::RtfToText::Convert(rtf), ulCodePage);
        ComPtr<IStream> out;
        HResultError::Check(CreateStreamOnHGlobal(nullptr, TRUE, out.Put()));
        ULONG written = 0;
        HResultError::Check(out->Write(text.data(), static_cast<ULONG>(text.size()), &written));
        if (written != text.size()) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        LARGE_INTEGER start{};
        HResultError::Check(out->Seek(start, STREAM_SEEK_SET, nullptr));
        *lppTextStream = out.Detach();
        return S_OK;
    });
}

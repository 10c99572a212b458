// Writes an RTF text as a message's compressed RTF body (the message is not saved).
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiutil.h>

#include <cstring>

namespace Korvex::Test {

inline HRESULT WriteRtfBody(IMessage *message, const char *rtf)
{
    IStream *compressed = nullptr;
    HRESULT hr = message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                                       reinterpret_cast<IUnknown **>(&compressed));
    if (FAILED(hr)) {
        return hr;
    }
    IStream *text = nullptr;
    hr = WrapCompressedRTFStream(compressed, MAPI_MODIFY, &text);
    if (SUCCEEDED(hr)) {
        hr = text->Write(rtf, static_cast<ULONG>(std::strlen(rtf)), nullptr);
        if (SUCCEEDED(hr)) {
            hr = text->Commit(0);
        }
        text->Release();
    }
    if (SUCCEEDED(hr)) {
        hr = compressed->Commit(0);
    }
    compressed->Release();
    return hr;
}

}  // namespace Korvex::Test

/*
 * Opens a property as a stream and moves its bytes in a loop, since one IStream call may transfer
 * less than asked. Both methods go through OpenProperty and then QueryInterface for IStream.
 * Failed HRESULTs become exceptions through Check.
 */
#include "PropertyStream.h"

#include "common/ComPtr.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

bool PropertyStream::Read(IMAPIProp *object, ULONG tag, std::vector<BYTE> &bytes)
{
    // Cleared before the property is opened, so a false result leaves an empty vector; a property
    // that exists but is empty gives true with the same empty vector.
    bytes.clear();
    ComPtr<IUnknown> unknown;
    HRESULT hr = object->OpenProperty(tag, &IID_IStream, STGM_READ, 0, unknown.Put());
    if (hr == MAPI_E_NOT_FOUND) {
        return false;
    }
    HResultError::Check(hr);
    ComPtr<IStream> stream;
    HResultError::Check(unknown->QueryInterface(IID_IStream, reinterpret_cast<void **>(stream.Put())));
    BYTE buffer[16 * 1024];
    for (;;) {
        ULONG got = 0;
        HResultError::Check(stream->Read(buffer, sizeof buffer, &got));
        if (got == 0) {
            return true;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

void PropertyStream::Write(IMAPIProp *object, ULONG tag, std::span<const BYTE> bytes)
{
    ComPtr<IUnknown> unknown;
    HResultError::Check(object->OpenProperty(tag, &IID_IStream, STGM_CREATE | STGM_WRITE,
                                             MAPI_CREATE | MAPI_MODIFY, unknown.Put()));
    ComPtr<IStream> stream;
    HResultError::Check(unknown->QueryInterface(IID_IStream, reinterpret_cast<void **>(stream.Put())));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ULONG put = 0;
        HResultError::Check(stream->Write(bytes.data() + done, static_cast<ULONG>(bytes.size() - done), &put));
        // A success that accepted nothing would repeat this loop forever, so it is treated as a
        // full medium.
        if (put == 0) {
            throw HResultError(STG_E_MEDIUMFULL);
        }
        done += put;
    }
    // Reached only when every byte was accepted; an empty span skips the loop and still commits.
    HResultError::Check(stream->Commit(STGC_DEFAULT));
}

}  // namespace KvxMapi::Streams

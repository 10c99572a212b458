/*
 * Copies up to cb bytes between two streams through one 64 KB buffer, and reports both counts
 * through optional pointers on success and failure alike.
 */
#include "StreamCopier.h"

#include <algorithm>
#include <vector>

#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

HRESULT StreamCopier::Copy(IStream *from, IStream *to, ULARGE_INTEGER cb, ULARGE_INTEGER *read,
                           ULARGE_INTEGER *written)
{
    // Kept outside the lambda so that the counts survive a failure inside it.
    ULONGLONG totalRead = 0;
    ULONGLONG totalWritten = 0;
    HRESULT hr = HResultError::Guard([&] {
        if (to == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        std::vector<BYTE> buffer(64 * 1024);
        while (totalRead < cb.QuadPart) {
            // For cb = 100000 and full reads the pieces are 65536 and 34464 bytes.
            ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(buffer.size(), cb.QuadPart - totalRead));
            ULONG got = 0;
            HRESULT step = from->Read(buffer.data(), want, &got);
            if (FAILED(step)) {
                return step;
            }
            // The source ending before cb bytes is a success; the caller learns the shorter length
            // from the counts.
            if (got == 0) {
                break;
            }
            totalRead += got;
            ULONG put = 0;
            step = to->Write(buffer.data(), got, &put);
            // Added before the result is checked, so bytes accepted by a write that then failed
            // are still counted.
            totalWritten += put;
            if (FAILED(step)) {
                return step;
            }
            if (put != got) {
                return STG_E_MEDIUMFULL;
            }
        }
        return S_OK;
    });
    if (read != nullptr) {
        read->QuadPart = totalRead;
    }
    if (written != nullptr) {
        written->QuadPart = totalWritten;
    }
    return hr;
}

}  // namespace KvxMapi::Streams

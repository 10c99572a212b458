#include "Rpc/TempFileStream.h"

#include <mapiutil.h>
#include <mapix.h>

#include "Mapi/Memory.h"

namespace Korvex::Rpc {

HRESULT TempFileStream::Open(IStream **stream)
{
    if (!stream) {
        return E_INVALIDARG;
    }
    *stream = nullptr;
    const bool handedOver = Mapi::Memory::AreMemAllocRoutinesSet();
    LPALLOCATEBUFFER allocate = handedOver ? Mapi::Memory::GetAllocateBuffer() : MAPIAllocateBuffer;
    LPFREEBUFFER release = handedOver ? Mapi::Memory::GetFreeBuffer() : MAPIFreeBuffer;
    // MAPI takes the prefix as an 8-bit text whatever the header's TCHAR says.
    static char prefix[] = "kvx";
    return OpenStreamOnFile(allocate, release, SOF_UNIQUEFILENAME | STGM_DELETEONRELEASE | STGM_CREATE | STGM_READWRITE,
                            nullptr, reinterpret_cast<LPTSTR>(prefix), stream);
}

}  // namespace Korvex::Rpc

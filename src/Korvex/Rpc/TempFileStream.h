// A temporary file stream for an answer too big to hold in memory: a file with a unique "kvx" name
// in the temporary folder, opened through MAPI, that deletes itself when the last reference goes.
//   Util::ScopedInterface<IStream> stream;
//   HRESULT hr = TempFileStream::Open(&stream.m_pHeld);
#pragma once

#include <windows.h>
#include <objidl.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API TempFileStream {
public:
    TempFileStream() = delete;

    // MAPI's allocators when the host handed them over, else MAPI32's own.
    static HRESULT Open(IStream **stream);
};

}  // namespace Korvex::Rpc

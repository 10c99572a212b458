// IStream::CopyTo for the streams of this area: reads from one stream and writes to another in
// pieces, counting what was read and written.
#pragma once

#include <windows.h>
#include <objidl.h>

namespace KvxMapi::Streams {

class StreamCopier {
public:
    static HRESULT Copy(IStream *from, IStream *to, ULARGE_INTEGER cb, ULARGE_INTEGER *read,
                        ULARGE_INTEGER *written);
};

}  // namespace KvxMapi::Streams

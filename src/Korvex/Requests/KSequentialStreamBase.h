// A sequential stream without reference counting, Read and Write with ISequentialStream's
// arguments: the deflating writer of the mailbox metadata and the store's inflating reader.
#pragma once

#include <windows.h>

namespace Korvex::Rpc {

class KSequentialStreamBase {
public:
    virtual HRESULT Read(void *buffer, ULONG size, ULONG *read) = 0;
    virtual HRESULT Write(const void *data, ULONG size, ULONG *written) = 0;

protected:
    ~KSequentialStreamBase() = default;
};

}  // namespace Korvex::Rpc

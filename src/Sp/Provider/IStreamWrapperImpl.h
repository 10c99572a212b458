// The forwarding wrapper of a stream: each method logs its arguments and, after a successful call,
// what it returns through the out pointers the caller gave.
// It takes over its creator's reference on the inner object; every method forwards inside a log
// block and returns the inner result unchanged.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapispi.h>

#include "Com/ComWrapper.h"
#include "Logging/LogBits.h"

namespace Korvex::Store::Wrappers {

class IStreamWrapperImpl : public Util::ComWrapper<IStream, IID_IStream> {
public:
    explicit IStreamWrapperImpl(IStream *inner);
    ~IStreamWrapperImpl() override;

    // ISequentialStream
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                        ULARGE_INTEGER *pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

protected:
    // The area and the function level of the methods' log blocks.
    static constexpr DWORD kCallArea = Util::LogBits::AreaStream;
    static constexpr DWORD kCallLevel = Util::LogBits::FnAPI;
};

}  // namespace Korvex::Store::Wrappers

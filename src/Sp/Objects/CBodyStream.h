// A body stream of a store message: Write, SetSize and Commit that succeed tell the message that
// its body changed, so that its next save is a content edit. Every other call only forwards.
//   auto *stream = new CBodyStream(inner, PR_BODY_W, message);   // takes over the inner reference
#pragma once

#include <windows.h>

#include "Provider/IStreamWrapperImpl.h"

namespace Korvex::Store {

class KorvexMessage;

class CBodyStream : public Wrappers::IStreamWrapperImpl {
public:
    // References the message for the stream's life.
    CBodyStream(IStream *inner, ULONG propTag, KorvexMessage *message);
    ~CBodyStream() override;

    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;

private:
    void Changed();

    KorvexMessage *m_pMessage;
    ULONG m_propTag;
};

}  // namespace Korvex::Store

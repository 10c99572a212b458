// IAttach of a message on storage: its properties live in the message until the message is saved.
#pragma once

#include "CPropObject.h"

namespace KvxMapi {

class CAttachOnStg final : public CPropObject<CAttachOnStg, IAttach> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IAttachment; }

    explicit CAttachOnStg(std::shared_ptr<PropStore> store) : CPropObject(std::move(store)) {}

    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
};

}  // namespace KvxMapi

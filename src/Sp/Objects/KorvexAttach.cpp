#include "Objects/KorvexAttach.h"

#include <mapicode.h>
#include <mapitags.h>

#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiValueText.h"
#include "Mapi/Memory.h"
#include "Objects/KorvexEmbeddedMessage.h"
#include "Provider/KorvexMsgStore.h"
#include "ScopedBuffer.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {
constexpr const wchar_t *kObjSource = L"src\\Sp\\Objects\\KorvexAttach.cpp";
}

KorvexAttach::KorvexAttach(IAttach *inner, KorvexMsgStore *store, ULONG attachNum, const SBinary *parentEid,
                           BOOL *apptAttachChanged)
    : IAttachWrapperImpl(inner), m_pStore(store), m_attachNum(attachNum), m_pApptAttachChanged(apptAttachChanged)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_OBJ_NAME(KorvexAttach, KorvexAttach), IdText());
    ObjectLog::Comment()(L"inner(%x)", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(inner)));
    if (m_pStore) {
        m_pStore->AddRef();
    }
    if (parentEid && parentEid->lpb && parentEid->cb) {
        m_parentEid.assign(parentEid->lpb, parentEid->lpb + parentEid->cb);
    }
}

KorvexAttach::~KorvexAttach()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_OBJ_NAME(KorvexAttach, ~KorvexAttach), IdText());
    if (m_pStore) {
        m_pStore->Release();
    }
}

KVX_OBJ_PROP_SIMPLE(KorvexAttach)
KVX_OBJ_PROP_DUMPED(KorvexAttach)

STDMETHODIMP KorvexAttach::SaveChanges(ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_OBJ_NAME(KorvexAttach, SaveChanges), IdText());
    HRESULT hr = Base::SaveChanges(ulFlags);
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, KVX_OBJ_NAME(KorvexAttach, SaveChanges), __LINE__)(L"failed, hr: %x",
                                                                                       static_cast<unsigned>(hr));
    } else if (m_pApptAttachChanged) {
        *m_pApptAttachChanged = 1;
    }
    return hr;
}

STDMETHODIMP KorvexAttach::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                    LPSPropValue *lppPropArray)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_OBJ_NAME(KorvexAttach, GetProps), IdText());
    ::DumpPropTags(lpPropTagArray, Props);
    HRESULT hr = Base::GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, KVX_OBJ_NAME(KorvexAttach, GetProps), __LINE__)(L"failed, hr: %x",
                                                                                    static_cast<unsigned>(hr));
    } else if (lpcValues && lppPropArray) {
        ::DumpPropValues(Props, *lpcValues, *lppPropArray, false);
    }
    return hr;
}

std::vector<BYTE> KorvexAttach::GenerateSourceKey()
{
    const wchar_t *function = KVX_OBJ_NAME(KorvexAttach, GenerateSourceKey);
    SPropTagArray one{1, {PR_ATTACH_NUM}};
    ULONG count = 0;
    SPropValue *value = nullptr;
    HRESULT hr = m_pInner->GetProps(&one, 0, &count, &value);
    Util::ScopedBuffer<SPropValue> held(value);
    if (FAILED(hr) || !value) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"GetProps() failed, hr: %x", static_cast<unsigned>(hr));
        return {};
    }
    if (value->ulPropTag != PR_ATTACH_NUM) {
        ObjectLog::Warning(kObjSource, function, __LINE__)(L"could not retrive the attachment number");
        return {};
    }
    if (m_parentEid.size() != 24) {
        ObjectLog::Error(kObjSource, function, __LINE__)(
            L"Invalid parent entryid cb=%d, lpb=0x%x", static_cast<int>(m_parentEid.size()),
            static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(m_parentEid.empty() ? nullptr : m_parentEid.data())));
        return {};
    }
    std::vector<BYTE> key(m_parentEid.begin() + 20, m_parentEid.end());
    const ULONG number = static_cast<ULONG>(value->Value.l);
    for (int i = 0; i < 4; ++i) {
        key.push_back(static_cast<BYTE>(number >> (8 * i)));
    }
    return key;
}

STDMETHODIMP KorvexAttach::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                        LPUNKNOWN *lppUnk)
{
    const wchar_t *function = KVX_OBJ_NAME(KorvexAttach, OpenProperty);
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    ObjectLog::Comment()(L"this(%x) inner(%x) tag(%x) flags(%x) interface(%s)",
                         static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(this)),
                         static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(m_pInner)), ulPropTag, ulFlags,
                         ::IIDString(lpiid));
    HRESULT hr = Base::OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"failed, hr: %x", static_cast<unsigned>(hr));
        if (lppUnk) {
            *lppUnk = nullptr;
        }
        return hr;
    }
    if (lppUnk && *lppUnk && lpiid && *lpiid == IID_IMessage) {
        ObjectLog::Comment()(L"returning wrapped message attachment");
        auto *embedded = new KorvexEmbeddedMessage(static_cast<IMessage *>(static_cast<IUnknown *>(*lppUnk)), m_pStore,
                                                   m_parentEid, m_attachNum, GenerateSourceKey());
        embedded->AddRef();
        *lppUnk = static_cast<IMessage *>(embedded);
    }
    if (lppUnk && *lppUnk) {
        ObjectLog::Comment()(L"returning ptr %x", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(*lppUnk)));
    } else {
        ObjectLog::Comment()(L"returning a null pointer");
    }
    return hr;
}

}  // namespace Korvex::Store

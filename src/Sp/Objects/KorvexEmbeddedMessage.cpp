#include "Objects/KorvexEmbeddedMessage.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cstring>

#include "Diagnostics/MapiDump.h"
#include "Environment/ProcessIdentity.h"
#include "Mapi/AttachmentHelpers.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Objects/MessageProps.h"
#include "Provider/KorvexMsgStore.h"
#include "ScopedBuffer.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kObjSource = L"src\\Sp\\Objects\\KorvexEmbeddedMessage.cpp";

SPropValue *ReadOne(IMAPIProp *object, ULONG tag, Util::ScopedBuffer<SPropValue> &held)
{
    return MessageProps::ReadOne(object, tag, 0, held);
}

}  // namespace

KorvexEmbeddedMessage::KorvexEmbeddedMessage(IMessage *inner, KorvexMsgStore *store, const std::vector<BYTE> &parentEid,
                                             ULONG attachNum, const std::vector<BYTE> &sourceKey)
    : IMessageWrapperImpl(inner), m_pStore(store), m_parentEid(parentEid), m_sourceKey(sourceKey), m_attachNum(attachNum)
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_OBJ_NAME(KorvexEmbeddedMessage, KorvexEmbeddedMessage), IdText());
    ObjectLog::Comment()(L"this(%x) inner(%x)", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(this)),
                         static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(inner)));
    if (m_pStore) {
        m_pStore->AddRef();
    }
    m_pNamedProps = inner ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner) : nullptr;
    if (!m_pNamedProps && m_pStore) {
        m_pNamedProps = m_pStore->NamedProps();
    }
    if (!m_pNamedProps) {
        ObjectLog::Error(kObjSource, KVX_OBJ_NAME(KorvexEmbeddedMessage, KorvexEmbeddedMessage), __LINE__)(
            L"could not init name props...");
    }
}

KorvexEmbeddedMessage::~KorvexEmbeddedMessage()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_OBJ_NAME(KorvexEmbeddedMessage, ~KorvexEmbeddedMessage), IdText());
    if (m_pStore) {
        m_pStore->Release();
    }
}

KVX_OBJ_PROP_SIMPLE(KorvexEmbeddedMessage)
KVX_OBJ_PROP_DUMPED(KorvexEmbeddedMessage)
KVX_OBJ_FORWARD(KorvexEmbeddedMessage, OpenProperty,
                (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN *lppUnk),
                (ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk))

STDMETHODIMP KorvexEmbeddedMessage::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                             LPSPropValue *lppPropArray)
{
    const wchar_t *function = KVX_OBJ_NAME(KorvexEmbeddedMessage, GetProps);
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    ::DumpPropTags(lpPropTagArray, Props);
    HRESULT hr = Base::GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"failed, hr: %x", static_cast<unsigned>(hr));
        return hr;
    }
    if (!lpcValues || !lppPropArray || !*lppPropArray) {
        return hr;
    }
    SPropValue *values = *lppPropArray;
    const ULONG marker = m_pNamedProps ? PROP_ID(m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_PROP_8016, PT_BOOLEAN))
                                       : 0;
    for (ULONG i = 0; i < *lpcValues; ++i) {
        SPropValue &v = values[i];
        if (PROP_ID(v.ulPropTag) == 0x65E0) {
            std::vector<BYTE> key = m_sourceKey;
            if (key.empty()) {
                ObjectLog::Error(kObjSource, function, __LINE__)(
                    L"source key is not available, setting source key to current time");
                FILETIME now{};
                GetSystemTimeAsFileTime(&now);
                const BYTE *bytes = reinterpret_cast<const BYTE *>(&now);
                key.assign(bytes, bytes + sizeof(now));
            }
            void *copy = nullptr;
            if (SUCCEEDED(Mapi::Memory::AllocateMore(static_cast<ULONG>(key.size()), values, &copy))) {
                std::memcpy(copy, key.data(), key.size());
                v.ulPropTag = PROP_TAG(PT_BINARY, 0x65E0);
                v.Value.bin.cb = static_cast<ULONG>(key.size());
                v.Value.bin.lpb = static_cast<BYTE *>(copy);
            }
        } else if (marker && PROP_ID(v.ulPropTag) == marker) {
            v.ulPropTag = PROP_TAG(PT_BOOLEAN, marker);
            v.Value.b = TRUE;
        }
    }
    hr = MessageProps::ClearErrorsWarning(hr, *lpcValues, values);
    ObjectLog::Comment(Props)(L"After mapping:");
    ::DumpPropValues(Props, *lpcValues, values, false);
    return hr;
}

void KorvexEmbeddedMessage::RepairExceptionSequence()
{
    const Util::MessagingAppType app = Util::GetApplicationType();
    if (!Mapi::IsBESKVX() || (app != Util::AppTypeCalHelper && app != Util::AppTypeBlackBerryAgent) || !m_pNamedProps ||
        !m_pStore) {
        return;
    }
    Util::ScopedBuffer<SPropValue> heldClass;
    SPropValue *cls = ReadOne(m_pInner, PR_MESSAGE_CLASS_W, heldClass);
    if (!cls || !cls->Value.lpszW || _wcsicmp(cls->Value.lpszW, Mapi::kExceptionMessageClass) != 0) {
        return;
    }
    IMsgStore *store = m_pStore->GetInnerStore();
    ULONG type = 0;
    IMessage *main = nullptr;
    HRESULT hr = store && !m_parentEid.empty()
                     ? store->OpenEntry(static_cast<ULONG>(m_parentEid.size()),
                                        reinterpret_cast<ENTRYID *>(m_parentEid.data()), &IID_IMessage, 0, &type,
                                        reinterpret_cast<IUnknown **>(&main))
                     : MAPI_E_NOT_FOUND;
    if (FAILED(hr) || !main) {
        ObjectLog::Comment()(L"Failed to open main appointment : 0x%x", static_cast<unsigned>(hr));
        return;
    }
    IAttach *attach = nullptr;
    hr = main->OpenAttach(m_attachNum, &IID_IAttachment, 0, &attach);
    if (FAILED(hr) || !attach) {
        ObjectLog::Comment()(L"Failed to open exception attachment : 0x%x", static_cast<unsigned>(hr));
        main->Release();
        return;
    }
    IMessage *stored = nullptr;
    hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<IUnknown **>(&stored));
    if (FAILED(hr) || !stored) {
        ObjectLog::Comment()(L"Failed to open exception message : 0x%x", static_cast<unsigned>(hr));
    } else {
        const ULONG tag = m_pNamedProps->GetPropTag(NamedProps::PidLidAppointmentSequence, PT_LONG);
        Util::ScopedBuffer<SPropValue> heldStored, heldOwn;
        SPropValue *kept = ReadOne(stored, tag, heldStored);
        SPropValue *own = ReadOne(m_pInner, tag, heldOwn);
        if (kept && (!own || own->Value.l < kept->Value.l)) {
            if (own) {
                ObjectLog::Comment()(L"Correcting sequence number : %d -> %d", static_cast<int>(own->Value.l),
                                     static_cast<int>(kept->Value.l));
            } else {
                ObjectLog::Comment()(L"Correcting sequence number : %d", static_cast<int>(kept->Value.l));
            }
            SPropValue value = *kept;
            m_pInner->SetProps(1, &value, nullptr);
        }
        stored->Release();
    }
    attach->Release();
    main->Release();
}

STDMETHODIMP KorvexEmbeddedMessage::SaveChanges(ULONG ulFlags)
{
    const wchar_t *function = KVX_OBJ_NAME(KorvexEmbeddedMessage, SaveChanges);
    CLogBlock block(AreaMAPI, FnAPI, function, IdText());
    ObjectLog::Comment()(L"this(%x) inner(%x)", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(this)),
                         static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(m_pInner)));
    RepairExceptionSequence();
    HRESULT hr = Base::SaveChanges(ulFlags);
    if (FAILED(hr)) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"failed, hr: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace Korvex::Store

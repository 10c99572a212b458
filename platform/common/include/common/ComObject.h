// Reference counting and QueryInterface for the stand-ins' COM objects. Derived names the ids it
// answers besides IUnknown with a static Answers(REFIID); QueryInterface then hands out its
// Interface pointer. An object that derives from further interfaces (Others) answers their ids
// with the pointer its AnswerOther returns. A new object holds its creator's reference. A Derived
// that sets kFreeThreaded answers IMarshal with the free-threaded marshaler: marshalled to another
// apartment of the process, it stays the same object (an interface pointer it gives out, or a
// forwarding object that passes IMarshal on to it, travels as that pointer).
//   class CMSLogon final : public ComObject<CMSLogon, IMSLogon> {
//   public:
//       static bool Answers(REFIID riid) { return riid == IID_IMSLogon; }
//   };
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

namespace KvxPlatform {

template <typename Derived, typename Interface, typename... Others>
class ComObject : public Interface, public Others... {
public:
    // What QueryInterface answers for a null out-pointer. MAPI's objects answer
    // MAPI_E_INVALID_PARAMETER (the same code); a plain COM object may name E_POINTER instead.
    static constexpr HRESULT kNullOutPointer = E_INVALIDARG;
    // Whether the object may be called from any apartment of the process.
    static constexpr bool kFreeThreaded = false;

    ComObject() = default;
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (object == nullptr) {
            return Derived::kNullOutPointer;
        }
        if (riid == IID_IUnknown || Derived::Answers(riid)) {
            *object = static_cast<Interface *>(this);
        } else if constexpr (Derived::kFreeThreaded) {
            if (riid == IID_IMarshal) {
                return FreeThreadedMarshal(object);
            }
            *object = static_cast<Derived *>(this)->AnswerOther(riid);
            if (*object == nullptr) {
                return E_NOINTERFACE;
            }
        } else {
            *object = static_cast<Derived *>(this)->AnswerOther(riid);
            if (*object == nullptr) {
                return E_NOINTERFACE;
            }
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) {
            delete this;
        }
        return static_cast<ULONG>(refs);
    }

    // The pointer for an id of one of Others, or null.
    void *AnswerOther(REFIID) { return nullptr; }

protected:
    virtual ~ComObject()
    {
        if (m_marshaler != nullptr) {
            m_marshaler->Release();
        }
    }

private:
    // The marshaler aggregated by this object, made on the first request.
    HRESULT FreeThreadedMarshal(void **object)
    {
        *object = nullptr;
        if (m_marshaler == nullptr) {
            IUnknown *made = nullptr;
            const HRESULT hr = CoCreateFreeThreadedMarshaler(static_cast<Interface *>(this), &made);
            if (FAILED(hr)) {
                return hr;
            }
            if (InterlockedCompareExchangePointer(reinterpret_cast<void **>(&m_marshaler), made, nullptr) != nullptr) {
                made->Release();  // another thread made one first
            }
        }
        return m_marshaler->QueryInterface(IID_IMarshal, object);
    }

    LONG m_refs = 1;
    IUnknown *m_marshaler = nullptr;
};

}  // namespace KvxPlatform

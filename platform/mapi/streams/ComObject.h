// Reference counting and QueryInterface for the small COM objects of this area. Derived names the
// interfaces it answers besides IUnknown with a static Answers(REFIID).
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace KvxMapi::Streams {

template <typename Derived, typename Interface>
class ComObject : public Interface {
public:
    ComObject() = default;
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || Derived::Answers(riid)) {
            *object = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) {
            delete this;
        }
        return static_cast<ULONG>(refs);
    }

protected:
    virtual ~ComObject() = default;

private:
    LONG m_refs = 1;  // the creator's reference
};

}  // namespace KvxMapi::Streams

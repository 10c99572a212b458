// Reference counting and QueryInterface for the small MAPI objects of the store. Derived names the
// interfaces it answers besides IUnknown with a static Answers(REFIID).
#pragma once

#include <windows.h>
#include <mapicode.h>
#include <unknwn.h>

#include <utility>

namespace KvxPst {

template <typename Derived, typename Interface>
class ComObject : public Interface {
public:
    ComObject() = default;
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (!object) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (riid == IID_IUnknown || Derived::Answers(riid)) {
            *object = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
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

protected:
    virtual ~ComObject() = default;

private:
    LONG m_refs = 1;  // the creator's reference
};

// Owns one reference to a COM object.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T *p) : m_p(p) {}
    ComPtr(const ComPtr &o) : m_p(o.m_p)
    {
        if (m_p) {
            m_p->AddRef();
        }
    }
    ComPtr &operator=(ComPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~ComPtr()
    {
        if (m_p) {
            m_p->Release();
        }
    }
    static ComPtr Share(T *p)
    {
        if (p) {
            p->AddRef();
        }
        return ComPtr(p);
    }
    T *Get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T **Put()
    {
        *this = ComPtr();
        return &m_p;
    }
    T *Detach()
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T *m_p = nullptr;
};

}  // namespace KvxPst

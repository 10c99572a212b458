// Small COM class helpers in the class library's style, for objects that name their interfaces in
// a map and leave QueryInterface, AddRef and Release to CComObject:
//   class CManageStore : public CComObjectRootEx<CComSingleThreadModel>, public IManageStore {
//   public:
//       BEGIN_COM_MAP(CManageStore)
//           COM_INTERFACE_ENTRY(IManageStore)
//       END_COM_MAP()
//       HRESULT FinalConstruct();   // optional
//       void FinalRelease();        // optional
//   };
//   CComObject<CManageStore> *object = nullptr;
//   HRESULT hr = CComObject<CManageStore>::CreateInstance(&object);  // no reference yet
// The first map entry answers IID_IUnknown. Counts are interlocked under both models: MAPI calls an
// object from several threads even where its class says single-threaded.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

namespace KvxAtl {

struct CComSingleThreadModel {
    static ULONG Increment(LONG *p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
    static ULONG Decrement(LONG *p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
};

struct CComMultiThreadModel {
    static ULONG Increment(LONG *p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
    static ULONG Decrement(LONG *p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
};

// One entry of a class's interface map: the id and the offset of that interface in the object.
struct ComMapEntry {
    const IID *iid;
    DWORD_PTR offset;  // 0 with a null iid ends the map
};

template <class ThreadModel>
class CComObjectRootEx {
public:
    using ThreadModelType = ThreadModel;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_refs); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_refs); }

    // QueryInterface over a map: IID_IUnknown answers the first entry.
    static HRESULT InternalQueryInterface(void *self, const ComMapEntry *map, REFIID iid, void **object)
    {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        for (const ComMapEntry *e = map; e->iid; ++e) {
            if (*e->iid == iid || (e == map && iid == IID_IUnknown)) {
                auto *unknown = reinterpret_cast<IUnknown *>(reinterpret_cast<BYTE *>(self) + e->offset);
                unknown->AddRef();
                *object = unknown;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

protected:
    LONG m_refs = 0;
};

// The complete object: reference counting over the class's root and its map, FinalConstruct on
// creation, FinalRelease and deletion at the last Release.
template <class Base>
class CComObject final : public Base {
public:
    CComObject() = default;
    CComObject(const CComObject &) = delete;
    CComObject &operator=(const CComObject &) = delete;

    // A new object with no reference yet (the caller's QueryInterface or AddRef takes the first),
    // after a successful FinalConstruct.
    static HRESULT CreateInstance(CComObject **object)
    {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        auto *created = new (std::nothrow) CComObject();
        if (!created) {
            return E_OUTOFMEMORY;
        }
        // Held across FinalConstruct, so that a reference taken and dropped inside it cannot end it.
        created->InternalAddRef();
        const HRESULT hr = created->FinalConstruct();
        created->InternalRelease();
        if (FAILED(hr)) {
            delete created;
            return hr;
        }
        *object = created;
        return S_OK;
    }

    STDMETHOD(QueryInterface)(REFIID iid, void **object) override
    {
        return Base::InternalQueryInterface(this, Base::GetComMap(), iid, object);
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG refs = this->InternalRelease();
        if (refs == 0) {
            this->FinalRelease();
            delete this;
        }
        return refs;
    }

private:
    ~CComObject() = default;
};

}  // namespace KvxAtl

// The interface map of a class: BEGIN_COM_MAP(Class) COM_INTERFACE_ENTRY(IFoo) ... END_COM_MAP().
#define BEGIN_COM_MAP(Class)                                                                                   \
    using ComMapClass = Class;                                                                                 \
    static const ::KvxAtl::ComMapEntry *GetComMap()                                                            \
    {                                                                                                          \
        static const ::KvxAtl::ComMapEntry entries[] = {
#define COM_INTERFACE_ENTRY(Interface)                                                                         \
    {&__uuidof(Interface),                                                                                     \
     static_cast<DWORD_PTR>(reinterpret_cast<char *>(static_cast<Interface *>(reinterpret_cast<ComMapClass *>(8))) - \
                            reinterpret_cast<char *>(8))},
#define COM_INTERFACE_ENTRY_IID(iid, Interface)                                                                \
    {&iid,                                                                                                     \
     static_cast<DWORD_PTR>(reinterpret_cast<char *>(static_cast<Interface *>(reinterpret_cast<ComMapClass *>(8))) - \
                            reinterpret_cast<char *>(8))},
#define END_COM_MAP()                                                                                          \
    {nullptr, 0}                                                                                               \
    }                                                                                                          \
    ;                                                                                                          \
    return entries;                                                                                            \
    }                                                                                                          \
    STDMETHOD(QueryInterface)(REFIID, void **) = 0;                                                            \
    STDMETHOD_(ULONG, AddRef)() = 0;                                                                           \
    STDMETHOD_(ULONG, Release)() = 0;

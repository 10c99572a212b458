// The MAPI32.DLL stand-in beside the tests, loaded at run time: the utility library does not
// import MAPI, so neither does its test executable.
#pragma once

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

namespace Korvex::Test {

class MapiStandIn {
public:
    MapiStandIn()
    {
        m_module = LoadLibraryW(L"MAPI32.DLL");
        if (m_module) {
            m_allocate = Bind<LPALLOCATEBUFFER>("MAPIAllocateBuffer");
            m_allocateMore = Bind<LPALLOCATEMORE>("MAPIAllocateMore");
            m_free = Bind<LPFREEBUFFER>("MAPIFreeBuffer");
            m_createIProp = Bind<CreateIPropFn>("CreateIProp");
        }
    }
    ~MapiStandIn()
    {
        if (m_module) {
            FreeLibrary(m_module);
        }
    }
    MapiStandIn(const MapiStandIn &) = delete;
    MapiStandIn &operator=(const MapiStandIn &) = delete;

    bool Loaded() const { return m_allocate && m_allocateMore && m_free && m_createIProp; }

    // A property object of the stand-in holding the values; null on failure.
    IPropData *NewPropObject(ULONG count, const SPropValue *values) const
    {
        static const IID kPropDataIid = {0x0002031A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};  // IID_IMAPIPropData
        IPropData *object = nullptr;
        if (FAILED(m_createIProp(&kPropDataIid, m_allocate, m_allocateMore, m_free, nullptr, &object))) {
            return nullptr;
        }
        LPSPropProblemArray problems = nullptr;
        if (count && FAILED(object->SetProps(count, const_cast<SPropValue *>(values), &problems))) {
            object->Release();
            return nullptr;
        }
        if (problems) {
            m_free(problems);
        }
        return object;
    }

private:
    using CreateIPropFn = SCODE(STDAPICALLTYPE *)(LPCIID, ALLOCATEBUFFER *, ALLOCATEMORE *, FREEBUFFER *, LPVOID,
                                                  LPPROPDATA *);
    template <typename Fn>
    Fn Bind(const char *name) const
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m_module, name)));
    }

    HMODULE m_module = nullptr;
    LPALLOCATEBUFFER m_allocate = nullptr;
    LPALLOCATEMORE m_allocateMore = nullptr;
    LPFREEBUFFER m_free = nullptr;
    CreateIPropFn m_createIProp = nullptr;
};

}  // namespace Korvex::Test

#include "StoreFilter.h"

#include <mapiguid.h>

namespace Korvex::Test {

StoreFilter::StoreFilter(IMsgStore *inner) : m_inner(inner)
{
    m_inner->AddRef();
}

StoreFilter::~StoreFilter()
{
    m_inner->Release();
}

HRESULT StoreFilter::QueryInterface(REFIID riid, LPVOID *ppv)
{
    if (!ppv) {
        return E_INVALIDARG;
    }
    if (riid == IID_IUnknown || riid == IID_IMAPIProp || riid == IID_IMsgStore) {
        *ppv = static_cast<IMsgStore *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG StoreFilter::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_refs));
}

ULONG StoreFilter::Release()
{
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) {
        delete this;
    }
    return static_cast<ULONG>(refs);
}

}  // namespace Korvex::Test

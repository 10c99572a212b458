#include "Mapi/DDLWrapper.h"

#include <mapicode.h>
#include <mapiguid.h>

#include "Environment/OutlookEnvironment.h"

namespace Korvex::Mapi {

namespace {

// The exported names carry the size of the arguments where the calling convention decorates them.
#ifdef _WIN64
#define KVX_STDCALL_NAME(name, bytes) name
#else
#define KVX_STDCALL_NAME(name, bytes) name "@" #bytes
#endif

const char kCreateName[] = KVX_STDCALL_NAME("HrCreateNewWrappedObject", 28);
const char kIsWrappedName[] = KVX_STDCALL_NAME("FDDLIsDDLWrappedObj", 4);
const char kUnwrap11Name[] = KVX_STDCALL_NAME("DDLUnwrapObject", 8);
const char kUnwrapName[] = KVX_STDCALL_NAME("UnwrapObjectAll", 8);

template <class Fn>
Fn Bound(HMODULE library, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

}  // namespace

int DDLWrapper::m_bIsWrappingSupported = 0;
DDLWrapper::CreateWrappedFn DDLWrapper::m_lpHrCreateNewWrappedObject = nullptr;
DDLWrapper::IsWrappedFn DDLWrapper::m_lpFDDLIsDDLWrappedObj = nullptr;
DDLWrapper::UnwrapFn DDLWrapper::m_lpDDLUnwrapObject = nullptr;

DDLWrapper::DDLWrapper()
{
    Initialize();
}

void DDLWrapper::Initialize()
{
    if (m_bIsWrappingSupported) {
        return;
    }
    unsigned char major = 11;
    unsigned char minor = 0;
    try {
        Util::GetOutlookVersion(major, minor);
    } catch (...) {
        major = 11;
    }
    if (major < 11) {
        return;
    }
    const wchar_t *libraryName = major == 11 ? L"msmapi32.dll" : L"olmapi32.dll";
    const char *unwrapName = major == 11 ? kUnwrap11Name : kUnwrapName;
    HMODULE library = GetModuleHandleW(libraryName);
    if (!library) {
        return;
    }
    m_lpHrCreateNewWrappedObject = Bound<CreateWrappedFn>(library, kCreateName);
    m_lpFDDLIsDDLWrappedObj = Bound<IsWrappedFn>(library, kIsWrappedName);
    m_lpDDLUnwrapObject = Bound<UnwrapFn>(library, unwrapName);
    m_bIsWrappingSupported = m_lpHrCreateNewWrappedObject && m_lpFDDLIsDDLWrappedObj && m_lpDDLUnwrapObject;
}

DDLWrapper &DDLWrapper::get_ddlWrapper()
{
    static DDLWrapper instance;
    return instance;
}

int DDLWrapper::IsSupported()
{
    return m_bIsWrappingSupported;
}

HRESULT DDLWrapper::CreateNewWrappedObject(IUnknown *object, GUID *iid, IUnknown **result)
{
    if (!object || !result) {
        return E_INVALIDARG;
    }
    if (!m_bIsWrappingSupported) {
        object->AddRef();
        *result = object;
        return S_OK;
    }
    return m_lpHrCreateNewWrappedObject(object, 2, 1, iid, nullptr, 1, reinterpret_cast<void **>(result));
}

HRESULT DDLWrapper::CreateNewWrappedMessage(IMessage *message, IMessage **result)
{
    GUID iid = IID_IMessage;
    return CreateNewWrappedObject(message, &iid, reinterpret_cast<IUnknown **>(result));
}

HRESULT DDLWrapper::CreateNewWrappedFolder(IMAPIFolder *folder, IMAPIFolder **result)
{
    GUID iid = IID_IMAPIFolder;
    return CreateNewWrappedObject(folder, &iid, reinterpret_cast<IUnknown **>(result));
}

HRESULT DDLWrapper::UnwrapObject(IUnknown *object, IUnknown **result)
{
    if (!m_bIsWrappingSupported) {
        return MAPI_E_NO_SUPPORT;
    }
    return m_lpDDLUnwrapObject(object, result);
}

bool DDLWrapper::IsWrappedObject(IUnknown *object)
{
    return m_bIsWrappingSupported && m_lpFDDLIsDDLWrappedObj(object) != 0;
}

}  // namespace Korvex::Mapi

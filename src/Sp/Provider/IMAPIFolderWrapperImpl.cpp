#include "Provider/IMAPIFolderWrapperImpl.h"

#include "Diagnostics/MapiValueText.h"
#include "Provider/WrapperComment.h"
#include "Provider/WrapperForwarding.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

KVX_WRAP_CTOR_DTOR(IMAPIFolderWrapperImpl, IMAPIFolder, AreaMAPI)
KVX_WRAP_PROP_COMMON(KVX_WRAP_FORWARD, IMAPIFolderWrapperImpl)
KVX_WRAP_PROP_SETPROPS(KVX_WRAP_FORWARD, IMAPIFolderWrapperImpl)
KVX_WRAP_FOLDER_PLAIN(KVX_WRAP_FORWARD, IMAPIFolderWrapperImpl)

STDMETHODIMP IMAPIFolderWrapperImpl::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                                  ULONG ulFlags, LPUNKNOWN *lppUnk)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMAPIFolderWrapperImpl, OpenProperty), IdText());
    WrapperComment(AreaMAPI, Param)(L"this(%x) tag(%#010x) IID(%s)", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)),
                                    ulPropTag, ::IIDString(lpiid));
    return m_pInner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

// The one method of a folder logged as a MAPI call.
STDMETHODIMP IMAPIFolderWrapperImpl::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_WRAP_NAME(IMAPIFolderWrapperImpl, DeleteProps), IdText());
    return m_pInner->DeleteProps(lpPropTagArray, lppProblems);
}

STDMETHODIMP IMAPIFolderWrapperImpl::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                                  LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER *lppFolder)
{
    CLogBlock block(kCallArea, kCallLevel, KVX_WRAP_NAME(IMAPIFolderWrapperImpl, CreateFolder), IdText());
    // MAPI_UNICODE tells whether the texts are wide.
    if (ulFlags & MAPI_UNICODE) {
        WrapperComment(AreaMAPI, Param)(L"name(%s) comment(%s) this(%x)",
                                        lpszFolderName ? reinterpret_cast<const wchar_t *>(lpszFolderName) : L"",
                                        lpszFolderComment ? reinterpret_cast<const wchar_t *>(lpszFolderComment) : L"",
                                        static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)));
    } else {
        WrapperComment(AreaMAPI, Param)(L"name(%hs) comment(%hs) this(%x)",
                                        lpszFolderName ? reinterpret_cast<const char *>(lpszFolderName) : "",
                                        lpszFolderComment ? reinterpret_cast<const char *>(lpszFolderComment) : "",
                                        static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)));
    }
    return m_pInner->CreateFolder(ulFolderType, lpszFolderName, lpszFolderComment, lpInterface, ulFlags, lppFolder);
}

}  // namespace Korvex::Store::Wrappers

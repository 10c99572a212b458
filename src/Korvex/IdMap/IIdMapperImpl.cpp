/*
 * Holds what the map backends have in common: a counted reference to the local store, the opening
 * of an entry id in it, and the rebuild of a lost map. The rebuild runs through the owner, which
 * empties the map and records the address list folder again, while m_nRebuilding stays 1 for as
 * long as that takes.
 */
#include "IdMap/IIdMapperImpl.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>

#include "IdMap/IdMapper.h"
#include "KorvexTrace.h"
#include "Mapi/DDLWrapper.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "Ui/Progress/GenericProgressDlg.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\IIdMapperImpl.cpp";
constexpr ULONG kDefaultGalCount = 50000;

}  // namespace

IIdMapperImpl::IIdMapperImpl(IMsgStore *store, IdMapper *owner, const char *traceName)
    : m_pStore(store), m_pOwner(owner), m_szTraceName(traceName)
{
    // A null store is accepted; OpenMAPIObject then answers FALSE. The reference taken here is
    // given back by the destructor.
    if (m_pStore) {
        m_pStore->AddRef();
    }
}

IIdMapperImpl::~IIdMapperImpl()
{
    if (m_pStore) {
        m_pStore->Release();
        m_pStore = nullptr;
    }
}

// Writes obj only on success, and the caller then releases it.
BOOL IIdMapperImpl::OpenMAPIObject(ULONG cb, BYTE *eid, ULONG *objType, IUnknown **obj)
{
    if (!m_pStore || !objType || !obj) {
        return FALSE;
    }
    IUnknown *object = nullptr;
    const HRESULT hr =
        m_pStore->OpenEntry(cb, reinterpret_cast<ENTRYID *>(eid), nullptr, MAPI_BEST_ACCESS, objType, &object);
    if (FAILED(hr) || !object) {
        if (hr == MAPI_E_NOT_FOUND) {
            // During a verifying pass a missing object is not logged; other failures are logged in
            // either case.
            if (!(m_pOwner && m_pOwner->IsVerifying())) {
                KVX_RPC_ERROR(L"Korvex::Mapi::IIdMapperImpl::OpenMAPIObject")(L"MAPI object not present in KDB");
            }
        } else {
            KVX_RPC_ERROR(L"Korvex::Mapi::IIdMapperImpl::OpenMAPIObject")(L"Failed to open object. hr: %08X", hr);
        }
        return FALSE;
    }
    // The wrapper hands back the interface of the object's kind.
    GUID iid = *objType == MAPI_FOLDER ? IID_IMAPIFolder : *objType == MAPI_MESSAGE ? IID_IMessage : IID_IMAPIProp;
    IUnknown *wrapped = nullptr;
    // The reference from OpenEntry is given up only once a wrapper exists; otherwise the plain
    // object is handed out.
    if (SUCCEEDED(DDLWrapper::CreateNewWrappedObject(object, &iid, &wrapped)) && wrapped) {
        object->Release();
        object = wrapped;
    }
    *obj = object;
    return TRUE;
}

HRESULT IIdMapperImpl::RebuildFromPstObjects(IMsgStore *store)
{
    if (!m_pOwner) {
        return E_FAIL;
    }
    m_nRebuilding = 1;
    wchar_t name[] = L"Global Address List";
    IMAPIFolder *folder = GetKorvexFolder(store, name);
    // The folder is opened before RemoveAll, so a store without it keeps the map it has.
    if (!folder) {
        m_nRebuilding = 0;
        return E_FAIL;
    }
    m_pOwner->RemoveAll();
    // The count only scales the progress bar; a missing or zero count leaves 50000.
    ULONG expected = kDefaultGalCount;
    Util::ScopedBuffer<SPropValue> count;
    if (SUCCEEDED(ReadOneProp(folder, PR_CONTENT_COUNT, 0, count)) && count && count->Value.l > 0) {
        expected = static_cast<ULONG>(count->Value.l);
    }
    Util::GenericProgressDlg dialog;
    dialog.Create();
    Sleep(500);
    dialog.SetMessage(L"Reconstructing GAL mapping data.  Do not shutdown outlook.");
    dialog.SetPos(0);
    dialog.SetStep(100);
    dialog.SetRange(0, static_cast<int>(expected));
    const HRESULT hr = m_pOwner->ProcessFolder(folder, 1, &dialog);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::IIdMapperImpl::RebuildFromPstObjects")(
            L"Failed to process GAL folder for store. Error 0x%x", hr);
    }
    dialog.SetStep(static_cast<int>(expected));
    dialog.StepIt();
    folder->Release();
    m_nRebuilding = 0;
    return hr;
}

}  // namespace Korvex::Mapi

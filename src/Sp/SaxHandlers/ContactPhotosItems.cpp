// The contact-photos pass: contacts the store holds are written again with their photos; one
// with pending local changes gets the server's version with its photo in the Conflicts folder.
#include "SaxHandlers/ContactPhotosSyncSAXHandler.h"

#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Memory.h"
#include "ScopedInterface.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\ContactPhotosItems.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }

}  // namespace

HRESULT ContactPhotosSyncSAXHandler::StartContact(ISAXAttributes *attributes)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::ContactPhotosSyncSAXHandler::StartContact";
    std::vector<long> ids;
    ReadIdsAttribute(attributes, ids);
    m_nItemCount += static_cast<int>(ids.size());
    if (m_ulPassFlags & kCountingPass) {
        SynchronizerLog::Comment()(L"exiting early, only counting for now.");
        return S_OK;
    }
    return WalkEachId(ids, true, [&](long id) {
        if (m_pIdMapper && m_pIdMapper->Contains(id) && !ProcessContactForPhoto(id)) {
            Error(function, __LINE__)(L"ProcessContactForPhoto() failed for contact id: %d", static_cast<int>(id));
        }
    });
}

int ContactPhotosSyncSAXHandler::ProcessContactForPhoto(long id)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::ContactPhotosSyncSAXHandler::ProcessContactForPhoto";
    ULONG type = 0;
    IUnknown *object = nullptr;
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &object, &cb, &eid) || !object || !eid) {
        Util::ScopedInterface<IUnknown> held(object);
        Mapi::Memory::FreeBuffer(eid);
        SynchronizerLog::Comment()(L"we are only processing contacts in the id mapper");
        return 0;
    }
    Util::ScopedInterface<IUnknown> held(object);
    std::vector<BYTE> localEid(eid, eid + cb);
    Mapi::Memory::FreeBuffer(eid);
    ULONG kinds = 0;
    long movedFrom = 0;
    if (DoesConflictingChangeRecordExist(id, &kinds, &movedFrom)) {
        std::vector<BYTE> created;
        if (!DownloadCreateContact(id, GetConflictsFolder(), 0, 0, &created, 1) || created.empty()) {
            SynchronizerLog::Comment()(L"did not create the contact, probably because it has no photo, id: %d",
                                       static_cast<int>(id));
            return 1;
        }
        Util::ScopedInterface<IMessage> conflict;
        HRESULT hr = m_pStore->OpenEntry(static_cast<ULONG>(created.size()), reinterpret_cast<LPENTRYID>(created.data()),
                                         &IID_IMessage, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(conflict.Out()));
        if (FAILED(hr) || !conflict) {
            Error(function, __LINE__)(L"Failed to open conflict contact. Error 0x%x", static_cast<unsigned>(hr));
            return 0;
        }
        PrepareMessageForConflictsFolder(conflict.Get());
        Util::ScopedInterface<IMessage> original;
        if (FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(original.Out())))) {
            original.Reset();
        }
        MakeConflictSiblings(conflict.Get(), original.Get());
        return 1;
    }
    held.Reset();
    if (DownloadCreateContact(id, nullptr, 1, 0, nullptr, 1)) {
        AddKorvexReplicationId(id, m_newToken.c_str(), 0);
    } else {
        SynchronizerLog::Comment()(L"did not create the contact, probably because it has no photo, id: %d",
                                   static_cast<int>(id));
    }
    return 1;
}

}  // namespace Korvex::Sync::SaxHandlers

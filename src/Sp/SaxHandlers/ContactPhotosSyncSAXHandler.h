// The handler that re-creates contacts with their photos: of an answer it takes only contacts,
// deletions and folder ends, and it never moves the store's token.
#pragma once

#include "SaxHandlers/DeltaSyncServerChangesSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

class ContactPhotosSyncSAXHandler : public DeltaSyncServerChangesSAXHandler {
public:
    ContactPhotosSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, HANDLE abortEvent,
                                ULONG passFlags);

protected:
    ~ContactPhotosSyncSAXHandler() override;

    HRESULT StartAppointment(ISAXAttributes *attributes) override;
    HRESULT StartFolder(ISAXAttributes *attributes) override;
    HRESULT StartTag(ISAXAttributes *attributes) override;
    HRESULT StartDocument(ISAXAttributes *attributes) override;
    using DeltaSyncServerChangesSAXHandler::StartMessage;
    HRESULT StartMessage(ISAXAttributes *attributes, MessageAttrs *queued) override;
    HRESULT EndSyncResponse() override;
    // ---- Contacts (ContactPhotosItems.cpp).
    HRESULT StartContact(ISAXAttributes *attributes) override;
    // Writes the mapped contact again with its photo; 0 when it is not mapped or its Conflicts copy
    // does not open.
    int ProcessContactForPhoto(long id);
};

}  // namespace Korvex::Sync::SaxHandlers

// The handler of GAL sync answers: contacts of the GAL folder, the answer's other elements and
// their text.
#pragma once

#include "SaxHandlers/SyncSAXHandler.h"

namespace Korvex::Sync::SaxHandlers {

class GalSyncSAXHandler : public SyncSAXHandler {
public:
    // syncStart: the UTC time the GAL sync began (null: now).
    GalSyncSAXHandler(IMsgStore *store, Rpc::KorvexConnection *connection, HANDLE abortEvent,
                      const FILETIME *syncStart, ULONG passFlags);

    HRESULT STDMETHODCALLTYPE characters(const wchar_t *chars, int cchChars) override;

protected:
    ~GalSyncSAXHandler() override;

    HRESULT StartContact(ISAXAttributes *attributes) override;
    HRESULT EndContact() override;
    HRESULT StartOtherTag(const std::wstring &name, ISAXAttributes *attributes) override;
    HRESULT EndOtherTag(const std::wstring &name) override;
    HRESULT DeleteItems(ISAXAttributes *attributes) override;
    using SyncSAXHandler::DeleteItem;
    // Deletes the GAL contact of the server id.
    virtual HRESULT DeleteItem(long id);
};

}  // namespace Korvex::Sync::SaxHandlers

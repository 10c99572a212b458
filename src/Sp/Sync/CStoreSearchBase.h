// Synchronous searches over the folders of one store. The appointment search finds the calendar
// item (message class "IPM.Appointment...") whose clean global object id (named property 195)
// equals the one given, in any folder, giving up when its time limit passes.
//   CStoreSearchBase search(innerStore);
//   IMessage *appointment = nullptr;
//   hr = search.FindAppointment(cleanGlobalId, CStoreSearchBase::kApptSearchTimeoutMs, &appointment);
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Sync {

class CStoreSearchBase {
public:
    static constexpr DWORD kApptSearchTimeoutMs = 120000;

    explicit CStoreSearchBase(IMsgStore *store) : m_pStore(store) {}

    // The appointment with one reference; MAPI_E_NOT_FOUND when no folder holds it, MAPI_E_TIMEOUT
    // when the limit passed first.
    HRESULT FindAppointment(const SBinary &cleanGlobalId, DWORD timeoutMs, IMessage **appointment);

private:
    HRESULT FindInFolder(IMAPIFolder *folder, ULONG tag, const SBinary &id, IMessage **appointment);

    IMsgStore *m_pStore;  // not owned
};

}  // namespace Korvex::Sync

// With the logging setting EnableAppDump on, writes every appointment of the store that changes
// to a ".msg" file next to the log: the log's file name, the entry id's bytes as decimals, the
// local time, ".msg".
#pragma once

#include <mapidefs.h>

#include <string>

#include "Context/AdviseSinkObject.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class CAppointmentStoreAdviseSink : public AdviseSinkObject {
public:
    CAppointmentStoreAdviseSink() = default;
    // Releases the store; the registration is not removed.
    ~CAppointmentStoreAdviseSink() override;

    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notifications) override;

    // Advises the whole store: 0x7E in Outlook 2003, 0x7C (no new mail) in later versions.
    HRESULT Initialize(IMsgStore *store);
    ULONG Connection() const { return m_ulConnection; }

    // The dump file's name, or empty when the log's file name is missing or too long, or the whole
    // name does not fit MAX_PATH.
    static std::wstring DumpFileName(ULONG cbEntryId, const BYTE *entryId, const SYSTEMTIME &localTime);

    // The sink the store context manager keeps for a store in Outlook, advised, with one reference.
    static IUnknown *Create(IMsgStore *store);

private:
    Util::CriticalSection m_cs;
    IMsgStore *m_pStore = nullptr;
    ULONG m_ulConnection = 0;
};

}  // namespace Korvex::Store

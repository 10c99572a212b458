// An Outlook task as the server's item model (one invitation, one component marked as a task),
// for upload. See OLToKorvex.
#pragma once

#include "Convert/OLToKorvex.h"

namespace Korvex::Mapi {
class Task;
}

namespace Korvex::Mail {

class KVXRPC_API OLToKorvexTask : public OLToKorvex {
public:
    explicit OLToKorvexTask(IMAPISupport *support) : OLToKorvex(support) {}

    HRESULT ConvertTask(IAddrBook *addrBook, IMsgStore *store, Mapi::Task &task, Appointment &appointment,
                        wchar_t *ownerName, wchar_t *ownerEmail);

private:
    HRESULT ProcessInv(Mapi::Task &task, Inv *inv, wchar_t *ownerName, wchar_t *ownerEmail, BOOL isException,
                       double originalStart, const Comp *seriesComp);
    // The task's location into a buffer of 256 characters (longer texts cut to 255).
    void GetTaskLocation(IUnknown *object, wchar_t *location);
};

}  // namespace Korvex::Mail

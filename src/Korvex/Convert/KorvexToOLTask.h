// Writes a server task (the first component of its default invitation) into an Outlook task
// message of the local store and saves it.
//   KorvexToOLTask converter;
//   int ok = converter.ConvertTask(store, table, item, message, entryId, book, support, owner,
//                                  update, &error, &warning);
#pragma once

#include "Convert/KorvexToOL.h"

namespace Korvex::Mapi {
class Task;
}

namespace Korvex::Mail {

class KVXRPC_API KorvexToOLTask : public KorvexToOL {
public:
    KorvexToOLTask();
    ~KorvexToOLTask() override;

    // 1 when the task was written and saved; on 0 the error text is copied out (Util::SafeDelete).
    int ConvertTask(IMsgStore *store, IMAPITable *contentsTable, Appointment &item, IMessage *message,
                    SBinary &entryId, IAddrBook *addrBook, IMimeConvertSupport *support, const wchar_t *ownerAddress,
                    int update, wchar_t **error, wchar_t **warning);

protected:
    int SetTaskProperties(Comp &comp, Mapi::Task &task, int exception, int mimeReminder);
    int SetTaskMAPIProperties(Comp &comp, Mapi::Task &task, const wchar_t *uid, const wchar_t *ownerAddress, int save);

private:
    double m_dReserved = 0.0;
};

}  // namespace Korvex::Mail

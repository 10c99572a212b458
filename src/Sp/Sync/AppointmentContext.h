// What a creation or content edit sends besides its request: the server form of an appointment or
// task, the files to upload (attachments of the series and its exceptions, a contact's photo, a
// message's MIME text, a note's HTML body) and the multipart preamble of each upload. The push
// drives it through the record: prepare, then per upload index contents, preamble and token.
//   AppointmentContext context;
//   if (SUCCEEDED(context.ProcessApptOrTask(store, record))) ... context.GetAttachDetails().size()
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

#include "KvxExports.h"
#include "Mapi/MailItemType.h"
#include "Requests/SetAppointmentRequest.h"

namespace Korvex::Mail {
class Appointment;
class Inv;
}  // namespace Korvex::Mail
namespace Korvex::Rpc {
class AttachmentDetails;
}

namespace Korvex::Sync {

class ChangeRecord;

class KVXSTORE_API AppointmentContext {
public:
    using AttachDetails = std::vector<Rpc::AttachmentDetails *>;
    // Per invite the uploads gathered for it; the details themselves belong to GetAttachDetails.
    using AttachInvMap = Rpc::SetAppointmentRequest::Attachments;

    AppointmentContext();
    ~AppointmentContext();
    AppointmentContext(const AppointmentContext &) = delete;
    AppointmentContext &operator=(const AppointmentContext &) = delete;

    // Builds the server appointment and gathers its attachments; on failure the record is
    // deleted and a local failure report is made.
    HRESULT ProcessApptOrTask(IMsgStore *store, ChangeRecord *record);
    // Gathers a contact's photo (the first one only).
    HRESULT ProcessContact(IMsgStore *store, ChangeRecord *record);
    // The contents of upload index, held by the context; null when there is none.
    IStream *FileUploadContents(IMsgStore *store, ChangeRecord *record, unsigned index, unsigned &size);
    // The preamble of upload index for contacts, appointments and tasks; null otherwise.
    const char *FilePreamble(Mail::MailItemType type, unsigned index);
    void SetFileUploadToken(const std::wstring &token, unsigned index);

    Mail::Appointment *GetKorvexAppt() const { return m_pAppt; }
    const AttachInvMap &GetAttachInvMap() const { return m_attachInvMap; }
    const AttachDetails &GetAttachDetails() const { return m_attachDetails; }

    // The preamble of one upload, byte for byte (UTF-8 texts; CR, LF and quotes are dropped from
    // the content type and id).
    static std::string GeneratePreamble(const std::wstring &fileName, const std::wstring &contentType,
                                        const std::wstring &contentId);

private:
    void Cleanup();
    void ExtractAppointmentAttachments(IMsgStore *store);
    void ExtractInvAttachments(IMsgStore *store, Mail::Inv *inv);
    void ExtractContactAttachments(IMessage *contact);
    HRESULT ReportFailure(IMsgStore *store, ChangeRecord *record, HRESULT hr);

    Mail::Appointment *m_pAppt = nullptr;
    AttachInvMap m_attachInvMap;
    AttachDetails m_attachDetails;
};

}  // namespace Korvex::Sync

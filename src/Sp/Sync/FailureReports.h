// Sync failure reports: unread, high-importance messages "from" the account in the store, with a
// description and attachments carrying the failed item and the XML exchanged with the server; in
// the BES edition also files under the log folder. These are the functions every report is built
// from, and the local report of a change record that could not be prepared for upload.
//   AddLocalFailuresMessage(MAPI_E_NOT_FOUND, nullptr, record, store, SyncType::Delta);
// None throws: failures are logged and returned as HRESULTs or false.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <utility>
#include <vector>

#include "KvxExports.h"

struct IXMLDOMDocument2;

namespace Korvex::Rpc {
class FileUploadFaultException;
class Request;
class Response;
class SoapFaultResponse;
}  // namespace Korvex::Rpc

namespace Korvex::Sync {

class ChangeRecord;

enum class SyncType { Initial, Delta };

// The account the reports come from; the first call in the process wins. Until it is made the
// reports come from the store's owner.
KVXSTORE_API void SetFailureReportSender(const wchar_t *name, const wchar_t *address);
// Forgets the sender, so the next SetFailureReportSender wins again (tests log on as several accounts).
KVXSTORE_API void ResetFailureReportSender();
// Fills and saves a message just created as the base failure message.
KVXSTORE_API HRESULT PopulateBaseFailureMessage(IMAPIProp *message, const std::wstring &subject,
                                                const std::wstring &body, IMsgStore *store);
// The record's object's subject in apostrophes, or "<untitled>"; subject unchanged when the
// object does not open or is not a message.
KVXSTORE_API HRESULT ExtractFailedMessageSubject(IMsgStore *store, ChangeRecord *record, std::wstring &subject);
KVXSTORE_API HRESULT SetMessageAttachmentText(IMessage *message, const std::wstring &name, const std::wstring &text);
KVXSTORE_API HRESULT SetMessageAttachmentTextEmbedded(IMsgStore *store, IMessage *message, ChangeRecord *record);
// Attaches each file as text ("obj_request_" ... by type) and deletes it.
KVXSTORE_API HRESULT SetObjRPCAttachments(const std::vector<std::wstring> &files, ULONG type, IMessage *message);
// The folder of the logging setting FileName, allocated with Mapi::Memory.
KVXSTORE_API bool GetErrorFileFolder(wchar_t **folder);
// Makes log folder\subfolder and a new file prefix in it (allocated with Mapi::Memory).
KVXSTORE_API bool GetFailuresPrefix(wchar_t **prefix, const wchar_t *subfolder);
KVXSTORE_API HRESULT WriteTextToFile(const wchar_t *text, const wchar_t *path);
// The bytes as they are.
KVXSTORE_API HRESULT WriteBytesToFile(const std::string &bytes, const wchar_t *path);
KVXSTORE_API HRESULT WriteSourceMessageToFile(IMsgStore *store, ChangeRecord *record, const wchar_t *path);
KVXSTORE_API bool DeliverFailuresNotifications(IMsgStore *store, SBinary *entryId);
// Both take over one reference of the store.
KVXSTORE_API void DoSetStorePropQuotaExeededMsgTime(IMsgStore *store);
KVXSTORE_API bool IsQuotaExeededAddServerMsgDue(IMsgStore *store, Rpc::SoapFaultResponse *fault);

// The text of "error_report.xml": SyncError with Request and, when given, Response, both passed
// through the log redactor. Empty when no document can be made.
KVXSTORE_API std::wstring ErrorReportXml(IXMLDOMDocument2 *request, IXMLDOMDocument2 *response);
// XML or text from a request or response with its secrets masked.
KVXSTORE_API std::wstring RedactedReportText(const std::wstring &text);

// The local failure report of a change record (appointment, task or contact that could not be
// prepared). description may be null: the system's text of the error is used.
KVXSTORE_API HRESULT AddLocalFailuresMessage(HRESULT error, const wchar_t *errorDescription, ChangeRecord *record,
                                             IMsgStore *store, SyncType syncType);
// The description text of that report.
KVXSTORE_API std::wstring LocalFailureDescription(HRESULT error, const wchar_t *errorSource,
                                                  const wchar_t *errorDescription, ChangeRecord *record,
                                                  SyncType syncType);

// The files a sync handler wrote for its failed objects: requests, responses and MIME texts.
struct SyncFailureFiles {
    std::vector<std::wstring> lists[3];
};
// A message a handler collected while converting it: its description and its MIME text.
using CollectedMessage = std::pair<std::wstring, std::string>;

// The description of a sync answer's failures (warning: of its warnings).
KVXSTORE_API std::wstring DescribeSyncFailures(const std::vector<std::wstring> &errorIds,
                                               const std::vector<CollectedMessage> &messages,
                                               const wchar_t *tokenBefore, SyncType syncType, IMsgStore *store,
                                               bool warning);
// The local failure report of a sync answer: "Local Failure Notice" with the answer as
// "sync_response.xml" (its secrets masked) and the handler's files, or "Local Warning Notice" in
// Local Failures alone. The answer is read from the start of its stream, piece by piece (UTF-8, as
// the server sent it); every file of the lists is deleted, whatever the report comes to. In the
// BES edition the answer, the description and each collected MIME text are also filed under one
// prefix of "local_failures".
KVXSTORE_API HRESULT AddLocalFailuresMessage(const std::vector<std::wstring> &errorIds,
                                             const std::vector<CollectedMessage> &messages, const wchar_t *tokenBefore,
                                             IStream *response, const SyncFailureFiles &files,
                                             IMsgStore *store, SyncType syncType, bool warning);
// The same with the answer's text at hand.
KVXSTORE_API HRESULT AddLocalFailuresMessage(const std::vector<std::wstring> &errorIds,
                                             const std::vector<CollectedMessage> &messages, const wchar_t *tokenBefore,
                                             const std::wstring &responseXml, const SyncFailureFiles &files,
                                             IMsgStore *store, SyncType syncType, bool warning);
// Copies XML or text (UTF-8) from the source to the sink, its secrets masked, in pieces cut
// before a tag; the first failure of the source or of the sink.
KVXSTORE_API HRESULT CopyRedacted(ISequentialStream *source, ISequentialStream *sink);
// An attachment of the message with the source's bytes, its secrets masked.
KVXSTORE_API HRESULT SetMessageAttachmentStream(IMessage *message, const std::wstring &name,
                                                ISequentialStream *source);

// The computer's name as the reports show it; empty when it cannot be read into 16 characters.
KVXSTORE_API std::wstring ReportComputerName();
// The lines of a report that name the computer, this system's version and the server's.
KVXSTORE_API std::wstring ReportVersionLines();
// The server's version up to its first blank ("<Unavailable>" without one); false without a session.
KVXSTORE_API bool GetShortServerVersion(std::wstring &version);

// The description of a server failure; record, status code and error text may be missing (a GAL
// failure has no record).
KVXSTORE_API std::wstring DescribeServerFailure(ChangeRecord *record, const char *statusCode, const char *errorText);
// The server refused a change record: "Server Failure Notice" with the exchange as
// "error_report.xml" and the failed item.
KVXSTORE_API HRESULT AddServerFailuresMessage(Rpc::Request *request, Rpc::Response *response, ChangeRecord *record,
                                              IMsgStore *store);
// The upload of a change record's content failed.
KVXSTORE_API HRESULT FilUplAddServerFailuresMessage(Rpc::Request *request, const Rpc::FileUploadFaultException &fault,
                                                    ChangeRecord *record, IMsgStore *store);
// A GAL sync request failed: "GAL Sync Failure Notice" in Server Failures, none for an unknown
// document.
KVXSTORE_API HRESULT GALAddServerFailuresMessage(IMsgStore *store, Rpc::Request *request, Rpc::Response *response);

}  // namespace Korvex::Sync

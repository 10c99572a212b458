// The frame's message downloads: one message by its own request, a batch as one zip download,
// and what both stamp on the message before it is saved and mapped.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>

#include "Context/IStoreContext.h"
#include "Convert/MapiSupConvertSup.h"
#include "Convert/MimeToMapiConverter.h"
#include "IdMap/IdMapper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/ItemTags.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Connection.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/MailboxUnreachableException.h"
#include "Rpc/MailServiceException.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "Rpc/ZipInputStream.h"
#include "SaxHandlers/ItemRewrite.h"
#include "SaxHandlers/KorvexHeaders.h"
#include "SaxHandlers/MeetingStampMap.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Settings/TestMode.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerDownload.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Detail() { return SynchronizerLog::Detail(); }

constexpr size_t kSingleHead = 6144;
constexpr size_t kZipHead = 4096;
constexpr ULONG kForceSave = FORCE_SAVE;
constexpr ULONG kRemoteStatusMask = 0x3000;  // MSGSTATUS_REMOTE_DOWNLOAD | MSGSTATUS_REMOTE_DELETE
constexpr LONG kHeaderOnlySideEffects = 269;
constexpr LONG kHeaderOnlyIcon = 263;
constexpr ULONG kPrIconIndex = PROP_TAG(PT_LONG, 0x1080);
constexpr ULONGLONG kHugeMime = 104857600;
constexpr DWORD kCannotConnect = 12029;
constexpr DWORD kInvalidServerResponse = 12152;
constexpr DWORD kSecureFailure = 12175;
constexpr DWORD kServerError = 500;
const wchar_t kSeparator[] = L"-----------------------------------------------------------------";

volatile LONG g_zipMessageCounter = 0;

// The first bytes of a download, from its stream (put back at its start) or its buffer.
bool ReadHead(IStream *stream, const void *buffer, int size, size_t limit, std::string &head,
              const wchar_t *function)
{
    head.assign(limit + 1, '\0');
    if (stream) {
        LARGE_INTEGER zero{};
        HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"failed to Seek in iStream: %x", static_cast<unsigned>(hr));
            return false;
        }
        ULONG read = 0;
        hr = stream->Read(head.data(), static_cast<ULONG>(limit), &read);
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"unable to read first part of stream data into memory");
            return false;
        }
        head.resize(read);
        return true;
    }
    if (!buffer) {
        Error(function, __LINE__)(L"NULL mime buffer");
        return false;
    }
    head.assign(static_cast<const char *>(buffer), std::min(limit, static_cast<size_t>(size > 0 ? size : 0)));
    return true;
}

// Whether the message carries transport headers (a large value through its stream).
bool HasTransportHeaders(IMessage *message)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::HasTransportHeaders";
    Util::ScopedBuffer<SPropValue> value;
    HRESULT hr = HrGetOneProp(message, PR_TRANSPORT_MESSAGE_HEADERS_W, value.Out());
    if (SUCCEEDED(hr) && value && value->ulPropTag == PR_TRANSPORT_MESSAGE_HEADERS_W) {
        return value->Value.lpszW && *value->Value.lpszW;
    }
    if (hr != MAPI_E_NOT_ENOUGH_MEMORY && !(value && PROP_TYPE(value->ulPropTag) == PT_ERROR &&
                                            value->Value.err == MAPI_E_NOT_ENOUGH_MEMORY)) {
        Comment()(L"HasTransportHeaders: returning FALSE.  hResult == 0x%08x", static_cast<unsigned>(hr));
        return false;
    }
    Util::ScopedInterface<IStream> stream;
    hr = message->OpenProperty(PR_TRANSPORT_MESSAGE_HEADERS_W, &IID_IStream, 0, 0,
                               reinterpret_cast<IUnknown **>(stream.Out()));
    if (FAILED(hr) || !stream) {
        Error(function, __LINE__)(L"HasTransportHeaders: OpenProperty error 0x%08x on PR_TRANSPORT_MESSAGE_HEADERS",
                                  static_cast<unsigned>(hr));
        return false;
    }
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        Error(function, __LINE__)(
            L"HasTransportHeaders: Stat error 0x%08x on PR_TRANSPORT_MESSAGE_HEADERS stream", static_cast<unsigned>(hr));
        return false;
    }
    return stat.cbSize.QuadPart != 0;
}

}  // namespace

bool IsOrdinaryFolder(IMAPIProp *folder)
{
    SizedSPropTagArray(2, tags) = {2, {PR_OBJECT_TYPE, PR_FOLDER_TYPE}};
    ULONG count = 0;
    Util::ScopedBuffer<SPropValue> values;
    if (!folder || FAILED(folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, values.Out())) ||
        !values || count != 2) {
        return false;
    }
    const SPropValue *v = values.Get();
    return !(v[0].ulPropTag == PR_OBJECT_TYPE && v[0].Value.l != MAPI_FOLDER) &&
           !(v[1].ulPropTag == PR_FOLDER_TYPE && v[1].Value.l == FOLDER_SEARCH);
}

namespace {

// Whether a zip entry's name ("258.meta", "258.eml") allows the id: a name whose stem is a
// number must be that id.
bool NamesId(const std::wstring &name, long id)
{
    const size_t dot = name.rfind(L'.');
    long long stem = 0;
    return !ParseDecimal(name.substr(0, dot), stem) || stem == id;
}

// A message rewritten from the server loses its old body in every form, so that no stale
// alternative outlives the new content.
void ClearBodies(IMessage *message)
{
    SizedSPropTagArray(4, bodies) = {
        4, {PR_BODY_W, PR_RTF_COMPRESSED, PROP_TAG(PT_BINARY, 0x1013), PR_RTF_IN_SYNC}};
    message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&bodies), nullptr);
}

// A download's buffer or stream, freed with the holder.
struct Download {
    void *body = nullptr;
    int size = 0;
    IStream *stream = nullptr;
    bool inStream = false;
    ~Download() { Free(); }
    void Free()
    {
        Rpc::Connection::FreeBuff(static_cast<char *>(body));
        body = nullptr;
        if (stream) {
            stream->Release();
            stream = nullptr;
        }
    }
};

}  // namespace

struct SyncSAXHandler::DownloadStamps {
    bool propsRead = false;
    ULONG messageFlags = 0;
    bool flagsRead = false;
};

MapiSupConvertSup *SyncSAXHandler::ConvertSupport()
{
    if (!m_pConvertSupport) {
        std::wstring profile;
        if (m_pContext) {
            m_pContext->GetProfileName(profile);
        }
        m_pConvertSupport = std::make_unique<MapiSupConvertSup>(Rpc::UserSession::GetSupportObject(profile.c_str()));
    }
    return m_pConvertSupport.get();
}

Rpc::KorvexConnection *SyncSAXHandler::ItemConnection()
{
    if (!m_pItemConnection && m_pConnection) {
        m_pItemConnection = std::make_unique<Rpc::KorvexConnection>(L"Sync items", *m_pConnection, FALSE);
        m_pItemConnection->SetSurrogateProgressTask(m_pConnection->GetProgressTask());
    }
    return m_pItemConnection.get();
}

Rpc::Response *SyncSAXHandler::SendItemRequest(Rpc::Request &request, const wchar_t *function)
{
    Rpc::KorvexConnection *connection = ItemConnection();
    if (!connection || !m_pSession) {
        return nullptr;
    }
    if (m_pContext && !m_pContext->IsPrimaryStore()) {
        GUID owner{};
        if (!m_pContext->GetStoreOwnerGuid(owner)) {
            Warning(function, __LINE__)(L"could not retrieve the owner guid");
        }
    }
    SetRequestTargetAccount(&request, m_pContext);
    m_bItemGone = false;
    Rpc::Response *answer = nullptr;
    try {
        connection->SendRequestSynchronousKC(request, &answer, function, __LINE__);
    } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ErrorCode());
        throw;
    } catch (const Rpc::SoapFaultResponse &fault) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", fault.ErrorCode());
        m_bItemGone = Rpc::MailServiceException::IsDeletedOnServer(fault.ErrorCode());
        return nullptr;
    }
    if (auto *fault = dynamic_cast<Rpc::SoapFaultResponse *>(answer)) {
        Error(function, __LINE__)(L"Response is soap error exception (%s).", fault->ErrorCode());
        m_bItemGone = Rpc::MailServiceException::IsDeletedOnServer(fault->ErrorCode());
        Rpc::Response::Manager::DeleteResponse(answer);
        return nullptr;
    }
    return answer;
}

IMessage *SyncSAXHandler::MessageToWrite(IMAPIFolder *parent, long id, bool update, bool map, bool clearBodies,
                                         const wchar_t *function)
{
    Util::ScopedInterface<IMessage> message;
    bool created = false;
    if (update) {
        message.Reset(OpenMappedMessage(id));
        if (!message) {
            Error(function, __LINE__)(L"failed to open existing message (kvd = %d)", static_cast<int>(id));
            return nullptr;
        }
    } else {
        if (map) {
            message.Reset(FindUnmappedCopy(parent, id));
        }
        if (!message) {
            if (!parent || FAILED(parent->CreateMessage(nullptr, 0, message.Out())) || !message) {
                Error(function, __LINE__)(L"failed to create new message for (kvd = %d)", static_cast<int>(id));
                return nullptr;
            }
            created = true;
        }
    }
    if (!created) {
        ClearAttachmentsAndRecipients(message.Get());
        if (clearBodies) {
            ClearBodies(message.Get());
            // The follow-up flag is written again only when the server's flags still have it.
            SizedSPropTagArray(3, flag) = {3, {Mapi::kPrFlagStatus, Mapi::kPrFlagIcon, Mapi::kPrTodoItemFlags}};
            message->DeleteProps(reinterpret_cast<SPropTagArray *>(&flag), nullptr);
        }
    }
    IMessage *out = message.Get();
    out->AddRef();
    return out;
}

IMessage *SyncSAXHandler::OpenMappedMessage(long id)
{
    ULONG type = 0;
    IUnknown *object = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &object) || !object) {
        return nullptr;
    }
    Util::ScopedInterface<IUnknown> held(object);
    IMessage *message = nullptr;
    if (FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(&message)))) {
        return nullptr;
    }
    return message;
}

IMessage *SyncSAXHandler::FindUnmappedCopy(IMAPIFolder *folder, long id)
{
    if (!folder || !m_pNamedProps || id <= 0) {
        return nullptr;
    }
    const ULONG idTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    Util::ScopedInterface<IMAPITable> table;
    if (FAILED(folder->GetContentsTable(MAPI_UNICODE, table.Out())) || !table) {
        return nullptr;
    }
    SPropValue wanted{};
    wanted.ulPropTag = idTag;
    wanted.Value.l = id;
    SRestriction same{};
    same.rt = RES_PROPERTY;
    same.res.resProperty.relop = RELOP_EQ;
    same.res.resProperty.ulPropTag = idTag;
    same.res.resProperty.lpProp = &wanted;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    Util::ScopedRowSet rows;
    if (FAILED(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(table->Restrict(&same, 0)) || FAILED(table->QueryRows(1, 0, rows.Out())) || !rows ||
        rows->cRows == 0 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
        return nullptr;
    }
    const SBinary &eid = rows->aRow[0].lpProps[0].Value.bin;
    ULONG type = 0;
    IMessage *message = nullptr;
    if (FAILED(folder->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), &IID_IMessage, MAPI_MODIFY, &type,
                                 reinterpret_cast<IUnknown **>(&message))) ||
        !message) {
        return nullptr;
    }
    Comment()(L"id %d was written before but not mapped: rewriting that message", static_cast<int>(id));
    return message;
}

void SyncSAXHandler::StampDownloadedMessage(IMessage *message, IMAPIFolder *parent, const KorvexHeaders &headers,
                                            bool headersOnly, bool singleRoad, DownloadStamps &stamps)
{
    SizedSPropTagArray(4, first) = {4, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS}};
    ULONG count = 0;
    Util::ScopedBuffer<SPropValue> values;
    std::wstring messageClass;
    if (SUCCEEDED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&first), MAPI_UNICODE, &count, values.Out())) &&
        values && count == 4) {
        stamps.propsRead = true;
        if (values.Get()[2].ulPropTag == PR_MESSAGE_CLASS_W && values.Get()[2].Value.lpszW) {
            messageClass = values.Get()[2].Value.lpszW;
        }
        if (values.Get()[3].ulPropTag == PR_MESSAGE_FLAGS) {
            stamps.messageFlags = static_cast<ULONG>(values.Get()[3].Value.l);
            stamps.flagsRead = true;
        }
    }
    if (m_pContext) {
        m_pContext->ApplyOutlookAccountProperties(message, HasTransportHeaders(message) ? TRUE : FALSE,
                                                  singleRoad && headersOnly ? TRUE : FALSE);
    }
    if (headers.antivirus) {
        SPropValue scanned{};
        scanned.ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_AVG_PROCESSED, PT_BOOLEAN);
        scanned.Value.b = TRUE;
        if (SUCCEEDED(message->SetProps(1, &scanned, nullptr))) {
            Comment()(L"PR_AVG_PROCESSED etc set from headers");
        }
    }
    SetRcvdRepresentingProps(message, headers.intendedFor);
    const ULONG headerTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_ACCT_FLAG, PT_LONG);
    const ULONG sideEffectsTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidSideEffects, PT_LONG);
    if (headersOnly) {
        SPropValue marks[3] = {};
        marks[0].ulPropTag = headerTag;
        marks[0].Value.l = 1;
        marks[1].ulPropTag = sideEffectsTag;
        marks[1].Value.l = kHeaderOnlySideEffects;
        marks[2].ulPropTag = kPrIconIndex;
        marks[2].Value.l = kHeaderOnlyIcon;
        message->SetProps(3, marks, nullptr);
        if (!m_nPreserveHeaders) {
            SizedSPropTagArray(1, gone) = {1, {PR_TRANSPORT_MESSAGE_HEADERS_W}};
            message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr);
        }
    } else {
        SPropValue mark{};
        mark.ulPropTag = headerTag;
        mark.Value.l = 0;
        message->SetProps(1, &mark, nullptr);
        SizedSPropTagArray(2, gone) = {
            2, {sideEffectsTag, m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_REMOTE_PROP_8F03, PT_UNICODE)}};
        message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr);
    }
    if (singleRoad) {
        ResolveAliases(message);
        if (_wcsnicmp(messageClass.c_str(), L"ipm.schedule.meeting.resp", 25) == 0) {
            EliminateDuplicateRecipient(message);
        }
    }
    if (Mapi::IsBESKVX() && _wcsnicmp(messageClass.c_str(), L"ipm.schedule.meeting", 20) == 0) {
        StampMeeting(message);
    }
    if (Mapi::IsBESKVX() && singleRoad && parent) {
        const ULONG idTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
        SizedSPropTagArray(2, folderTags) = {2, {idTag, PR_ENTRYID}};
        ULONG folderCount = 0;
        Util::ScopedBuffer<SPropValue> folderValues;
        if (SUCCEEDED(parent->GetProps(reinterpret_cast<LPSPropTagArray>(&folderTags), 0, &folderCount,
                                       folderValues.Out())) &&
            folderValues && folderCount == 2 && folderValues.Get()[0].ulPropTag == idTag &&
            folderValues.Get()[0].Value.l == 5 && folderValues.Get()[1].ulPropTag == PR_ENTRYID) {
            SPropValue sent{};
            sent.ulPropTag = PR_SENTMAIL_ENTRYID;
            sent.Value.bin = folderValues.Get()[1].Value.bin;
            message->SetProps(1, &sent, nullptr);
        }
    }
}

void SyncSAXHandler::StampMeeting(IMessage *message)
{
    const ULONG uidTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidGlobalObjectId, PT_BINARY);
    Util::ScopedBuffer<SPropValue> uid;
    Util::ScopedBuffer<SPropValue> id;
    const ULONG idTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    if (FAILED(HrGetOneProp(message, uidTag, uid.Out())) || !uid || uid->ulPropTag != uidTag ||
        FAILED(HrGetOneProp(message, idTag, id.Out())) || !id || id->ulPropTag != idTag) {
        return;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SPropValue stamps[2] = {};
    stamps[0].ulPropTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidAttendeeCriticalChange, PT_SYSTIME);
    stamps[0].Value.ft = now;
    stamps[1].ulPropTag = PR_OWNER_APPT_ID;
    stamps[1].Value.l = id->Value.l;
    message->SetProps(2, stamps, nullptr);
    MeetingStampMap::Instance().Put(
        std::vector<BYTE>(uid->Value.bin.lpb, uid->Value.bin.lpb + uid->Value.bin.cb), id->Value.l, now);
}

int SyncSAXHandler::DownloadCreateMessage(long id, IMAPIFolder *parent, int *skipped, int update, int map,
                                          std::vector<BYTE> *entryId, int pd)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::DownloadCreateMessage";
    if (skipped) {
        *skipped = 0;
    }
    if (!parent && !update) {
        Error(function, __LINE__)(L"parent folder for message id: %d does not exist", static_cast<int>(id));
        return 0;
    }
    if (parent) {
        if (!IsOrdinaryFolder(parent)) {
            Error(function, __LINE__)(
                L"parent folder for message id: %d is not really a folder, abort! probably a reserved folder",
                static_cast<int>(id));
            return 0;
        }
    }
    Rpc::KorvexConnection *connection = ItemConnection();
    if (!connection || !m_pSession) {
        return 0;
    }
    const bool headersOnly = m_nHeadersFirst && !pd;
    std::wstring url = BuildItemDownloadUrl(id, m_pContext, true, headersOnly);
    Download download;
    try {
        connection->DoGetSynchronousUsingSessAuthTokKC(*m_pSession, url.data(), &download.body, &download.size,
                                                          &download.stream, &download.inStream, false, function,
                                                          __LINE__);
    } catch (const Rpc::FileDownloadFaultException &e) {
        Error(function, __LINE__)(L"Response is error message:");
        Error(function, __LINE__)(L"%hs", e.ErrorText() ? e.ErrorText() : "");
        throw;
    }
    std::string head;
    if (download.inStream && !download.stream) {
        Error(function, __LINE__)(L"NULL stream interface");
        return 0;
    }
    if (!ReadHead(download.inStream ? download.stream : nullptr, download.body, download.size, kSingleHead, head,
                  function)) {
        return 0;
    }
    if (!download.inStream) {
        m_lastMime.assign(static_cast<const char *>(download.body), static_cast<size_t>(download.size));
    }
    std::string title;
    const int status = Rpc::KorvexConnection::ParseHtmlError(head.c_str(), title);
    if (status != -1) {
        RecordItemError(id, L"File download HTTP error.", status, 0, status != 404 ? 1 : 0);
        Error(function, __LINE__)(L"File download HTTP error %d on id %d - %hs", status, static_cast<int>(id),
                                  title.c_str());
        GiveUpItemForErrorPage(status);
        return 0;
    }
    KorvexHeaders headers;
    const bool primary = m_pContext && m_pContext->IsPrimaryStore();
    if (!ParseSomeKorvexHeaders(head.data(), head.size(), primary, Mapi::IsBESKVX(), headers)) {
        Comment()(L"x flag -- ignore message");
        if (skipped) {
            *skipped = 1;
        }
        return 0;
    }
    Util::ScopedInterface<IMessage> message(MessageToWrite(parent, id, update, map, true, function));
    if (!message) {
        return 0;
    }
    int converted = 0;
    {
        std::unique_ptr<Mail::MimeToMapiConverter> converter =
            download.inStream ? std::make_unique<Mail::MimeToMapiConverter>(download.stream, ConvertSupport(), m_tagMap,
                                                                            m_pStore, headersOnly ? TRUE : FALSE)
                              : std::make_unique<Mail::MimeToMapiConverter>(
                                    static_cast<const char *>(download.body), static_cast<ULONG>(download.size),
                                    ConvertSupport(), m_tagMap, m_pStore, headersOnly ? TRUE : FALSE);
        converted = converter->ConvertViaIConvSess(message.Get(), id, headers.tags, headers.tagNames,
                                                   headers.conversation, headers.received, headers.flags,
                                                   headers.share ? 1 : 0);
        if (converter->HasLocalFailure()) {
            Error(function, __LINE__)(
                L"failed during MIME to MAPI conversion, creating local failure for message (%d)", static_cast<int>(id));
            AddMimeConversionFailure(id, converter->GetLocalFailureText(),
                                     download.inStream ? converter->GetFailedMIMEBody() : m_lastMime);
        }
    }
    download.Free();
    if (!converted) {
        Error(function, __LINE__)(L"failed on Mime to MAPI conversion");
        return 0;
    }
    DownloadStamps stamps;
    StampDownloadedMessage(message.Get(), parent, headers, headersOnly, true, stamps);
    const ULONG saveFlags = Mapi::GetSaveChangesFlags(message.Get(), kForceSave, IsInitialFamily() ? TRUE : FALSE,
                                                      primary ? TRUE : FALSE, update ? TRUE : FALSE,
                                                      headers.returnPath ? TRUE : FALSE);
    HRESULT hr = Mapi::WrapSaveChanges(message.Get(), saveFlags | KEEP_OPEN_READWRITE, FALSE);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SaveChanges failed for message id %d, hr: 0x%08x", static_cast<int>(id),
                                  static_cast<unsigned>(hr));
        return 0;
    }
    Util::ScopedBuffer<SPropValue> eid;
    HrGetOneProp(message.Get(), PR_ENTRYID, eid.Out());
    if (pd && eid && eid->ulPropTag == PR_ENTRYID) {
        Util::ScopedBuffer<SPropValue> parentEid;
        Util::ScopedInterface<IMAPIFolder> owner;
        ULONG type = 0;
        if (!parent && SUCCEEDED(HrGetOneProp(message.Get(), PR_PARENT_ENTRYID, parentEid.Out())) && parentEid) {
            m_pStore->OpenEntry(parentEid->Value.bin.cb, reinterpret_cast<LPENTRYID>(parentEid->Value.bin.lpb),
                                &IID_IMAPIFolder, MAPI_MODIFY, &type, reinterpret_cast<IUnknown **>(owner.Out()));
        }
        IMAPIFolder *folder = parent ? parent : owner.Get();
        ULONG old = 0;
        if (folder) {
            folder->SetMessageStatus(eid->Value.bin.cb, reinterpret_cast<LPENTRYID>(eid->Value.bin.lpb), 0,
                                     kRemoteStatusMask, &old);
        }
    }
    if (stamps.propsRead) {
        if (parent) {
            Mapi::UpdateFolderModificationTime(parent, m_pNamedProps);
        }
        if (!IsInitialFamily() && !update && headers.returnPath && primary &&
            (!stamps.flagsRead || !(stamps.messageFlags & MSGFLAG_READ))) {
            m_newMailIds.push_back(id);
        }
    }
    if (map && m_pIdMapper) {
        m_pIdMapper->Put(id, message.Get(), 0);
        Util::TestModeTerminate(L"TermAfterIDMPut", 1);
    }
    if (entryId && eid && eid->ulPropTag == PR_ENTRYID) {
        entryId->assign(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
    }
    m_lastMime.clear();
    return 1;
}

int SyncSAXHandler::CreateMessageFromZip(long id, IMAPIFolder *parent, const BYTE *mime, int mimeSize,
                                         IStream *mimeStream, const std::string &meta, int *skipped, int update,
                                         int map, std::vector<BYTE> *entryId)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::CreateMessageFromZip";
    if (skipped) {
        *skipped = 0;
    }
    std::string head;
    if (!mime && !mimeStream) {
        Error(function, __LINE__)(L"No MIME supplied.");
        return 0;
    }
    if (!ReadHead(mimeStream, mime, mimeSize, kZipHead, head, function)) {
        return 0;
    }
    Detail()(L"\r\nMETA from ZIP:\r\n-------------\r\n%hs%s", meta.substr(0, 1024).c_str(),
             meta.size() > 1024 ? L"## TRUNCATED META ##" : L"*end*\r\n");
    Detail()(L"\r\nEML from ZIP:\r\n------------\r\n%hs%s", head.substr(0, 512).c_str(),
             head.size() > 512 ? L"## TRUNCATED MIME ##" : L"*end*\r\n");
    KorvexHeaders headers;
    const bool primary = m_pContext && m_pContext->IsPrimaryStore();
    if (!ParseSomeKorvexHeaders(head.data(), head.size(), primary, Mapi::IsBESKVX(), headers)) {
        Warning(function, __LINE__)(L"x flag -- ignore message");
        if (skipped) {
            *skipped = 1;
        }
        return 0;
    }
    // The meta's values stand for the message; without a readable meta they stay empty.
    KorvexHeaders fromMeta = headers;
    fromMeta.tags.clear();
    fromMeta.tagNames.clear();
    fromMeta.conversation.clear();
    fromMeta.received.clear();
    fromMeta.flags.clear();
    GetKorvexHeadersFromJSON(meta, fromMeta);
    if (fromMeta.flags.find('x') != std::string::npos) {
        Warning(function, __LINE__)(L"x flag -- ignore message");
        if (skipped) {
            *skipped = 1;
        }
        return 0;
    }
    Util::ScopedInterface<IMessage> message(MessageToWrite(parent, id, update, map, true, function));
    if (!message) {
        return 0;
    }
    const bool headersOnly = m_nHeadersFirst != 0;
    int converted = 0;
    {
        std::unique_ptr<Mail::MimeToMapiConverter> converter =
            mimeStream ? std::make_unique<Mail::MimeToMapiConverter>(mimeStream, ConvertSupport(), m_tagMap, m_pStore,
                                                                     headersOnly ? TRUE : FALSE)
                       : std::make_unique<Mail::MimeToMapiConverter>(reinterpret_cast<const char *>(mime),
                                                                     static_cast<ULONG>(mimeSize), ConvertSupport(),
                                                                     m_tagMap, m_pStore, headersOnly ? TRUE : FALSE);
        converted = converter->ConvertViaIConvSess(message.Get(), id, fromMeta.tags, fromMeta.tagNames,
                                                   fromMeta.conversation, fromMeta.received, fromMeta.flags,
                                                   headers.share ? 1 : 0);
        if (converter->HasLocalFailure()) {
            Error(function, __LINE__)(
                L"failed during MIME to MAPI conversion, creating local failure for message (%d)", static_cast<int>(id));
            AddMimeConversionFailure(
                id, converter->GetLocalFailureText(),
                mimeStream ? converter->GetFailedMIMEBody()
                           : std::string(reinterpret_cast<const char *>(mime), static_cast<size_t>(mimeSize)));
        }
    }
    if (!converted) {
        Error(function, __LINE__)(L"failed on Mime to MAPI conversion");
        return 0;
    }
    DownloadStamps stamps;
    StampDownloadedMessage(message.Get(), parent, headers, headersOnly, false, stamps);
    HRESULT hr = Mapi::WrapSaveChanges(message.Get(), kForceSave | KEEP_OPEN_READWRITE, FALSE);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"SaveChanges failed for message id %d, hr: 0x%08x", static_cast<int>(id),
                                  static_cast<unsigned>(hr));
        return 0;
    }
    if (stamps.propsRead && !IsInitialFamily() && !update && headers.returnPath && primary &&
        (!stamps.flagsRead || !(stamps.messageFlags & MSGFLAG_READ))) {
        m_newMailIds.push_back(id);
    }
    if (static_cast<ULONGLONG>(mimeSize) > kHugeMime) {
        Util::ScopedBuffer<SPropValue> size;
        if (FAILED(HrGetOneProp(message.Get(), PR_MESSAGE_SIZE, size.Out())) || !size) {
            Warning(function, __LINE__)(L"Failed to read PR_MESSAGE_SIZE");
        } else {
            const double percent = 100.0 * static_cast<double>(static_cast<ULONG>(size->Value.l)) / mimeSize;
            Comment()(L"PR_MESSAGE_SIZE: %d bytes. MimeSize: %d bytes. (%f percent)", static_cast<int>(size->Value.l),
                      mimeSize, percent);
            if (percent < 30.0) {
                Warning(function, __LINE__)(
                    L"Message size (%d bytes) is smaller than expected (%f percent of MimeSize: %d bytes). One or more "
                    L"huge attachments (>100MB) might have been lost",
                    static_cast<int>(size->Value.l), percent, mimeSize);
            }
        }
    }
    if (map && m_pIdMapper) {
        m_pIdMapper->Put(id, message.Get(), 0);
        Util::TestModeTerminate(L"TermAfterIDMPut", 1);
    }
    if (entryId) {
        Util::ScopedBuffer<SPropValue> eid;
        if (SUCCEEDED(HrGetOneProp(message.Get(), PR_ENTRYID, eid.Out())) && eid) {
            entryId->assign(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
        }
    }
    return 1;
}

int SyncSAXHandler::DownloadCreateMessages(const std::vector<long> &ids, IMAPIFolder *parent,
                                           std::vector<long> &done, int update, int map)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::DownloadCreateMessages";
    if (Util::IsTesting(L"PausePreDownloadCreateMessages")) {
        Util::UiSeam::ShowMessageBox(nullptr, L"Click OK to Download Messages", L"Korvex", MB_OK);
    }
    if (ids.empty()) {
        return 1;
    }
    if (IsAbortSignalled() || !m_pConnection) {
        return 0;
    }
    Comment()(L"%d msg(s) to download in this batch", static_cast<int>(ids.size()));
    const int zipLevel = m_pSession ? m_pSession->SetZipLevel() : -1;
    const bool primary = m_pContext && m_pContext->IsPrimaryStore();
    if (zipLevel < 0 || !primary) {
        if (ids.size() != 1) {
            return 0;
        }
        int skipped = 0;
        const int created = DownloadCreateMessage(ids[0], parent, &skipped, update, map, nullptr, 0);
        if (skipped) {
            done.push_back(ids[0]);
        }
        StepProgress();
        return created || skipped ? 1 : 0;
    }
    if (!parent) {
        Error(function, __LINE__)(L"parent folder for message id: %d does not exist", static_cast<int>(ids[0]));
        return 0;
    }
    {
        if (!IsOrdinaryFolder(parent)) {
            Error(function, __LINE__)(
                L"parent folder for message id: %d is not really a folder, abort! probably a reserved folder",
                static_cast<int>(ids[0]));
            return 0;
        }
    }
    // An id listed twice is fetched and written once.
    std::vector<long> listed;
    for (long id : ids) {
        if (std::find(listed.begin(), listed.end(), id) == listed.end()) {
            listed.push_back(id);
        }
    }
    m_zipLeftOut.clear();
    const std::wstring url = BuildZipDownloadUrl(listed, m_pContext, zipLevel, m_nHeadersFirst != 0);
    Comment()(L"Creating dedicated connection for ZIP download for Servlet URL: '%s'", url.c_str());
    Rpc::KorvexConnection zip(L"Zip async", *m_pConnection, TRUE);
    zip.SetShouldLogBody(false);
    zip.SetConnTimeouts(-1, -1, 30);
    zip.SetSurrogateProgressTask(m_pConnection->GetProgressTask());
    std::vector<long> written;
    int certificateRetry = 0;
    for (;;) {
        Util::ScopedInterface<ISequentialStream> answer;
        try {
            zip.DoGetAsyncKC(m_cookie.c_str(), url.c_str(), m_hAbortEvent, answer.Out(), function, __LINE__);
        } catch (const Rpc::FileDownloadFaultException &e) {
            Error(function, __LINE__)(L"Response is error message:");
            Error(function, __LINE__)(L"%hs", e.ErrorText() ? e.ErrorText() : "");
            wchar_t text[160];
            swprintf(text, 160, L"Failed to download this item - %hs", e.ErrorText() ? e.ErrorText() : "");
            SetItemMessage(text);
            throw;
        }
        Rpc::ZipInputStream *reader = Rpc::ZipInputStream::CreateZipInputStream(answer.Get(), nullptr, 0);
        if (!reader) {
            return 0;
        }
        struct ReaderHolder {
            Rpc::ZipInputStream *p;
            ~ReaderHolder() { p->Release(); }
        } holder{reader};
        Rpc::ZipEntry *entry = reader->GetNextEntry();
        Rpc::Connection *transport = zip.GetConnection();
        const DWORD status = transport ? transport->GetLastHttpStatusCode() : 0;
        if (transport && status >= kServerError) {
            transport->ThrowNginxException(status, function, __LINE__);
        }
        // A whole answer without an entry for an id: the server could not deliver that item.
        auto noteLeftOut = [&] {
            for (long id : listed) {
                if (!*reader->GetErrorText() && std::find(written.begin(), written.end(), id) == written.end()) {
                    m_zipLeftOut.push_back(id);
                }
            }
        };
        if (!entry) {
            SetItemMessage(L"Failed to download this item");
            const DWORD error = transport ? transport->GetLastWinHttpErrAsync() : 0;
            if (error == kCannotConnect || error == kInvalidServerResponse) {
                Error(function, __LINE__)(L"Server inaccessible. WinHTTP error: %d", static_cast<int>(error));
                throw Rpc::MailboxUnreachableException();
            }
            if (error == kSecureFailure && transport && certificateRetry == 0) {
                int retry = 0;
                transport->HandleCertError(error, retry, 0);
                if (retry) {
                    certificateRetry = 1;
                    continue;
                }
            }
            if (error == 0) {
                noteLeftOut();
            }
            return 0;
        }
        std::string pendingMeta;
        std::wstring pendingMetaName;
        bool havePendingMeta = false;
        for (; entry; entry = reader->GetNextEntry()) {
            const std::wstring name = entry->GetName() ? entry->GetName() : L"";
            Comment()(L"FileName:'%s'", name.c_str());
            if (name.size() > 5 && name.compare(name.size() - 5, 5, L".meta") == 0) {
                Comment()(L"Got .meta");
                int size = 0;
                const BYTE *bytes = entry->GetMetaData(&size);
                pendingMeta.assign(bytes ? reinterpret_cast<const char *>(bytes) : "",
                                   bytes && size > 0 ? static_cast<size_t>(size) : 0);
                pendingMetaName = name;
                havePendingMeta = true;
                continue;
            }
            if (!havePendingMeta) {
                Comment()(L"No Meta file found. Skippping mail");
                continue;
            }
            const LONG counter = InterlockedIncrement(&g_zipMessageCounter);
            Comment()(L"Got .eml");
            Comment()(kSeparator);
            Comment()(L"Message Counter: %d", static_cast<int>(counter));
            Comment()(kSeparator);
            int bufferSize = 0;
            const BYTE *buffer = entry->GetMimeData(&bufferSize);
            int streamSize = 0;
            IStream *stream = entry->GetMimeStream(&streamSize);
            if (!buffer && !stream) {
                Warning(function, __LINE__)(L"No MIME found - checking for sync abort.");
                if (IsAbortSignalled()) {
                    return E_FAIL;
                }
                havePendingMeta = false;
                continue;
            }
            // The id is read twice, by the JSON reader and by the frame's meta reader; an entry
            // they disagree on is written under neither.
            long jsonId = 0;
            const bool jsonRead = JsonMetaId(pendingMeta, jsonId);
            const long id = IdFromJsonMeta(pendingMeta);
            havePendingMeta = false;
            if (!jsonRead || jsonId != id || !NamesId(pendingMetaName, id) || !NamesId(name, id)) {
                Warning(function, __LINE__)(L"the meta of entry '%s' names no single id: skipped", name.c_str());
                continue;
            }
            if (id <= 0) {
                continue;
            }
            if (std::find(listed.begin(), listed.end(), id) == listed.end() ||
                std::find(written.begin(), written.end(), id) != written.end()) {
                Warning(function, __LINE__)(L"entry '%s' is for id %d, which this batch did not ask for or has "
                                            L"written already: skipped",
                                            name.c_str(), static_cast<int>(id));
                continue;
            }
            written.push_back(id);
            SetCurrentItemId(id);
            int skipped = 0;
            const int created = CreateMessageFromZip(id, parent, buffer, stream ? streamSize : bufferSize, stream,
                                                     pendingMeta, &skipped, update, map, nullptr);
            if (skipped) {
                Comment()(L"Skipped message-id: %d   Message Counter: %d", static_cast<int>(id),
                          static_cast<int>(counter));
                done.push_back(id);
            } else if (!created) {
                Error(function, __LINE__)(L"Failed message-id: %d   Message Counter: %d", static_cast<int>(id),
                                          static_cast<int>(counter));
                RecordItemFailure(id);
            }
            StepProgress();
            // Kill tests end the process here: part of the batch is in the store and mapped.
            Util::TestModeTerminate(L"TermInZipBatch", created && written.size() < listed.size());
        }
        if (*reader->GetErrorText()) {
            Warning(function, __LINE__)(L"the zip download ended early: %s", reader->GetErrorText());
        }
        noteLeftOut();
        break;
    }
    Mapi::UpdateFolderModificationTime(parent, m_pNamedProps);
    return 1;
}

int SyncSAXHandler::AddMimeConversionFailure(long id, const std::wstring &error, const std::string &mime)
{
    m_conversionFailures.emplace_back(L"id (" + std::to_wstring(id) + L") type(" + m_itemType + L") message(" +
                                          (error.empty() ? std::wstring(L"failed to convert this item from Mime to Mapi")
                                                         : error) +
                                          L")",
                                      mime);
    return 0;
}

HRESULT SyncSAXHandler::DeliverNewMailNotifications()
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::DeliverNewMailNotifications";
    HRESULT result = S_OK;
    for (long id : m_newMailIds) {
        ULONG type = 0;
        IUnknown *object = nullptr;
        if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &object) || !object) {
            continue;
        }
        Util::ScopedInterface<IUnknown> held(object);
        Util::ScopedInterface<IMessage> message;
        if (type != MAPI_MESSAGE ||
            FAILED(object->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Out()))) || !message) {
            continue;
        }
        SizedSPropTagArray(4, tags) = {4, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS}};
        ULONG count = 0;
        Util::ScopedBuffer<SPropValue> values;
        HRESULT hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, values.Out());
        if (hr != S_OK || !values || count != 4) {
            Error(function, __LINE__)(L"failed to deliver new mail notification for message id=%d", static_cast<int>(id));
            result = FAILED(hr) ? hr : E_FAIL;
            continue;
        }
        const SPropValue *v = values.Get();
        NOTIFICATION notification{};
        notification.ulEventType = fnevNewMail;
        notification.info.newmail.cbEntryID = v[0].Value.bin.cb;
        notification.info.newmail.lpEntryID = reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb);
        notification.info.newmail.cbParentID = v[1].Value.bin.cb;
        notification.info.newmail.lpParentID = reinterpret_cast<LPENTRYID>(v[1].Value.bin.lpb);
        notification.info.newmail.ulFlags = MAPI_UNICODE;
        notification.info.newmail.lpszMessageClass = reinterpret_cast<LPTSTR>(v[2].Value.lpszW);
        notification.info.newmail.ulMessageFlags =
            static_cast<ULONG>(v[3].Value.l) | (Mapi::LocalRulesEnabled() ? 0x10000 : 0);
        hr = m_pStore->NotifyNewMail(&notification);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"failed to deliver new mail notification for message id=%d", static_cast<int>(id));
        }
        result = hr;
    }
    m_newMailIds.clear();
    return result;
}

}  // namespace Korvex::Sync::SaxHandlers

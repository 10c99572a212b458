// The frame's contact writer: one contact by its own request, its fields from the server's
// contact and, when it has one, its photo from the contact's MIME form.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <memory>

#include "Context/IStoreContext.h"
#include "Convert/Contact.h"
#include "Convert/L2MContactConverter.h"
#include "Convert/MapiSupConvertSup.h"
#include "Convert/MimeToMapiConverter.h"
#include "IdMap/IdMapper.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/NamedProps.h"
#include "Requests/GetContactsRequest.h"
#include "Requests/GetContactsResponse.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Connection.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "SaxHandlers/ItemRewrite.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Sync/RequestTargetAccount.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerContacts.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }

constexpr ULONG kPrAttachmentContactPhoto = 0x7FFF000B;
const wchar_t kNamespaces[] =
    L"xmlns:mail='urn:korvexMail' xmlns:l='urn:korvex' xmlns:account='urn:korvexAccount' "
    L"xmlns:soap='http://www.w3.org/2003/05/soap-envelope'";

struct ResponseDeleter {
    void operator()(Rpc::Response *response) const { Rpc::Response::Manager::DeleteResponse(response); }
};

std::wstring DocumentText(IXMLDOMDocument2 *document)
{
    BSTR text = nullptr;
    if (!document || FAILED(document->get_xml(&text)) || !text) {
        return std::wstring();
    }
    std::wstring copy(text, SysStringLen(text));
    SysFreeString(text);
    return copy;
}

void SetSelection(IXMLDOMDocument2 *document)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(L"XPath");
    BSTR name = SysAllocString(L"SelectionLanguage");
    document->setProperty(name, value);
    SysFreeString(name);
    VariantClear(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(kNamespaces);
    name = SysAllocString(L"SelectionNamespaces");
    document->setProperty(name, value);
    SysFreeString(name);
    VariantClear(&value);
}

// The attachment's long file name is the server's, or, for a server name without a dot, that
// name with a four-character extension.
bool SameFileName(const wchar_t *server, const wchar_t *local)
{
    if (!server || !local) {
        return false;
    }
    if (_wcsicmp(server, local) == 0) {
        return true;
    }
    const size_t localLength = wcslen(local);
    return !wcschr(server, L'.') && localLength > 4 && wcslen(server) == localLength - 4 &&
           _wcsnicmp(server, local, localLength - 4) == 0;
}

// Marks the attachment that holds the server's photo; true when one was marked.
bool MarkContactPhoto(IMessage *message, const Mail::Contact::AttachmentInfo &info, Mapi::NamedProps *props)
{
    Util::ScopedInterface<IMAPITable> table;
    if (FAILED(message->GetAttachmentTable(MAPI_UNICODE, table.Out())) || !table) {
        return false;
    }
    SizedSPropTagArray(4, columns) = {4, {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_MIME_TAG_W,
                                          PR_ATTACH_LONG_FILENAME_W}};
    Util::ScopedRowSet rows;
    if (FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                              rows.Out())) ||
        !rows) {
        return false;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *row = rows->aRow[i].lpProps;
        if (row[0].ulPropTag != PR_ATTACH_NUM) {
            continue;
        }
        const wchar_t *type = row[2].ulPropTag == PR_ATTACH_MIME_TAG_W ? row[2].Value.lpszW : nullptr;
        const wchar_t *name = row[3].ulPropTag == PR_ATTACH_LONG_FILENAME_W ? row[3].Value.lpszW : nullptr;
        if (info.ContentType() && *info.ContentType() && (!type || _wcsicmp(type, info.ContentType()) != 0)) {
            continue;
        }
        if (!SameFileName(info.FileName(), name)) {
            continue;
        }
        Util::ScopedInterface<IAttach> attachment;
        if (FAILED(message->OpenAttach(static_cast<ULONG>(row[0].Value.l), nullptr, MAPI_MODIFY, attachment.Out())) ||
            !attachment) {
            return false;
        }
        SPropValue photo{};
        photo.ulPropTag = kPrAttachmentContactPhoto;
        photo.Value.b = TRUE;
        if (FAILED(attachment->SetProps(1, &photo, nullptr)) ||
            FAILED(attachment->SaveChanges(KEEP_OPEN_READWRITE))) {
            return false;
        }
        SPropValue picture{};
        picture.ulPropTag = props->GetPropTag(Mapi::NamedProps::PidLidHasPicture, PT_BOOLEAN);
        picture.Value.b = TRUE;
        return SUCCEEDED(message->SetProps(1, &picture, nullptr)) &&
               SUCCEEDED(message->SaveChanges(KEEP_OPEN_READWRITE));
    }
    return false;
}

}  // namespace

int SyncSAXHandler::DownloadCreateContact(long id, IMAPIFolder *parent, int update, int map,
                                          std::vector<BYTE> *entryId, int photoOnly)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::DownloadCreateContact";
    if (!update && !parent) {
        Error(function, __LINE__)(L"no parent folder for new contacts");
        return 0;
    }
    Rpc::GetContactsRequest request(&id, 1, nullptr, 0, 1);
    std::unique_ptr<Rpc::Response, ResponseDeleter> response(SendItemRequest(request, function));
    if (!response) {
        return 0;
    }
    Rpc::KorvexConnection *connection = ItemConnection();
    auto *contacts = dynamic_cast<Rpc::GetContactsResponse *>(response.get());
    if (!contacts || !contacts->GetDocument()) {
        Error(function, __LINE__)(L"unknown soap response.");
        return 0;
    }
    SetLastCall(DocumentText(request.GetDocument()), DocumentText(contacts->GetDocument()), std::string());
    SetSelection(contacts->GetDocument());
    std::unique_ptr<Util::InternalFreeList<Mail::Contact *>> list(
        Mail::Contact::CreateContactList(contacts->GetDocument(), true));
    std::wstring profile;
    if (m_pContext) {
        m_pContext->GetProfileName(profile);
    }
    // The answer must describe this contact: another one is never written under its id.
    bool any = false;
    for (Mail::Contact *contact : *list) {
        if (!contact || contact->GetContId() != id) {
            Warning(function, __LINE__)(L"the answer for contact %d describes contact %d: passed over",
                                        static_cast<int>(id), contact ? static_cast<int>(contact->GetContId()) : 0);
            continue;
        }
        if (any) {
            Warning(function, __LINE__)(L"the answer describes contact %d twice: the first is kept",
                                        static_cast<int>(id));
            break;
        }
        any = true;
        const Mail::Contact::AttachmentInfo &photo = contact->GetImageAttachmentInfo();
        const bool hasAttachment = contact->HasAttachments() || photo.PartIndex() >= 0;
        if (photoOnly && !hasAttachment) {
            return 0;
        }
        Util::ScopedInterface<IMessage> message(MessageToWrite(parent, id, update, map, false, function));
        if (!message) {
            return 0;
        }
        if (hasAttachment) {
            std::wstring url = BuildItemDownloadUrl(id, m_pContext, false, false);
            void *body = nullptr;
            int size = 0;
            IStream *stream = nullptr;
            bool inStream = false;
            try {
                connection->DoGetSynchronousUsingSessAuthTokKC(*m_pSession, url.data(), &body, &size, &stream,
                                                                  &inStream, false, function, __LINE__);
                std::unique_ptr<Mail::MimeToMapiConverter> converter =
                    inStream && stream ? std::make_unique<Mail::MimeToMapiConverter>(
                                             stream, ConvertSupport(), m_tagMap, m_pStore, static_cast<BOOL>(FALSE))
                                       : std::make_unique<Mail::MimeToMapiConverter>(
                                             static_cast<const char *>(body), static_cast<ULONG>(size),
                                             ConvertSupport(), m_tagMap, m_pStore, static_cast<BOOL>(FALSE));
                converter->ConvertViaMimePP(message.Get(), id);
                if (converter->HasLocalFailure()) {
                    Error(function, __LINE__)(
                        L"failed during MIME to MAPI conversion, creating local failure for message (%d)",
                        static_cast<int>(id));
                    AddMimeConversionFailure(id, converter->GetLocalFailureText(), converter->GetFailedMIMEBody());
                }
            } catch (const Rpc::FileDownloadFaultException &e) {
                Error(function, __LINE__)(L"Response is error message:");
                Error(function, __LINE__)(L"%hs", e.ErrorText() ? e.ErrorText() : "");
            }
            Rpc::Connection::FreeBuff(static_cast<char *>(body));
            if (stream) {
                stream->Release();
            }
            if (photo.PartIndex() >= 0 && !MarkContactPhoto(message.Get(), photo, m_pNamedProps)) {
                Warning(function, __LINE__)(L"contact %d: no attachment matches its photo", static_cast<int>(id));
            }
        }
        IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
        if (!support) {
            Error(function, __LINE__)(L"Failed to get support object");
            return 0;
        }
        Mail::L2MContactConverter converter(contact, support, m_tagMap, m_pStore, profile.c_str());
        converter.Convert(message.Get(), 0, 0);
        if (m_pContext) {
            m_pContext->ApplyOutlookAccountProperties(message.Get(), 0, 0);
        }
        const HRESULT hr = Mapi::WrapSaveChanges(message.Get(), FORCE_SAVE | KEEP_OPEN_READWRITE, FALSE);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"SaveChanges failed for contact %d, hr: 0x%08x", static_cast<int>(id),
                                      static_cast<unsigned>(hr));
            return 0;
        }
        if (parent) {
            Mapi::UpdateFolderModificationTime(parent, m_pNamedProps);
        }
        if (map && m_pIdMapper) {
            m_pIdMapper->Put(id, message.Get(), 0);
        }
        if (entryId) {
            Util::ScopedBuffer<SPropValue> eid;
            if (SUCCEEDED(HrGetOneProp(message.Get(), PR_ENTRYID, eid.Out())) && eid) {
                entryId->assign(eid->Value.bin.lpb, eid->Value.bin.lpb + eid->Value.bin.cb);
            }
        }
    }
    if (!any) {
        Error(function, __LINE__)(L"the answer holds no contact %d", static_cast<int>(id));
        return 0;
    }
    return 1;
}

}  // namespace Korvex::Sync::SaxHandlers

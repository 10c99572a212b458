// The reports of failures the server answered: a refused change record, a failed upload of a
// record's content, and a failed GAL sync request.
#include <mapiutil.h>

#include "Base/StringUtil.h"
#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Rpc/FileUploadFaultException.h"
#include "Rpc/Request.h"
#include "Rpc/Response.h"
#include "Rpc/SoapFaultResponse.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeRecord.h"
#include "Sync/FailureReportPlacement.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"
#include "Sync/RecordText.h"

#ifndef KVX_VERSION_TEXT
#define KVX_VERSION_TEXT "1.0.0.0"
#endif

namespace Korvex::Sync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ServerFailureReport.cpp";

std::wstring Hex(const BYTE *bytes, ULONG length)
{
    wchar_t *text = nullptr;
    Util::HexEncode(bytes, length, text);
    std::wstring hex = text ? text : L"";
    Util::SafeDelete(text);
    for (wchar_t &c : hex) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return hex;
}

std::wstring Widen(const char *text)
{
    return text ? RecordText::Widen(text, strlen(text), CP_ACP) : std::wstring();
}

IXMLDOMDocument2 *DocumentOf(Rpc::Request *request) { return request ? request->GetDocument() : nullptr; }
IXMLDOMDocument2 *DocumentOf(Rpc::Response *response) { return response ? response->GetDocument() : nullptr; }

// The files of a server report in the BES edition: the failed item, the exchange, the description.
void WriteServerFailureFiles(const wchar_t *kind, IMsgStore *store, ChangeRecord *record, const std::wstring &xml,
                             const std::wstring &description, const wchar_t *function)
{
    wchar_t *prefix = nullptr;
    if (!GetFailuresPrefix(&prefix, kind)) {
        ChangeLog::Error(kSource, function, __LINE__)(record ? L"could not get the server failures folder information"
                                                             : L"could not get the GAL failures folder information");
        return;
    }
    const std::wstring base = prefix;
    Mapi::Memory::FreeBuffer(prefix);
    if (record) {
        const HRESULT hr = WriteSourceMessageToFile(store, record, (base + L".msg").c_str());
        if (FAILED(hr)) {
            ChangeLog::Error(kSource, function, __LINE__)(
                L"WriteSourceMessageToFile() failed for the embedded message, hr: %x", static_cast<unsigned>(hr));
        }
    }
    WriteTextToFile(xml.c_str(), (base + L".xml").c_str());
    WriteTextToFile(description.c_str(), (base + L".txt").c_str());
}

HRESULT ReportServerFailure(Rpc::Request *request, Rpc::Response *response, ChangeRecord *record, IMsgStore *store,
                            const char *statusCode, const char *errorText, const wchar_t *function)
{
    const std::wstring xml = ErrorReportXml(DocumentOf(request), DocumentOf(response));
    const std::wstring description = RedactedReportText(DescribeServerFailure(record, statusCode, errorText));
    ChangeLog::Comment()(L"Server failure message: %s", description.c_str());
    std::wstring subject = L"Server Failure Notice";
    std::wstring quoted;
    ExtractFailedMessageSubject(store, record, quoted);
    if (!quoted.empty()) {
        subject += L": " + quoted;
    }
    if (Mapi::IsBESKVX()) {
        WriteServerFailureFiles(L"server_failures", store, record, xml, description, function);
        if (Mapi::TurnOffInboxFailures()) {
            return S_OK;
        }
    }
    return PlaceFailureReport(
        store, ReportFolder::ServerFailures, subject, description,
        [&](IMessage *message) {
            HRESULT hr = SetMessageAttachmentText(message, L"error_report.xml", xml);
            if (FAILED(hr)) {
                ChangeLog::Error(kSource, function, __LINE__)(L"SetMessageAttachmentText() failed, hr: %x",
                                                              static_cast<unsigned>(hr));
            }
            hr = SetMessageAttachmentTextEmbedded(store, message, record);
            if (FAILED(hr)) {
                ChangeLog::Error(kSource, function, __LINE__)(L"SetMessageAttachmentTextEmbedded() failed, hr: %x",
                                                              static_cast<unsigned>(hr));
            }
        },
        kSource, function);
}

}  // namespace

std::wstring DescribeServerFailure(ChangeRecord *record, const char *statusCode, const char *errorText)
{
    std::wstring text = L"Server Failures were detected.  No action is required.\n";
    text += L"This e-mail was generated for technical support purposes.\n";
    text += L"Please see the attached files for more details about the problems encountered.\n\n";
    if (errorText) {
        text += L"Error: " + Widen(errorText) + L"\n";
    }
    if (statusCode) {
        text += L"Status code: " + Widen(statusCode) + L"\n";
    }
    text += L"\n";
    text += L"KVX Version: " + RecordText::Widen(KVX_VERSION_TEXT, sizeof(KVX_VERSION_TEXT) - 1, CP_ACP) + L"\n";
    std::wstring version;
    if (GetShortServerVersion(version)) {
        text += L"Server Version: " + version + L"\n";
    }
    text += L"\n";
    if (record) {
        Held<IMAPIFolder> parent(record->ParentFolder());
        Mapi::NamedProps *names = record->NamedProps();
        if (parent.p && names) {
            const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
            SizedSPropTagArray(3, tags) = {3, {PR_ENTRYID, PR_DISPLAY_NAME_W, idTag}};
            ULONG count = 0;
            LPSPropValue values = nullptr;
            if (SUCCEEDED(parent.p->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values)) &&
                values && count == 3) {
                text += values[1].ulPropTag == PR_DISPLAY_NAME_W
                            ? L"Parent Folder Name: " + std::wstring(values[1].Value.lpszW) + L"\n"
                            : std::wstring(L"Parent Folder has no name.\n");
                text += values[2].ulPropTag == idTag
                            ? L"Parent Folder ID: " + std::to_wstring(values[2].Value.l) + L"\n"
                            : std::wstring(L"Parent Folder has no ID.\n");
                if (values[0].ulPropTag == PR_ENTRYID) {
                    text += L"Parent Folder EID: " + Hex(values[0].Value.bin.lpb, values[0].Value.bin.cb) + L"\n";
                }
                text += L"\n";
            }
            MAPIFreeBuffer(values);
        }
        text += L"Target Object EID: " + Hex(record->ObjectEid().lpb, record->ObjectEid().cb) + L"\n\n";
        std::wstring store;
        if (record->GetStoreDisplayName(&store)) {
            text += L"Store: " + store + L"\n";
        }
    } else {
        text += L"No associated change record.  GAL Sync Failure\n\n";
    }
    const std::wstring computer = ReportComputerName();
    if (!computer.empty()) {
        text += L"Computer Name: " + computer + L"\n";
    }
    return text;
}

HRESULT AddServerFailuresMessage(Rpc::Request *request, Rpc::Response *response, ChangeRecord *record,
                                 IMsgStore *store)
{
    return ReportServerFailure(request, response, record, store, nullptr, nullptr,
                               L"Korvex::Sync::AddServerFailuresMessage");
}

HRESULT FilUplAddServerFailuresMessage(Rpc::Request *request, const Rpc::FileUploadFaultException &fault,
                                       ChangeRecord *record, IMsgStore *store)
{
    return ReportServerFailure(request, nullptr, record, store, fault.StatusCode(), fault.ErrorText(),
                               L"Korvex::Sync::FilUplAddServerFailuresMessage");
}

HRESULT GALAddServerFailuresMessage(IMsgStore *store, Rpc::Request *request, Rpc::Response *response)
{
    const wchar_t *function = L"Korvex::Sync::GALAddServerFailuresMessage";
    if (auto *fault = dynamic_cast<Rpc::SoapFaultResponse *>(response)) {
        const wchar_t *code = fault->ErrorCode() ? fault->ErrorCode() : L"";
        ChangeLog::Comment()(L"GalSynchronizer error code %s: %s", code, fault->ExcepText());
        if (wcscmp(code, L"service.UNKNOWN_DOCUMENT") == 0) {
            return S_OK;
        }
    } else {
        ChangeLog::Comment()(L"GalSynchronizer unexpected error (not a SoapFaultResponse)");
    }
    const std::wstring xml = ErrorReportXml(DocumentOf(request), DocumentOf(response));
    const std::wstring description = RedactedReportText(DescribeServerFailure(nullptr, nullptr, nullptr));
    if (Mapi::IsBESKVX()) {
        WriteServerFailureFiles(L"GAL_failures", store, nullptr, xml, description, function);
        return S_OK;
    }
    Held<Store::IStoreContext> context;
    if (!Store::g_StoreContextManager.GetContextForStore(store, context.Put(), 0) || !context.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to find context for store. Cannot handle change rqst");
        return S_OK;
    }
    Held<IMAPIFolder> folder(
        context.p->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::ServerFailures, nullptr, nullptr));
    Held<IMessage> message;
    HRESULT hr = folder.p ? folder.p->CreateMessage(nullptr, 0, message.Put()) : MAPI_E_NOT_FOUND;
    if (FAILED(hr) || !message.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not create the message, hr: %x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = PopulateBaseFailureMessage(message.p, L"GAL Sync Failure Notice", description, store);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"PopulateBaseFailureMessage() failed, hr: %x",
                                                      static_cast<unsigned>(hr));
        return hr;
    }
    return SetMessageAttachmentText(message.p, L"error_report.xml", xml);
}

}  // namespace Korvex::Sync

// The local failure report of a sync answer: what the handlers could not apply, with the answer
// and the exchanges of the failed objects attached; the warnings of an answer likewise, in Local
// Failures alone. The answer is copied from its stream in pieces, never held whole.
#include <mapiutil.h>
#include <shlwapi.h>

#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Sync/ChangeLog.h"
#include "Sync/FailureReportPlacement.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"
#include "Sync/RecordText.h"

namespace Korvex::Sync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\SyncFailureReport.cpp";
constexpr wchar_t kFunction[] = L"Korvex::Sync::AddLocalFailuresMessage";

TraceVarArgs Error(int line) { return ChangeLog::Error(kSource, kFunction, line); }

// A text property of the store; empty when it is missing.
std::wstring StoreText(IMsgStore *store, ULONG tag)
{
    HeldBuffer<SPropValue> value;
    if (!store || FAILED(HrGetOneProp(store, tag, &value.p)) || !value.p || value.p->ulPropTag != tag ||
        !value.p->Value.lpszW) {
        return std::wstring();
    }
    return value.p->Value.lpszW;
}

std::wstring WithoutLineEnd(std::wstring text)
{
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
        text.pop_back();
    }
    return text;
}

std::wstring MimeName(size_t n) { return L"sync_message" + std::to_wstring(n) + L".mime"; }

HRESULT Rewind(IStream *stream)
{
    LARGE_INTEGER start{};
    return stream ? stream->Seek(start, STREAM_SEEK_SET, nullptr) : E_POINTER;
}

// The handler's files go on every path: attached (and deleted) or abandoned.
struct DeleteFilesOnExit {
    const SyncFailureFiles &files;
    ~DeleteFilesOnExit()
    {
        for (const std::vector<std::wstring> &list : files.lists) {
            for (const std::wstring &file : list) {
                DeleteFileW(file.c_str());
            }
        }
    }
};

// The files of the BES edition, all under one prefix: the answer, the description and each
// collected MIME text.
void WriteSyncFailureFiles(IStream *response, const std::wstring &description,
                           const std::vector<CollectedMessage> &messages)
{
    wchar_t *prefix = nullptr;
    if (!GetFailuresPrefix(&prefix, L"local_failures")) {
        Error(__LINE__)(L"could not get the local failures folder information");
        return;
    }
    const std::wstring base = prefix;
    Mapi::Memory::FreeBuffer(prefix);
    Held<IStream> file;
    const std::wstring xml = base + L".xml";
    HRESULT hr = SHCreateStreamOnFileEx(xml.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_WRITE,
                                        FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, file.Put());
    if (SUCCEEDED(hr)) {
        hr = Rewind(response);
    }
    if (SUCCEEDED(hr)) {
        hr = CopyRedacted(response, file.p);
    }
    if (FAILED(hr)) {
        Error(__LINE__)(L"could not write %s, hr: %x", xml.c_str(), static_cast<unsigned>(hr));
    }
    WriteTextToFile(description.c_str(), (base + L".txt").c_str());
    for (size_t n = 0; n < messages.size(); ++n) {
        WriteBytesToFile(messages[n].second, (base + L"." + MimeName(n)).c_str());
    }
}

}  // namespace

std::wstring DescribeSyncFailures(const std::vector<std::wstring> &errorIds,
                                  const std::vector<CollectedMessage> &messages, const wchar_t *tokenBefore,
                                  SyncType syncType, IMsgStore *store, bool warning)
{
    std::wstring text = warning ? L"Local Warnings were detected.  No action is required.\n\n"
                                : L"This e-mail was generated for technical support purposes.\n\n";
    text += L"Sync Type: ";
    text += syncType == SyncType::Initial ? L"Initial Sync\n" : L"Delta Sync\n";
    if (tokenBefore) {
        text += L"Sync Token (before request): " + std::wstring(tokenBefore) + L"\n";
    }
    if (Mapi::NamedProps *names = store ? Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store) : nullptr) {
        const std::wstring current =
            StoreText(store, names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE));
        if (!current.empty()) {
            text += L"Sync Token (most current): " + current + L"\n";
        }
    }
    const std::wstring name = StoreText(store, PR_DISPLAY_NAME_W);
    if (!name.empty()) {
        text += L"Store: " + name + L"\n";
    }
    text += ReportVersionLines();
    if (!errorIds.empty()) {
        text += L"Error IDs:\n";
        for (const std::wstring &id : errorIds) {
            const std::wstring line = WithoutLineEnd(id);
            if (!line.empty()) {
                text += line + L"\n";
            }
        }
    }
    if (!messages.empty()) {
        text += L"Mime to mapi conversion:\n";
        for (size_t n = 0; n < messages.size(); ++n) {
            text += L"Warning " + std::to_wstring(n) + L": " + messages[n].first + L"\n" +
                    L"Body of this item maybe corrupted." + L"\n";
        }
    }
    return text;
}

HRESULT AddLocalFailuresMessage(const std::vector<std::wstring> &errorIds,
                                const std::vector<CollectedMessage> &messages, const wchar_t *tokenBefore,
                                IStream *response, const SyncFailureFiles &files, IMsgStore *store,
                                SyncType syncType, bool warning)
{
    DeleteFilesOnExit cleanup{files};
    const std::wstring description =
        RedactedReportText(DescribeSyncFailures(errorIds, messages, tokenBefore, syncType, store, warning));
    ChangeLog::Comment()(warning ? L"Local warning message: %s" : L"Local failure message: %s", description.c_str());
    if (Mapi::IsBESKVX()) {
        WriteSyncFailureFiles(response, description, messages);
        if (Mapi::TurnOffInboxFailures()) {
            return S_OK;
        }
    }
    return PlaceFailureReport(
        store, warning ? ReportFolder::LocalWarnings : ReportFolder::LocalFailures,
        warning ? L"Local Warning Notice" : L"Local Failure Notice", description,
        [&](IMessage *message) {
            HRESULT hr = Rewind(response);
            if (SUCCEEDED(hr)) {
                hr = SetMessageAttachmentStream(message, L"sync_response.xml", response);
            }
            if (FAILED(hr)) {
                Error(__LINE__)(L"SetMessageAttachmentStream() failed, hr: %x", static_cast<unsigned>(hr));
            }
            for (ULONG mode = 0; mode < 3; ++mode) {
                SetObjRPCAttachments(files.lists[mode], mode, message);
            }
            for (size_t n = 0; n < messages.size(); ++n) {
                const std::string &mime = messages[n].second;
                hr = SetMessageAttachmentText(message, MimeName(n), RecordText::Widen(mime.data(), mime.size(), CP_ACP));
                if (FAILED(hr)) {
                    Error(__LINE__)(L"SetMessageAttachmentText() failed, hr: %x", static_cast<unsigned>(hr));
                }
            }
        },
        kSource, kFunction);
}

HRESULT AddLocalFailuresMessage(const std::vector<std::wstring> &errorIds,
                                const std::vector<CollectedMessage> &messages, const wchar_t *tokenBefore,
                                const std::wstring &responseXml, const SyncFailureFiles &files, IMsgStore *store,
                                SyncType syncType, bool warning)
{
    const std::string bytes = RecordText::Narrow(responseXml, CP_UTF8);
    Held<IStream> response(SHCreateMemStream(reinterpret_cast<const BYTE *>(bytes.data()),
                                             static_cast<UINT>(bytes.size())));
    if (!response.p) {
        DeleteFilesOnExit cleanup{files};
        Error(__LINE__)(L"could not keep the sync response");
        return E_OUTOFMEMORY;
    }
    return AddLocalFailuresMessage(errorIds, messages, tokenBefore, response.p, files, store, syncType, warning);
}

}  // namespace Korvex::Sync

// The local failure report of a sync answer: what the handlers could not apply, with the answer
// and the exchanges of the failed objects attached; the warnings of an answer likewise, in Local
// Failures alone.
#include <mapiutil.h>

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

std::wstring WideMime(const std::string &mime)
{
    return RecordText::Widen(mime.data(), mime.size(), CP_ACP);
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
                                const std::wstring &responseXml, const SyncFailureFiles &files, IMsgStore *store,
                                SyncType syncType, bool warning)
{
    const std::wstring description =
        RedactedReportText(DescribeSyncFailures(errorIds, messages, tokenBefore, syncType, store, warning));
    ChangeLog::Comment()(warning ? L"Local warning message: %s" : L"Local failure message: %s", description.c_str());
    const std::wstring response = RedactedReportText(responseXml);
    if (Mapi::IsBESKVX()) {
        wchar_t *prefix = nullptr;
        if (GetFailuresPrefix(&prefix, L"local_failures")) {
            const std::wstring base = prefix;
            Mapi::Memory::FreeBuffer(prefix);
            WriteTextToFile(response.c_str(), (base + L".xml").c_str());
            WriteTextToFile(description.c_str(), (base + L".txt").c_str());
            for (size_t n = 0; n < messages.size(); ++n) {
                WriteTextToFile(WideMime(messages[n].second).c_str(),
                                (base + L"-" + std::to_wstring(n) + L".mime").c_str());
            }
        } else {
            ChangeLog::Error(kSource, kFunction, __LINE__)(L"could not get the local failures folder information");
        }
        if (Mapi::TurnOffInboxFailures()) {
            return S_OK;
        }
    }
    return PlaceFailureReport(
        store, warning ? ReportFolder::LocalWarnings : ReportFolder::LocalFailures,
        warning ? L"Local Warning Notice" : L"Local Failure Notice", description,
        [&](IMessage *message) {
            HRESULT hr = SetMessageAttachmentText(message, L"sync_response.xml", response);
            if (FAILED(hr)) {
                ChangeLog::Error(kSource, kFunction, __LINE__)(L"SetMessageAttachmentText() failed, hr: %x",
                                                               static_cast<unsigned>(hr));
            }
            for (ULONG mode = 0; mode < 3; ++mode) {
                SetObjRPCAttachments(files.lists[mode], mode, message);
            }
            for (size_t n = 0; n < messages.size(); ++n) {
                hr = SetMessageAttachmentText(message, L"sync_message" + std::to_wstring(n) + L".mime",
                                              WideMime(messages[n].second));
                if (FAILED(hr)) {
                    ChangeLog::Error(kSource, kFunction, __LINE__)(L"SetMessageAttachmentText() failed, hr: %x",
                                                                   static_cast<unsigned>(hr));
                }
            }
        },
        kSource, kFunction);
}

}  // namespace Korvex::Sync

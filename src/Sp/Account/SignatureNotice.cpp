// The notice a signature sync run leaves in the primary store when it recorded failures: one
// unread message from the account to the store's owner that lists each failure with its reason.
#include <cstring>

#include "Account/AccountSyncSupport.h"
#include "Account/CSignatureSync.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/Memory.h"
#include "Rpc/UserSession.h"
#include "Sync/FailureReportPlacement.h"
#include "Sync/FailureReports.h"
#include "Sync/Held.h"

namespace Korvex::Sync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Account\\SignatureNotice.cpp";
constexpr const wchar_t *kSubject = L"Local Failure Notice: Problem synchronizing Signatures";
constexpr const wchar_t *kProductVersion = L"8.7.1.1661";

#define KVX_SIGSYNC_NAME(name) L"Korvex::Sync::CSignatureSync::" L## #name

}  // namespace

std::wstring CSignatureSync::LocalFailuresMessageText(const std::list<SigSyncFailure> &failures)
{
    const std::wstring rule(69, L'-');
    std::wstring text = L"The following problems were encountered while synchronizing signatures:\n\n";
    int number = 0;
    for (const SigSyncFailure &failure : failures) {
        text += L"\n\n" + std::to_wstring(++number) + L". ";
        if (failure.name.empty()) {
            text += L"General failure\n";
        } else {
            text += std::wstring(L"Failed to ") + (failure.push ? L"push" : L"pull") +
                    (failure.content ? L"" : L" the linkage for") + L" signature '" + failure.name + L"' " +
                    (failure.push ? L"to the server\n" : L"from the server\n");
        }
        text += rule + L"\n" + L"\n";
        text += L"Reason: " + failure.reason + L"\n";
    }
    text += L"\n\n" + std::wstring(L"\n") + rule + L"\n" + L"\n\n";
    wchar_t computer[16] = {};
    DWORD size = 16;
    if (GetComputerNameW(computer, &size)) {
        text += L"Computer Name: " + std::wstring(computer) + L"\n\n";
    }
    text += L"KVX Version: " + std::wstring(kProductVersion) + L"\n\n";
    std::wstring version;
    if (GetKXSVersion(version)) {
        text += L"Server Version: " + version + L"\n\n";
    }
    return text;
}

HRESULT CSignatureSync::GenerateLocalFailuresMessageBody(wchar_t **body, ULONG *length)
{
    if (!body || !length) {
        return E_INVALIDARG;
    }
    *body = nullptr;
    *length = 0;
    const std::wstring text = LocalFailuresMessageText(m_failures);
    void *buffer = nullptr;
    const HRESULT hr =
        Mapi::Memory::AllocateBuffer(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), &buffer);
    if (FAILED(hr) || !buffer) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *body = static_cast<wchar_t *>(buffer);
    *length = static_cast<ULONG>(text.size());
    return S_OK;
}

bool CSignatureSync::GetKXSVersion(std::wstring &version) { return GetShortServerVersion(version); }

HRESULT CSignatureSync::AddLocalFailuresMessage()
{
    const wchar_t *function = KVX_SIGSYNC_NAME(AddLocalFailuresMessage);
    Held<Store::IStoreContext> primary;
    if (!Store::g_StoreContextManager.GetPrimaryStoreContext(m_strProfileName.c_str(), primary.Put()) || !primary.p) {
        AccountSync::Error(kSource, function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    Held<Store::IStoreContext> own;
    if (!Store::g_StoreContextManager.GetContextForStore(m_pStore, own.Put(), 0) || !own.p) {
        AccountSync::Error(kSource, function, __LINE__)(L"Failed to find context for user store");
        return E_FAIL;
    }
    wchar_t *body = nullptr;
    ULONG length = 0;
    HRESULT hr = GenerateLocalFailuresMessageBody(&body, &length);
    if (FAILED(hr)) {
        return hr;
    }
    const std::wstring text(body, length);
    Mapi::Memory::FreeBuffer(body);
    // The Inbox with a copy in Local Failures, or Local Failures alone when the user turned
    // Inbox failures off.
    return PlaceFailureReport(m_pStore, ReportFolder::LocalFailures, kSubject, text, nullptr, kSource, function);
}

HRESULT CSignatureSync::PopulateBaseFailureMessage(IMessage *message, const std::wstring &subject,
                                                   const std::wstring &body)
{
    return Sync::PopulateBaseFailureMessage(message, subject, body, m_pStore);
}

}  // namespace Korvex::Sync

#include "Rpc/ProfileWriteBack.h"

#include <mapicode.h>
#include <mapispi.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "Base/Guid.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/ProfileParams.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/PasswordProtection.h"
#include "Ui/UiSeam.h"

namespace Korvex::Rpc {

namespace {

using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ProfileWriteBack.cpp";

// The service's section of the profile, opened for writing; false after logging why not.
bool OpenServiceSection(IMAPISupport *support, const wchar_t *function, ScopedInterface<IProfSect> &service)
{
    ScopedInterface<IProfSect> own;
    HRESULT hr = support->OpenProfileSection(nullptr, MAPI_MODIFY, own.Out());
    if (FAILED(hr) || !own) {
        KVX_RPC_ERROR(function)(L"Opening provider profsect returned %#010x", static_cast<unsigned>(hr));
        return false;
    }
    SizedSPropTagArray(1, tags) = {1, {PR_SERVICE_UID}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> uid;
    hr = own->GetProps(reinterpret_cast<SPropTagArray *>(&tags), MAPI_UNICODE, &count, uid.Out());
    if (FAILED(hr) || !uid || count != 1 || uid.Get()->ulPropTag != PR_SERVICE_UID ||
        uid.Get()->Value.bin.cb != sizeof(MAPIUID)) {
        KVX_RPC_ERROR(function)(L"Getting PR_SERVICE_UID returned %#010x",
                                static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return false;
    }
    MAPIUID serviceUid{};
    memcpy(&serviceUid, uid.Get()->Value.bin.lpb, sizeof serviceUid);
    hr = support->OpenProfileSection(&serviceUid, MAPI_MODIFY, service.Out());
    if (FAILED(hr) || !service) {
        KVX_RPC_ERROR(function)(L"Opening service profsect returned %#010x", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

IMAPISupport *SupportOrWarn(const wchar_t *profileName, const wchar_t *function)
{
    IMAPISupport *support = UserSession::GetSupportObject(profileName);
    if (!support) {
        KVX_RPC_WARNING(function)(L"The MAPI support object does not exist (pMAPISup = %d), no password is saved.", 0);
    }
    return support;
}

// The user id the profile was made for, when it holds one that is not zero.
bool StoredUserId(IProfSect *service, GUID &id)
{
    ScopedBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(service, PR_KORVEX_USER_ID, value.Out())) || !value ||
        value.Get()->Value.bin.cb != sizeof(GUID)) {
        return false;
    }
    memcpy(&id, value.Get()->Value.bin.lpb, sizeof id);
    return !!Util::Guid(id);
}

void ShowAccountMismatch(IMAPISupport *support, const GUID &stored, const GUID &actual, const wchar_t *account)
{
    Mapi::ProfileParams params;
    Mapi::GetProfileParams(support, &params);
    wchar_t storedText[Util::Guid::cchText];
    wchar_t actualText[Util::Guid::cchText];
    Util::Guid(stored).toString(storedText, _countof(storedText));
    Util::Guid(actual).toString(actualText, _countof(actualText));
    const wchar_t *format = Util::GetLocalizedString(L"MBOX_ACCTMISMATCH");
    std::vector<wchar_t> text(wcslen(format) + 6 * 1024 + 1);
    _snwprintf(text.data(), text.size() - 1, format, storedText, params.wsDisplayName.c_str(),
               params.wsFullEmailAddress.c_str(), actualText, account ? account : L"", account ? account : L"");
    HWND client = Util::FindClientWindow();
    Util::UiSeam::ShowMessageBox(client, text.data(), Util::GetLocalizedString(L"MBOX_CAPTION_ACCTMISMATCH"),
                                 MB_OK | MB_ICONWARNING);
    if (client) {
        SendMessageW(client, WM_CLOSE, 0, 0);
    }
}

// The protected password, or its removal; false after logging a failure.
bool WritePassword(IProfSect *service, const wchar_t *password, const wchar_t *function)
{
    HRESULT hr = S_OK;
    if (Mapi::StorePassword() && password && *password) {
        Util::ScopedDataBlob blob(Util::EncryptPassword(password));
        if (!blob.Data() || !blob.Size()) {
            KVX_RPC_ERROR(function)(L"CryptProtectData in EncryptPassword failed");
            return false;
        }
        SPropValue value{};
        value.ulPropTag = PR_KORVEX_ENCRYPTED_PWD;
        value.Value.bin.cb = blob.Size();
        value.Value.bin.lpb = const_cast<BYTE *>(blob.Data());
        hr = service->SetProps(1, &value, nullptr);
    } else {
        ScopedBuffer<SPropValue> stored;
        if (SUCCEEDED(HrGetOneProp(service, PR_KORVEX_ENCRYPTED_PWD, stored.Out()))) {
            SizedSPropTagArray(1, tags) = {1, {PR_KORVEX_ENCRYPTED_PWD}};
            hr = service->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
        }
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps/DeleteProps returned %#010x", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

}  // namespace

void UpdateProfile(const wchar_t *account, const wchar_t *password, const wchar_t *emailAddress,
                   const GUID &accountId, const wchar_t *profileName)
{
    const wchar_t *const function = L"Korvex::Rpc::UpdateProfile";
    IMAPISupport *support = SupportOrWarn(profileName, function);
    if (!support) {
        return;
    }
    ScopedInterface<IProfSect> service;
    if (!OpenServiceSection(support, function, service)) {
        return;
    }
    GUID stored{};
    if (StoredUserId(service.Get(), stored)) {
        wchar_t storedText[Util::Guid::cchText];
        wchar_t actualText[Util::Guid::cchText];
        Util::Guid(stored).toString(storedText, _countof(storedText));
        Util::Guid(accountId).toString(actualText, _countof(actualText));
        if (CompareStringOrdinal(storedText, -1, actualText, -1, TRUE) != CSTR_EQUAL) {
            if (!Mapi::IsBESKVX() && !Util::IsOutlookAndEmbedding()) {
                ShowAccountMismatch(support, stored, accountId, account);
            }
            return;
        }
    }
    if (!WritePassword(service.Get(), password, function)) {
        return;
    }
    if (account) {
        SPropValue values[2]{};
        values[0].ulPropTag = PR_KORVEX_EMAIL_ADDRESS;
        values[0].Value.lpszW = const_cast<wchar_t *>(account);
        values[1].ulPropTag = PR_KORVEX_FULL_EMAIL_ADDRESS;
        values[1].Value.lpszW = const_cast<wchar_t *>(emailAddress ? emailAddress : L"");
        const HRESULT hr = service->SetProps(2, values, nullptr);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"SetProps/DeleteProps returned %#010x", static_cast<unsigned>(hr));
        }
    }
}

void UpdateSecureMailPortInProfile(unsigned port, const wchar_t *profileName)
{
    const wchar_t *const function = L"Korvex::Rpc::UpdateSecureMailPortInProfile";
    IMAPISupport *support = SupportOrWarn(profileName, function);
    if (!support) {
        return;
    }
    ScopedInterface<IProfSect> service;
    if (!OpenServiceSection(support, function, service)) {
        return;
    }
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_SERVER_PORT;
    value.Value.l = static_cast<LONG>(port);
    const HRESULT hr = service->SetProps(1, &value, nullptr);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"SetProps/DeleteProps returned %#010x", static_cast<unsigned>(hr));
    }
}

}  // namespace Korvex::Rpc

// Single properties of the current user session's service section (certificate trust, the proxy
// auto-configuration URL, the two-factor trusted-device token) and the last local store error in
// the calling provider's own section. Profile sections keep what is set without SaveChanges.
#include "Mapi/ProfileParams.h"

#include <mapicode.h>
#include <mapitags.h>

#include <cstring>
#include <vector>

#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/PropRead.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/PasswordProtection.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::General;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\ProfileSectionProps.cpp";

#define KVX_PROFILE_COMMENT KVX_RPC_COMMENT(AreaMAPI, General)

// Reads one string of the primary service section; the section's open failure is returned as it is.
HRESULT ReadSectionText(ULONG tag, std::wstring &value, bool &present)
{
    value.clear();
    present = false;
    ScopedInterface<IProfSect> section;
    HRESULT hr = OpenPrimaryServiceProfileSection(MAPI_MODIFY, section.Out());
    if (hr != S_OK) {
        return hr;
    }
    ScopedBuffer<SPropValue> read;
    hr = ReadOneProp(section.Get(), tag, MAPI_UNICODE, read);
    if (read && read->ulPropTag == tag && read->Value.lpszW) {
        value = read->Value.lpszW;
        present = true;
    }
    return hr;
}

// Sets one string in the primary service section; openFailure is the comment written when the
// section cannot be opened (expected while the profile is made), writeFailure the error line.
HRESULT WriteSectionText(ULONG tag, const wchar_t *text, const wchar_t *function, const wchar_t *openFailure,
                         const wchar_t *writeFailure)
{
    ScopedInterface<IProfSect> section;
    HRESULT hr = OpenPrimaryServiceProfileSection(MAPI_MODIFY, section.Out());
    if (hr != S_OK) {
        if (openFailure) {
            KVX_PROFILE_COMMENT(openFailure, static_cast<unsigned>(hr));
        }
        return hr;
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<wchar_t *>(text);
    hr = section->SetProps(1, &value, nullptr);
    if (hr != S_OK) {
        KVX_RPC_ERROR(function)(writeFailure, static_cast<unsigned>(hr));
    }
    return hr;
}

const wchar_t kHexDigits[] = L"0123456789ABCDEF";

std::wstring HexText(const BYTE *bytes, DWORD size)
{
    std::wstring text;
    text.reserve(size * 2);
    for (DWORD i = 0; i < size; ++i) {
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
    return text;
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    return -1;
}

// False when the text is not an even number of hexadecimal digits.
bool HexBytes(const std::wstring &text, std::vector<BYTE> &bytes)
{
    bytes.clear();
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<BYTE>(high << 4 | low));
    }
    return true;
}

}  // namespace

HRESULT OpenPrimaryServiceProfileSection(ULONG flags, IProfSect **section)
{
    const wchar_t *function = L"Korvex::Mapi::OpenPrimaryServiceProfileSection";
    CLogBlock block(AreaMAPI, Util::LogBits::FnDetailed, function, std::wstring());
    if (!section) {
        return E_INVALIDARG;
    }
    *section = nullptr;
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(nullptr);
    if (!support) {
        KVX_PROFILE_COMMENT(L"The MAPI support object is not available. Probably in profile creation");
        return E_FAIL;
    }
    ScopedInterface<IProfSect> own;
    HRESULT hr = support->OpenProfileSection(nullptr, flags, own.Out());
    if (FAILED(hr) || !own) {
        KVX_RPC_ERROR(function)(L"Unable to open PROVIDER profile section %08x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    ScopedBuffer<SPropValue> uid;
    hr = ReadOneProp(own.Get(), PR_SERVICE_UID, 0, uid);
    if (hr == S_OK && uid && uid->ulPropTag == PR_SERVICE_UID && uid->Value.bin.cb == sizeof(MAPIUID)) {
        own.Reset();
        MAPIUID service{};
        memcpy(&service, uid->Value.bin.lpb, sizeof service);
        hr = support->OpenProfileSection(&service, flags, section);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"Opening service profsect returned %#010x", static_cast<unsigned>(hr));
        }
        return hr;
    }
    KVX_PROFILE_COMMENT(L"PR_SERVICE_UID not available from profile section. Probably in profile creation");
    return hr == S_OK ? MAPI_W_ERRORS_RETURNED : hr;
}

HRESULT ReadPR_KORVEX_TRUST_CERT_UNTILFromProfile(std::wstring &value)
{
    const wchar_t *function = L"Korvex::Mapi::ReadPR_KORVEX_TRUST_CERT_UNTILFromProfile";
    bool present = false;
    const HRESULT hr = ReadSectionText(PR_KORVEX_TRUST_CERT_UNTIL, value, present);
    if (present) {
        KVX_PROFILE_COMMENT(L"PR_KORVEX_TRUST_CERT_UNTIL = '%s'", value.c_str());
    } else if (hr == S_OK || hr == MAPI_W_ERRORS_RETURNED) {
        KVX_RPC_WARNING(function)(L"Unable to read PR_KORVEX_TRUST_CERT_UNTIL from profile");
    }
    return hr;
}

HRESULT WritePR_KORVEX_TRUST_CERT_UNTILToProfile(const std::wstring &value)
{
    return WriteSectionText(PR_KORVEX_TRUST_CERT_UNTIL, value.c_str(),
                            L"Korvex::Mapi::WritePR_KORVEX_TRUST_CERT_UNTILToProfile", nullptr,
                            L"Failed to set PR_KORVEX_TRUST_CERT_UNTIL. hr: %08X");
}

HRESULT GetCURLFromProfile(std::wstring &url)
{
    bool present = false;
    const HRESULT hr = ReadSectionText(PR_KORVEX_PROXY_CURL, url, present);
    if (present) {
        KVX_PROFILE_COMMENT(L"PR_KORVEX_PROXY_CURL = '%s'", url.c_str());
    } else if (hr == S_OK || hr == MAPI_W_ERRORS_RETURNED) {
        KVX_PROFILE_COMMENT(L"Unable to read PR_KORVEX_PROXY_CURL from profile hr:%08X", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT SetCURLInProfile(const std::wstring &url)
{
    return WriteSectionText(PR_KORVEX_PROXY_CURL, url.c_str(), L"Korvex::Mapi::SetCURLInProfile",
                            L"Failed to cache CURL. Expected during profile creation. hr:%08X",
                            L"Failed to set PR_KORVEX_PROXY_CURL. hr: %08X");
}

// The token is kept as the hexadecimal text of its protected bytes: never in the clear in the
// profile. Neither the token nor its protected form reaches a log line.
HRESULT GetTrustedTokenFromProfile(MapiWString &token)
{
    const wchar_t *function = L"Korvex::Mapi::GetTrustedTokenFromProfile";
    token.clear();
    std::wstring stored;
    bool present = false;
    const HRESULT hr = ReadSectionText(PR_KORVEX_2FA_TRUSTED_TOKEN, stored, present);
    if (!present) {
        if (hr == S_OK || hr == MAPI_W_ERRORS_RETURNED) {
            KVX_PROFILE_COMMENT(L"Unable to read PR_KORVEX_2FA_TRUSTED_TOKEN from profile hr:%08X",
                                static_cast<unsigned>(hr));
        }
        return hr;
    }
    std::vector<BYTE> bytes;
    wchar_t *plain = nullptr;
    if (HexBytes(stored, bytes) && !bytes.empty()) {
        plain = Util::DecryptPassword(static_cast<unsigned long>(bytes.size()), bytes.data());
    }
    if (!plain) {
        KVX_RPC_WARNING(function)(L"The stored PR_KORVEX_2FA_TRUSTED_TOKEN does not unprotect: it is ignored");
        return hr;
    }
    token = plain;
    Util::FreeDecryptedPassword(plain);
    KVX_PROFILE_COMMENT(L"PR_KORVEX_2FA_TRUSTED_TOKEN read from profile");
    return hr;
}

HRESULT SetTrustedTokenInProfile(const MapiWString &token)
{
    const wchar_t *function = L"Korvex::Mapi::SetTrustedTokenInProfile";
    Util::ScopedDataBlob blob(Util::EncryptPassword(token.c_str()));
    if (!blob.Data() || !blob.Size()) {
        KVX_RPC_ERROR(function)(L"Failed to set PR_KORVEX_2FA_TRUSTED_TOKEN. hr: %08X",
                                static_cast<unsigned>(MAPI_E_CALL_FAILED));
        return MAPI_E_CALL_FAILED;
    }
    const std::wstring text = HexText(blob.Data(), blob.Size());
    return WriteSectionText(PR_KORVEX_2FA_TRUSTED_TOKEN, text.c_str(), function,
                            L"Failed to set PR_KORVEX_2FA_TRUSTED_TOKEN. Expected during profile creation. hr:%08X",
                            L"Failed to set PR_KORVEX_2FA_TRUSTED_TOKEN. hr: %08X");
}

HRESULT SetLastKDBErrorInProfile(IMAPISupport *support, HRESULT error)
{
    const wchar_t *function = L"Korvex::Mapi::SetLastKDBErrorInProfile";
    if (!support) {
        return E_INVALIDARG;
    }
    ScopedInterface<IProfSect> own;
    HRESULT hr = support->OpenProfileSection(nullptr, MAPI_MODIFY, own.Out());
    if (FAILED(hr) || !own) {
        KVX_RPC_ERROR(function)(L"Could not open default profile section : 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    SPropValue value{};
    value.ulPropTag = PR_KORVEX_LAST_KDB_ERROR;
    value.Value.l = error;
    hr = own->SetProps(1, &value, nullptr);
    if (hr == S_OK) {
        KVX_PROFILE_COMMENT(L"Set last KDB error=0x%x", static_cast<unsigned>(error));
    } else {
        KVX_RPC_ERROR(function)(L"Failed set last KDB error : 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace Korvex::Mapi

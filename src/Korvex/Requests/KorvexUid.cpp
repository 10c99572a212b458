#include "Requests/KorvexUid.h"

#include <windows.h>
#include <rpc.h>

#include "KorvexTrace.h"
#include "Settings/PasswordProtection.h"
#include "Holders/RegKey.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\KorvexUid.cpp";
const wchar_t kFunction[] = L"Korvex::Rpc::GetKorvexUid";
const wchar_t kValueName[] = L"EID";
constexpr DWORD kMaxStoredBytes = 520;

// The stored identifier, when the value holds one.
bool ReadStored(HKEY key, std::wstring &uid)
{
    BYTE stored[kMaxStoredBytes];
    DWORD type = REG_NONE;
    DWORD size = sizeof(stored);
    if (RegQueryValueExW(key, kValueName, nullptr, &type, stored, &size) != ERROR_SUCCESS || type != REG_BINARY ||
        size == 0) {
        return false;
    }
    wchar_t *text = Util::DecryptPassword(size, stored);
    if (!text) {
        return false;
    }
    std::wstring read = text;
    Util::FreeDecryptedPassword(text);
    if (read.empty()) {
        return false;
    }
    uid = read;
    return true;
}

bool MakeNew(std::wstring &uid)
{
    UUID value{};
    RPC_STATUS status = UuidCreate(&value);
    if (status != RPC_S_OK) {
        KVX_RPC_ERROR(kFunction)(L"UuidCreate failed (%x)", static_cast<unsigned>(status));
        return false;
    }
    RPC_WSTR text = nullptr;
    status = UuidToStringW(&value, &text);
    if (status != RPC_S_OK || !text) {
        KVX_RPC_ERROR(kFunction)(L"UuidToStringW failed (%x)", static_cast<unsigned>(status));
        return false;
    }
    uid = reinterpret_cast<const wchar_t *>(text);
    RpcStringFreeW(&text);
    return true;
}

// Protects the identifier with its terminator and writes it over whatever "EID" held.
bool Store(HKEY key, const std::wstring &uid)
{
    Util::ScopedDataBlob blob(Util::EncryptPassword(uid.c_str()));
    if (!blob.Data() || blob.Size() == 0) {
        KVX_RPC_ERROR(kFunction)(L"could not protect the device id");
        return false;
    }
    LONG error = RegSetValueExW(key, kValueName, 0, REG_BINARY, blob.Data(), blob.Size());
    if (error != ERROR_SUCCESS) {
        KVX_RPC_ERROR(kFunction)(L"could not store the device id (%d)", static_cast<int>(error));
        return false;
    }
    return true;
}

}  // namespace

bool GetKorvexUid(std::wstring &uid)
{
    Util::RegKey key(HKEY_CURRENT_USER);
    if (key.Open(L"Software\\Korvex", KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS) {
        return false;
    }
    if (ReadStored(key.Handle(), uid)) {
        return true;
    }
    // An identifier that could not be kept would never be recognised again: it is not sent.
    std::wstring made;
    if (!MakeNew(made) || !Store(key.Handle(), made)) {
        return false;
    }
    uid = made;
    return true;
}

}  // namespace Korvex::Rpc

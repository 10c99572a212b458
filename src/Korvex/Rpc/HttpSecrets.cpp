#include "Rpc/HttpSecrets.h"

#include <windows.h>

#include "Logging/LogRedactor.h"

namespace Korvex::Rpc {

namespace {

const wchar_t *const kDeviceId[] = {L"deviceId"};

// Every text the redactor masks holds one of these words (ASCII, in any case): texts without any
// are passed on without being converted or scanned again.
const char *const kSecretWords[] = {"password", "twofactorcode", "trustedtoken", "authtoken", "auth_token",
                                    "authorization", "deviceid", "pw"};

template <class Char>
bool StartsWithWord(const Char *text, size_t length, size_t at, const char *word)
{
    for (size_t i = 0; word[i]; ++i) {
        if (at + i >= length) {
            return false;
        }
        const Char c = text[at + i];
        const Char lower = (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
        if (lower != static_cast<Char>(word[i])) {
            return false;
        }
    }
    return true;
}

template <class Char>
bool MayHoldSecret(const Char *text, size_t length)
{
    for (size_t at = 0; at < length; ++at) {
        const Char c = text[at];
        if (c != 'p' && c != 'P' && c != 't' && c != 'T' && c != 'a' && c != 'A' && c != 'd' && c != 'D') {
            continue;
        }
        for (const char *word : kSecretWords) {
            if (StartsWithWord(text, length, at, word)) {
                return true;
            }
        }
    }
    return false;
}

bool Redact(const wchar_t *text, size_t length, HttpSecrets::Copy copy, bool hideDeviceId, std::wstring &out)
{
    Util::LogRedactor::Options options;
    if (hideDeviceId) {
        options.extraElements = kDeviceId;
        options.extraCount = 1;
    }
    options.keepLength = copy == HttpSecrets::Copy::Trace;
    return Util::LogRedactor::Redact(text, length, out, options);
}

}  // namespace

std::wstring HttpSecrets::Masked(const wchar_t *text, size_t length, Copy copy, bool hideDeviceId)
{
    if (!text) {
        return std::wstring();
    }
    if (!MayHoldSecret(text, length)) {
        return std::wstring(text, length);
    }
    std::wstring masked;
    return Redact(text, length, copy, hideDeviceId, masked) ? masked : std::wstring(text, length);
}

std::string HttpSecrets::Masked(const char *utf8, size_t length, Copy copy, bool hideDeviceId)
{
    if (!utf8 || length == 0 || length > 0x7FFFFFFF || !MayHoldSecret(utf8, length)) {
        return std::string(utf8 ? utf8 : "", utf8 ? length : 0);
    }
    const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), nullptr, 0);
    std::wstring wide(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), wide.data(), chars);
    }
    std::wstring masked;
    if (!Redact(wide.data(), wide.size(), copy, hideDeviceId, masked)) {
        return std::string(utf8, length);
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, masked.data(), static_cast<int>(masked.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, masked.data(), static_cast<int>(masked.size()), out.data(), bytes, nullptr,
                            nullptr);
    }
    return out;
}

}  // namespace Korvex::Rpc

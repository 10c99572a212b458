#include "Rpc/HttpSecrets.h"

#include <windows.h>

#include "LogRedactor.h"

namespace Korvex::Rpc {

namespace {

const wchar_t *const kDeviceId[] = {L"deviceId"};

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
    std::wstring masked;
    return Redact(text, length, copy, hideDeviceId, masked) ? masked : std::wstring(text, length);
}

std::string HttpSecrets::Masked(const char *utf8, size_t length, Copy copy, bool hideDeviceId)
{
    if (!utf8 || length == 0 || length > 0x7FFFFFFF) {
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

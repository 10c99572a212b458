#include "Sync/ChangeWriter.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace Korvex::Sync {

namespace {

BOOL CreationTime(HANDLE process, FILETIME &created)
{
    FILETIME exited{}, kernel{}, user{};
    return GetProcessTimes(process, &created, &exited, &kernel, &user);
}

}  // namespace

ChangeWriter ChangeWriter::Current()
{
    static const ChangeWriter self = [] {
        ChangeWriter writer;
        writer.processId = GetCurrentProcessId();
        CreationTime(GetCurrentProcess(), writer.created);
        return writer;
    }();
    return self;
}

std::wstring ChangeWriter::Text() const
{
    wchar_t text[40];
    swprintf(text, 40, L"%lu:%08lX%08lX", static_cast<unsigned long>(processId),
             static_cast<unsigned long>(created.dwHighDateTime), static_cast<unsigned long>(created.dwLowDateTime));
    return text;
}

BOOL ChangeWriter::Parse(const wchar_t *text, ChangeWriter &out)
{
    if (!text) {
        return FALSE;
    }
    const wchar_t *colon = std::wcschr(text, L':');
    if (!colon || colon == text || std::wcslen(colon + 1) != 16) {
        return FALSE;
    }
    for (const wchar_t *c = text; c < colon; ++c) {
        if (*c < L'0' || *c > L'9') {
            return FALSE;
        }
    }
    for (const wchar_t *c = colon + 1; *c; ++c) {
        if (!std::iswxdigit(*c)) {
            return FALSE;
        }
    }
    ChangeWriter writer;
    writer.processId = static_cast<DWORD>(std::wcstoul(text, nullptr, 10));
    wchar_t high[9] = {}, low[9] = {};
    std::wmemcpy(high, colon + 1, 8);
    std::wmemcpy(low, colon + 9, 8);
    writer.created.dwHighDateTime = static_cast<DWORD>(std::wcstoul(high, nullptr, 16));
    writer.created.dwLowDateTime = static_cast<DWORD>(std::wcstoul(low, nullptr, 16));
    out = writer;
    return TRUE;
}

BOOL ChangeWriter::IsCurrentProcess() const
{
    ChangeWriter self = Current();
    return processId == self.processId && CompareFileTime(&created, &self.created) == 0;
}

BOOL ChangeWriter::HasEnded() const
{
    if (IsCurrentProcess()) {
        return FALSE;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) {
        // A process we may not look at is somebody's: it is taken to be running.
        return GetLastError() != ERROR_ACCESS_DENIED;
    }
    FILETIME created{};
    DWORD exitCode = 0;
    BOOL ended = !CreationTime(process, created) || CompareFileTime(&created, &this->created) != 0 ||
                 (GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE);
    CloseHandle(process);
    return ended;
}

}  // namespace Korvex::Sync

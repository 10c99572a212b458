// Test processes start with a fixed address-space layout. Wine's loader lies at a fixed address,
// and with a randomised heap above it about one start in 3,500 ended before its first instruction
// (the heap over the page Windows keeps at 0x7ffe0000).
#include "ChildProcess.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

constexpr unsigned long kAddrNoRandomize = 0x0040000;

enum LayoutAnswer { kFixed = 0, kRandomised = 1, kNotFound = 2 };

// A /proc file: its size reads as 0, so it is read until the end.
std::string ReadLinuxFile(const std::wstring &path)
{
    std::string text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return text;
    }
    char data[4096];
    DWORD read = 0;
    while (ReadFile(file, data, sizeof data, &read, nullptr) && read > 0) {
        text.append(data, read);
    }
    CloseHandle(file);
    return text;
}

}  // namespace

// Finds its own Linux process by the marker on its command line (Wine's /proc, through drive Z:)
// and answers whether that process runs without randomisation.
KVX_CHILD_ROLE(address_layout)
{
    if (args.size() != 1) {
        return kNotFound;
    }
    const std::string marker(args[0].begin(), args[0].end());
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return kNotFound;
    }
    int answer = kNotFound;
    do {
        const std::wstring pid = found.cFileName;
        if (pid.empty() || !std::iswdigit(pid[0])) {
            continue;
        }
        const std::wstring folder = L"Z:\\proc\\" + pid + L"\\";
        if (ReadLinuxFile(folder + L"cmdline").find(marker) == std::string::npos) {
            continue;
        }
        const unsigned long personality = std::stoul("0" + ReadLinuxFile(folder + L"personality"), nullptr, 16);
        answer = (personality & kAddrNoRandomize) ? kFixed : kRandomised;
        break;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return answer;
}

TEST(ProcessLayout, AChildOfATestRunsWithoutAddressRandomisation)
{
    GUID guid{};
    ASSERT_EQ(S_OK, CoCreateGuid(&guid));
    wchar_t marker[64] = {};
    ASSERT_GT(StringFromGUID2(guid, marker, 64), 0);
    EXPECT_EQ(kFixed, Korvex::Test::RunChild("address_layout", {std::wstring(L"kvx-layout-") + (marker + 1)}))
        << "1: the child's heap is randomised; 2: the child did not find itself in /proc";
}

#include "Provider/StoreProps.h"

#include <cwchar>
#include <cstdlib>

namespace Korvex::Store {

namespace {

struct ComputedTags {
    ULONG cValues;
    ULONG aulPropTag[4];
};

const ComputedTags kComputed8 = {
    4, {PR_MAILBOX_OWNER_ENTRYID, PROP_TAG(PT_STRING8, 0x661C), PR_USER_ENTRYID, PROP_TAG(PT_STRING8, 0x661A)}};
const ComputedTags kComputedW = {
    4, {PR_MAILBOX_OWNER_ENTRYID, PROP_TAG(PT_UNICODE, 0x661C), PR_USER_ENTRYID, PROP_TAG(PT_UNICODE, 0x661A)}};

}  // namespace

const SPropTagArray &ComputedStoreTags(bool wide)
{
    return *reinterpret_cast<const SPropTagArray *>(wide ? &kComputedW : &kComputed8);
}

bool IsComputedStoreProp(ULONG propId)
{
    for (ULONG tag : kComputedW.aulPropTag) {
        if (PROP_ID(tag) == propId) {
            return true;
        }
    }
    return false;
}

std::string Narrow(const wchar_t *text)
{
    if (!text || !*text) {
        return std::string();
    }
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return std::string();
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

bool ParseDiagnosticCommand(const wchar_t *command, int &number, std::wstring &fileName)
{
    number = -1;
    fileName.clear();
    if (!command) {
        return false;
    }
    const wchar_t *semicolon = std::wcschr(command, L';');
    if (!semicolon) {
        return false;
    }
    const std::wstring digits(command, semicolon);
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == L'0') ||
        digits.find_first_not_of(L"0123456789") != std::wstring::npos) {
        return false;
    }
    const std::wstring name(semicolon + 1);
    if (name.empty() || name.size() > kMaxDiagnosticFileName || name.find_first_of(L"\\/:") != std::wstring::npos ||
        name.find(L"..") != std::wstring::npos) {
        return false;
    }
    number = std::wcstol(digits.c_str(), nullptr, 10);
    fileName = name;
    return true;
}

}  // namespace Korvex::Store

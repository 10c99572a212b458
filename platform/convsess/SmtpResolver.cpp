#include "SmtpResolver.h"

#include "ConvTags.h"

#include "common/ComPtr.h"

#include <cwctype>

namespace KvxConvSess {

namespace {

const BYTE kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr WORD kOneOffUnicode = 0x8000;

bool SameText(const std::wstring &a, const wchar_t *b)
{
    const std::wstring other = b;
    if (a.size() != other.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(other[i])) {
            return false;
        }
    }
    return true;
}

// A zero-terminated string at pos; false when the id ends first.
bool ReadString(const BYTE *id, size_t size, size_t &pos, bool wide, std::wstring &out)
{
    out.clear();
    const size_t unit = wide ? 2 : 1;
    while (pos + unit <= size) {
        const wchar_t c = wide ? static_cast<wchar_t>(id[pos] | (id[pos + 1] << 8)) : static_cast<wchar_t>(id[pos]);
        pos += unit;
        if (c == 0) {
            return true;
        }
        out += c;
    }
    return false;
}

std::vector<std::wstring> SplitNames(const std::wstring &names)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start <= names.size()) {
        size_t semi = names.find(L';', start);
        semi = semi == std::wstring::npos ? names.size() : semi;
        std::wstring name = names.substr(start, semi - start);
        while (!name.empty() && name.front() == L' ') {
            name.erase(0, 1);
        }
        out.push_back(name);
        start = semi + 1;
    }
    return out;
}

}  // namespace

bool SmtpResolver::ReadOneOff(const BYTE *id, size_t size, std::wstring &name, std::wstring &type,
                              std::wstring &address)
{
    if (size < 24 || memcmp(id + 4, kOneOffUid, sizeof kOneOffUid) != 0) {
        return false;
    }
    const WORD flags = static_cast<WORD>(id[22] | (id[23] << 8));
    const bool wide = (flags & kOneOffUnicode) != 0;
    size_t pos = 24;
    return ReadString(id, size, pos, wide, name) && ReadString(id, size, pos, wide, type) &&
           ReadString(id, size, pos, wide, address);
}

bool SmtpResolver::OpenEntry(const SBinary &id, std::wstring &smtp, std::wstring &type, std::wstring &address,
                             std::wstring &name) const
{
    if (m_book == nullptr || id.cb == 0) {
        return false;
    }
    ULONG objectType = 0;
    KvxPlatform::ComPtr<IMAPIProp> entry;
    if (FAILED(m_book->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &objectType,
                                 reinterpret_cast<LPUNKNOWN *>(entry.Put()))) ||
        !entry) {
        return false;
    }
    SizedSPropTagArray(4, tags) = {4, {kTagSmtpAddress, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(entry->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values)) ||
        values == nullptr) {
        return false;
    }
    std::wstring *outs[] = {&smtp, &type, &address, &name};
    for (ULONG i = 0; i < count && i < 4; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) == PT_UNICODE) {
            *outs[i] = values[i].Value.lpszW;
        }
    }
    MAPIFreeBuffer(values);
    return true;
}

std::wstring SmtpResolver::Resolve(const std::wstring &type, const std::wstring &address, const std::wstring &smtp,
                                   const SBinary *entryId) const
{
    if (SameText(type, L"SMTP") && !address.empty()) {
        return address;
    }
    if (!smtp.empty()) {
        return smtp;
    }
    if (entryId != nullptr) {
        std::wstring name;
        std::wstring oneOffType;
        std::wstring oneOffAddress;
        if (ReadOneOff(entryId->lpb, entryId->cb, name, oneOffType, oneOffAddress) &&
            SameText(oneOffType, L"SMTP")) {
            return oneOffAddress;
        }
        std::wstring found;
        std::wstring entryType;
        std::wstring entryAddress;
        if (OpenEntry(*entryId, found, entryType, entryAddress, name)) {
            if (!found.empty()) {
                return found;
            }
            if (SameText(entryType, L"SMTP") && !entryAddress.empty()) {
                return entryAddress;
            }
        }
    }
    return address;
}

std::vector<SmtpAddress> SmtpResolver::FlatList(const SBinary &list, const std::wstring &names) const
{
    std::vector<SmtpAddress> out;
    if (list.cb < 8 || list.lpb == nullptr) {
        return out;
    }
    const BYTE *p = list.lpb;
    const ULONG entries = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<ULONG>(p[3]) << 24);
    const std::vector<std::wstring> given = SplitNames(names);
    size_t pos = 8;
    for (ULONG i = 0; i < entries && pos + 4 <= list.cb; ++i) {
        const ULONG size = p[pos] | (p[pos + 1] << 8) | (p[pos + 2] << 16) | (static_cast<ULONG>(p[pos + 3]) << 24);
        pos += 4;
        if (size > list.cb - pos) {
            break;
        }
        SBinary id{size, const_cast<BYTE *>(p + pos)};
        pos += (size + 3) / 4 * 4;
        SmtpAddress a;
        std::wstring type;
        std::wstring address;
        if (!ReadOneOff(id.lpb, id.cb, a.name, type, address)) {
            std::wstring smtp;
            OpenEntry(id, smtp, type, address, a.name);
            address = smtp.empty() ? address : smtp;
            type = smtp.empty() ? type : std::wstring(L"SMTP");
        }
        a.address = Resolve(type, address, std::wstring(), nullptr);
        if (given.size() == entries && !given[i].empty()) {
            a.name = given[i];
        }
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace KvxConvSess

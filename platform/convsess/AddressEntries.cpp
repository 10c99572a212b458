#include "AddressEntries.h"

#include "TextCodec.h"

#include <cwctype>

namespace KvxConvSess {

namespace {

const BYTE kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr WORD kOneOffUnicode = 0x8000;
constexpr WORD kOneOffNoRichInfo = 0x0001;

void AppendWide(std::vector<BYTE> &out, const std::wstring &text)
{
    for (wchar_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

void AppendLong(std::vector<BYTE> &out, ULONG value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

}  // namespace

std::vector<BYTE> AddressEntries::PublicOneOff(const SmtpAddress &address)
{
    std::vector<BYTE> id;
    id.reserve(24 + 2 * (address.name.size() + address.address.size() + 7));
    AppendLong(id, 0);  // flags
    for (BYTE b : kOneOffUid) {
        id.push_back(b);
    }
    AppendLong(id, static_cast<ULONG>(kOneOffUnicode | kOneOffNoRichInfo) << 16);  // version 0, then flags
    AppendWide(id, address.name);
    AppendWide(id, L"SMTP");
    AppendWide(id, address.address);
    return id;
}

std::vector<BYTE> AddressEntries::OneOff(const SmtpAddress &address) const
{
    if (m_book != nullptr) {
        ULONG size = 0;
        LPENTRYID id = nullptr;
        std::wstring name = address.name;
        std::wstring type = L"SMTP";
        std::wstring email = address.address;
        const HRESULT hr = m_book->CreateOneOff(reinterpret_cast<LPTSTR>(name.data()), reinterpret_cast<LPTSTR>(type.data()),
                                                reinterpret_cast<LPTSTR>(email.data()),
                                                MAPI_UNICODE | MAPI_SEND_NO_RICH_INFO, &size, &id);
        if (SUCCEEDED(hr) && id != nullptr) {
            std::vector<BYTE> out(reinterpret_cast<BYTE *>(id), reinterpret_cast<BYTE *>(id) + size);
            MAPIFreeBuffer(id);
            return out;
        }
    }
    return PublicOneOff(address);
}

std::vector<BYTE> AddressEntries::SearchKey(const std::wstring &address)
{
    std::wstring upper;
    for (wchar_t c : address) {
        upper += static_cast<wchar_t>(std::towupper(c));
    }
    const std::string text = "SMTP:" + TextCodec::ToUtf8(upper);
    std::vector<BYTE> key(text.begin(), text.end());
    key.push_back(0);
    return key;
}

std::vector<BYTE> AddressEntries::FlatEntryList(const std::vector<std::vector<BYTE>> &ids)
{
    size_t size = 0;
    for (const auto &id : ids) {
        size += (4 + id.size() + 3) / 4 * 4;
    }
    std::vector<BYTE> list;
    list.reserve(8 + size);
    AppendLong(list, static_cast<ULONG>(ids.size()));
    AppendLong(list, static_cast<ULONG>(size));
    for (const auto &id : ids) {
        AppendLong(list, static_cast<ULONG>(id.size()));
        for (BYTE b : id) {
            list.push_back(b);
        }
        while (list.size() % 4 != 0) {
            list.push_back(0);
        }
    }
    return list;
}

}  // namespace KvxConvSess

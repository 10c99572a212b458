// The list members, user-defined fields and certificates of a server contact.
#include "Convert/L2MContactConverter.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

#include "Base/StringUtil.h"
#include "Convert/CUserProperties.h"
#include "Diagnostics/MapiDump.h"
#include "KorvexTrace.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"
#include "Mapi/WrappedEntryId.h"
#include "ScopedBuffer.h"
#include "mimepp/Base64Decoder.h"
#include "mimepp/MailboxList.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Convert\\L2MContactConverterMembers.cpp";
const wchar_t kClass[] = L"L2MContactConverter";

using Mapi::NamedProps;
using Util::LogBits::AreaSync;
using Util::LogBits::Detailed;
using Util::LogBits::General;

constexpr ULONG kPrUserX509Certificate = 0x3A701102;
constexpr size_t kMaxUserFieldName = 1024;
constexpr size_t kMaxCertificate = 65535;
constexpr size_t kMaxRecordCertificate = 65531;

// PS_PUBLIC_STRINGS {00020329-0000-0000-C000-000000000046}
GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

const wchar_t *const kNeverFields[] = {
    L"email",    L"dlist",           L"type",            L"birthday",
    L"anniversary", L"createTimestamp", L"userCertificate", L"userSMIMECertificate",
    L"korvexMailForwardingAddress", L"member",
};

std::string ToUtf8(const std::wstring &text)
{
    std::unique_ptr<char, void (*)(char *)> utf8(Util::UnicodeToAnsii(text.c_str(), CP_UTF8),
                                                 [](char *p) { Util::FreeConvertedString(p); });
    return utf8 ? std::string(utf8.get()) : std::string();
}

std::wstring FromUtf8(const std::string &text)
{
    std::unique_ptr<wchar_t, void (*)(wchar_t *)> wide(Util::AnsiiToUnicode(text.c_str(), CP_UTF8),
                                                       [](wchar_t *p) { Util::FreeConvertedString(p); });
    return wide ? std::wstring(wide.get()) : std::wstring();
}

void PutLe16(std::vector<BYTE> &out, unsigned value)
{
    out.push_back(static_cast<BYTE>(value & 0xFF));
    out.push_back(static_cast<BYTE>((value >> 8) & 0xFF));
}

void PutLe32(std::vector<BYTE> &out, unsigned long value)
{
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, (value >> 16) & 0xFFFF);
}

}  // namespace

std::wstring L2MContactConverter::NormaliseDList(const std::wstring &dlist)
{
    enum State { None, Brackets, After, Comma, AtBare, AtOther };
    const wchar_t quote = L'"';
    const size_t n = dlist.size();
    std::wstring out(1, quote);
    State state = None;
    size_t remembered = 0;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = dlist[i];
        if (!out.empty() && out.back() == quote && c == quote) {
            state = None;
            continue;
        }
        switch (c) {
        case L'<': {
            bool quoteBefore = i >= 2 && dlist[i - 2] == quote;
            if (!quoteBefore && state != AtBare) {
                out += quote;
            }
            out += L'<';
            state = Brackets;
            break;
        }
        case L'>':
            out += L'>';
            state = After;
            break;
        case L',':
            out += L',';
            if (state == After || state == AtBare) {
                bool quoteAhead = i + 2 < n && dlist[i + 2] == quote;
                if (!quoteAhead) {
                    out += quote;
                }
                remembered = out.size() - 1;
            }
            state = Comma;
            break;
        case L'@':
            if (state != Brackets && remembered < out.size() && out[remembered] == quote) {
                out.erase(remembered, 1);
                out += L'@';
                state = AtBare;
            } else {
                out += L'@';
                state = AtOther;
            }
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

void L2MContactConverter::AddDLMembers(const std::vector<Mapi::CEntryID> &members,
                                       const std::vector<Mapi::CEntryID> &oneOffs, ULONG memberTag, ULONG oneOffTag)
{
    auto addList = [this](ULONG tag, const std::vector<Mapi::CEntryID> &ids) {
        void *block = nullptr;
        if (FAILED(Mapi::Memory::AllocateMore(static_cast<ULONG>(ids.size() * sizeof(SBinary)), m_pProps, &block)) ||
            !block) {
            throw std::bad_alloc();
        }
        auto *bins = static_cast<SBinary *>(block);
        for (size_t i = 0; i < ids.size(); ++i) {
            ULONG cb = ids[i];
            void *copy = nullptr;
            if (FAILED(Mapi::Memory::AllocateMore(cb ? cb : 1, m_pProps, &copy)) || !copy) {
                throw std::bad_alloc();
            }
            if (cb) {
                std::memcpy(copy, static_cast<ENTRYID *>(ids[i]), cb);
            }
            bins[i].cb = cb;
            bins[i].lpb = static_cast<BYTE *>(copy);
        }
        if (SPropValue *value = NextProp(tag)) {
            value->Value.MVbin.cValues = static_cast<ULONG>(ids.size());
            value->Value.MVbin.lpbin = bins;
        }
    };
    if (!oneOffs.empty()) {
        addList(oneOffTag, oneOffs);
    }
    long checksum = 0;
    if (!members.empty()) {
        addList(memberTag, members);
        for (const Mapi::CEntryID &id : members) {
            checksum = Mapi::CRC32(checksum, reinterpret_cast<BYTE *>(static_cast<ENTRYID *>(id)), id);
        }
    }
    AddLong(Tag(NamedProps::PidLidDistributionListChecksum, PT_LONG), checksum);
}

void L2MContactConverter::AddPersContactGroupMembers_dlist(const wchar_t *dlist, ULONG memberTag, ULONG oneOffTag)
{
    // A group rewritten from the server keeps none of the members it had: what the list below
    // gives is set again, and a group without members has none here either (checksum 0).
    AddDelete(memberTag);
    AddDelete(oneOffTag);
    AddDelete(Tag(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE));
    if (!dlist) {
        AddDLMembers({}, {}, memberTag, oneOffTag);
        return;
    }
    std::wstring parsed = NormaliseDList(dlist);
    KVX_RPC_COMMENT(AreaSync, Detailed)(L"Parsed DL: %s", parsed.c_str());
    mimepp::MailboxList list;
    list.setString(mimepp::String(ToUtf8(parsed).c_str()));
    list.parse();
    if (list.numMailboxes() == 0) {
        AddDLMembers({}, {}, memberTag, oneOffTag);
        return;
    }
    std::vector<Mapi::CEntryID> members;
    std::vector<Mapi::CEntryID> oneOffs;
    for (size_t i = 0; i < list.numMailboxes(); ++i) {
        const mimepp::Mailbox &mailbox = list.mailboxAt(i);
        std::string address8 = std::string(mailbox.localPart().c_str()) + "@" + mailbox.domain().c_str();
        std::string name8 = mailbox.displayNameUtf8().c_str();
        std::wstring address = FromUtf8(address8);
        std::wstring name = name8.empty() ? address : FromUtf8(name8);
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"AddPDLMembers: %s %s", name.c_str(), address.c_str());
        ULONG cb = 0;
        ENTRYID *id = nullptr;
        HRESULT hr = m_pSupport ? m_pSupport->CreateOneOff(reinterpret_cast<LPTSTR>(name.data()),
                                                           reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                                                           reinterpret_cast<LPTSTR>(address.data()), MAPI_UNICODE, &cb,
                                                           &id)
                                : E_FAIL;
        if (FAILED(hr) || !id) {
            KVX_RPC_WARNING(kClass)(L"Failed to create OneOff entry for %ls", address.c_str());
            continue;
        }
        Util::ScopedBuffer<ENTRYID> oneOff(id);
        ULONG cbWrapped = 0;
        Mapi::WrappedEntryId *wrapped = nullptr;
        if (!Mapi::WrapEntryID(cb, id, Mapi::kWrappedOneOff, &cbWrapped, &wrapped)) {
            continue;
        }
        Util::ScopedBuffer<Mapi::WrappedEntryId> wrappedHolder(wrapped);
        oneOffs.emplace_back(cb, id);
        members.emplace_back(cbWrapped, reinterpret_cast<ENTRYID *>(wrapped));
    }
    AddDLMembers(members, oneOffs, memberTag, oneOffTag);
}

void L2MContactConverter::AddGalContactDLMembers(const ContactAttributes &attributes,
                                                 const std::vector<const wchar_t *> &names, ULONG memberTag,
                                                 ULONG oneOffTag)
{
    std::vector<Mapi::CEntryID> oneOffs;
    std::vector<std::wstring> taken;
    for (const wchar_t *name : names) {
        for (auto [it, end] = attributes.equal_range(name); it != end; ++it) {
            const std::wstring &value = it->second;
            KVX_RPC_COMMENT(AreaSync, Detailed)(L"AddDLMembers: %s %s", name, value.c_str());
            if (std::find(taken.begin(), taken.end(), value) != taken.end()) {
                KVX_RPC_COMMENT(AreaSync, Detailed)(L"Address already present - skipping");
                continue;
            }
            std::wstring address = value;
            ULONG cb = 0;
            ENTRYID *id = nullptr;
            HRESULT hr = m_pSupport ? m_pSupport->CreateOneOff(reinterpret_cast<LPTSTR>(address.data()),
                                                               reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"SMTP")),
                                                               reinterpret_cast<LPTSTR>(address.data()), MAPI_UNICODE,
                                                               &cb, &id)
                                    : E_FAIL;
            if (FAILED(hr) || !id) {
                KVX_RPC_WARNING(kClass)(L"Failed to create OneOff entry for %ls", value.c_str());
                continue;
            }
            Util::ScopedBuffer<ENTRYID> holder(id);
            oneOffs.emplace_back(cb, id);
            taken.push_back(value);
        }
    }
    AddDLMembers(oneOffs, oneOffs, memberTag, oneOffTag);
}

void L2MContactConverter::AddPersContactGroupMembersPersist_m_nodes(IMessage *message,
                                                                    const ContactGroupMembers &members)
{
    if (!message) {
        KVX_RPC_ERROR(kClass)(L"Invalid message");
        return;
    }
    void *block = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(sizeof(SPropValue), &block)) || !block) {
        KVX_RPC_ERROR(kClass)(L"Out of memory");
        return;
    }
    Util::ScopedBuffer<SPropValue> value(static_cast<SPropValue *>(block));
    value->ulPropTag = Tag(NamedProps::PR_KORVEX_M_NODES, PT_MV_UNICODE);
    value->Value.MVszW.cValues = 0;
    void *array = nullptr;
    ULONG count = static_cast<ULONG>(members.size());
    if (FAILED(Mapi::Memory::AllocateMore(count ? count * sizeof(wchar_t *) : 1, block, &array)) || !array) {
        KVX_RPC_ERROR(kClass)(L"Out of memory");
        return;
    }
    auto *strings = static_cast<wchar_t **>(array);
    for (const ContactGroupMembers::Member &member : members) {
        std::wstring node = std::wstring(1, member.type) + L":" + member.value;
        wchar_t *copy = nullptr;
        Mapi::Memory::CopyStringMore(copy, node.c_str(), block);
        if (!copy) {
            KVX_RPC_ERROR(kClass)(L"Out of memory");
            return;
        }
        strings[value->Value.MVszW.cValues++] = copy;
    }
    value->Value.MVszW.lppszW = strings;
    DumpPropValue(value.Get());
    HRESULT hr = message->SetProps(1, value.Get(), nullptr);
    if (hr != S_OK) {
        KVX_RPC_ERROR(kClass)(L"Failed to write PR_KORVEX_M_NODES to msg: %08x", hr);
    }
}

void L2MContactConverter::AddUserDefinedFields(IMessage *message)
{
    std::vector<std::wstring> names;
    for (const auto &entry : m_pContact->Attributes()) {
        names.push_back(entry.first);  // already in name order
    }
    std::vector<std::wstring> handled = m_handled;
    std::sort(handled.begin(), handled.end());
    std::vector<std::wstring> remaining;
    std::set_difference(names.begin(), names.end(), handled.begin(), handled.end(), std::back_inserter(remaining));

    ULONG fields = 0;
    ULONG streamTag = Tag(NamedProps::PidLidPropertyDefinitionStream, PT_BINARY);
    for (const std::wstring &name : remaining) {
        bool never = false;
        for (const wchar_t *excluded : kNeverFields) {
            never = never || _wcsicmp(name.c_str(), excluded) == 0;
        }
        if (never || name.size() >= kMaxUserFieldName) {
            continue;
        }
        if (fields >= cMaxUserFields) {
            KVX_RPC_WARNING(kClass)(L"More than %lu user-defined fields: '%s' and the rest are not kept", cMaxUserFields,
                                    name.c_str());
            break;
        }
        MAPINAMEID id;
        id.lpguid = &kPublicStrings;
        id.ulKind = MNID_STRING;
        id.Kind.lpwstrName = const_cast<wchar_t *>(name.c_str());
        MAPINAMEID *ids[1] = {&id};
        SPropTagArray *tags = nullptr;
        HRESULT hr = message->GetIDsFromNames(1, ids, MAPI_CREATE, &tags);
        Util::ScopedBuffer<SPropTagArray> tagHolder(tags);
        if (hr != S_OK) {
            KVX_RPC_WARNING(kClass)(L"GetIDsFromNames returned %0x", hr);
        }
        if (!tags || tags->cValues != 1 || PROP_TYPE(tags->aulPropTag[0]) == PT_ERROR) {
            continue;
        }
        ULONG tag = PROP_TAG(PT_UNICODE, PROP_ID(tags->aulPropTag[0]));
        ++fields;
        SPropValue *current = nullptr;
        hr = HrGetOneProp(message, tag, &current);
        MAPIFreeBuffer(current);
        if (hr == MAPI_E_NOT_FOUND && CUserProperties::CanDefine(name.c_str())) {
            IStream *stream = nullptr;
            hr = message->OpenProperty(streamTag, &IID_IStream, STGM_READWRITE, MAPI_MODIFY,
                                       reinterpret_cast<IUnknown **>(&stream));
            if (SUCCEEDED(hr) && stream) {
                CUserProperties::AddField(stream, name.c_str());
            } else if (hr == MAPI_E_NOT_FOUND) {
                hr = message->OpenProperty(streamTag, &IID_IStream, STGM_READWRITE, MAPI_MODIFY | MAPI_CREATE,
                                           reinterpret_cast<IUnknown **>(&stream));
                if (FAILED(hr) || !stream) {
                    KVX_RPC_ERROR(kClass)(L"Cannot open user property stream.  User Property will not show up in the "
                                          L"Outlook UI");
                } else if (SUCCEEDED(CUserProperties::WriteHeader(stream))) {
                    CUserProperties::WriteField(stream, name.c_str());
                }
            }
            if (stream) {
                stream->Release();
            }
        }
        AddString(tag, m_pContact->Attributes().get(name));
    }
}

void L2MContactConverter::AddContactCertificates(IMessage *message, const ContactAttributes &attributes)
{
    if (!message) {
        KVX_RPC_ERROR(kClass)(L"Invalid message");
        return;
    }
    struct Kept {
        bool signedData;
        std::string bytes;
    };
    std::vector<Kept> kept;
    int counter = 0;
    mimepp::Base64Decoder decoder;
    for (const auto &entry : attributes) {
        bool record = entry.first == Contact::A_userCertificate;
        bool signedData = entry.first == Contact::A_userSMIMECertificate;
        if (!record && !signedData) {
            continue;
        }
        ++counter;
        std::unique_ptr<char, void (*)(char *)> narrow(Util::UnicodeToAnsii(entry.second.c_str(), CP_ACP),
                                                       [](char *p) { Util::FreeConvertedString(p); });
        mimepp::String decoded = decoder.decode(mimepp::String(narrow ? narrow.get() : ""));
        if (decoded.length() == 0) {
            KVX_RPC_ERROR(kClass)(L"Failed to B64 decode cert attr %d", counter);
            continue;
        }
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"Cert Attr %d: %s (%d bytes)", counter, entry.first.c_str(),
                                            static_cast<int>(decoded.length()));
        kept.push_back(Kept{signedData, std::string(decoded.data(), decoded.length())});
    }
    if (kept.empty()) {
        return;
    }
    const wchar_t *fullName = attributes.get(Contact::A_fullName);
    KVX_RPC_COMMENT(AreaSync, General)(L"Building PR_USER_X509_CERTIFICATE from %d certs for contact %s...",
                                       static_cast<int>(kept.size()), fullName ? fullName : L"");
    std::vector<std::vector<BYTE>> slots;
    bool firstRecord = true;
    for (const Kept &cert : kept) {
        size_t n = cert.bytes.size();
        if (n > kMaxCertificate || (!cert.signedData && n > kMaxRecordCertificate)) {
            KVX_RPC_ERROR(kClass)(L"Certificate size too large!");
            continue;
        }
        if (cert.signedData) {
            KVX_RPC_COMMENT(AreaSync, Detailed)(L"Adding userSMIMECertificate to PR_USER_X509_CERTIFICATE SignedData slot...");
            slots.emplace_back(cert.bytes.begin(), cert.bytes.end());
        } else {
            KVX_RPC_COMMENT(AreaSync, Detailed)(L"Adding userCertificate to PR_USER_X509_CERTIFICATE nonSignedData slot...");
            std::vector<BYTE> slot;
            slot.reserve(n + 28);
            PutLe16(slot, 0x0001), PutLe16(slot, 8), PutLe32(slot, 1);
            PutLe16(slot, 0x0003), PutLe16(slot, static_cast<unsigned>(n + 4));
            slot.insert(slot.end(), cert.bytes.begin(), cert.bytes.end());
            PutLe16(slot, 0x0006), PutLe16(slot, 8), PutLe32(slot, 1);
            PutLe16(slot, 0x0020), PutLe16(slot, 8), PutLe32(slot, firstRecord ? 3 : 0);
            firstRecord = false;
            slots.push_back(std::move(slot));
        }
        KVX_RPC_COMMENT(AreaSync, Detailed)(L"Done");
    }
    if (slots.empty()) {
        return;
    }
    SPropValue value = {};
    value.ulPropTag = kPrUserX509Certificate;
    std::vector<SBinary> bins(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        bins[i].cb = static_cast<ULONG>(slots[i].size());
        bins[i].lpb = slots[i].data();
    }
    value.Value.MVbin.cValues = static_cast<ULONG>(bins.size());
    value.Value.MVbin.lpbin = bins.data();
    DumpPR_USER_X509_CERTIFICATE(&value);
    HRESULT hr = message->SetProps(1, &value, nullptr);
    if (hr != S_OK) {
        KVX_RPC_ERROR(kClass)(L"Failed to write PR_USER_X509_CERTIFICATE to msg: %08x", hr);
    }
}

}  // namespace Korvex::Mail

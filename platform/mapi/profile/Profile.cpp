#include "Profile.h"

#include "KvxMapiProfiles.h"
#include "ProfileRegistry.h"
#include "common/HResultError.h"
#include "core/TextFold.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapix.h>

#include <algorithm>
#include <cstring>

bool operator==(const MAPIUID &a, const MAPIUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;


namespace {

// The list of a service's providers of one kind.
ULONG ListTag(ULONG resourceType)
{
    switch (resourceType) {
    case MAPI_STORE_PROVIDER: return PR_STORE_PROVIDERS;
    case MAPI_AB_PROVIDER: return PR_AB_PROVIDERS;
    case MAPI_TRANSPORT_PROVIDER: return PR_TRANSPORT_PROVIDERS;
    default: return 0;
    }
}

constexpr ULONG kListTags[] = {PR_STORE_PROVIDERS, PR_AB_PROVIDERS, PR_TRANSPORT_PROVIDERS};

std::vector<MAPIUID> UidList(const SectionContents &contents, ULONG tag)
{
    std::vector<MAPIUID> uids;
    if (auto bytes = contents.Binary(tag)) {
        for (size_t i = 0; i + sizeof(MAPIUID) <= bytes->size(); i += sizeof(MAPIUID)) {
            MAPIUID uid;
            std::memcpy(&uid, bytes->data() + i, sizeof uid);
            uids.push_back(uid);
        }
    }
    return uids;
}

SPropValue BinaryValue(ULONG tag, const void *p, size_t cb)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = static_cast<ULONG>(cb);
    v.Value.bin.lpb = static_cast<BYTE *>(const_cast<void *>(p));
    return v;
}

void WriteUidList(const ProfileSection &section, ULONG tag, const std::vector<MAPIUID> &uids)
{
    SPropValue v = BinaryValue(tag, uids.data(), uids.size() * sizeof(MAPIUID));
    HResultError::Check(section.Write(v));
}

void WriteText(const ProfileSection &section, ULONG tag, const std::wstring &text)
{
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(tag));
    std::wstring copy = text;
    v.Value.lpszW = copy.data();
    HResultError::Check(section.Write(v));
}

void WriteLong(const ProfileSection &section, ULONG tag, ULONG value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = static_cast<LONG>(value);
    HResultError::Check(section.Write(v));
}

}  // namespace

const MAPIUID &Profile::GlobalSectionUid()
{
    static const MAPIUID uid = [] {
        MAPIUID u;
        std::memcpy(&u, pbGlobalProfileSectionGuid, sizeof u);
        return u;
    }();
    return uid;
}

MAPIUID Profile::NewUid()
{
    GUID guid;
    HResultError::Check(::CoCreateGuid(&guid));
    MAPIUID uid;
    std::memcpy(&uid, &guid, sizeof uid);
    return uid;
}

Profile::Profile(const std::wstring &name)
{
    if (!ProfileRegistry::Exists(name)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    m_name = ProfileRegistry::CanonicalName(name);
}

std::vector<MAPIUID> Profile::ServiceUids() const
{
    return UidList(Section(GlobalSectionUid()).Read(), PR_SERVICES);
}

void Profile::WriteServiceUids(const std::vector<MAPIUID> &uids) const
{
    WriteUidList(Section(GlobalSectionUid()), PR_SERVICES, uids);
}

std::optional<ServiceRecord> Profile::ReadService(const MAPIUID &uid) const
{
    SectionContents c = Section(uid).Read();
    auto name = c.Text(PR_SERVICE_NAME_W);
    if (!name) {
        return std::nullopt;
    }
    ServiceRecord r;
    r.uid = uid;
    r.name = *name;
    r.displayName = c.Text(PR_DISPLAY_NAME_W).value_or(*name);
    r.dllName = c.Text(PR_SERVICE_DLL_NAME_W).value_or(L"");
    r.entryName = c.Text(PR_SERVICE_ENTRY_NAME).value_or(L"");
    r.resourceFlags = c.Long(PR_RESOURCE_FLAGS).value_or(0);
    for (ULONG tag : kListTags) {
        auto list = UidList(c, tag);
        r.providers.insert(r.providers.end(), list.begin(), list.end());
    }
    return r;
}

std::optional<ProviderRecord> Profile::ReadProvider(const MAPIUID &uid) const
{
    SectionContents c = Section(uid).Read();
    auto type = c.Long(PR_RESOURCE_TYPE);
    auto service = c.Binary(PR_SERVICE_UID);
    if (!type || !service || service->size() != sizeof(MAPIUID)) {
        return std::nullopt;
    }
    ProviderRecord r;
    r.uid = uid;
    std::memcpy(&r.service, service->data(), sizeof(MAPIUID));
    r.serviceName = c.Text(PR_SERVICE_NAME_W).value_or(L"");
    r.dllName = c.Text(PR_PROVIDER_DLL_NAME_W).value_or(L"");
    r.displayName = c.Text(PR_DISPLAY_NAME_W).value_or(L"");
    r.providerDisplay = c.Text(PR_PROVIDER_DISPLAY_W).value_or(L"");
    r.resourceType = *type;
    r.resourceFlags = c.Long(PR_RESOURCE_FLAGS).value_or(0);
    return r;
}

std::vector<ServiceRecord> Profile::Services() const
{
    std::vector<ServiceRecord> out;
    for (const auto &uid : ServiceUids()) {
        if (auto r = ReadService(uid)) {
            out.push_back(std::move(*r));
        }
    }
    return out;
}

std::optional<ServiceRecord> Profile::Service(const MAPIUID &uid) const
{
    auto uids = ServiceUids();
    if (std::find(uids.begin(), uids.end(), uid) == uids.end()) {
        return std::nullopt;
    }
    return ReadService(uid);
}

std::vector<ProviderRecord> Profile::Providers(const MAPIUID &service) const
{
    std::vector<ProviderRecord> out;
    if (auto s = Service(service)) {
        for (const auto &uid : s->providers) {
            if (auto p = ReadProvider(uid)) {
                out.push_back(std::move(*p));
            }
        }
    }
    return out;
}

std::vector<ProviderRecord> Profile::Providers() const
{
    std::vector<ProviderRecord> out;
    for (const auto &service : Services()) {
        for (const auto &uid : service.providers) {
            if (auto p = ReadProvider(uid)) {
                out.push_back(std::move(*p));
            }
        }
    }
    return out;
}

std::optional<ProviderRecord> Profile::Provider(const MAPIUID &uid) const
{
    for (auto &p : Providers()) {
        if (p.uid == uid) {
            return p;
        }
    }
    return std::nullopt;
}

MAPIUID Profile::AddService(const CatalogueService &service, const std::wstring *displayName)
{
    const MAPIUID uid = NewUid();
    const ProfileSection section = Section(uid);
    section.Create();
    const std::wstring name = TextFold::Widen(service.name.c_str());
    try {
        section.WriteAll(service.props.Count(), service.props.Values());
        WriteText(section, PR_SERVICE_NAME_W, name);
        SPropValue uidValue = BinaryValue(PR_SERVICE_UID, &uid, sizeof uid);
        HResultError::Check(section.Write(uidValue));
        if (displayName && !displayName->empty()) {
            WriteText(section, PR_DISPLAY_NAME_W, *displayName);
        } else if (!service.props.Text(PR_DISPLAY_NAME_W)) {
            WriteText(section, PR_DISPLAY_NAME_W, name);
        }
        if (!service.props.Long(PR_RESOURCE_FLAGS)) {
            WriteLong(section, PR_RESOURCE_FLAGS, 0);
        }
        auto uids = ServiceUids();
        uids.push_back(uid);
        WriteServiceUids(uids);
        for (const auto &provider : service.providers) {
            AddProvider(uid, name, provider, 0, nullptr);
        }
    } catch (...) {
        RemoveService(uid);
        throw;
    }
    return uid;
}

void Profile::RemoveService(const MAPIUID &uid)
{
    SectionContents c = Section(uid).Read();
    for (ULONG tag : kListTags) {
        for (const auto &provider : UidList(c, tag)) {
            Section(provider).Destroy();
        }
    }
    Section(uid).Destroy();
    auto uids = ServiceUids();
    auto it = std::find(uids.begin(), uids.end(), uid);
    if (it != uids.end()) {
        uids.erase(it);
        WriteServiceUids(uids);
    }
}

MAPIUID Profile::AddProvider(const MAPIUID &service, const std::wstring &serviceName,
                             const CatalogueProvider &provider, ULONG count, const SPropValue *extra)
{
    const ULONG type = provider.props.Long(PR_RESOURCE_TYPE).value_or(0);
    const ULONG listTag = ListTag(type);
    if (!listTag) {
        throw HResultError(MAPI_E_INVALID_PARAMETER);
    }
    const MAPIUID uid = NewUid();
    const ProfileSection section = Section(uid);
    section.Create();
    try {
        section.WriteAll(provider.props.Count(), provider.props.Values());
        if (count) {
            section.WriteAll(count, extra);
        }
        SPropValue values[2] = {BinaryValue(PR_PROVIDER_UID, &uid, sizeof uid),
                                BinaryValue(PR_SERVICE_UID, &service, sizeof service)};
        section.WriteAll(2, values);
        WriteText(section, PR_SERVICE_NAME_W, serviceName);
        if (!provider.props.Long(PR_RESOURCE_FLAGS)) {
            WriteLong(section, PR_RESOURCE_FLAGS, 0);
        }
        const ProfileSection serviceSection = Section(service);
        auto list = UidList(serviceSection.Read(), listTag);
        list.push_back(uid);
        WriteUidList(serviceSection, listTag, list);
    } catch (...) {
        section.Destroy();
        throw;
    }
    return uid;
}

void Profile::RemoveProvider(const MAPIUID &service, const MAPIUID &provider)
{
    const ProfileSection serviceSection = Section(service);
    SectionContents c = serviceSection.Read();
    for (ULONG tag : kListTags) {
        auto list = UidList(c, tag);
        auto it = std::find(list.begin(), list.end(), provider);
        if (it != list.end()) {
            list.erase(it);
            WriteUidList(serviceSection, tag, list);
            Section(provider).Destroy();
            return;
        }
    }
    throw HResultError(MAPI_E_NOT_FOUND);
}

void Profile::CopySection(const ProfileSection &from, const ProfileSection &to, ULONG count,
                          const SPropValue *overrides) const
{
    SectionContents c = from.Read();
    to.Create();
    for (ULONG i = 0; i < c.Count(); ++i) {
        const SPropValue &v = c.Values()[i];
        if (PROP_TYPE(v.ulPropTag) != PT_ERROR) {
            HResultError::Check(to.Write(v));
        }
    }
    to.WriteAll(count, overrides);
}

MAPIUID Profile::CopyService(const MAPIUID &uid, const Profile &target, const std::wstring *displayName) const
{
    auto service = Service(uid);
    if (!service) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    const MAPIUID copy = NewUid();
    std::vector<MAPIUID> providerCopies[3];
    try {
        SPropValue serviceUid = BinaryValue(PR_SERVICE_UID, &copy, sizeof copy);
        CopySection(Section(uid), target.Section(copy), 1, &serviceUid);
        SectionContents c = Section(uid).Read();
        for (int k = 0; k < 3; ++k) {
            for (const auto &provider : UidList(c, kListTags[k])) {
                const MAPIUID providerCopy = NewUid();
                SPropValue values[2] = {BinaryValue(PR_PROVIDER_UID, &providerCopy, sizeof providerCopy),
                                        BinaryValue(PR_SERVICE_UID, &copy, sizeof copy)};
                CopySection(Section(provider), target.Section(providerCopy), 2, values);
                providerCopies[k].push_back(providerCopy);
            }
            WriteUidList(target.Section(copy), kListTags[k], providerCopies[k]);
        }
        if (displayName && !displayName->empty()) {
            WriteText(target.Section(copy), PR_DISPLAY_NAME_W, *displayName);
        }
        auto uids = target.ServiceUids();
        uids.push_back(copy);
        target.WriteServiceUids(uids);
    } catch (...) {
        for (const auto &list : providerCopies) {
            for (const auto &p : list) {
                target.Section(p).Destroy();
            }
        }
        target.Section(copy).Destroy();
        throw;
    }
    return copy;
}

void Profile::RenameService(const MAPIUID &uid, const std::wstring &displayName)
{
    if (!Service(uid)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    WriteText(Section(uid), PR_DISPLAY_NAME_W, displayName);
}

void Profile::SetPrimaryIdentity(const MAPIUID *uid)
{
    auto services = Services();
    if (uid) {
        auto it = std::find_if(services.begin(), services.end(), [&](const ServiceRecord &s) { return s.uid == *uid; });
        if (it == services.end()) {
            throw HResultError(MAPI_E_NOT_FOUND);
        }
        if (it->resourceFlags & SERVICE_NO_PRIMARY_IDENTITY) {
            throw HResultError(MAPI_E_NO_ACCESS);
        }
    }
    for (const auto &s : services) {
        ULONG flags = s.resourceFlags & ~SERVICE_PRIMARY_IDENTITY;
        if (uid && s.uid == *uid) {
            flags |= SERVICE_PRIMARY_IDENTITY;
        }
        if (flags != s.resourceFlags) {
            WriteLong(Section(s.uid), PR_RESOURCE_FLAGS, flags);
        }
    }
}

}  // namespace KvxMapi::Profiles

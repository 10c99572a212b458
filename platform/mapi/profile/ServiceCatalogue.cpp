#include "ServiceCatalogue.h"

#include "ModuleFolder.h"
#include "core/TextFold.h"

#include <mapitags.h>
#include <mapix.h>
#include <mapispi.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace KvxMapi::Profiles {

namespace {

struct NamedTag {
    const char *name;
    ULONG tag;
};

// Properties the catalogue may name.
constexpr NamedTag kTags[] = {
    {"PR_DISPLAY_NAME", PROP_TAG(PT_UNICODE, 0x3001)},
    {"PR_PROVIDER_DISPLAY", PROP_TAG(PT_UNICODE, 0x3006)},
    {"PR_RESOURCE_FLAGS", PR_RESOURCE_FLAGS},
    {"PR_PROVIDER_DLL_NAME", PROP_TAG(PT_UNICODE, 0x300A)},
    {"PR_RESOURCE_TYPE", PR_RESOURCE_TYPE},
    {"PR_SERVICE_DLL_NAME", PROP_TAG(PT_UNICODE, 0x3D0A)},
    {"PR_SERVICE_ENTRY_NAME", PR_SERVICE_ENTRY_NAME},
    {"PR_SERVICE_SUPPORT_FILES", PROP_TAG(PT_MV_UNICODE, 0x3D0F)},
    {"PR_SERVICE_DELETE_FILES", PROP_TAG(PT_MV_UNICODE, 0x3D10)},
    {"PR_MDB_PROVIDER", PR_MDB_PROVIDER},
    {"PR_AB_PROVIDER_ID", PR_AB_PROVIDER_ID},
    {"PR_DISPLAY_TYPE", PR_DISPLAY_TYPE},
};

struct NamedNumber {
    const char *name;
    LONG value;
};

// Flag and type names the catalogue may use for numbers.
constexpr NamedNumber kNumbers[] = {
    {"MAPI_STORE_PROVIDER", MAPI_STORE_PROVIDER},
    {"MAPI_AB_PROVIDER", MAPI_AB_PROVIDER},
    {"MAPI_TRANSPORT_PROVIDER", MAPI_TRANSPORT_PROVIDER},
    {"MAPI_SPOOLER", MAPI_SPOOLER},
    {"MAPI_PROFILE_PROVIDER", MAPI_PROFILE_PROVIDER},
    {"MAPI_HOOK_PROVIDER", MAPI_HOOK_PROVIDER},
    {"SERVICE_DEFAULT_STORE", SERVICE_DEFAULT_STORE},
    {"SERVICE_SINGLE_COPY", SERVICE_SINGLE_COPY},
    {"SERVICE_CREATE_WITH_STORE", SERVICE_CREATE_WITH_STORE},
    {"SERVICE_PRIMARY_IDENTITY", SERVICE_PRIMARY_IDENTITY},
    {"SERVICE_NO_PRIMARY_IDENTITY", SERVICE_NO_PRIMARY_IDENTITY},
    {"STATUS_DEFAULT_OUTBOUND", STATUS_DEFAULT_OUTBOUND},
    {"STATUS_DEFAULT_STORE", STATUS_DEFAULT_STORE},
    {"STATUS_PRIMARY_IDENTITY", STATUS_PRIMARY_IDENTITY},
    {"STATUS_SIMPLE_STORE", STATUS_SIMPLE_STORE},
    {"STATUS_XP_PREFER_LAST", STATUS_XP_PREFER_LAST},
    {"STATUS_NO_PRIMARY_IDENTITY", STATUS_NO_PRIMARY_IDENTITY},
    {"STATUS_NO_DEFAULT_STORE", STATUS_NO_DEFAULT_STORE},
    {"STATUS_TEMP_SECTION", STATUS_TEMP_SECTION},
    {"STATUS_OWN_STORE", STATUS_OWN_STORE},
    {"STATUS_NEED_IPM_TREE", STATUS_NEED_IPM_TREE},
    {"STATUS_PRIMARY_STORE", STATUS_PRIMARY_STORE},
    {"STATUS_SECONDARY_STORE", STATUS_SECONDARY_STORE},
    {"TRUE", 1},
    {"FALSE", 0},
};

std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return {};
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool SameText(const std::string &a, const std::string &b)
{
    return ::CompareStringOrdinal(TextFold::Widen(a.c_str()).c_str(), -1, TextFold::Widen(b.c_str()).c_str(), -1,
                                  TRUE) == CSTR_EQUAL;
}

std::vector<std::string> SplitList(const std::string &text, char separator)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        part = Trim(part);
        if (!part.empty()) {
            out.push_back(part);
        }
    }
    return out;
}

}  // namespace

void CatalogueProps::Add(ULONG tag, const std::string &text)
{
    Item item;
    item.tag = tag;
    const ULONG type = PROP_TYPE(tag);
    switch (type) {
    case PT_UNICODE:
    case PT_STRING8:
        item.tag = PROP_TAG(PT_UNICODE, PROP_ID(tag));
        item.text = TextFold::Widen(text.c_str());
        break;
    case PT_MV_UNICODE:
    case PT_MV_STRING8:
        item.tag = PROP_TAG(PT_MV_UNICODE, PROP_ID(tag));
        for (const auto &part : SplitList(text, ',')) {
            item.list.push_back(TextFold::Widen(part.c_str()));
        }
        break;
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_I2: {
        auto n = ServiceCatalogue::ParseNumber(text);
        if (!n) {
            return;
        }
        item.number = *n;
        break;
    }
    case PT_BINARY: {
        std::string hex;
        for (char c : text) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                hex += c;
            }
        }
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            item.bytes.push_back(static_cast<BYTE>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        }
        break;
    }
    default:
        return;  // a type the catalogue cannot express
    }
    for (auto &existing : m_items) {
        if (PROP_ID(existing.tag) == PROP_ID(item.tag)) {
            existing = item;
            Rebuild();
            return;
        }
    }
    m_items.push_back(std::move(item));
    Rebuild();
}

CatalogueProps::CatalogueProps(const CatalogueProps &other) : m_items(other.m_items) { Rebuild(); }

CatalogueProps &CatalogueProps::operator=(const CatalogueProps &other)
{
    m_items = other.m_items;
    Rebuild();
    return *this;
}

void CatalogueProps::Rebuild()
{
    m_values.assign(m_items.size(), SPropValue{});
    for (size_t i = 0; i < m_items.size(); ++i) {
        Item &item = m_items[i];
        SPropValue &v = m_values[i];
        v.ulPropTag = item.tag;
        switch (PROP_TYPE(item.tag)) {
        case PT_UNICODE: v.Value.lpszW = item.text.data(); break;
        case PT_MV_UNICODE:
            item.pointers.clear();
            for (auto &text : item.list) {
                item.pointers.push_back(text.data());
            }
            v.Value.MVszW.cValues = static_cast<ULONG>(item.pointers.size());
            v.Value.MVszW.lppszW = item.pointers.data();
            break;
        case PT_LONG: v.Value.l = item.number; break;
        case PT_BOOLEAN: v.Value.b = static_cast<unsigned short>(item.number != 0); break;
        case PT_I2: v.Value.i = static_cast<short>(item.number); break;
        case PT_BINARY:
            v.Value.bin.cb = static_cast<ULONG>(item.bytes.size());
            v.Value.bin.lpb = item.bytes.data();
            break;
        default: break;
        }
    }
}

std::optional<std::wstring> CatalogueProps::Text(ULONG tag) const
{
    for (const auto &item : m_items) {
        if (PROP_ID(item.tag) == PROP_ID(tag) && PROP_TYPE(item.tag) == PT_UNICODE) {
            return item.text;
        }
    }
    return std::nullopt;
}

std::optional<ULONG> CatalogueProps::Long(ULONG tag) const
{
    for (const auto &item : m_items) {
        if (PROP_ID(item.tag) == PROP_ID(tag) && PROP_TYPE(item.tag) == PT_LONG) {
            return static_cast<ULONG>(item.number);
        }
    }
    return std::nullopt;
}

std::wstring ServiceCatalogue::Path() { return ModuleFolder::Folder() + L"\\MAPISVC.INF"; }

ServiceCatalogue ServiceCatalogue::Load(const std::wstring &path)
{
    ServiceCatalogue catalogue;
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        return catalogue;
    }
    std::string line;
    Section *current = nullptr;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            catalogue.m_sections.push_back({Trim(line.substr(1, line.size() - 2)), {}});
            current = &catalogue.m_sections.back();
            continue;
        }
        size_t eq = line.find('=');
        if (!current || eq == std::string::npos) {
            continue;
        }
        current->entries.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return catalogue;
}

const ServiceCatalogue::Section *ServiceCatalogue::Find(const std::string &name) const
{
    for (const auto &section : m_sections) {
        if (SameText(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

CatalogueProps ServiceCatalogue::PropsOf(const Section &section) const
{
    CatalogueProps props;
    for (const auto &[key, value] : section.entries) {
        ULONG tag = ParseTag(key);
        if (tag != 0) {
            props.Add(tag, value);
        }
    }
    return props;
}

std::vector<std::string> ServiceCatalogue::ServiceNames() const
{
    std::vector<std::string> names;
    if (const Section *services = Find("Services")) {
        for (const auto &[key, value] : services->entries) {
            if (Find(key)) {
                names.push_back(key);
            }
        }
    }
    return names;
}

std::optional<CatalogueService> ServiceCatalogue::Service(const std::string &name) const
{
    const Section *services = Find("Services");
    if (!services || name.empty()) {
        return std::nullopt;
    }
    bool listed = false;
    for (const auto &[key, value] : services->entries) {
        listed = listed || SameText(key, name);
    }
    const Section *section = Find(name);
    if (!listed || !section) {
        return std::nullopt;
    }
    CatalogueService service;
    service.name = section->name;
    service.props = PropsOf(*section);
    for (const auto &[key, value] : section->entries) {
        if (SameText(key, "Providers")) {
            for (const auto &providerName : SplitList(value, ',')) {
                if (auto provider = Provider(providerName)) {
                    service.providers.push_back(*provider);
                }
            }
        }
    }
    return service;
}

std::optional<CatalogueProvider> ServiceCatalogue::Provider(const std::string &name) const
{
    const Section *section = Find(name);
    if (!section) {
        return std::nullopt;
    }
    CatalogueProvider provider{section->name, PropsOf(*section)};
    if (!provider.props.Long(PR_RESOURCE_TYPE)) {
        return std::nullopt;
    }
    return provider;
}

std::optional<LONG> ServiceCatalogue::ParseNumber(const std::string &text)
{
    LONG value = 0;
    auto parts = SplitList(text, '|');
    if (parts.empty()) {
        return std::nullopt;
    }
    for (const auto &part : parts) {
        bool found = false;
        for (const auto &n : kNumbers) {
            if (SameText(part, n.name)) {
                value |= n.value;
                found = true;
            }
        }
        if (!found) {
            char *end = nullptr;
            long number = std::strtol(part.c_str(), &end, 0);
            if (!end || *end != '\0') {
                return std::nullopt;
            }
            value |= number;
        }
    }
    return value;
}

ULONG ServiceCatalogue::ParseTag(const std::string &name)
{
    for (const auto &t : kTags) {
        if (SameText(name, t.name)) {
            return t.tag;
        }
    }
    if (name.size() == 8 && name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        return static_cast<ULONG>(std::strtoul(name.c_str(), nullptr, 16));
    }
    return 0;
}

}  // namespace KvxMapi::Profiles

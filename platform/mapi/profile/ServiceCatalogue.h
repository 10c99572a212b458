// The message services MAPI knows, read from MAPISVC.INF beside MAPI32.DLL: [Services] names each
// service, the service's own section holds its properties (PR_SERVICE_DLL_NAME, PR_SERVICE_ENTRY_NAME,
// PR_DISPLAY_NAME ...) and "Providers=" the sections of its providers (PR_PROVIDER_DLL_NAME,
// PR_RESOURCE_TYPE ...). A property is named as in MAPI (PR_DISPLAY_NAME) or by its hex tag
// (6640001F); numbers may be written as flag names joined with '|', binaries as hex digits.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <optional>
#include <string>
#include <vector>

namespace KvxMapi::Profiles {

// Property values of one catalogue section, owning what they point to.
class CatalogueProps {
public:
    void Add(ULONG tag, const std::string &text);
    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    const SPropValue *Values() const { return m_values.data(); }
    std::optional<std::wstring> Text(ULONG tag) const;
    std::optional<ULONG> Long(ULONG tag) const;

    CatalogueProps() = default;
    CatalogueProps(const CatalogueProps &other);
    CatalogueProps &operator=(const CatalogueProps &other);

private:
    struct Item {
        ULONG tag;
        std::wstring text;
        std::vector<BYTE> bytes;
        std::vector<std::wstring> list;
        std::vector<LPWSTR> pointers;
        LONG number = 0;
    };
    void Rebuild();
    std::vector<Item> m_items;
    std::vector<SPropValue> m_values;
};

struct CatalogueProvider {
    std::string section;
    CatalogueProps props;
};

struct CatalogueService {
    std::string name;
    CatalogueProps props;
    std::vector<CatalogueProvider> providers;
};

class ServiceCatalogue {
public:
    // The file beside MAPI32.DLL.
    static std::wstring Path();
    // Reads the file (a missing file is an empty catalogue).
    static ServiceCatalogue Load(const std::wstring &path = Path());

    // Names compare without regard to case.
    std::optional<CatalogueService> Service(const std::string &name) const;
    std::optional<CatalogueProvider> Provider(const std::string &section) const;
    std::vector<std::string> ServiceNames() const;

    // A number or flag expression ("STATUS_DEFAULT_STORE|0x100", "33"); nullopt when unknown.
    static std::optional<LONG> ParseNumber(const std::string &text);
    // The tag for a property name or a hex tag; 0 when unknown.
    static ULONG ParseTag(const std::string &name);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section *Find(const std::string &name) const;
    CatalogueProps PropsOf(const Section &section) const;

    std::vector<Section> m_sections;
};

}  // namespace KvxMapi::Profiles

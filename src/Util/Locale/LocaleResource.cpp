#include "Locale/LocaleResource.h"

#include <cwchar>

namespace Korvex::Util {

namespace {

const wchar_t kType[] = L"LOCALE";

// One entry of a resource directory: a name (an id, or with the top bit an offset to a counted
// text) and an offset to a sub-directory (top bit) or to a data entry.
struct DirEntry {
    DWORD name;
    DWORD offset;
};

constexpr DWORD kHighBit = 0x80000000u;

class ResourceSection {
public:
    explicit ResourceSection(HMODULE module)
    {
        const BYTE *base = reinterpret_cast<const BYTE *>(module);
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE) {
            return;
        }
        const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
        if (nt->Signature != IMAGE_NT_SIGNATURE ||
            nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE) {
            return;
        }
        const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
        if (dir.VirtualAddress == 0 || dir.Size < sizeof(IMAGE_RESOURCE_DIRECTORY)) {
            return;
        }
        m_base = base;
        m_root = base + dir.VirtualAddress;
        m_size = dir.Size;
    }

    bool Valid() const { return m_root != nullptr; }

    // The sub-directory or data entry of the matching entry, as an offset in the section.
    bool Child(DWORD dirOffset, const wchar_t *name, DWORD id, DWORD &child) const
    {
        if (!Fits(dirOffset, sizeof(IMAGE_RESOURCE_DIRECTORY))) {
            return false;
        }
        const auto *dir = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY *>(m_root + dirOffset);
        const DWORD count = static_cast<DWORD>(dir->NumberOfNamedEntries) + dir->NumberOfIdEntries;
        const DWORD entriesAt = dirOffset + sizeof(IMAGE_RESOURCE_DIRECTORY);
        if (!Fits(entriesAt, count * sizeof(DirEntry))) {
            return false;
        }
        const auto *entries = reinterpret_cast<const DirEntry *>(m_root + entriesAt);
        for (DWORD i = 0; i < count; ++i) {
            const bool named = (entries[i].name & kHighBit) != 0;
            const bool match = name ? named && NameIs(entries[i].name & ~kHighBit, name)
                                    : !named && entries[i].name == id;
            if (match) {
                child = entries[i].offset;
                return true;
            }
        }
        return false;
    }

    bool Data(DWORD entryOffset, LocaleResource &found) const
    {
        if ((entryOffset & kHighBit) || !Fits(entryOffset, sizeof(IMAGE_RESOURCE_DATA_ENTRY))) {
            return false;
        }
        const auto *entry = reinterpret_cast<const IMAGE_RESOURCE_DATA_ENTRY *>(m_root + entryOffset);
        found.bytes = m_base + entry->OffsetToData;
        found.size = entry->Size;
        return true;
    }

private:
    bool Fits(DWORD offset, DWORD length) const { return offset <= m_size && length <= m_size - offset; }

    bool NameIs(DWORD textOffset, const wchar_t *name) const
    {
        if (!Fits(textOffset, sizeof(WORD))) {
            return false;
        }
        const auto *text = reinterpret_cast<const IMAGE_RESOURCE_DIR_STRING_U *>(m_root + textOffset);
        const size_t length = wcslen(name);
        return text->Length == length && Fits(textOffset + sizeof(WORD), text->Length * sizeof(WCHAR)) &&
               CompareStringOrdinal(text->NameString, text->Length, name, static_cast<int>(length), TRUE) ==
                   CSTR_EQUAL;
    }

    const BYTE *m_base = nullptr;
    const BYTE *m_root = nullptr;
    DWORD m_size = 0;
};

}  // namespace

bool FindLocaleResource(HMODULE module, WORD resourceId, DWORD language, LocaleResource &found)
{
    ResourceSection section(module);
    DWORD typeDir = 0;
    DWORD idDir = 0;
    DWORD entry = 0;
    if (!section.Valid() || !section.Child(0, kType, 0, typeDir) || !(typeDir & kHighBit) ||
        !section.Child(typeDir & ~kHighBit, nullptr, resourceId, idDir) || !(idDir & kHighBit) ||
        !section.Child(idDir & ~kHighBit, nullptr, language, entry)) {
        return false;
    }
    return section.Data(entry, found);
}

}  // namespace Korvex::Util

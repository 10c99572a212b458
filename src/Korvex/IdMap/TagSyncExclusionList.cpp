/*
 * Decides by name prefix whether a tag is left out of synchronisation. The setting's text, from
 * the registry or handed in, is split once by Parse into the prefix list, and each query then
 * compares a name with that list. The free function keeps one shared list for callers that need no
 * list of their own.
 */
#include "IdMap/TagSyncExclusionList.h"

#include <windows.h>

#include <iterator>

#include "Settings/RegUtil.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kDefaultPrefix[] = L"[CRM] Parent record";

std::wstring ReadSetting()
{
    Util::RegUtil reg(L"SyncExcludeTagPrefixes", KEY_READ, 0);
    if (reg.Status() != ERROR_SUCCESS) {
        return std::wstring();
    }
    wchar_t text[Util::RegLimits::cbTextBuffer / sizeof(wchar_t)] = {};
    DWORD size = sizeof(text);
    reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
    // Registry text need not end in a zero, so the last character is forced to one before the
    // buffer is read as a string.
    text[std::size(text) - 1] = L'\0';
    return text;
}

}  // namespace

TagSyncExclusionList::TagSyncExclusionList()
{
    Parse(ReadSetting());
}

TagSyncExclusionList::TagSyncExclusionList(const std::wstring &setting)
{
    Parse(setting);
}

void TagSyncExclusionList::Parse(const std::wstring &setting)
{
    // Only an empty text brings in the default. A setting of ";" is not empty but has no tokens,
    // so it leaves the list empty and excludes nothing.
    if (setting.empty()) {
        m_prefixes.push_back(kDefaultPrefix);
        return;
    }
    size_t start = 0;
    // "A;;B" gives "A" and "B": the empty token between them has its end equal to its start. After
    // a trailing ";" the start equals the size, and that last round adds nothing.
    while (start <= setting.size()) {
        size_t end = setting.find(L';', start);
        if (end == std::wstring::npos) {
            end = setting.size();
        }
        if (end > start) {
            m_prefixes.push_back(setting.substr(start, end - start));
        }
        start = end + 1;
    }
}

bool TagSyncExclusionList::IsTagExcludedFromSync(const wchar_t *name) const
{
    if (!name) {
        return false;
    }
    for (const std::wstring &prefix : m_prefixes) {
        if (wcslen(name) >= prefix.size() && _wcsnicmp(name, prefix.c_str(), prefix.size()) == 0) {
            return true;
        }
    }
    return false;
}

bool IsTagExcludedFromSync(const wchar_t *name)
{
    // Built on the first call and kept until the process ends, so a later change of the setting is
    // not seen before a restart.
    static const TagSyncExclusionList list;
    return list.IsTagExcludedFromSync(name);
}

}  // namespace Korvex::Mapi

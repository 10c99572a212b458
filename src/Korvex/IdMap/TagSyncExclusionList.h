// The tag-name prefixes whose tags are not synchronised: the setting "SyncExcludeTagPrefixes"
// (";"-separated, empty tokens skipped, no trimming), or "[CRM] Parent record" when it is empty.
// The process's list is read once, on first use.
//   if (IsTagExcludedFromSync(name)) return;
#pragma once

#include <string>
#include <vector>

#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API TagSyncExclusionList {
public:
    // Reads the setting.
    TagSyncExclusionList();
    // From the setting's text.
    explicit TagSyncExclusionList(const std::wstring &setting);

    // True when a prefix equals the name's beginning, ignoring case.
    bool IsTagExcludedFromSync(const wchar_t *name) const;
    const std::vector<std::wstring> &Prefixes() const { return m_prefixes; }

private:
    void Parse(const std::wstring &setting);

    std::vector<std::wstring> m_prefixes;
};

// Asks the process's list.
KVXRPC_API bool IsTagExcludedFromSync(const wchar_t *name);

}  // namespace Korvex::Mapi

// The add-ins the client finds at start: the subkeys of its Addins key, first under the machine's
// root, then under the user's (a ProgID under both is taken once, the machine's entry). An entry
// whose LoadBehavior is a REG_DWORD is to connect at start-up when it is 3 and only listed for any
// other value; an entry without a LoadBehavior of that type cannot be loaded. The reader only reads.
//   std::vector<AddinKey> found = AddinKeys::Read(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER);
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KvxClient {

struct AddinKey {
    enum class Kind {
        Connect,      // LoadBehavior 3
        Listed,       // another LoadBehavior
        NotLoadable,  // no LoadBehavior, or one of another type or size
    };

    std::wstring progId;  // the subkey's name
    bool machine = false;  // found under the machine's root
    std::wstring friendlyName;
    std::wstring description;
    DWORD loadBehavior = 0;  // as read (0 when not loadable)
    Kind kind = Kind::NotLoadable;
    LONG error = ERROR_SUCCESS;  // the registry's answer that made the entry not loadable
};

class AddinKeys {
public:
    static constexpr wchar_t kPath[] = L"Software\\Microsoft\\Office\\Outlook\\Addins";
    static constexpr DWORD kLoadAtStartup = 3;

    // The entries below kPath of each root, machine's first, each in the registry's order.
    static std::vector<AddinKey> Read(HKEY machineRoot, HKEY userRoot);

private:
    static void ReadRoot(HKEY root, bool machine, std::vector<AddinKey> &found);
    static AddinKey ReadEntry(HKEY addins, const std::wstring &progId, bool machine);
};

}  // namespace KvxClient

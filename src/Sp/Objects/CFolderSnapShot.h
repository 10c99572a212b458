// One node of a snapshot of a folder tree: the folder's server id, the server id and class of each
// of its messages and a node per sub-folder. Two snapshots, taken before and after a move out of the
// system's stores that stopped halfway, tell which folders and messages left.
//   CFolderSnapShot before(folderEid);
//   before.Fill(store, names);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

class CFolderSnapShot {
public:
    // The walk stops this deep: a looped or absurd hierarchy ends it.
    static constexpr int kDepthLimit = 128;

    CFolderSnapShot();
    explicit CFolderSnapShot(const SBinary &entryId);
    ~CFolderSnapShot();
    CFolderSnapShot(const CFolderSnapShot &) = delete;
    CFolderSnapShot &operator=(const CFolderSnapShot &) = delete;
    CFolderSnapShot(CFolderSnapShot &&other) noexcept;
    CFolderSnapShot &operator=(CFolderSnapShot &&other) noexcept;

    HRESULT Fill(IMsgStore *store, Mapi::NamedProps *names, int depth = 0);

    long m_folderId = 0;
    SRowSet *m_pMessages = nullptr;
    SBinary m_eid{0, nullptr};
    ULONG m_cChildren = 0;
    std::vector<CFolderSnapShot> m_children;

private:
    void Free();
};

}  // namespace Korvex::Store

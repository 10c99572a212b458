// Moving a local store file with the files that belong to it (Util::FindStoreFileSet): everything
// is copied and checked first; the old files go only once the new place has been accepted.
//   StoreMove move(L"C:\\a\\Main.kdb", L"D:\\b\\Main.kdb");
//   if (move.Copy()) { if (pstAccepted) move.DeleteOriginals(); else move.DiscardCopies(); }
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Korvex::Cfg {

class StoreMove {
public:
    StoreMove(std::wstring from, std::wstring to) : m_from(std::move(from)), m_to(std::move(to)) {}

    // The store file and the rest of its set (the database's files, its maps) copied, sizes
    // checked; what a store that no longer exists left under the new name is removed first.
    bool Copy();
    void DiscardCopies();
    // Deletes the old maps, then the old store file; TRUE when the store file is gone.
    bool DeleteOriginals();
    const std::vector<std::pair<std::wstring, std::wstring>> &Files() const { return m_copied; }

private:
    std::wstring m_from;
    std::wstring m_to;
    std::vector<std::pair<std::wstring, std::wstring>> m_copied;  // (old, new)
};

}  // namespace Korvex::Cfg

// Moving a local store file with the id-map files that belong to it: everything is copied and
// checked first; the old files go only once the new place has been accepted.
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

    // The store's own id-map files for the old base name: after it, "_GAL" or "_GAL2", a display
    // name in parentheses, and ".idm" or ".idmv" (each part but the ending optional).
    static bool IsOwnMapSuffix(const std::wstring &rest);
    // The store file and its maps copied, sizes checked; on failure the copies are removed.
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

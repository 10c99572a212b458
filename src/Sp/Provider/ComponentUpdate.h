// The BlackBerry agent's start-up setting that the store provider turns off: "CreateCDOProfile"
// under the agent's machine-wide key is made 0, at most once per process whatever the outcome.
//   ComponentUpdate::Instance().UpdateCDOCreateProfile();
#pragma once

#include <atomic>

namespace Korvex::Store {

class ComponentUpdate {
public:
    static ComponentUpdate &Instance();

    void UpdateCDOCreateProfile();
    bool Done() const { return m_bDone.load(); }

private:
    ComponentUpdate() = default;
    // Set by the first caller; a second logon at the same time does not update again.
    std::atomic<bool> m_bDone{false};
};

}  // namespace Korvex::Store

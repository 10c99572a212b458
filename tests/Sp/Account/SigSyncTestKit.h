// What the signature synchroniser's tests share: the failure list as "name: reason" lines and a
// holder that releases the counted object.
#pragma once

#include <string>
#include <vector>

#include "Account/CSignatureSync.h"

namespace Korvex::Test {

inline std::vector<std::wstring> FailureLines(const Sync::CSignatureSync &sync)
{
    std::vector<std::wstring> out;
    for (const Sync::SigSyncFailure &f : sync.Failures()) {
        out.push_back(f.name + L": " + f.reason);
    }
    return out;
}

struct SigSyncReleaser {
    void operator()(Sync::CSignatureSync *sync) const { sync->Release(); }
};

}  // namespace Korvex::Test

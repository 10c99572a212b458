// An empty base that forbids copying; the holders and reference-counted objects derive from it.
#pragma once

namespace Korvex::Util {

struct NonCopyable {
    NonCopyable() = default;
    NonCopyable(const NonCopyable &) = delete;
    NonCopyable &operator=(const NonCopyable &) = delete;

protected:
    ~NonCopyable() = default;
};

}  // namespace Korvex::Util

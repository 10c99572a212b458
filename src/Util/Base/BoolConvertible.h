// Gives a value type an explicit test for non-null: the derived class supplies operator!.
//   class Guid : public BoolConvertible<Guid> { public: bool operator!() const; };
//   if (guid) { ... }
#pragma once

namespace Korvex::Util {

template <class Derived>
class BoolConvertible {
public:
    explicit operator bool() const { return !static_cast<const Derived &>(*this).operator!(); }

protected:
    BoolConvertible() = default;
    ~BoolConvertible() = default;
};

}  // namespace Korvex::Util

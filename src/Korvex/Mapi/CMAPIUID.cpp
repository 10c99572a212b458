#include "Mapi/CMAPIUID.h"

#include <cstring>

namespace Korvex::Mapi {

CMAPIUID::CMAPIUID() : MAPIUID{} {}

CMAPIUID::CMAPIUID(const MAPIUID &uid) : MAPIUID(uid) {}

CMAPIUID::CMAPIUID(const CMAPIUID &other) : MAPIUID(other) {}

CMAPIUID &CMAPIUID::operator=(const MAPIUID &uid)
{
    std::memcpy(ab, uid.ab, sizeof(ab));
    return *this;
}

CMAPIUID &CMAPIUID::operator=(const CMAPIUID &other)
{
    return *this = static_cast<const MAPIUID &>(other);
}

bool CMAPIUID::operator==(const MAPIUID &uid) const
{
    return std::memcmp(ab, uid.ab, sizeof(ab)) == 0;
}

bool CMAPIUID::operator==(const CMAPIUID &other) const
{
    return *this == static_cast<const MAPIUID &>(other);
}

bool CMAPIUID::operator<(const MAPIUID &uid) const
{
    return std::memcmp(ab, uid.ab, sizeof(ab)) < 0;
}

bool CMAPIUID::operator<(const CMAPIUID &other) const
{
    return *this < static_cast<const MAPIUID &>(other);
}

}  // namespace Korvex::Mapi

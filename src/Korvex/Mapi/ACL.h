// The grants of a folder: who may do what with it, in grant order. The request that shares a
// folder writes one grant element per entry; the folder keeps them in its permission properties.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Korvex {

struct ACLEntry {
    // Grantee kinds.
    static constexpr LONG GranteeUser = 0;  // a user, or a group when isGroup is set
    static constexpr LONG GranteeGuest = 1;
    static constexpr LONG GranteePublic = 2;
    static constexpr LONG GranteeAll = 3;  // all authenticated users

    // The server's id of the grantee; "all" or the zero id mean all authenticated users,
    // "99999999-9999-9999-9999-999999999999" the public.
    std::wstring granteeId;
    std::wstring granteeName;   // display name
    std::wstring password;      // an external guest's password
    std::wstring granteeEmail;  // the grantee's address, preferred as a user's or group's name
    ULONG rights = 0;           // r w i d a x p: 0x1 0x2 0x4 0x8 0x10 0x20 0x80
    bool isGroup = false;
    LONG granteeType = GranteeUser;
};

using ACL = std::vector<ACLEntry>;

}  // namespace Korvex

// One organizer or attendee of a calendar component. Made only by createAttendee and released
// with destroy(); every text is an owned copy (a setter copies its argument, null stays null).
//   Attendee *a = Attendee::createAttendee();
//   a->SetEmail(L"ann@example.com"); a->SetPartStatus(L"AC");
//   comp->addAttendeePart(a);  // the component owns it now
#pragma once

#include <windows.h>

#include "KvxExports.h"
#include "Mapi/TextEnum.h"

namespace Korvex::Mail {

class KVXRPC_API Attendee {
public:
    class KVXRPC_API PartStat : public TextEnum<PartStat, 5, 0, 0> {
    public:
        enum Value { NeedsAction = 0, Tentative = 1, Accepted = 2, Declined = 3, Delegated = 4 };
        PartStat(int value = NeedsAction) : TextEnum(value) {}
        Value GetPartStatusValue() const { return static_cast<Value>(m_value); }
        static const wchar_t *const _szwPartStat[5];
        static const wchar_t *const *Texts() { return _szwPartStat; }
    };

    class KVXRPC_API Role : public TextEnum<Role, 4, 1, 1> {
    public:
        enum Value { Chair = 0, Required = 1, Optional = 2, NonParticipant = 3 };
        Role(int value = Required) : TextEnum(value) {}
        Value GetRoleValue() const { return static_cast<Value>(m_value); }
        static const wchar_t *const _szwRoles[4];
        static const wchar_t *const *Texts() { return _szwRoles; }
    };

    class KVXRPC_API UserType : public TextEnum<UserType, 5, 4, 4> {
    public:
        enum Value { Individual = 0, Group = 1, Resource = 2, Room = 3, Unknown = 4 };
        UserType(int value = Unknown) : TextEnum(value) {}
        Value GetUserTypeValue() const { return static_cast<Value>(m_value); }
        static const wchar_t *const _szwUserType[5];
        static const wchar_t *const *Texts() { return _szwUserType; }
    };

    static Attendee *createAttendee();  // null when memory runs out
    void destroy();                     // nothing on null

    void SetDisplayName(const wchar_t *text);
    const wchar_t *GetDisplayName() const { return m_pszDisplayName; }
    void SetEmail(const wchar_t *text);
    const wchar_t *GetEmail() const { return m_pszEmail; }
    void SetRsvp(const wchar_t *text);  // the server's text, kept as text
    const wchar_t *GetRsvp() const { return m_pszRsvp; }
    void SetSentBy(const wchar_t *text);
    const wchar_t *GetSentBy() const { return m_pszSentBy; }

    void SetRole(const wchar_t *text) { m_role = Role::FromString(text); }
    void SetRole(const Role &role) { m_role = role; }
    Role GetRole() const { return m_role; }
    void SetPartStatus(const wchar_t *text) { m_partStat = PartStat::FromString(text); }
    void SetPartStatus(const PartStat &partStat) { m_partStat = partStat; }
    PartStat GetPartStatus() const { return m_partStat; }
    void SetUserType(const wchar_t *text) { m_userType = UserType::FromString(text); }
    void SetUserType(const UserType &userType) { m_userType = userType; }
    UserType GetUserType() const { return m_userType; }

    Attendee(const Attendee &) = delete;
    Attendee &operator=(const Attendee &) = delete;

protected:
    Attendee() = default;
    virtual ~Attendee();

private:
    // Out of the compiler's sight, so that destroy() on null stays a no-op.
    [[gnu::noipa]] static void Free(Attendee *attendee);

    wchar_t *m_pszDisplayName = nullptr;
    wchar_t *m_pszEmail = nullptr;
    wchar_t *m_pszRsvp = nullptr;
    wchar_t *m_pszSentBy = nullptr;
    Role m_role{Role::Required};
    PartStat m_partStat{PartStat::NeedsAction};
    UserType m_userType{UserType::Unknown};
};

}  // namespace Korvex::Mail

#include "Mapi/ItemType.h"

#include <cwchar>

#include "KorvexTrace.h"
#include "Rpc/UserSession.h"

namespace Korvex::Mapi {

namespace {

using Mail::MailItemType;
using Util::LogBits::AreaMAPI;
using Util::LogBits::General;

enum class Test {
    Equals,
    StartsWith,
    StartsWithNotEqual,       // starts with the text and is not the exception
    StartsWithNotStartsWith,  // starts with the text but not with the exception
    EqualsOn8,                // equals, and the server is of version 8 or later
};

struct ClassRule {
    Test test;
    const wchar_t *text;
    const wchar_t *except;
    MailItemType type;
};

// In order: the first rule that matches decides.
const ClassRule kRules[] = {
    {Test::Equals, L"ipm.korvex.tag", nullptr, Mail::Item_Tag},
    {Test::StartsWith, L"ipm.contact", nullptr, Mail::Item_Contact},
    {Test::StartsWith, L"ipm.distlist", nullptr, Mail::Item_Contact},
    {Test::StartsWithNotEqual, L"ipm.note", L"IPM.Note.Rules.OofTemplate.Microsoft", Mail::Item_Message},
    {Test::StartsWith, L"ipm.schedule.meeting", nullptr, Mail::Item_Message},
    {Test::StartsWith, L"report.ipm.schedule.meeting", nullptr, Mail::Item_Message},
    {Test::EqualsOn8, L"ipm.post", nullptr, Mail::Item_Message},
    {Test::StartsWithNotStartsWith, L"report.ipm.note", L"report.ipm.note.ndr", Mail::Item_Message},
    {Test::StartsWith, L"IPM.Outlook", nullptr, Mail::Item_Message},
    {Test::Equals, L"ipm.appointment", nullptr, Mail::Item_Appointment},
    {Test::StartsWith, L"ipm.appointment.live", nullptr, Mail::Item_Appointment},
    {Test::Equals, L"ipm.task", nullptr, Mail::Item_Task},
    {Test::Equals, L"IPM.Sharing", nullptr, Mail::Item_Message},
    {Test::Equals, L"IPM.StickyNote", nullptr, Mail::Item_StickyNote},
};

bool StartsWith(const wchar_t *text, const wchar_t *prefix)
{
    return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

bool Matches(const ClassRule &rule, const wchar_t *messageClass, BOOL serverIs8OrLater)
{
    switch (rule.test) {
    case Test::Equals:
        return _wcsicmp(messageClass, rule.text) == 0;
    case Test::StartsWith:
        return StartsWith(messageClass, rule.text);
    case Test::StartsWithNotEqual:
        return StartsWith(messageClass, rule.text) && _wcsicmp(messageClass, rule.except) != 0;
    case Test::StartsWithNotStartsWith:
        return StartsWith(messageClass, rule.text) && !StartsWith(messageClass, rule.except);
    case Test::EqualsOn8:
        return serverIs8OrLater && _wcsicmp(messageClass, rule.text) == 0;
    }
    return false;
}

}  // namespace

MailItemType MsgClassToItemType(const wchar_t *messageClass, BOOL serverIs8OrLater)
{
    if (!messageClass) {
        return Mail::Item_Unknown;
    }
    for (const ClassRule &rule : kRules) {
        if (Matches(rule, messageClass, serverIs8OrLater)) {
            return rule.type;
        }
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Unknown(%s)", messageClass);
    return Mail::Item_Unknown;
}

MailItemType MsgClassToItemType(const wchar_t *messageClass)
{
    // Only this class needs the server's version, which may cost a request.
    const bool post = messageClass && _wcsicmp(messageClass, L"ipm.post") == 0;
    return MsgClassToItemType(messageClass, post ? Rpc::UserSession::IsKXS8orLater() : FALSE);
}

}  // namespace Korvex::Mapi

#include "Mapi/MailFolder.h"

#include "Locale/KorvexLocale.h"

namespace Korvex::Mail {

namespace {

// The locale key of each special folder's name, by id - 1; null where the name is fixed or none.
const wchar_t *const kNameKeys[] = {
    L"user root", L"inbox", L"trash", L"junk", L"sent", L"drafts", L"contacts", nullptr,
    nullptr,      L"calendar", nullptr, L"wiki", L"emailedcontacts", L"chats", L"tasks",
};

}  // namespace

BOOL Folder::IsSpecialFolder(long id)
{
    return id >= UserRoot && id <= Tasks ? TRUE : FALSE;
}

const wchar_t *Folder::GetFolderName(long id)
{
    switch (id) {
    case Tags:
        return L"Tags";
    case Conversations:
        return L"Conversations";
    default:
        break;
    }
    if (!IsSpecialFolder(id) || !kNameKeys[id - 1]) {
        return L"";
    }
    return Util::GetLocalizedString(kNameKeys[id - 1]);
}

}  // namespace Korvex::Mail

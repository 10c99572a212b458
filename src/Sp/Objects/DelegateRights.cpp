#include "Objects/DelegateRights.h"

#include <mapicode.h>
#include <mapidefs.h>

#include "Logging/LogBits.h"
#include "Mapi/Folder.h"
#include "Mapi/Memory.h"
#include "Objects/ObjectLog.h"
#include "ScopedBuffer.h"

namespace Korvex::Store::DelegateRights {

ULONG Of(Mapi::Folder &folder)
{
    IMAPIProp *object = folder.MapiMsg();
    Mapi::NamedProps *names = folder.GetNamedProps();
    if (!object || !names) {
        return 0;
    }
    SPropTagArray asked{1, {names->GetPropTag(Mapi::NamedProps::PR_KORVEX_FOLDER_ACE, PT_LONG)}};
    ULONG count = 0;
    SPropValue *read = nullptr;
    const HRESULT hr = object->GetProps(&asked, 0, &count, &read);
    Util::ScopedBuffer<SPropValue> held(read);
    if (FAILED(hr) || !read || count != 1) {
        return 0;
    }
    if (read[0].ulPropTag == asked.aulPropTag[0]) {
        return static_cast<ULONG>(read[0].Value.l);
    }
    if (PROP_TYPE(read[0].ulPropTag) == PT_ERROR && read[0].Value.err != MAPI_E_NOT_FOUND) {
        return 0;
    }
    return kAll;
}

bool IsSynchronised(Mapi::Folder &folder)
{
    return folder.MapiMsg() && !folder.IsRootFolder() && folder.IsIPMSubtreeFolderDescendent() &&
           folder.HasKorvexId(nullptr);
}

void LogRefusal(const wchar_t *word, ULONG rights)
{
    ObjectLog::Comment(Util::LogBits::Detailed)(L"Korvex Owner id has effective rights 0x%x. No %s ACCESS", rights, word);
}

}  // namespace Korvex::Store::DelegateRights

// The pages of the configuration sheet as BuildDisplayTable takes them: the server, connection,
// download (not in the BES edition; template 102 for English, 103 for every other language) and
// KDB pages over the templates of ConfigPages.rc, each control with its type, flags, dialog item,
// notification bytes (its key as UTF-16 with the terminator; the store-path edit the number 1103)
// and bound property.
//   ConfigPages pages(Mapi::IsBESKVX() == TRUE, Util::GetOutlookLanguage(1));
//   BuildDisplayTable(allocate, more, free, nullptr, instance, pages.Count(), pages.Pages(), MAPI_UNICODE,
//                     &table, &tableData);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

namespace Korvex::Cfg {

// One control of a page as the sheet's table lists it.
struct ConfigControl {
    ULONG type;             // DTCT_...
    ULONG flags;            // DT_...
    ULONG item;             // the dialog item (0 for the page itself)
    const wchar_t *key;     // the label's message key and the notification bytes; null: none
    ULONG tag;              // the bound property (a button's control), 0 for none
    LONG radioValue;        // a radio button's value
    ULONG radioButtons;     // the buttons of a radio button's group
    ULONG number;           // not 0: the notification bytes are this number (and there is no key)
};

class ConfigPages {
public:
    // The store-path edit's notification: the number 1103 as 4 bytes.
    static constexpr ULONG kSharePathNotification = 1103;

    ConfigPages(bool bes, LCID outlookLanguage);
    ConfigPages(const ConfigPages &) = delete;
    ConfigPages &operator=(const ConfigPages &) = delete;

    ULONG Count() const { return static_cast<ULONG>(m_pages.size()); }
    DTPAGE *Pages() { return m_pages.data(); }

    // The controls of one template, in table order (the page first).
    static const std::vector<ConfigControl> &ControlsOf(WORD dialog);

private:
    // A control's DTBL structure, whichever it is.
    union Structure {
        DTBLLABEL label;
        DTBLEDIT edit;
        DTBLCHECKBOX check;
        DTBLGROUPBOX group;
        DTBLBUTTON button;
        DTBLPAGE page;
        DTBLRADIOBUTTON radio;
    };

    void AddPage(WORD dialog);

    std::vector<DTPAGE> m_pages;
    // One block per page, never resized once its page points into it.
    std::vector<std::vector<DTCTL>> m_controls;
    std::vector<std::vector<Structure>> m_structures;
};

}  // namespace Korvex::Cfg

// A dialog template (RT_DIALOG) as data: the dialog's caption, size and font and its items, read
// from a DIALOG or DIALOGEX template and written as a DIALOGEX one. BuildDisplayTable reads the
// positions, sizes and texts of a page's controls from a module's template; the configuration
// sheet writes each page's template in memory.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KvxMapi::Ui {

struct DialogItem {
    DWORD id = 0;  // a DIALOG template's 16-bit id, zero-extended
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD classAtom = 0;     // a predefined class (0x0080 button, 0x0081 edit, 0x0082 static, ...), or 0
    std::wstring className;  // a class by name, when classAtom is 0
    std::wstring text;       // empty for a title given as a resource ordinal
};

struct DialogTemplate {
    bool extended = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring caption;
    std::wstring font;  // with DS_SETFONT
    WORD pointSize = 0;
    WORD weight = 0;
    std::vector<DialogItem> items;

    // The first item of this id, or null.
    const DialogItem *Find(DWORD id) const;

    // Reads a template; MAPI_E_CORRUPT_DATA (an HResultError) for bytes that do not hold one.
    static DialogTemplate Parse(const void *bytes, size_t size);
    // The module's RT_DIALOG resource of this name; MAPI_E_NOT_FOUND when it has none.
    static DialogTemplate Load(HINSTANCE module, LPCWSTR name);
    // The DIALOGEX form, DWORD-aligned as DialogBoxIndirect and PSP_DLGINDIRECT want it.
    std::vector<BYTE> Write() const;
};

}  // namespace KvxMapi::Ui

// What the configuration sheet does with its property object, apart from the windows: the values
// its controls show, what a change writes and when, the buttons' controls, and OK and Apply.
// - A page's values come from one GetProps of its bound properties (MAPI_UNICODE with the sheet's
//   flag) when the page is made: an edit shows a text or a PT_LONG in decimal, a check box a
//   PT_BOOLEAN, a radio button is checked when the group's PT_LONG equals its lReturnValue; a
//   PT_ERROR value (or a failed GetProps) leaves the control empty.
// - A change of an editable control is kept until OK or Apply; with DT_SET_IMMEDIATE it is written
//   at once with SetProps (kept for OK when that fails).
// - A button's control is OpenProperty(ulPRControl, IID_IMAPIControl); it is enabled while GetState
//   answers MAPI_ENABLED, disabled when either fails; a click is Activate(0, sheet) and GetState.
// - OK and Apply: a DT_REQUIRED edit left empty (on a page that was shown) or a PT_LONG edit
//   holding no whole number refuses; otherwise one SetProps of every change not yet written, in
//   table order, then SaveChanges(KEEP_OPEN_READWRITE).
// Everything runs on the sheet's thread.
#pragma once

#include "SheetLayout.h"
#include "common/ComPtr.h"

#include <windows.h>
#include <mapidefs.h>

#include <optional>
#include <string>
#include <vector>

namespace KvxMapi::Ui {

class ConfigSheetSession {
public:
    // What a control shows.
    struct State {
        bool loaded = false;   // its page was made
        std::wstring text;     // an edit's
        bool checked = false;  // a check box's, a radio button's
        ULONG flags = 0;       // the row's, as notifications change them
        bool enabled = false;  // a button's
        bool pending = false;  // changed and not written (a radio group: on its first button)
    };
    // A failure to tell the user of: the box's text, unless the object has told the user itself.
    struct Failure {
        HRESULT hr = S_OK;
        bool show = false;
        std::wstring text;
    };
    struct Commit {
        enum Outcome { Saved, Required, NotANumber, Failed };
        Outcome outcome = Saved;
        size_t control = 0;  // the edit that refused
        Failure failure;     // the box to show (Required and NotANumber: its text)
    };

    ConfigSheetSession(IMAPIProp *props, const SheetLayout &layout, bool unicode);
    ~ConfigSheetSession();
    ConfigSheetSession(const ConfigSheetSession &) = delete;
    ConfigSheetSession &operator=(const ConfigSheetSession &) = delete;

    const SheetLayout &Layout() const { return m_layout; }
    const State &StateOf(size_t control) const { return m_states[control]; }

    void LoadPage(size_t page);
    // A user's change; false when it changes nothing (the control cannot change, or holds that).
    bool EditText(size_t control, const std::wstring &text);
    bool SetChecked(size_t control, bool checked);
    bool ChooseRadio(size_t control);
    // A button's click; the failure of Activate, if any.
    std::optional<Failure> Activate(size_t control, HWND sheet);
    // Reads again what a control shows (for a radio button: its group) and drops its change.
    void Reread(size_t control);
    void SetFlags(size_t control, ULONG flags);
    Commit Save();
    bool Saved() const { return m_saved; }

    // The control of a row, by its PR_ROWID or its PR_CONTROL_ID.
    std::optional<size_t> ByRowId(LONG rowId) const;
    std::optional<size_t> ByControlId(const BYTE *bytes, ULONG cb) const;

    // Releases the buttons' controls (the sheet has closed).
    void Close();

private:
    // The bound property of a control and of its radio group, or 0.
    ULONG BoundTag(size_t control) const;
    void Show(size_t control, const SPropValue &value);
    // The value a control's change writes; false for an edit that holds no number.
    bool Value(size_t control, SPropValue &value, std::string &narrow) const;
    bool Write(size_t control);
    void AskState(size_t control);

    IMAPIProp *m_props;
    SheetLayout m_layout;
    bool m_unicode;
    std::vector<State> m_states;
    std::vector<KvxPlatform::ComPtr<IMAPIControl>> m_buttons;
    bool m_saved = false;
};

}  // namespace KvxMapi::Ui

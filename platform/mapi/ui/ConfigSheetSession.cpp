#include "ConfigSheetSession.h"

#include "core/TextFold.h"
#include "profile/TextArg.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapix.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace KvxMapi::Ui {

using KvxPlatform::ComPtr;

namespace {

bool Editable(ULONG flags) { return (flags & DT_EDITABLE) != 0; }

bool ParseLong(const std::wstring &text, LONG &value)
{
    if (text.empty()) {
        return false;
    }
    wchar_t *end = nullptr;
    errno = 0;
    const long long parsed = std::wcstoll(text.c_str(), &end, 10);
    if (*end != L'\0' || errno != 0 || parsed < LONG_MIN || parsed > LONG_MAX) {
        return false;
    }
    value = static_cast<LONG>(parsed);
    return true;
}

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(hr));
    return text;
}

struct Buffer {
    void *p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
};

// The failure of a call to object (a property object or a control): its own text when it has
// one, else what failed and the code.
template <typename Object>
ConfigSheetSession::Failure FailureOf(Object *object, HRESULT hr, bool unicode, const wchar_t *what)
{
    ConfigSheetSession::Failure failure;
    failure.hr = hr;
    failure.show = hr != MAPI_E_USER_CANCEL;
    const ULONG flags = unicode ? MAPI_UNICODE : 0;
    LPMAPIERROR error = nullptr;
    const HRESULT asked = object->GetLastError(hr, flags, &error);
    const Buffer holder{error};
    if (SUCCEEDED(asked) && error && error->lpszError) {
        failure.text = Profiles::ArgText(error->lpszError, flags);
    }
    if (failure.text.empty()) {
        failure.text = std::wstring(what) + L" (error " + Hex(hr) + L").";
    }
    return failure;
}

}  // namespace

ConfigSheetSession::ConfigSheetSession(IMAPIProp *props, const SheetLayout &layout, bool unicode)
    : m_props(props), m_layout(layout), m_unicode(unicode), m_states(layout.controls.size()),
      m_buttons(layout.controls.size())
{
    for (size_t i = 0; i < m_states.size(); ++i) {
        m_states[i].flags = m_layout.controls[i].flags;
    }
}

ConfigSheetSession::~ConfigSheetSession() = default;

void ConfigSheetSession::Close()
{
    for (auto &button : m_buttons) {
        button = ComPtr<IMAPIControl>();
    }
}

ULONG ConfigSheetSession::BoundTag(size_t control) const
{
    const SheetControl &c = m_layout.controls[control];
    switch (c.type) {
    case DTCT_EDIT:
    case DTCT_CHECKBOX: return c.propTag;
    case DTCT_RADIOBUTTON: return m_layout.controls[m_layout.groupFirst[control]].propTag;
    default: return 0;
    }
}

void ConfigSheetSession::Show(size_t control, const SPropValue &value)
{
    const SheetControl &c = m_layout.controls[control];
    const bool error = PROP_TYPE(value.ulPropTag) == PT_ERROR;
    State &state = m_states[control];
    state.loaded = true;
    switch (c.type) {
    case DTCT_EDIT:
        switch (error ? PT_ERROR : PROP_TYPE(value.ulPropTag)) {
        case PT_UNICODE: state.text = value.Value.lpszW ? value.Value.lpszW : L""; break;
        case PT_STRING8: state.text = TextFold::Widen(value.Value.lpszA); break;
        case PT_LONG: state.text = std::to_wstring(value.Value.l); break;
        default: state.text.clear(); break;
        }
        break;
    case DTCT_CHECKBOX:
        state.checked = !error && PROP_TYPE(value.ulPropTag) == PT_BOOLEAN && value.Value.b != 0;
        break;
    case DTCT_RADIOBUTTON: {
        const size_t first = m_layout.groupFirst[control];
        for (size_t i = first; i < first + m_layout.controls[first].buttons; ++i) {
            m_states[i].loaded = true;
            m_states[i].checked = !error && PROP_TYPE(value.ulPropTag) == PT_LONG &&
                                  value.Value.l == m_layout.controls[i].returnValue;
        }
        m_states[first].pending = false;
        return;
    }
    default: break;
    }
    state.pending = false;
}

void ConfigSheetSession::LoadPage(size_t page)
{
    const std::vector<size_t> &controls = m_layout.pages[page].controls;
    std::vector<size_t> bound;
    std::vector<ULONG> tags{0};  // the count first, as an SPropTagArray lays it out
    for (size_t i : controls) {
        const SheetControl &c = m_layout.controls[i];
        if (BoundTag(i) && (c.type != DTCT_RADIOBUTTON || m_layout.groupFirst[i] == i)) {
            bound.push_back(i);
            tags.push_back(BoundTag(i));
        }
        m_states[i].loaded = true;
    }
    if (!bound.empty()) {
        tags[0] = static_cast<ULONG>(bound.size());
        ULONG count = 0;
        Buffer values;
        const HRESULT hr = m_props->GetProps(reinterpret_cast<LPSPropTagArray>(tags.data()),
                                             m_unicode ? MAPI_UNICODE : 0, &count,
                                             reinterpret_cast<LPSPropValue *>(&values.p));
        const auto *v = static_cast<const SPropValue *>(values.p);
        for (size_t k = 0; k < bound.size(); ++k) {
            SPropValue missing{};
            missing.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tags[k + 1]));
            Show(bound[k], SUCCEEDED(hr) && v && k < count ? v[k] : missing);
        }
    }
    for (size_t i : controls) {
        const SheetControl &c = m_layout.controls[i];
        if (c.type != DTCT_BUTTON) {
            continue;
        }
        IUnknown *opened = nullptr;
        if (SUCCEEDED(m_props->OpenProperty(c.propTag, &IID_IMAPIControl, 0, 0, &opened)) && opened) {
            m_buttons[i] = ComPtr<IMAPIControl>(static_cast<IMAPIControl *>(opened));
        }
        AskState(i);
    }
}

void ConfigSheetSession::AskState(size_t control)
{
    ULONG state = MAPI_DISABLED;
    IMAPIControl *button = m_buttons[control].Get();
    m_states[control].enabled = button && SUCCEEDED(button->GetState(0, &state)) && state == MAPI_ENABLED;
}

bool ConfigSheetSession::Value(size_t control, SPropValue &value, std::string &narrow) const
{
    const SheetControl &c = m_layout.controls[control];
    const State &state = m_states[control];
    value = SPropValue{};
    value.ulPropTag = BoundTag(control);
    switch (c.type) {
    case DTCT_EDIT:
        switch (PROP_TYPE(c.propTag)) {
        case PT_LONG: return ParseLong(state.text, value.Value.l);
        case PT_STRING8:
            narrow = Profiles::NarrowText(state.text);
            value.Value.lpszA = narrow.data();
            return true;
        default: value.Value.lpszW = const_cast<wchar_t *>(state.text.c_str()); return true;
        }
    case DTCT_CHECKBOX: value.Value.b = state.checked ? TRUE : FALSE; return true;
    case DTCT_RADIOBUTTON: {
        const size_t first = m_layout.groupFirst[control];
        for (size_t i = first; i < first + m_layout.controls[first].buttons; ++i) {
            if (m_states[i].checked) {
                value.Value.l = m_layout.controls[i].returnValue;
                return true;
            }
        }
        return false;
    }
    default: return false;
    }
}

bool ConfigSheetSession::Write(size_t control)
{
    SPropValue value;
    std::string narrow;
    if (!Value(control, value, narrow) || FAILED(m_props->SetProps(1, &value, nullptr))) {
        return false;
    }
    m_states[m_layout.groupFirst[control]].pending = false;
    return true;
}

bool ConfigSheetSession::EditText(size_t control, const std::wstring &text)
{
    State &state = m_states[control];
    if (m_layout.controls[control].type != DTCT_EDIT || !state.loaded || !Editable(state.flags) ||
        state.text == text) {
        return false;
    }
    state.text = text;
    state.pending = true;
    if (state.flags & DT_SET_IMMEDIATE) {
        Write(control);
    }
    return true;
}

bool ConfigSheetSession::SetChecked(size_t control, bool checked)
{
    State &state = m_states[control];
    if (m_layout.controls[control].type != DTCT_CHECKBOX || !state.loaded || !Editable(state.flags) ||
        state.checked == checked) {
        return false;
    }
    state.checked = checked;
    state.pending = true;
    if (state.flags & DT_SET_IMMEDIATE) {
        Write(control);
    }
    return true;
}

bool ConfigSheetSession::ChooseRadio(size_t control)
{
    State &state = m_states[control];
    if (m_layout.controls[control].type != DTCT_RADIOBUTTON || !state.loaded || !Editable(state.flags) ||
        state.checked) {
        return false;
    }
    const size_t first = m_layout.groupFirst[control];
    for (size_t i = first; i < first + m_layout.controls[first].buttons; ++i) {
        m_states[i].checked = i == control;
    }
    m_states[first].pending = true;
    if (state.flags & DT_SET_IMMEDIATE) {
        Write(control);
    }
    return true;
}

std::optional<ConfigSheetSession::Failure> ConfigSheetSession::Activate(size_t control, HWND sheet)
{
    IMAPIControl *button = m_buttons[control].Get();
    if (!button || !m_states[control].enabled) {
        return std::nullopt;
    }
    // The control may notify, or release the sheet's last hold on it, while it runs.
    ComPtr<IMAPIControl> keep = ComPtr<IMAPIControl>::Share(button);
    const HRESULT hr = button->Activate(0, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(sheet)));
    AskState(control);
    if (SUCCEEDED(hr)) {
        return std::nullopt;
    }
    return FailureOf(button, hr, m_unicode, L"The command could not be carried out");
}

void ConfigSheetSession::Reread(size_t control)
{
    const SheetControl &c = m_layout.controls[control];
    if (!m_states[control].loaded) {
        return;
    }
    if (c.type == DTCT_BUTTON) {
        AskState(control);
        return;
    }
    const ULONG tag = BoundTag(control);
    if (!tag) {
        return;
    }
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    Buffer values;
    const HRESULT hr = m_props->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), m_unicode ? MAPI_UNICODE : 0,
                                         &count, reinterpret_cast<LPSPropValue *>(&values.p));
    SPropValue missing{};
    missing.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    Show(control, SUCCEEDED(hr) && values.p && count == 1 ? *static_cast<const SPropValue *>(values.p) : missing);
}

void ConfigSheetSession::SetFlags(size_t control, ULONG flags) { m_states[control].flags = flags; }

ConfigSheetSession::Commit ConfigSheetSession::Save()
{
    Commit commit;
    std::vector<SPropValue> values;
    std::vector<std::string> narrow(m_states.size());
    std::vector<size_t> written;
    for (size_t i = 0; i < m_states.size(); ++i) {
        const SheetControl &c = m_layout.controls[i];
        const State &state = m_states[i];
        if (c.type == DTCT_EDIT && (state.flags & DT_REQUIRED) && state.loaded && state.text.empty()) {
            commit.outcome = Commit::Required;
            commit.control = i;
            commit.failure = {MAPI_E_INVALID_PARAMETER, true, L"A required box is empty. Type a value in it."};
            return commit;
        }
        if (!state.pending) {
            continue;
        }
        SPropValue value;
        if (!Value(i, value, narrow[i])) {
            commit.outcome = Commit::NotANumber;
            commit.control = i;
            commit.failure = {MAPI_E_INVALID_PARAMETER, true, L"Type a whole number in this box."};
            return commit;
        }
        values.push_back(value);
        written.push_back(i);
    }
    HRESULT hr = S_OK;
    if (!values.empty()) {
        hr = m_props->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    }
    if (SUCCEEDED(hr)) {
        for (size_t i : written) {
            m_states[i].pending = false;
        }
        hr = m_props->SaveChanges(KEEP_OPEN_READWRITE);
    }
    if (FAILED(hr)) {
        commit.outcome = Commit::Failed;
        commit.failure = FailureOf(m_props, hr, m_unicode, L"The settings could not be saved");
        return commit;
    }
    m_saved = true;
    return commit;
}

std::optional<size_t> ConfigSheetSession::ByRowId(LONG rowId) const
{
    for (size_t i = 0; i < m_layout.controls.size(); ++i) {
        if (m_layout.controls[i].hasRowId && m_layout.controls[i].rowId == rowId) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<size_t> ConfigSheetSession::ByControlId(const BYTE *bytes, ULONG cb) const
{
    for (size_t i = 0; cb && bytes && i < m_layout.controls.size(); ++i) {
        const std::vector<BYTE> &id = m_layout.controls[i].controlId;
        if (id.size() == cb && std::memcmp(id.data(), bytes, cb) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace KvxMapi::Ui

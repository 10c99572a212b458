// The controls of a dialog that show a text from the message tables: each is declared once, with
// its control id and its key, and sets its text when the dialog is localised (CLocalizedDialog).
// Keys are string literals: a control keeps the pointer, not a copy.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API CLocalizedControl {
public:
    explicit CLocalizedControl(unsigned int id) : m_uId(id) {}
    virtual ~CLocalizedControl() = default;
    virtual void OnLocalize(HWND dialog) = 0;

protected:
    unsigned int m_uId;
};

// A control whose window text is the key's text: a static text, and the four kinds below.
class KVXTOOLS_API CLocalizedLabel : public CLocalizedControl {
public:
    CLocalizedLabel(unsigned int id, const wchar_t *key) : CLocalizedControl(id), m_pszKey(key) {}
    void OnLocalize(HWND dialog) override;

protected:
    const wchar_t *m_pszKey;
};

class KVXTOOLS_API CLocalizedButton : public CLocalizedLabel {
public:
    using CLocalizedLabel::CLocalizedLabel;
};

class KVXTOOLS_API CLocalizedCheckBox : public CLocalizedLabel {
public:
    using CLocalizedLabel::CLocalizedLabel;
};

class KVXTOOLS_API CLocalizedRadioBox : public CLocalizedLabel {
public:
    using CLocalizedLabel::CLocalizedLabel;
};

class KVXTOOLS_API CLocalizedGroupBox : public CLocalizedLabel {
public:
    using CLocalizedLabel::CLocalizedLabel;
};

// The dialog's own caption.
class KVXTOOLS_API CLocalizedCapion : public CLocalizedControl {
public:
    explicit CLocalizedCapion(const wchar_t *key) : CLocalizedControl(0), m_pszKey(key) {}
    void OnLocalize(HWND dialog) override;

protected:
    const wchar_t *m_pszKey;
};

// A combo box filled with one entry per key (a null key gives an empty entry), appended to what it
// holds already.
class KVXTOOLS_API CLocalizedComboBox : public CLocalizedControl {
public:
    CLocalizedComboBox(unsigned int id, const wchar_t *const *keys, unsigned int count)
        : CLocalizedControl(id), m_ppszKeys(keys), m_uCount(count)
    {
    }
    void OnLocalize(HWND dialog) override;

protected:
    const wchar_t *const *m_ppszKeys;
    unsigned int m_uCount;
};

}  // namespace Korvex::Util

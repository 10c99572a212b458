// The details of an MSXML parse error, copied out of the parse error object so that they outlive
// it. The three texts are null when the parse error has none.
#pragma once

#include <windows.h>

#include <msxml2.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API XmlParseException {
public:
    // Raises the COM error for E_OUTOFMEMORY when a text cannot be copied.
    explicit XmlParseException(IXMLDOMParseError *parseError);
    XmlParseException(const XmlParseException &other);
    XmlParseException &operator=(const XmlParseException &other);
    ~XmlParseException();

    long ErrorCode() const { return m_lErrorCode; }
    long FilePos() const { return m_lFilePos; }
    long Line() const { return m_lLine; }
    long LinePos() const { return m_lLinePos; }
    const wchar_t *Reason() const { return m_pszReason; }
    const wchar_t *Source() const { return m_pszSource; }
    const wchar_t *Url() const { return m_pszUrl; }

private:
    void Free();

    long m_lErrorCode = 0;
    long m_lFilePos = 0;
    long m_lLine = 0;
    long m_lLinePos = 0;
    wchar_t *m_pszReason = nullptr;
    wchar_t *m_pszSource = nullptr;
    wchar_t *m_pszUrl = nullptr;
};

}  // namespace Korvex::Util

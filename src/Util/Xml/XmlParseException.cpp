/*
 * Copies an MSXML parse error's four numbers and three texts into members it owns. Both
 * constructors make the texts one after another and, when a later copy throws, release the
 * finished ones through Free, because a destructor does not run for an object whose constructor
 * failed. Assignment builds a full copy first and then takes its texts over.
 */
#include "Xml/XmlParseException.h"

#include <comdef.h>

#include <cwchar>
#include <new>

namespace Korvex::Util {

namespace {
// An owned copy of the text (null for null); E_OUTOFMEMORY as a COM error when it cannot be made.
wchar_t *CopyText(const wchar_t *text)
{
    if (!text) {
        return nullptr;
    }
    size_t length = wcslen(text);
    // The nothrow form gives null on failure, so the error leaves as a _com_error and not as
    // std::bad_alloc.
    wchar_t *copy = new (std::nothrow) wchar_t[length + 1];
    if (!copy) {
        _com_issue_error(E_OUTOFMEMORY);
    }
    // The extra character is the terminator: "abc" has length 3 and 4 characters are copied.
    wmemcpy(copy, text, length + 1);
    return copy;
}

// Reads one text of the parse error and returns an owned copy (null when it has none).
template <class Getter>
wchar_t *CopyBstr(Getter getter)
{
    BSTR text = nullptr;
    if (FAILED(getter(&text))) {
        // A failed getter counts as having no text.
        text = nullptr;
    }
    wchar_t *copy = nullptr;
    try {
        copy = CopyText(text);
    } catch (...) {
        // The BSTR belongs to this function, so it is freed on the throwing path too;
        // SysFreeString accepts null.
        SysFreeString(text);
        throw;
    }
    SysFreeString(text);
    return copy;
}
}  // namespace

XmlParseException::XmlParseException(IXMLDOMParseError *parseError)
{
    if (!parseError) {
        // The members keep their initial zeros and nulls.
        return;
    }
    parseError->get_errorCode(&m_lErrorCode);
    parseError->get_filepos(&m_lFilePos);
    parseError->get_line(&m_lLine);
    parseError->get_linepos(&m_lLinePos);
    try {
        m_pszReason = CopyBstr([&](BSTR *text) { return parseError->get_reason(text); });
        m_pszSource = CopyBstr([&](BSTR *text) { return parseError->get_srcText(text); });
        m_pszUrl = CopyBstr([&](BSTR *text) { return parseError->get_url(text); });
    } catch (...) {
        Free();
        throw;
    }
}

XmlParseException::XmlParseException(const XmlParseException &other)
    : m_lErrorCode(other.m_lErrorCode), m_lFilePos(other.m_lFilePos), m_lLine(other.m_lLine),
      m_lLinePos(other.m_lLinePos)
{
    try {
        m_pszReason = CopyText(other.m_pszReason);
        m_pszSource = CopyText(other.m_pszSource);
        m_pszUrl = CopyText(other.m_pszUrl);
    } catch (...) {
        Free();
        throw;
    }
}

XmlParseException &XmlParseException::operator=(const XmlParseException &other)
{
    if (this != &other) {
        // Made before anything is freed, so a failed allocation leaves this object as it was.
        XmlParseException copy(other);
        Free();
        m_lErrorCode = copy.m_lErrorCode;
        m_lFilePos = copy.m_lFilePos;
        m_lLine = copy.m_lLine;
        m_lLinePos = copy.m_lLinePos;
        m_pszReason = copy.m_pszReason;
        m_pszSource = copy.m_pszSource;
        m_pszUrl = copy.m_pszUrl;
        // Without these nulls the destructor of copy would free the texts this object has just
        // taken.
        copy.m_pszReason = copy.m_pszSource = copy.m_pszUrl = nullptr;
    }
    return *this;
}

XmlParseException::~XmlParseException() { Free(); }

void XmlParseException::Free()
{
    delete[] m_pszReason;
    delete[] m_pszSource;
    delete[] m_pszUrl;
    m_pszReason = m_pszSource = m_pszUrl = nullptr;
}

}  // namespace Korvex::Util

// XmlParseException copies what a parse error object reports, and its copies own their texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <msxml2.h>

#include <memory>

#include "Xml/XmlParseException.h"

namespace Korvex::Test {
namespace {

using Util::XmlParseException;

// A parse error object with fixed answers; null texts answer S_FALSE with a null BSTR.
class FakeParseError : public IXMLDOMParseError {
public:
    FakeParseError(const wchar_t *reason, const wchar_t *source, const wchar_t *url)
        : m_reason(reason), m_source(source), m_url(url)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                     UINT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_errorCode(LONG *value) override { return Number(value, -1072896760); }
    HRESULT STDMETHODCALLTYPE get_url(BSTR *text) override { return Text(text, m_url); }
    HRESULT STDMETHODCALLTYPE get_reason(BSTR *text) override { return Text(text, m_reason); }
    HRESULT STDMETHODCALLTYPE get_srcText(BSTR *text) override { return Text(text, m_source); }
    HRESULT STDMETHODCALLTYPE get_line(LONG *value) override { return Number(value, 3); }
    HRESULT STDMETHODCALLTYPE get_linepos(LONG *value) override { return Number(value, 17); }
    HRESULT STDMETHODCALLTYPE get_filepos(LONG *value) override { return Number(value, 120); }

private:
    static HRESULT Number(LONG *value, LONG number)
    {
        *value = number;
        return S_OK;
    }
    static HRESULT Text(BSTR *text, const wchar_t *value)
    {
        *text = value ? SysAllocString(value) : nullptr;
        return value ? S_OK : S_FALSE;
    }

    const wchar_t *m_reason;
    const wchar_t *m_source;
    const wchar_t *m_url;
};

void ExpectSame(const XmlParseException &e, const wchar_t *reason, const wchar_t *source, const wchar_t *url)
{
    EXPECT_EQ(-1072896760, e.ErrorCode());
    EXPECT_EQ(120, e.FilePos());
    EXPECT_EQ(3, e.Line());
    EXPECT_EQ(17, e.LinePos());
    EXPECT_STREQ(reason, e.Reason());
    EXPECT_STREQ(source, e.Source());
    EXPECT_STREQ(url, e.Url());
}

TEST(XmlParseExceptions, CopiesTheDetailsAndCopiesOwnTheirTexts)
{
    FakeParseError error(L"end tag does not match", L"<a></b>", L"file:///x.xml");
    auto original = std::make_unique<XmlParseException>(&error);
    ExpectSame(*original, L"end tag does not match", L"<a></b>", L"file:///x.xml");
    XmlParseException copy(*original);
    FakeParseError other(L"other", nullptr, nullptr);
    XmlParseException assigned(&other);
    assigned = *original;
    EXPECT_NE(original->Reason(), copy.Reason());
    EXPECT_NE(original->Url(), assigned.Url());
    original.reset();
    ExpectSame(copy, L"end tag does not match", L"<a></b>", L"file:///x.xml");
    ExpectSame(assigned, L"end tag does not match", L"<a></b>", L"file:///x.xml");
}

TEST(XmlParseExceptions, TextsTheParseErrorLacksAreNull)
{
    FakeParseError error(L"reason only", nullptr, nullptr);
    XmlParseException e(&error);
    XmlParseException copy(e);
    ExpectSame(copy, L"reason only", nullptr, nullptr);
}

}  // namespace
}  // namespace Korvex::Test

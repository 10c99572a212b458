// DOM queries that return owned texts, over a real MSXML 6 document.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Xml/MsxmlGuids.h"
#include "Xml/XmlUtil.h"

namespace {

using Korvex::Util::XmlUtil;

const wchar_t kDocument[] =
    L"<r>"
    L"<a>text</a><n>42</n><neg>-1</neg><big>4294967296</big><sp> 7 </sp>"
    L"<t>TRUE</t><f>no</f><e/><m><b/></m>"
    L"<i x=\"1\" y=\"two\"/><amp>a &amp; b</amp>"
    L"</r>";

class XmlUtilTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                         reinterpret_cast<void **>(&m_doc)));
        BSTR xml = SysAllocString(kDocument);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(S_OK, m_doc->loadXML(xml, &loaded));
        SysFreeString(xml);
        ASSERT_EQ(VARIANT_TRUE, loaded);
    }
    void TearDown() override
    {
        if (m_doc) {
            m_doc->Release();
        }
        CoUninitialize();
    }

    // The text the query finds, or "(none)" when it fails (the pointer must then stay alone).
    std::wstring Text(const wchar_t *query)
    {
        wchar_t *value = kUntouched;
        if (!XmlUtil::FindNodeValue(m_doc, query, value)) {
            EXPECT_EQ(kUntouched, value);
            return L"(none)";
        }
        std::wstring text = value;
        XmlUtil::Free(value);
        return text;
    }

    static inline wchar_t *const kUntouched = reinterpret_cast<wchar_t *>(8);
    IXMLDOMDocument2 *m_doc = nullptr;
};

TEST_F(XmlUtilTest, NodeValuesAreTheTextOfTheFirstMatch)
{
    struct Case {
        const wchar_t *query;
        const wchar_t *text;
    };
    const Case cases[] = {
        {L"//a", L"text"},        {L"/r/n", L"42"},        {L"//amp", L"a & b"},  {L"//i/@y", L"two"},
        {L"//e", L"(none)"},      {L"//m", L"(none)"},     {L"//missing", L"(none)"},
        {L"//[", L"(none)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, Text(c.query)) << testing::PrintToString(std::wstring(c.query));
    }
    wchar_t *value = nullptr;
    EXPECT_EQ(0, XmlUtil::FindNodeValue(nullptr, L"//a", value));
    EXPECT_EQ(0, XmlUtil::FindNodeValue(m_doc, nullptr, value));
}

TEST_F(XmlUtilTest, FlagsAreTrueOnlyForTheWordTrue)
{
    struct Case {
        const wchar_t *query;
        int found;
        int value;
    };
    const Case cases[] = {{L"//t", 1, 1}, {L"//f", 1, 0}, {L"//n", 1, 0}, {L"//missing", 0, -5}};
    for (const Case &c : cases) {
        int value = -5;
        EXPECT_EQ(c.found, XmlUtil::FindNodeValue(m_doc, c.query, value));
        EXPECT_EQ(c.value, value);
    }
}

TEST_F(XmlUtilTest, NumbersMustBeDecimalCounts)
{
    struct Case {
        const wchar_t *query;
        int found;
        unsigned value;
    };
    const Case cases[] = {
        {L"//n", 1, 42}, {L"//sp", 1, 7}, {L"//neg", 0, 99}, {L"//big", 0, 99}, {L"//a", 0, 99}, {L"//e", 0, 99},
    };
    for (const Case &c : cases) {
        unsigned value = 99;
        EXPECT_EQ(c.found, XmlUtil::FindNodeValue(m_doc, c.query, value))
            << testing::PrintToString(std::wstring(c.query));
        EXPECT_EQ(c.value, value);
    }
}

TEST_F(XmlUtilTest, AttributesAreFoundByName)
{
    struct Case {
        const wchar_t *query;
        const wchar_t *attribute;
        const wchar_t *value;  // null: not found, and the pointer is set to null
    };
    const Case cases[] = {
        {L"//i", L"y", L"two"}, {L"//i", L"x", L"1"}, {L"//i", L"z", nullptr}, {L"//a", L"x", nullptr},
        {L"//a/text()", L"x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.query) + L" " + c.attribute));
        wchar_t *value = reinterpret_cast<wchar_t *>(8);
        int found = XmlUtil::FindNodeAttributeValue(m_doc, c.query, c.attribute, value);
        if (!c.value) {
            EXPECT_EQ(0, found);
            EXPECT_EQ(nullptr, value);
            continue;
        }
        ASSERT_EQ(1, found);
        EXPECT_STREQ(c.value, value);
        XmlUtil::Free(value);
    }
    wchar_t *value = reinterpret_cast<wchar_t *>(8);
    EXPECT_EQ(0, XmlUtil::FindNodeAttributeValue(m_doc, L"//missing", L"x", value));
    EXPECT_EQ(reinterpret_cast<wchar_t *>(8), value);
}

// The declared ids are the platform's: each one is accepted by an object that implements it.
TEST(MsxmlGuids, TheDeclaredIdsAreThePlatforms)
{
    // MXXMLWriter60 implements both handler interfaces of the SAX reader.
    const CLSID writer60 = {0x88d96a0f, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    struct Case {
        const char *what;
        const CLSID &clsid;
        const IID &iid;
    };
    const Case cases[] = {
        {"DOM document", CLSID_DOMDocument60, IID_IXMLDOMDocument2},
        {"DOM node", CLSID_DOMDocument60, IID_IXMLDOMNode},
        {"SAX reader", CLSID_SAXXMLReader60, IID_ISAXXMLReader},
        {"content handler", writer60, IID_ISAXContentHandler},
        {"error handler", writer60, IID_ISAXErrorHandler},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IUnknown *object = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid,
                                         reinterpret_cast<void **>(&object)));
        if (object) {
            object->Release();
        }
    }
    CoUninitialize();
}

}  // namespace

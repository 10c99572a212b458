// Message bodies as the client's store keeps them: a writer of any one of PR_BODY, PR_HTML and
// PR_RTF_COMPRESSED reads the other two back (GetProps, streams, contents-table columns), and the
// best-body rule when several are written or one is deleted.
#include "PstFixture.h"

#include "body/HtmlText.h"
#include "body/RtfHtmlReader.h"

#include <mapiguid.h>

#include <functional>
#include <string>

namespace KvxPstTest {
namespace {

constexpr ULONG kHtml = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG kNativeBody = PROP_TAG(PT_LONG, 0x1016);
constexpr ULONG kInternetCodePage = PROP_TAG(PT_LONG, 0x3FDE);

std::vector<BYTE> Bytes(const std::string &s) { return std::vector<BYTE>(s.begin(), s.end()); }

class BodyTest : public PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Open();
        m_folder = Ipm(m_logon.store.Get());
    }

    static std::vector<BYTE> ReadStream(IMAPIProp *object, ULONG tag)
    {
        ComPtr<IStream> s;
        if (FAILED(object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN *>(s.Put())))) {
            return {};
        }
        std::vector<BYTE> out;
        BYTE buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(s->Read(buffer, sizeof buffer, &got)) && got) {
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
    static void WriteStream(IMAPIProp *object, ULONG tag, const std::vector<BYTE> &bytes)
    {
        ComPtr<IStream> s;
        ASSERT_EQ(S_OK, object->OpenProperty(tag, &IID_IStream, STGM_CREATE | STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                             reinterpret_cast<LPUNKNOWN *>(s.Put())));
        ULONG put = 0;
        ASSERT_EQ(S_OK, s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put));
        ASSERT_EQ(S_OK, s->Commit(0));
    }
    static std::wstring Body(IMAPIProp *object)
    {
        const auto bytes = ReadStream(object, PR_BODY_W);
        return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }
    // The RTF of the message, decompressed through MAPI.
    static std::string Rtf(IMAPIProp *object)
    {
        ComPtr<IStream> compressed;
        if (FAILED(object->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0,
                                        reinterpret_cast<LPUNKNOWN *>(compressed.Put())))) {
            return "<missing>";
        }
        ComPtr<IStream> rtf;
        EXPECT_EQ(S_OK, WrapCompressedRTFStream(compressed.Get(), 0, rtf.Put()));
        std::string out;
        char buffer[4096];
        ULONG got = 0;
        while (rtf && SUCCEEDED(rtf->Read(buffer, sizeof buffer, &got)) && got) {
            out.append(buffer, got);
        }
        return out;
    }
    static void WriteRtf(IMessage *m, const std::string &rtf)
    {
        ComPtr<IStream> compressed;
        ASSERT_EQ(S_OK, m->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_CREATE | STGM_WRITE,
                                        MAPI_CREATE | MAPI_MODIFY, reinterpret_cast<LPUNKNOWN *>(compressed.Put())));
        ComPtr<IStream> writer;
        ASSERT_EQ(S_OK, WrapCompressedRTFStream(compressed.Get(), MAPI_MODIFY, writer.Put()));
        ULONG put = 0;
        ASSERT_EQ(S_OK, writer->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &put));
        ASSERT_EQ(S_OK, writer->Commit(0));
    }
    static void SetText(IMAPIProp *object, const std::wstring &text)
    {
        SPropValue v{};
        v.ulPropTag = PR_BODY_W;
        v.Value.lpszW = const_cast<wchar_t *>(text.c_str());
        Set(object, v);
    }
    static void SetHtml(IMAPIProp *object, const std::string &html)
    {
        SPropValue v{};
        v.ulPropTag = kHtml;
        v.Value.bin.cb = static_cast<ULONG>(html.size());
        v.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char *>(html.data()));
        Set(object, v);
    }
    static void SetBool(IMAPIProp *object, ULONG tag, bool value)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.b = value;
        Set(object, v);
    }
    // A message saved with what fill wrote, opened again from the store.
    ComPtr<IMessage> Saved(const std::function<void(IMessage *)> &fill)
    {
        ComPtr<IMessage> m = NewMessage(m_folder.Get());
        fill(m.Get());
        EXPECT_EQ(S_OK, m->SaveChanges(0));
        return OpenMessage(m_logon.store.Get(), Binary(m.Get(), PR_ENTRYID));
    }
    static std::wstring HtmlText(const std::string &html)
    {
        return KvxPst::HtmlText::Text({reinterpret_cast<const BYTE *>(html.data()), html.size()}, GetACP());
    }

    ComPtr<IMAPIFolder> m_folder;
};

const wchar_t *const kTexts[] = {
    L"Hello world",
    L"Dear Ann,\r\n\r\n  the figures:\ta\t b  c\r\nend <&> caf\u00e9 \u65e5\u672c\r\n",
    L"",
};

TEST_F(BodyTest, PlainTextComesBackAsRtfAndHtmlAndBackAgain)
{
    for (const wchar_t *text : kTexts) {
        SCOPED_TRACE(testing::Message() << "text " << (text - kTexts[0]));
        ComPtr<IMessage> m = Saved([&](IMessage *n) { SetText(n, text); });
        EXPECT_EQ(1, Long(m.Get(), kNativeBody));
        EXPECT_EQ(TRUE, Long(m.Get(), PR_RTF_IN_SYNC));
        const std::string rtf = Rtf(m.Get());
        EXPECT_NE(std::string::npos, rtf.find("\\fromtext"));
        const std::string html = Str(ReadStream(m.Get(), kHtml));
        EXPECT_EQ(text, HtmlText(html));

        // A message given only the RTF, or only the HTML, shows the same text.
        ComPtr<IMessage> fromRtf = Saved([&](IMessage *n) { WriteRtf(n, rtf); });
        EXPECT_EQ(text, Body(fromRtf.Get()));
        EXPECT_EQ(2, Long(fromRtf.Get(), kNativeBody));
        ComPtr<IMessage> fromHtml = Saved([&](IMessage *n) { SetHtml(n, html); });
        EXPECT_EQ(text, Body(fromHtml.Get()));
        EXPECT_EQ(text, Text(fromHtml.Get(), PR_BODY_W));
    }
}

TEST_F(BodyTest, HtmlGivesRtfThatEncapsulatesTheSameHtml)
{
    const std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body>"
        "<p>Caf\xc3\xa9 &amp; <b>bold</b></p><div>line two</div></body></html>";
    ComPtr<IMessage> m = Saved([&](IMessage *n) {
        SPropValue cp{};
        cp.ulPropTag = kInternetCodePage;
        cp.Value.l = 65001;
        Set(n, cp);
        WriteStream(n, kHtml, Bytes(html));
    });
    const std::string rtf = Rtf(m.Get());
    const auto back = KvxPst::RtfHtmlReader::Read({reinterpret_cast<const BYTE *>(rtf.data()), rtf.size()});
    ASSERT_TRUE(back);
    EXPECT_EQ(html, Str(back->bytes));
    EXPECT_EQ(65001u, back->codePage);
    EXPECT_EQ(L"Caf\u00e9 & bold\r\nline two", Body(m.Get()));
    EXPECT_EQ(3, Long(m.Get(), kNativeBody));
    EXPECT_EQ(TRUE, Long(m.Get(), PR_RTF_IN_SYNC));
    EXPECT_EQ(html, Str(Binary(m.Get(), kHtml)));  // the HTML stays as written
}

TEST_F(BodyTest, RtfGivesItsTextAndHtmlOfIt)
{
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\pard\\b Bold\\b0  and "
                            "\\i plain\\i0\\par second \\'e9\\par}";
    ComPtr<IMessage> m = Saved([&](IMessage *n) { WriteRtf(n, rtf); });
    EXPECT_EQ(L"Bold and plain\r\nsecond \u00e9\r\n", Body(m.Get()));
    EXPECT_EQ(L"Bold and plain\r\nsecond \u00e9\r\n", HtmlText(Str(ReadStream(m.Get(), kHtml))));
    EXPECT_EQ(rtf, Rtf(m.Get()));

    // RTF that encapsulates HTML gives that HTML.
    const std::string encapsulated = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag <p>}Hi{\\*\\htmltag </p>}}";
    ComPtr<IMessage> e = Saved([&](IMessage *n) { WriteRtf(n, encapsulated); });
    EXPECT_EQ("<p>Hi</p>", Str(ReadStream(e.Get(), kHtml)));
    EXPECT_EQ(L"Hi", Body(e.Get()));
}

TEST_F(BodyTest, SeveralWrittenBodiesAreKeptAsWritten)
{
    // The writer's own pair of HTML and text is kept; the RTF comes from the HTML.
    ComPtr<IMessage> both = Saved([&](IMessage *n) {
        SetHtml(n, "<p>rich</p>");
        SetText(n, L"the writer's text");
    });
    EXPECT_EQ(L"the writer's text", Body(both.Get()));
    EXPECT_EQ(3, Long(both.Get(), kNativeBody));
    EXPECT_EQ(FALSE, Long(both.Get(), PR_RTF_IN_SYNC));
    EXPECT_NE(std::string::npos, Rtf(both.Get()).find("\\fromhtml1"));

    // RTF with a text it says is not in step: the text is taken from the RTF.
    const std::string rtf = "{\\rtf1\\ansi \\pard from rtf\\par}";
    ComPtr<IMessage> stale = Saved([&](IMessage *n) {
        WriteRtf(n, rtf);
        SetText(n, L"stale");
        SetBool(n, PR_RTF_IN_SYNC, false);
    });
    EXPECT_EQ(L"from rtf\r\n", Body(stale.Get()));
    EXPECT_EQ(TRUE, Long(stale.Get(), PR_RTF_IN_SYNC));
}

TEST_F(BodyTest, ANewBodyReplacesTheDerivedOnes)
{
    ComPtr<IMessage> m = Saved([&](IMessage *n) { SetHtml(n, "<p>first</p>"); });
    SetText(m.Get(), L"second");
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(1, Long(m.Get(), kNativeBody));
    EXPECT_EQ(L"second", HtmlText(Str(ReadStream(m.Get(), kHtml))));
    EXPECT_EQ(std::string::npos, Rtf(m.Get()).find("first"));
}

TEST_F(BodyTest, DeletingTheNativeBodyDeletesAllAndAnotherComesBack)
{
    ComPtr<IMessage> m = Saved([&](IMessage *n) { SetText(n, L"text"); });
    SizedSPropTagArray(1, html) = {1, {kHtml}};
    ASSERT_EQ(S_OK, m->DeleteProps(reinterpret_cast<LPSPropTagArray>(&html), nullptr));
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(L"text", HtmlText(Str(ReadStream(m.Get(), kHtml))));  // derived again

    SizedSPropTagArray(1, body) = {1, {PR_BODY_W}};
    ASSERT_EQ(S_OK, m->DeleteProps(reinterpret_cast<LPSPropTagArray>(&body), nullptr));
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IMessage> again = OpenMessage(m_logon.store.Get(), Binary(m.Get(), PR_ENTRYID));
    for (ULONG tag : {PR_BODY_W, PR_RTF_COMPRESSED, kHtml, kNativeBody, PR_RTF_IN_SYNC}) {
        EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(again.Get(), tag)) << std::hex << tag;
    }
}

TEST_F(BodyTest, DerivedBodiesAreContentsTableColumns)
{
    Saved([&](IMessage *n) { SetHtml(n, "<p>in the table</p>"); });
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, m_folder->GetContentsTable(MAPI_UNICODE, table.Put()));
    SizedSPropTagArray(4, cols) = {4, {PR_BODY_W, kHtml, PR_RTF_IN_SYNC, kNativeBody}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    ASSERT_EQ(1u, rows->cRows);
    const SPropValue *v = rows->aRow[0].lpProps;
    EXPECT_EQ(PR_BODY_W, v[0].ulPropTag);
    EXPECT_STREQ(L"in the table", v[0].ulPropTag == PR_BODY_W ? v[0].Value.lpszW : L"");
    EXPECT_EQ(kHtml, v[1].ulPropTag);
    EXPECT_EQ(PR_RTF_IN_SYNC, v[2].ulPropTag);
    EXPECT_EQ(3, v[3].Value.l);
    FreeProws(rows);
}

TEST_F(BodyTest, LargeBodiesGoThroughStreams)
{
    std::wstring text;
    while (text.size() < 40000) {
        text += L"A line of a long body, number " + std::to_wstring(text.size()) + L"\r\n";
    }
    ComPtr<IMessage> m = Saved([&](IMessage *n) {
        WriteStream(n, PR_BODY_W, std::vector<BYTE>(reinterpret_cast<const BYTE *>(text.data()),
                                                    reinterpret_cast<const BYTE *>(text.data() + text.size())));
    });
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, PropError(m.Get(), PR_BODY_W));
    EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, PropError(m.Get(), kHtml));
    EXPECT_EQ(text, HtmlText(Str(ReadStream(m.Get(), kHtml))));
    ComPtr<IMessage> fromRtf = Saved([&](IMessage *n) { WriteRtf(n, Rtf(m.Get())); });
    EXPECT_EQ(text, Body(fromRtf.Get()));
}

TEST_F(BodyTest, RtfThatCannotBeReadLeavesTheOtherBodies)
{
    ComPtr<IMessage> m = Saved([&](IMessage *n) { SetText(n, L"kept"); });
    const std::vector<BYTE> junk(40, 0x5A);
    WriteStream(m.Get(), PR_RTF_COMPRESSED, junk);
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    EXPECT_EQ(L"kept", Body(m.Get()));
    EXPECT_EQ(FALSE, Long(m.Get(), PR_RTF_IN_SYNC));
    EXPECT_EQ(junk, Binary(m.Get(), PR_RTF_COMPRESSED));
}

TEST_F(BodyTest, EmbeddedMessagesKeepTheirBodiesInStep)
{
    ComPtr<IMessage> outer = NewMessage(m_folder.Get());
    ULONG num = 0;
    ComPtr<IAttach> a;
    ASSERT_EQ(S_OK, outer->CreateAttach(nullptr, 0, &num, a.Put()));
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    Set(a.Get(), method);
    ComPtr<IMessage> inner;
    ASSERT_EQ(S_OK, a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<LPUNKNOWN *>(inner.Put())));
    SetText(inner.Get(), L"inside");
    ASSERT_EQ(S_OK, inner->SaveChanges(0));
    ASSERT_EQ(S_OK, a->SaveChanges(0));
    ASSERT_EQ(S_OK, outer->SaveChanges(KEEP_OPEN_READWRITE));
    ComPtr<IAttach> again;
    ASSERT_EQ(S_OK, outer->OpenAttach(num, nullptr, 0, again.Put()));
    ComPtr<IMessage> read;
    ASSERT_EQ(S_OK, again->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN *>(read.Put())));
    EXPECT_EQ(L"inside", HtmlText(Str(ReadStream(read.Get(), kHtml))));
}

}  // namespace
}  // namespace KvxPstTest

// Signature HTML without a server: the Office markup cleaner, the name encoding, the code page of
// an ".htm", and both picture conversions over a synchroniser whose Briefcase transfers are
// recorded (and, on pull, write a file). A bounded fuzz runs both conversions and the cleaner
// over mutated signatures.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Account/CSignatureSync.h"
#include "SigSyncTestKit.h"
#include "TempDir.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace signature_html_test {

using Sync::CSignatureSync;
using Sync::SignatureRecord;

// A path as Windows opens it: ".." resolved, the dots and blanks that end a name dropped.
std::filesystem::path OpenedPath(const std::wstring &path)
{
    wchar_t full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    return n > 0 && n < MAX_PATH * 2 ? std::filesystem::path(std::wstring(full, n)) : std::filesystem::path(path);
}

// A synchroniser over a signatures folder whose picture transfers are recorded.
class RecordingSigSync : public CSignatureSync {
public:
    explicit RecordingSigSync(const std::wstring &sigsPath) : CSignatureSync(nullptr, nullptr)
    {
        m_strWinSigsPath = sigsPath;
    }
    std::wstring email;
    std::vector<std::pair<std::wstring, std::wstring>> pushed;  // local path, Briefcase name
    std::vector<std::pair<std::wstring, std::wstring>> pulled;  // Briefcase name, local path
    int failPushAt = -1;
    int failPullAt = -1;

    std::wstring OwnerEmailOfStore() override { return email; }
    bool PushSigImgFileToKXS(const std::wstring &localPath, const std::wstring &briefcaseName) override
    {
        pushed.emplace_back(localPath, briefcaseName);
        return static_cast<int>(pushed.size()) - 1 != failPushAt;
    }
    bool PullSigImgFileFromKXS(const std::wstring &briefcaseName, const std::wstring &localPath) override
    {
        pulled.emplace_back(briefcaseName, localPath);
        if (static_cast<int>(pulled.size()) - 1 == failPullAt) {
            return false;
        }
        std::ofstream(std::filesystem::path(localPath), std::ios::binary) << "picture";
        return true;
    }
    std::vector<std::wstring> Reasons() const { return FailureLines(*this); }

protected:
    ~RecordingSigSync() override = default;
};

class SignatureHtml : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sigs = m_dir.Path().wstring() + L"\\";
        RecordingSigSync *sync = new RecordingSigSync(m_sigs);
        sync->AddRef();
        m_sync.reset(sync);
    }
    RecordingSigSync &Sync() { return *m_sync; }
    void PictureFile(const std::wstring &relative)
    {
        const std::filesystem::path path = m_dir.Path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "png";
    }
    static SignatureRecord Record(const std::wstring &name, const std::wstring &html)
    {
        return SignatureRecord{name, L"9", L"text/html", L"", html};
    }

    TempDir m_dir;
    std::wstring m_sigs;
    std::unique_ptr<RecordingSigSync, SigSyncReleaser> m_sync;
};

// ---- The cleaner.

struct CleanCase {
    const char *source;
    const char *cleaned;
};

TEST(SignatureHtmlClean, EachPatternGivesTheResultOfItsExpression)
{
    const CleanCase cases[] = {
        // Conditional Office comments, any letter case, running to the first end of comment.
        {"a<!--[if gte mso 9]><xml>x</xml><![endif]-->b", "ab"},
        {"a<!--[IF GTE MSO 9]>x-->b-->c", "ab-->c"},
        {"a<!--[if gte vml 1]><v:shape/><![endif]-->b", "ab"},
        {"a<!--[if !mso]><style>v\\:*</style><![endif]-->b", "ab"},
        // At least one character before the end of the comment; no end: kept.
        {"a<!--[if gte mso-->b-->c", "ac"},
        {"a<!--[if gte mso 9]>no end", "a<!--[if gte mso 9]>no end"},
        {"<TITLE>Card</Title>x", "x"},
        {"<title></title>x</title>y", "y"},
        // Meta, link, Office-namespace and st tags, html tags and <![...]>.
        {"<META http-equiv=x><link rel=File-List href=\"a\">b", "b"},
        {"<o:p>x</o:p><O:SmartTagType/>", "x"},
        {"<st1:place>Paris</st1:place><stx>", "Paris<stx>"},
        {"<html xmlns:v=\"urn\"><body>x</body></HTML>", "<body>x</body>"},
        {"<![if !supportLists]>1.<![endif]>", "1."},
        {"<metadata>", ""},
        {"<meta no end", "<meta no end"},
        // A run of tags, a non-breaking blank and closing tags.
        {"<p class=x><span>&nbsp;</span></p>after", "after"},
        {"x<b>&NBSP;</b>", "x"},
        {"<p>&nbsp;text</p>", "<p>&nbsp;text</p>"},
        {"<p>a</p>&nbsp;</p>", "<p>a"},
        {"<a<b>&nbsp;</b>", ""},
        {"<><b>&nbsp;</b>", "<>"},
        // VML attributes with the blanks before them.
        {"<img  v:shapes=\"_x0000_i1025\" src=a>", "<img src=a>"},
        {"<img\n\tV:Shapes=\"x\">", "<img>"},
        {"<img v:shapes=\"\">", "<img v:shapes=\"\">"},
        {"<img v:=\"x\">", "<img v:=\"x\">"},
        // The padding marker, and two or more line feed + return pairs.
        {"sig<br kvx-padding=\"1\">", "sig"},
        {"sig<BR KVX-PADDING=\"1\"><br kvx-padding=\"1\">", "sig"},
        {"a\n\r\n\rb", "ab"},
        {"a\n\rb", "a\n\rb"},
        {"a\r\n\r\n\r\nb", "a\r\nb"},
        {"a\n\r\n\r\n\rb\n\r", "ab\n\r"},
        // Curly quotes and the dash become entities.
        {"\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x80\x94 x", "&ldquo;hi&rdquo; &mdash; x"},
        {"", ""},
    };
    for (const CleanCase &c : cases) {
        EXPECT_EQ(c.cleaned, CSignatureSync::CleanOLHTML(c.source)) << c.source;
    }
}

TEST(SignatureHtmlClean, AnOfficeSignatureKeepsOnlyItsContent)
{
    const std::string office =
        "<html xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n"
        "<head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">\r\n"
        "<meta name=Generator content=\"Microsoft Word 14\"><title>Team Card</title>\r\n"
        "<!--[if !mso]><style>v\\:* {behavior:url(#default#VML);}</style><![endif]-->\r\n"
        "<!--[if gte mso 9]><xml><o:shapedefaults v:ext=\"edit\" spidmax=\"1026\"/></xml><![endif]-->\r\n"
        "</head><body lang=EN-US><div class=WordSection1><p class=MsoNormal>Kim<o:p></o:p></p>\r\n"
        "<p class=MsoNormal><span><o:p>&nbsp;</o:p></span></p>\r\n"
        "<p class=MsoNormal><img width=10 height=10 v:shapes=\"Picture_x0020_1\" "
        "src=\"Team%20Card_files/image001.png\"></p></div></body></html>\r\n";
    const std::string cleaned = CSignatureSync::CleanOLHTML(office);
    for (const char *gone : {"<html", "<meta", "<title", "mso", "<o:", "v:shapes", "</html>", "&nbsp;"}) {
        EXPECT_EQ(std::string::npos, cleaned.find(gone)) << gone << "\n" << cleaned;
    }
    for (const char *kept : {"<head>", "Kim", "src=\"Team%20Card_files/image001.png\"", "</body>"}) {
        EXPECT_NE(std::string::npos, cleaned.find(kept)) << kept << "\n" << cleaned;
    }
}

TEST(SignatureHtmlClean, AMegabyteOfMarkupThatNeverMatchesIsKeptWhole)
{
    // Each text makes a naive matcher try every start against the rest of the text.
    const std::string units[] = {"<a>", "<!--[if gte mso x", "<title>x", "<meta x", " \t", "\n\r<b", "&nbsp;</"};
    for (const std::string &unit : units) {
        std::string text;
        while (text.size() < 1024 * 1024) {
            text += unit;
        }
        EXPECT_EQ(text, CSignatureSync::CleanOLHTML(text)) << unit;
    }
    std::string metas;
    while (metas.size() < 1024 * 1024) {
        metas += "<meta<img ";
    }
    metas += "> <meta charset=utf-8>";
    EXPECT_EQ(static_cast<UINT>(CP_UTF8), CSignatureSync::SigHtmlCodePage(metas));
}

// ---- Names and code pages.

TEST(SignatureHtmlNames, TheSixCodesEncodeAndDecodeInTheirOrder)
{
    EXPECT_EQ(L"a%20%5bb%5d%20%7bc%7d%2520", CSignatureSync::EncodeSigNameForUrl(L"a [b] {c}%20"));
    EXPECT_EQ(L"a [b] {c}%20", CSignatureSync::DecodeSigNameFromUrl(L"a%20%5bb%5d%20%7bc%7d%2520"));
    // Only the six: other escapes stay as they are.
    EXPECT_EQ(L"%41#", CSignatureSync::DecodeSigNameFromUrl(L"%41#"));
    EXPECT_EQ(L"KvxSignatureImage_team card_image001.png",
              CSignatureSync::SigImgBriefcaseName(L"Team Card", L"Image001.PNG"));
}

TEST(SignatureHtmlCodePages, AnHtmIsReadByItsMarkOrCharsetAndTheSystemPageOtherwise)
{
    const UINT acp = GetACP();
    struct Case {
        std::string bytes;
        UINT codePage;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFx", CP_UTF8},
        {std::string("\xFF\xFEx\0", 4), 1200},
        {"<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">", CP_UTF8},
        {"<META charset='Windows-1251'>", 1251},
        {"<meta charset=\"no-such-set\">", acp},
        {"charset=utf-8 outside a meta element", acp},
        {"plain", acp},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.codePage, CSignatureSync::SigHtmlCodePage(c.bytes)) << c.bytes;
    }
    // Read: the text comes back whole whatever its form, cleaned.
    const std::wstring text = L"\u0416\u00e9\u20ac";
    const std::string utf8 = "<meta charset=utf-8>\xD0\x96\xC3\xA9\xE2\x82\xAC";
    EXPECT_EQ(text, CSignatureSync::DecodeOLSigHtml(utf8));
    EXPECT_EQ(text, CSignatureSync::DecodeOLSigHtml("\xEF\xBB\xBF\xD0\x96\xC3\xA9\xE2\x82\xAC"));
    std::string utf16("\xFF\xFE", 2);
    for (wchar_t c : std::wstring(L"<title>t</title>") + text) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    EXPECT_EQ(text, CSignatureSync::DecodeOLSigHtml(utf16));
}

TEST(SignatureHtmlCodePages, AWrittenHtmUsesTheSystemPageOnlyWhenEveryCharacterFits)
{
    // What fits the system code page is written in it, unchanged.
    const std::wstring ascii = L"<p>Kim</p>";
    EXPECT_EQ("<p>Kim</p>", CSignatureSync::EncodeOLSigHtml(ascii));
    // A character outside it: UTF-8 with a meta charset saying so, read back whole.
    const std::wstring wide = L"<html><head></head><body>\u0416\u4e2d</body></html>";
    const std::string written = CSignatureSync::EncodeOLSigHtml(wide);
    EXPECT_NE(std::string::npos, written.find("<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"));
    EXPECT_EQ(CP_UTF8, CSignatureSync::SigHtmlCodePage(written));
    EXPECT_EQ(L"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body>"
              L"\u0416\u4e2d</body></html>",
              CSignatureSync::SigHtmlBytesToText(written));
    // A declared charset that cannot hold the text is rewritten as UTF-8.
    const std::string declared = CSignatureSync::EncodeOLSigHtml(L"<meta charset=\"iso-8859-1\">\u4e2d");
    EXPECT_EQ(L"<meta charset=\"utf-8\">\u4e2d", CSignatureSync::SigHtmlBytesToText(declared));
}

// ---- Push: Outlook's references to the server's.

TEST_F(SignatureHtml, OutlooksPictureReferencesBecomeBriefcaseReferencesAndTheFilesAreUploaded)
{
    PictureFile(L"Team Card_files\\image001.png");
    PictureFile(L"Team Card_files\\image002.jpg");
    Sync().email = L"kim@example.test";
    std::wstring html = L"<p>Kim</p><IMG width=10 SRC=\"Team%20Card_files/image001.png\">"
                        L"<img src=\"Team%20Card_files/Image002.jpg\" alt=x>";
    Sync().ConvertOLHtmlToKWCHtmlAndPushImgs(L"Team Card", html);
    EXPECT_EQ(L"<p>Kim</p><IMG width=10 src=\"/home/kim@example.test/Briefcase/KvxSignatureImage_team card_image001.png\" "
              L"dfsrc=\"doc:briefcase/KvxSignatureImage_team card_image001.png\">"
              L"<img src=\"/home/kim@example.test/Briefcase/KvxSignatureImage_team card_image002.jpg\" "
              L"dfsrc=\"doc:briefcase/KvxSignatureImage_team card_image002.jpg\" alt=x>",
              html);
    ASSERT_EQ(2u, Sync().pushed.size());
    EXPECT_EQ(m_sigs + L"Team Card_files/image001.png", Sync().pushed[0].first);
    EXPECT_EQ(L"KvxSignatureImage_team card_image001.png", Sync().pushed[0].second);
    EXPECT_EQ(L"KvxSignatureImage_team card_image002.jpg", Sync().pushed[1].second);
    EXPECT_TRUE(Sync().Failures().empty());

    // Without the owner's address only the document reference is written.
    Sync().email.clear();
    html = L"<img src=\"Team%20Card_files/image001.png\">";
    Sync().ConvertOLHtmlToKWCHtmlAndPushImgs(L"Team Card", html);
    EXPECT_EQ(L"<img dfsrc=\"doc:briefcase/KvxSignatureImage_team card_image001.png\">", html);
}

TEST_F(SignatureHtml, LinkedOrForeignPicturesAreLeftAsTheyAreAndNothingIsUploadedForThem)
{
    PictureFile(L"Card_files\\image001.png");
    PictureFile(L"Other_files\\image001.png");
    PictureFile(L"image001.png");
    const std::wstring cases[] = {
        L"<img src=\"http://example.test/logo.png\">",
        L"<img src=\"Card_files/imageX01.png\">",
        L"<img src=\"Other_files/image001.png\">",
        L"<img src=\"Card_files/../image001.png\">",
        L"<img src=\"Card_files/sub/../../image001.png\">",
        L"<img src=\"C:/Card_files/image001.png\">",
        L"<img src=\"/Card_files/image001.png\">",
        L"<img src=\"Card_files/image001.png:stream\">",
        L"<p>no picture</p>",
    };
    for (const std::wstring &source : cases) {
        std::wstring html = source;
        Sync().ConvertOLHtmlToKWCHtmlAndPushImgs(L"Card", html);
        EXPECT_EQ(source, html);
    }
    EXPECT_TRUE(Sync().pushed.empty());
    EXPECT_TRUE(Sync().Failures().empty());
}

TEST_F(SignatureHtml, MalformedTagsAndFailedUploadsStopTheWalkAndAreRecorded)
{
    PictureFile(L"Card_files\\image001.png");
    struct Case {
        std::wstring html;
        std::wstring expected;
        const wchar_t *reason;
        int failPushAt;
    };
    const std::wstring rewritten = L"<img dfsrc=\"doc:briefcase/KvxSignatureImage_card_image001.png\">";
    const Case cases[] = {
        {L"<img src=\"Card_files/image001.png\"", L"<img src=\"Card_files/image001.png\"",
         L"Card: Failed to parse Outlook signature.", -1},
        {L"<img alt=x>", L"<img alt=x>", L"Card: Failed to parse Outlook signature.", -1},
        {L"<img src=\"Card_files/image001.png>", L"<img src=\"Card_files/image001.png>",
         L"Card: Failed to parse Outlook signature.", -1},
        // The first tag is converted; the broken second one stops the walk.
        {L"<img src=\"Card_files/image001.png\"><img src=x", rewritten + L"<img src=x",
         L"Card: Failed to parse Outlook signature.", -1},
        // The failed upload leaves its attribute rewritten and stops the walk.
        {L"<img src=\"Card_files/image001.png\"><img src=\"Card_files/image001.png\">",
         rewritten + L"<img src=\"Card_files/image001.png\">", L"Card: Failed to save signature graphic to server.", 0},
    };
    for (const Case &c : cases) {
        SetUp();
        Sync().failPushAt = c.failPushAt;
        std::wstring html = c.html;
        Sync().ConvertOLHtmlToKWCHtmlAndPushImgs(L"Card", html);
        EXPECT_EQ(c.expected, html);
        EXPECT_EQ(std::vector<std::wstring>{c.reason}, Sync().Reasons()) << c.html;
    }
}

// ---- Pull: the server's references to Outlook's.

TEST_F(SignatureHtml, BriefcasePicturesArePulledAsNumberedFilesOfTheSignaturesFolder)
{
    std::filesystem::create_directories(m_dir.Path() / L"team card_files");
    std::wstring html = L"<p>Kim</p><img src=\"/home/kim@x/Briefcase/Logo.PNG\" data-mce-src=\"/home/kim@x/logo\" "
                        L"dfsrc=\"doc:Briefcase/Logo.PNG\"><img alt=a\nsrc=\"x\" dfsrc=\"doc:briefcase/Photo.Jpeg\">"
                        L"<img src=\"http://example.test/a.gif\"><img dfsrc=\"http://example.test/b.gif\">";
    Sync().ConvertKWCHtmlToOLHtmlAndPullImgs(Record(L"Team Card", html), html);
    EXPECT_EQ(L"<p>Kim</p><img    src=\"team%20card_files/Image001.PNG\"><img alt=a\n  src=\"team%20card_files/Image002.Jpeg\">"
              L"<img src=\"http://example.test/a.gif\"><img dfsrc=\"http://example.test/b.gif\"><br kvx-padding=\"1\">",
              html);
    ASSERT_EQ(2u, Sync().pulled.size());
    EXPECT_EQ(L"Logo.PNG", Sync().pulled[0].first);
    EXPECT_EQ(m_sigs + L"team card_files\\Image001.PNG", Sync().pulled[0].second);
    EXPECT_EQ(L"Photo.Jpeg", Sync().pulled[1].first);
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / L"Team Card_files" / L"Image002.Jpeg"));

    // A second pull of the converted text: the marker stays single.
    Sync().ConvertKWCHtmlToOLHtmlAndPullImgs(Record(L"Team Card", html), html);
    EXPECT_EQ(1u, [&] {
        size_t n = 0;
        for (size_t p = html.find(L"kvx-padding"); p != std::wstring::npos; p = html.find(L"kvx-padding", p + 1)) {
            ++n;
        }
        return n;
    }());
}

TEST_F(SignatureHtml, BriefcaseNamesGiveShortPlainFileNames)
{
    std::filesystem::create_directories(m_dir.Path() / L"card_files");
    const std::wstring longName(196, L'n');
    struct Case {
        std::wstring briefcase;
        std::wstring local;
    };
    const Case cases[] = {
        {L"NoExtension", L"Image001"},
        {longName + L".png", L"Image001.png"},
        {L"x." + longName, L"Image001"},
        {L"a.b\\..\\c", L"Image001"},
        {L"a.p g", L"Image001"},
    };
    for (const Case &c : cases) {
        SetUp();
        std::wstring html = L"<img dfsrc=\"doc:briefcase/" + c.briefcase + L"\">";
        Sync().ConvertKWCHtmlToOLHtmlAndPullImgs(Record(L"Card", html), html);
        ASSERT_EQ(1u, Sync().pulled.size());
        EXPECT_EQ(m_sigs + L"card_files\\" + c.local, Sync().pulled[0].second) << c.briefcase;
        EXPECT_EQ(L"<img src=\"card_files/" + c.local + L"\"><br kvx-padding=\"1\">", html);
    }
}

TEST_F(SignatureHtml, AFailedDownloadOrBrokenTagFailsTheWholeSignature)
{
    std::filesystem::create_directories(m_dir.Path() / L"card_files");
    struct Case {
        std::wstring html;
        const wchar_t *reason;
        int failPullAt;
    };
    const Case cases[] = {
        {L"<img dfsrc=\"doc:briefcase/a.png\"><img dfsrc=\"doc:briefcase/b.png\">",
         L"Card: Failed to retrieve signature graphic from server.", 1},
        {L"<img dfsrc=\"doc:briefcase/a.png\"", L"Card: Failed to parse server signature.", -1},
        {L"<img dfsrc=\"doc:briefcase/a.png\" src=\"x>", L"Card: Failed to parse server signature.", -1},
        {L"<img data-mce-src=\"x>", L"Card: Failed to parse server signature.", -1},
        {L"<img dfsrc=\"doc:briefcase/a.png>", L"Card: Failed to parse server signature.", -1},
    };
    for (const Case &c : cases) {
        SetUp();
        Sync().failPullAt = c.failPullAt;
        std::wstring html = c.html;
        try {
            Sync().ConvertKWCHtmlToOLHtmlAndPullImgs(Record(L"Card", html), html);
            ADD_FAILURE() << "no exception for " << std::string(c.html.begin(), c.html.end());
        } catch (const Sync::SigSyncExceptionFatal &) {
            ADD_FAILURE() << "fatal for one signature";
        } catch (const Sync::SigSyncException &e) {
            EXPECT_NE(std::wstring::npos, e.Message().find(L"Failed to rgenerate Outlook signature"));
        }
        const std::vector<std::wstring> reasons = Sync().Reasons();
        ASSERT_EQ(2u, reasons.size());
        EXPECT_EQ(c.reason, reasons[0]);
        EXPECT_EQ(L": Failed to generate Outlook signature", reasons[1]);
    }
}

// ---- Fuzz: mutated signatures through the cleaner and both conversions.

TEST_F(SignatureHtml, MutatedSignaturesNeitherCrashNorReachOutsideTheSignaturesFolder)
{
    PictureFile(L"Card_files\\image001.png");
    PictureFile(L"Card_files\\image002.gif");
    const std::string seeds[] = {
        "<html><head><meta charset=utf-8><title>t</title><!--[if gte mso 9]>x<![endif]--></head><body>"
        "<p class=MsoNormal><span><o:p>&nbsp;</o:p></span></p><img v:shapes=\"a\" src=\"Card_files/image001.png\">"
        "<img src=\"Card_files/image002.gif\" alt=\"x\"><img src=\"../secret/image003.png\"></body></html>\n\r\n\r",
        "<p>Kim</p><img src=\"/home/k@x/Briefcase/a.png\" data-mce-src=\"q\" dfsrc=\"doc:briefcase/a.png\">"
        "<img\rsrc=\"z\" dfsrc=\"doc:briefcase/../../b.gif\"><br kvx-padding=\"1\">",
    };
    const char tokens[] = "<>\"'/=\\.: \n\r&%";
    std::mt19937 random(TestSeed(74));
    for (int round = 0; round < 400; ++round) {
        std::string text = seeds[round % 2];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < edits && !text.empty(); ++i) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text.erase(at, 1 + random() % 8);
                break;
            case 1:
                text.insert(at, 1, tokens[random() % (sizeof(tokens) - 1)]);
                break;
            default:
                text.insert(at, text.substr(random() % text.size(), random() % 24));
                break;
            }
        }
        const std::string cleaned = CSignatureSync::CleanOLHTML(text);
        SetUp();
        std::wstring html(cleaned.begin(), cleaned.end());
        Sync().ConvertOLHtmlToKWCHtmlAndPushImgs(L"Card", html);
        for (const auto &[local, name] : Sync().pushed) {
            EXPECT_EQ(OpenedPath(m_dir.Path() / L"Card_files"), OpenedPath(local).parent_path()) << text;
        }
        std::wstring pulledHtml(text.begin(), text.end());
        try {
            Sync().ConvertKWCHtmlToOLHtmlAndPullImgs(Record(L"Card", pulledHtml), pulledHtml);
        } catch (const Sync::SigSyncException &) {
        }
        for (const auto &[name, local] : Sync().pulled) {
            EXPECT_EQ(OpenedPath(m_dir.Path() / L"card_files"), OpenedPath(local).parent_path()) << text;
        }
    }
}

}  // namespace signature_html_test
}  // namespace Korvex::Test

// Server signatures written into Outlook's signatures folder over a synced store: the converter
// message's three forms for plain text and HTML, the pictures downloaded from the test server's
// Briefcase, the refusals (collision, unknown type, unsafe name) and a failed picture that leaves
// nothing behind.
#include <filesystem>
#include <fstream>
#include <string>

#include "Account/CSignatureSync.h"
#include "../Account/SigSyncTestKit.h"
#include "AccountSyncFixture.h"

namespace Korvex::Test::AccountSync {
namespace {

namespace fs = std::filesystem;
using Sync::CSignatureSync;
using Sync::SignatureRecord;

class WritingSigSync : public CSignatureSync {
public:
    WritingSigSync(const std::wstring &sigsPath, Rpc::KorvexConnection *connection, IMsgStore *store,
                   IMAPIFolder *folder)
        : CSignatureSync(nullptr, nullptr), m_folder(folder)
    {
        m_strWinSigsPath = sigsPath;
        m_pConnection = connection;
        m_pStore = store;
        m_strProfileName = kProfile;
    }
    std::vector<std::wstring> Reasons() const { return FailureLines(*this); }

protected:
    ~WritingSigSync() override = default;
    // The test process has no store provider module to give the profile's temporary folder.
    HRESULT CreateConverterMsg(IMessage **out) override { return m_folder->CreateMessage(nullptr, 0, out); }

private:
    IMAPIFolder *m_folder;
};

std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

class SignatureWrite : public AccountSyncTest {
protected:
    void SetUp() override
    {
        AccountSyncTest::SetUp();
        fs::create_directories(Sigs());
        m_connection = std::make_unique<Rpc::KorvexConnection>(L"SignatureWrite", *m_sync->GetConnection(), FALSE);
        auto *sync = new WritingSigSync(Sigs().wstring() + L"\\", m_connection.get(), m_synced.InnerStore(), m_ipm.Get());
        sync->AddRef();
        m_sig = sync;
    }
    void TearDown() override
    {
        if (m_sig) {
            m_sig->Release();
        }
        m_connection.reset();
        AccountSyncTest::TearDown();
    }
    fs::path Sigs() const { return m_dir.Path() / L"Signatures"; }
    // A picture stored in the account's Briefcase under the name.
    void Briefcase(const std::wstring &name, const std::string &bytes)
    {
        const fs::path local = m_dir.Path() / L"upload.bin";
        std::ofstream(local, std::ios::binary) << bytes;
        ASSERT_EQ(1, m_connection->PersistImgFileToKXS(local.wstring(), name));
    }
    static SignatureRecord Html(const std::wstring &name, const std::wstring &html)
    {
        return SignatureRecord{name, L"11", L"text/html", L"", html};
    }

    std::unique_ptr<Rpc::KorvexConnection> m_connection;
    WritingSigSync *m_sig = nullptr;
};

TEST_F(SignatureWrite, AnHtmlSignatureWithTwoBriefcasePicturesBecomesOutlooksFourParts)
{
    Briefcase(L"KvxSignatureImage_team card_image001.png", "\x89PNG first");
    Briefcase(L"Logo Two.gif", "GIF89a second");
    const SignatureRecord card = Html(
        L"Team Card", L"<p>Kim Lee</p><img src=\"/home/x/Briefcase/a\" dfsrc=\"doc:briefcase/KvxSignatureImage_team "
                      L"card_image001.png\"><p>Sales</p><img dfsrc=\"doc:Briefcase/Logo Two.gif\" alt=\"logo\">");
    ASSERT_TRUE(m_sig->CreateOLSigFromKXSSig(card)) << ::testing::PrintToString(m_sig->Reasons());

    const std::string htm = Read(Sigs() / L"Team Card.htm");
    EXPECT_NE(std::string::npos, htm.find("<img   src=\"team%20card_files/Image001.png\">")) << htm;
    EXPECT_NE(std::string::npos, htm.find("<img src=\"team%20card_files/Image002.gif\" alt=\"logo\">")) << htm;
    EXPECT_EQ(1u, Occurrences(htm, "<br kvx-padding=\"1\">"));
    EXPECT_EQ(htm.size() - 20, htm.rfind("<br kvx-padding=\"1\">"));
    EXPECT_EQ("\x89PNG first", Read(Sigs() / L"Team Card_files" / L"Image001.png"));
    EXPECT_EQ("GIF89a second", Read(Sigs() / L"Team Card_files" / L"Image002.gif"));
    const std::string txt = Read(Sigs() / L"Team Card.txt");
    ASSERT_GE(txt.size(), 2u);
    EXPECT_EQ("\xFF\xFE", txt.substr(0, 2));
    const std::wstring text(reinterpret_cast<const wchar_t *>(txt.data() + 2), (txt.size() - 2) / 2);
    EXPECT_NE(std::wstring::npos, text.find(L"Kim Lee"));
    EXPECT_EQ(0u, Read(Sigs() / L"Team Card.rtf").rfind("{\\rtf1", 0));

    // A second pull replaces the signature: the marker is still there once, no backup stays.
    std::wstring backup;
    ASSERT_TRUE(m_sig->BackupOLSig(L"Team Card", backup));
    m_sig->DeleteKXSSigFromOL(L"Team Card");
    ASSERT_TRUE(m_sig->CreateOLSigFromKXSSig(card));
    ASSERT_TRUE(m_sig->UnBackupOLSig(L"Team Card", backup));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(1u, Occurrences(Read(Sigs() / L"Team Card.htm"), "<br kvx-padding=\"1\">"));
    EXPECT_TRUE(m_sig->Failures().empty());
}

TEST_F(SignatureWrite, APlainSignatureGetsItsRtfAndHtmlFromTheConverter)
{
    ASSERT_TRUE(m_sig->CreateOLSigFromKXSSig(SignatureRecord{L"Plain", L"3", L"TEXT/PLAIN", L"Kim\r\nSales", L""}));
    const std::string txt = Read(Sigs() / L"Plain.txt");
    EXPECT_EQ(std::string("\xFF\xFEK\0i\0m\0", 8), txt.substr(0, 8));
    EXPECT_NE(std::string::npos, Read(Sigs() / L"Plain.rtf").find("Sales"));
    const std::string htm = Read(Sigs() / L"Plain.htm");
    EXPECT_NE(std::string::npos, htm.find("Sales")) << htm;
    EXPECT_EQ(htm.size() - 20, htm.find("<br kvx-padding=\"1\">")) << htm;
    EXPECT_TRUE(fs::is_directory(Sigs() / L"Plain_files"));
}

TEST_F(SignatureWrite, TextOutsideTheSystemCodePageIsWrittenAsUtf8AndReadBackWhole)
{
    const std::wstring name = L"\u041f\u043e\u0434\u043f\u0438\u0441\u044c";
    ASSERT_TRUE(m_sig->CreateOLSigFromKXSSig(Html(name, L"<p>\u0418\u0432\u0430\u043d \u4e2d</p>")));
    const std::string htm = Read(Sigs() / (name + L".htm"));
    EXPECT_EQ(static_cast<UINT>(CP_UTF8), CSignatureSync::SigHtmlCodePage(htm));
    EXPECT_NE(std::wstring::npos, CSignatureSync::DecodeOLSigHtml(htm).find(L"\u0418\u0432\u0430\u043d \u4e2d"));
    // The converter reads the charset too: the text file holds the same characters.
    const std::string txt = Read(Sigs() / (name + L".txt"));
    const std::wstring text(reinterpret_cast<const wchar_t *>(txt.data() + 2), (txt.size() - 2) / 2);
    EXPECT_NE(std::wstring::npos, text.find(L"\u0418\u0432\u0430\u043d \u4e2d"));
}

TEST_F(SignatureWrite, RefusedSignaturesWriteNoFileAndSayWhy)
{
    std::ofstream(Sigs() / L"Taken.txt", std::ios::binary) << "mine";
    std::ofstream(m_dir.Path() / L"x.TXT", std::ios::binary) << "outside";
    struct Case {
        SignatureRecord record;
        bool result;
        const wchar_t *reason;
    };
    const Case cases[] = {
        {Html(L"Taken", L"<p>server</p>"), false,
         L"Taken: An Outlook signature of this name already exists in Outlook's global pool. Please rename the "
         L"signature using the web client."},
        {SignatureRecord{L"Odd", L"4", L"text/enriched", L"", L""}, false, L"Odd: Unknown signature type: text/enriched"},
        {SignatureRecord{L"Empty", L"5", L"", L"", L""}, true, nullptr},
        {Html(L"..\\x", L"<p>escape</p>"), false, L"..\\x: The signature name cannot be used as an Outlook file name."},
        {Html(L"", L"<p>nameless</p>"), false, L": The signature name cannot be used as an Outlook file name."},
    };
    for (const Case &c : cases) {
        const size_t before = m_sig->Failures().size();
        EXPECT_EQ(c.result, m_sig->CreateOLSigFromKXSSig(c.record));
        const std::vector<std::wstring> reasons = m_sig->Reasons();
        if (c.reason) {
            ASSERT_EQ(before + 1, reasons.size());
            EXPECT_EQ(c.reason, reasons.back());
        } else {
            EXPECT_EQ(before, reasons.size());
        }
    }
    EXPECT_EQ("mine", Read(Sigs() / L"Taken.txt"));
    EXPECT_EQ("outside", Read(m_dir.Path() / L"x.TXT"));
    std::vector<std::wstring> left;
    for (const fs::directory_entry &entry : fs::directory_iterator(Sigs())) {
        left.push_back(entry.path().filename().wstring());
    }
    EXPECT_EQ(std::vector<std::wstring>{L"Taken.txt"}, left);
}

TEST_F(SignatureWrite, AFailedPictureOrAFileThatCannotBeWrittenRemovesTheSignatureAgain)
{
    Briefcase(L"one.png", "first");
    ASSERT_FALSE(m_sig->CreateOLSigFromKXSSig(
        Html(L"Card", L"<img dfsrc=\"doc:briefcase/one.png\"><img dfsrc=\"doc:briefcase/missing.png\">")));
    EXPECT_EQ((std::vector<std::wstring>{L"Card: Failed to retrieve signature graphic from server.",
                                         L": Failed to generate Outlook signature"}),
              m_sig->Reasons());
    EXPECT_FALSE(fs::exists(Sigs() / L"Card.htm"));
    EXPECT_FALSE(fs::exists(Sigs() / L"Card_files"));

    // The text file is held open elsewhere: nothing of the signature stays.
    HANDLE held = CreateFileW((Sigs() / L"Held.RTF").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(m_sig->CreateOLSigFromKXSSig(Html(L"Held", L"<p>x</p>")));
    CloseHandle(held);
    EXPECT_FALSE(fs::exists(Sigs() / L"Held.htm"));
    EXPECT_FALSE(fs::exists(Sigs() / L"Held.txt"));
    EXPECT_EQ(L": Failed to create Outlook signature", m_sig->Reasons().back());
}

TEST_F(SignatureWrite, AMegabyteOfServerHtmlIsWrittenWhole)
{
    std::wstring big = L"<p>";
    while (big.size() < 1024 * 1024) {
        big += L"<span class=x>Kim Lee &mdash; Sales</span><img dfsrc=\"http://example.test/a.png\">";
    }
    big += L"</p>";
    ASSERT_TRUE(m_sig->CreateOLSigFromKXSSig(Html(L"Big", big)));
    EXPECT_EQ(big.size() + 20, Read(Sigs() / L"Big.htm").size());
}

}  // namespace
}  // namespace Korvex::Test::AccountSync

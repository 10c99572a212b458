// Downloads and uploads of a session-bound connection against the test server: the multipart
// body and its pieces, the upload id, token renewal, refused and short uploads, downloads with
// their renewals and retries, Briefcase images, and zip downloads through the asynchronous GET.
#include <windows.h>
#include <mapix.h>
#include <objidl.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ExchangeTest.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "RegistrySandbox.h"
#include "Rpc/Connection.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/FileUploadFaultException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Rfc1876Helper.h"
#include "Rpc/UserSession.h"
#include "Rpc/ZipInputStream.h"
#include "ScopedInterface.h"
#include "ScriptedUi.h"
#include "TempDir.h"

namespace Korvex::Test {
namespace transfer_test {

using Rpc::KorvexConnection;
using Rpc::UserSession;

const wchar_t kProfile[] = L"TransferProfile";
const char kPassword[] = "rpc-transfer-secret";
const wchar_t kCaller[] = L"Korvex::Test::TransferTest";

Json::Value ParseJson(const std::string &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

Json::Value ControlJson(const std::wstring &method, const std::wstring &path, const std::string &json = {})
{
    TestServer::Reply reply = TestServer().Control(method, path, json);
    EXPECT_EQ(200u, reply.status) << reply.body;
    return ParseJson(reply.body);
}

IStream *MemoryStream(const std::string &bytes)
{
    IStream *stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    return stream;
}

std::vector<std::pair<DWORD, DWORD>> g_progress;
void RecordProgress(DWORD done, DWORD total)
{
    g_progress.emplace_back(done, total);
}

// A stream that ends after its bytes and says nothing of its size.
class EndlessClaimStream : public IStream {
public:
    explicit EndlessClaimStream(ULONG bytes) : m_left(bytes) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(void *data, ULONG count, ULONG *read) override
    {
        const ULONG n = count < m_left ? count : m_left;
        memset(data, 'q', n);
        m_left -= n;
        *read = n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

private:
    ULONG m_left;
};

class Transfer : public SoapTest {
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        RegistrySandbox::Clean();
        m_account = "rpc-transfer-" + TestServer::UniqueSuffix() + "@korvex.test";
        ControlJson(L"POST", L"/seed",
                    "{\"accounts\": [{\"name\": \"" + m_account + "\", \"password\": \"" + kPassword +
                        "\", \"messages\": [{\"folder\": \"Inbox\", \"subject\": \"One\", \"body\": \"first\"},"
                        " {\"folder\": \"Inbox\", \"subject\": \"Two\", \"body\": \"second\\nline\"}]}]}");
        UserSession::SetGlobalProfileName(kProfile);
        m_session = UserSession::CreateInstance(kProfile, Widen(m_account).c_str(), Widen(kPassword).c_str(),
                                                script.Server().Host().c_str(), script.Server().Port(), FALSE, 1,
                                                nullptr, false, 0, FALSE);
        ASSERT_NE(nullptr, m_session);
        ASSERT_TRUE(m_session->AuthToken());
        m_connection = std::make_unique<KorvexConnection>(L"transfer", script.Server().Host().c_str(),
                                                          script.Server().Port(), FALSE, 1, nullptr, FALSE);
        ASSERT_EQ(m_session, m_connection->GetSession());
        g_progress.clear();
    }
    void TearDown() override
    {
        m_connection.reset();
        UserSession::ReleaseSharedSessions();
        UserSession::SetGlobalProfileName(L"");
        RegistrySandbox::Clean();
        SoapTest::TearDown();
    }

    std::vector<long> MessageIds() const
    {
        std::vector<long> ids;
        const Json::Value mailbox = ControlJson(L"GET", L"/mailbox?account=" + Widen(m_account));
        for (const Json::Value &item : mailbox["items"]) {
            if (item["kind"].asString() == "message") {
                ids.push_back(item["id"].asInt());
            }
        }
        if (ids.size() != 2) {
            ADD_FAILURE() << Json::FastWriter().write(mailbox).substr(0, 3000);
        }
        return ids;
    }

    // The requests since the mark whose path starts with the prefix.
    std::vector<Json::Value> RequestsTo(const std::string &prefix, size_t from = 0) const
    {
        std::vector<Json::Value> found;
        Json::Value all = script.Requests();
        for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(from); i < all.size(); ++i) {
            if (all[i]["path"].asString().rfind(prefix, 0) == 0) {
                found.push_back(all[i]);
            }
        }
        return found;
    }

    std::vector<std::string> CallsSince(size_t from) const
    {
        std::vector<std::string> calls;
        Json::Value all = script.Requests();
        for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(from); i < all.size(); ++i) {
            calls.push_back(all[i]["call"].isString() ? all[i]["call"].asString() : all[i]["path"].asString());
        }
        return calls;
    }

    int Upload(const std::string &bytes, std::wstring &id)
    {
        Util::ScopedInterface<IStream> file(MemoryStream(bytes));
        wchar_t url[] = L"/service/upload?fmt=raw";
        wchar_t *uploadId = nullptr;
        const int result = m_connection->DoPutSynchronousKC(file.Get(), static_cast<unsigned>(bytes.size()), url,
                                                            &uploadId, nullptr, kCaller, __LINE__);
        id = uploadId ? uploadId : L"";
        delete[] uploadId;
        return result;
    }

    std::string m_account;
    UserSession *m_session = nullptr;
    std::unique_ptr<KorvexConnection> m_connection;
    ServerScript script;
};

TEST_F(Transfer, UploadsGoInOneWriteUpToOneMebibyteAndInPiecesBeyond)
{
    // Parts 1 to 4 and 6 of the default file part header take 323 bytes.
    const DWORD frame = Rpc::Rfc1876Helper::HeadLength(28, strlen(Rpc::Rfc1876Helper::m_pszContent_FilePreamble)) +
                        Rpc::Rfc1876Helper::TailLength(28);
    ASSERT_EQ(323u, frame);
    m_connection->GetConnection()->SetProgressCallback(RecordProgress);
    struct Case {
        DWORD fileSize;
        size_t progressReports;
    } cases[] = {{0, 2}, {1048576 - 323, 2}, {1048577 - 323, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileSize);
        g_progress.clear();
        const size_t mark = script.Requests().size();
        std::string bytes(c.fileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 7 + 3);
        }
        std::wstring id;
        ASSERT_EQ(1, Upload(bytes, id));
        std::vector<Json::Value> uploads = RequestsTo("/service/upload", mark);
        ASSERT_EQ(1u, uploads.size());
        const DWORD total = c.fileSize + frame;
        EXPECT_EQ(std::to_string(total), ServerScript::Header(uploads[0], "Content-Length"));
        EXPECT_EQ(total, uploads[0]["body_size"].asUInt());
        const std::string type = ServerScript::Header(uploads[0], "Content-Type");
        EXPECT_TRUE(std::regex_match(type, std::regex("multipart/form-data; boundary=--B-00=_[0-9A-Za-z$%]{20}")))
            << type;
        // The server's id is two ids joined by a colon: it comes back whole.
        EXPECT_TRUE(std::regex_match(std::string(id.begin(), id.end()), std::regex("[-0-9a-f]{36}:[-0-9a-f]{36}")));
        // The answer's own reading reports too; the upload's reports are those of its total.
        std::vector<std::pair<DWORD, DWORD>> sent;
        for (const auto &report : g_progress) {
            if (report.second == total) {
                sent.push_back(report);
            }
        }
        g_progress = sent;
        ASSERT_EQ(c.progressReports, g_progress.size());
        EXPECT_EQ(0u, g_progress.front().first);
        EXPECT_EQ(total, g_progress.back().first);
        if (c.progressReports == 3) {
            EXPECT_EQ(total - Rpc::Rfc1876Helper::TailLength(28), g_progress[1].first)
                << "part 6 goes last on its own";
        }
    }
}

TEST_F(Transfer, BoundariesDifferFromUploadToUpload)
{
    std::wstring id;
    ASSERT_EQ(1, Upload("a", id));
    ASSERT_EQ(1, Upload("a", id));
    std::vector<Json::Value> uploads = RequestsTo("/service/upload");
    ASSERT_EQ(2u, uploads.size());
    EXPECT_NE(ServerScript::Header(uploads[0], "Content-Type"), ServerScript::Header(uploads[1], "Content-Type"));
}

TEST_F(Transfer, AnExpiredSessionIsRenewedOnceAndTheUploadSucceeds)
{
    const size_t mark = script.Requests().size();
    script.Inject(R"({"path": "/service/upload", "status": 200, "body": "401,'kvxnet32-client-id'"})");
    std::wstring id;
    ASSERT_EQ(1, Upload("renewed", id));
    EXPECT_FALSE(id.empty());
    EXPECT_EQ((std::vector<std::string>{"/service/upload?fmt=raw", "AuthRequest", "NoOpRequest", "GetInfoRequest",
                                        "/service/upload?fmt=raw"}),
              CallsSince(mark));
}

TEST_F(Transfer, RefusedUploadAnswersThrowWithTheirText)
{
    const char *answers[] = {
        "<html><head><title>Error 413 request too large</title></head></html>",
        "<html><head></head><body>no title</body></html>",
        "200,'someone-else','a:b'",
        "no commas at all",
        "200,'kvxnet32-client-id',unquoted",
        "200,'kvxnet32-client-id','",
        "200,'kvxnet32-client-id',''",
    };
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        Json::Value spec;
        spec["path"] = "/service/upload";
        spec["status"] = 200;
        spec["body"] = answer;
        script.Inject(Json::FastWriter().write(spec));
        std::wstring id = L"unset";
        EXPECT_THROW(Upload("x", id), Rpc::FileUploadFaultException);
    }
}

TEST_F(Transfer, AStreamShorterThanAnnouncedFailsAtOnce)
{
    const size_t mark = script.Requests().size();
    wchar_t url[] = L"/service/upload?fmt=raw";
    wchar_t *uploadId = nullptr;
    Util::ScopedInterface<IStream> file(MemoryStream("ten bytes!"));
    EXPECT_EQ(0, m_connection->DoPutSynchronousKC(file.Get(), 100, url, &uploadId, nullptr, kCaller, __LINE__));
    EXPECT_TRUE(RequestsTo("/service/upload", mark).empty()) << "a stream that tells its size is checked first";

    // A stream that cannot tell its size ends early: the upload is cut off without waiting.
    EndlessClaimStream quiet(2000000);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(0, m_connection->DoPutSynchronousKC(&quiet, 3000000, url, &uploadId, nullptr, kCaller, __LINE__));
    EXPECT_LT(GetTickCount64() - start, 10000u);
    EXPECT_EQ(nullptr, uploadId);
    for (const Json::Value &record : RequestsTo("/service/upload", mark)) {
        EXPECT_LT(record["body_size"].asUInt(), 3000000u) << "no short body is taken for a whole upload";
    }
}

TEST_F(Transfer, DownloadsComeInMemoryAndRenewTheTokenAtMostFourTimes)
{
    const std::vector<long> ids = MessageIds();
    ASSERT_EQ(2u, ids.size());
    std::wstring url = L"/service/user/~/?fmt=native&id=" + std::to_wstring(ids[1]);
    void *body = nullptr;
    int size = 0;
    IStream *stream = nullptr;
    bool inStream = true;
    m_connection->DoGetSynchronousUsingSessAuthTokKC(*m_session, url.data(), &body, &size, &stream, &inStream, false,
                                                     kCaller, __LINE__);
    ASSERT_FALSE(inStream);
    std::unique_ptr<char[]> held(static_cast<char *>(body));
    EXPECT_NE(nullptr, strstr(held.get(), "second\r\nline"));
    EXPECT_EQ(strlen(held.get()), static_cast<size_t>(size));

    // A server that keeps answering 401: the dialog is cancelled each time, the token renewed
    // four times, then the 401 reaches the caller.
    ScriptedUi ui;
    for (int i = 0; i < 5; ++i) {
        ui.AnswerDialog(IDCANCEL);
    }
    const size_t mark = script.Requests().size();
    script.Inject(R"({"path": "/service/user/", "status": 401, "times": 5})");
    DWORD status = 0;
    try {
        m_connection->DoGetSynchronousUsingSessAuthTokKC(*m_session, url.data(), &body, &size, &stream, &inStream,
                                                         false, kCaller, __LINE__);
    } catch (const Rpc::FileDownloadFaultException &e) {
        status = e.StatusCode();
    }
    EXPECT_EQ(401u, status);
    EXPECT_EQ(5u, RequestsTo("/service/user/", mark).size());
    EXPECT_EQ(5u, ui.Requests().size());
}

TEST_F(Transfer, DownloadsOutlastTheDenialOfServiceFilterAndReportServerErrors)
{
    const std::vector<long> ids = MessageIds();
    ASSERT_EQ(2u, ids.size());
    std::wstring url = L"/service/user/~/?fmt=native&id=" + std::to_wstring(ids[0]);
    script.Inject(R"({"path": "/service/user/", "dos": true, "times": 2})");
    void *body = nullptr;
    int size = 0;
    IStream *stream = nullptr;
    bool inStream = false;
    m_connection->DoGetSynchronousUsingSessAuthTokKC(*m_session, url.data(), &body, &size, &stream, &inStream, false,
                                                     kCaller, __LINE__);
    delete[] static_cast<char *>(body);
    EXPECT_GT(size, 0);

    struct Case {
        int status;
        bool nginx;
    } cases[] = {{404, false}, {302, false}, {503, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        script.Inject(R"({"path": "/service/user/", "status": )" + std::to_string(c.status) + "}");
        bool nginx = false;
        DWORD status = 0;
        try {
            m_connection->DoGetSynchronousUsingSessAuthTokKC(*m_session, url.data(), &body, &size, &stream, &inStream,
                                                             false, kCaller, __LINE__);
        } catch (const Rpc::FileDownloadFaultException &e) {
            status = e.StatusCode();
        } catch (const Rpc::RpcException &) {
            nginx = true;
        }
        EXPECT_EQ(c.nginx, nginx);
        if (!c.nginx) {
            EXPECT_EQ(static_cast<DWORD>(c.status), status);
        }
    }
}

TEST_F(Transfer, ImagesRoundTripThroughTheBriefcase)
{
    TempDir dir;
    const std::wstring local = (dir.Path() / L"x.TIF").wstring();
    std::string bytes = "II*\0tiff bytes";
    bytes += std::string(70000, 'z');
    {
        HANDLE file = CreateFileW(local.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    const size_t mark = script.Requests().size();
    ASSERT_EQ(1, m_connection->PersistImgFileToKXS(local, L"img 1.tif"));
    std::vector<Json::Value> saves;
    for (const Json::Value &record : script.Requests()) {
        if (record["call"].asString() == "SaveDocumentRequest" || record["call"].asString() == "ItemActionRequest") {
            saves.push_back(record);
        }
    }
    ASSERT_EQ(1u, saves.size());
    EXPECT_NE(std::string::npos, saves[0]["body"].asString().find("image/tiff"));

    // The same name again: the old document is deleted and the image saved once more.
    ASSERT_EQ(1, m_connection->PersistImgFileToKXS(local, L"img 1.tif"));
    std::vector<std::string> calls;
    for (const std::string &call : CallsSince(mark)) {
        if (call == "SaveDocumentRequest" || call == "ItemActionRequest") {
            calls.push_back(call);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"SaveDocumentRequest", "SaveDocumentRequest", "ItemActionRequest",
                                        "SaveDocumentRequest"}),
              calls);
    int documents = 0;
    const Json::Value mailbox = ControlJson(L"GET", L"/mailbox?account=" + Widen(m_account));
    for (const Json::Value &item : mailbox["items"]) {
        documents += item["name"].asString() == "img 1.tif";
    }
    EXPECT_EQ(1, documents) << Json::FastWriter().write(mailbox["items"]);

    const std::wstring back = (dir.Path() / L"back.tif").wstring();
    ASSERT_EQ(1, m_connection->GetImgFileFromKXS(L"img 1.tif", back));
    HANDLE file = CreateFileW(back.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string read(bytes.size() + 10, '\0');
    DWORD got = 0;
    ReadFile(file, read.data(), static_cast<DWORD>(read.size()), &got, nullptr);
    CloseHandle(file);
    read.resize(got);
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(0, m_connection->GetImgFileFromKXS(L"missing.tif", back));
}

TEST(TransferNames, BriefcaseNamesAreOneSegmentAndTypesFollowTheExtension)
{
    struct Case {
        const wchar_t *name;
        bool ok;
        const wchar_t *path;
    } cases[] = {
        {L"img 1.png", true, L"/home/~/Briefcase/img%201.png"},
        {L"a%b?c#d", true, L"/home/~/Briefcase/a%25b%3Fc%23d"},
        {L"\u00e9.gif", true, L"/home/~/Briefcase/%C3%A9.gif"},
        {L"a/b.png", false, L""},
        {L"a\\b.png", false, L""},
        {L"..", false, L""},
        {L"x..png", false, L""},
        {L"", false, L""},
    };
    for (const Case &c : cases) {
        std::wstring path = L"unset";
        EXPECT_EQ(c.ok, KorvexConnection::BriefcasePath(c.name, path)) << c.name;
        EXPECT_EQ(c.path, path);
    }
    struct Type {
        const wchar_t *file;
        const wchar_t *type;
    } types[] = {{L"C:\\a\\x.TIF", L"image/tiff"}, {L"x.tiff", L"image/tiff"}, {L"x.JPEG", L"image/jpeg"},
                 {L"x.Gif", L"image/gif"},        {L"x.png", L"image/png"},   {L"C:\\a.b\\noext", L"image/jpeg"},
                 {L"x.bmp", L"image/jpeg"}};
    for (const Type &t : types) {
        EXPECT_STREQ(t.type, KorvexConnection::ImageContentTypeOf(t.file)) << t.file;
    }
}

// ---- Zip downloads through the asynchronous GET.

struct ZipWalk {
    std::vector<std::wstring> names;
    std::vector<bool> inFile;
    std::vector<int> sizes;
    std::wstring error;
};

class ZipDownload : public Transfer {
protected:
    ZipWalk Walk(const std::wstring &query)
    {
        KorvexConnection async(L"zip", script.Server().Host().c_str(), script.Server().Port(), FALSE, 1, nullptr,
                               TRUE);
        const std::vector<long> ids = MessageIds();
        if (ids.size() != 2) {
            return {};
        }
        const std::wstring path = L"/service/user/~/?fmt=zip&meta=1&list=" + std::to_wstring(ids[0]) + L",999999," +
                                  std::to_wstring(ids[1]) + L"&" + query;
        const std::wstring headers = std::wstring(L"Cookie: KX_AUTH_TOKEN=") + m_session->AuthToken();
        ISequentialStream *response = nullptr;
        async.DoGetAsyncKC(headers.c_str(), path.c_str(), nullptr, &response, kCaller, __LINE__);
        ZipWalk walk;
        EXPECT_NE(nullptr, response);
        if (!response) {
            return walk;
        }
        Rpc::ZipInputStream *zip = Rpc::ZipInputStream::CreateZipInputStream(response, nullptr, 0);
        response->Release();
        while (IStream *entryStream = zip->GetNextEntryStream()) {
            Rpc::ZipEntry *entry = zip->GetCurrentEntry();
            walk.names.push_back(entry->GetName());
            int size = 0;
            IStream *file = entry->GetMimeStream(&size);
            if (!file && !entry->GetMimeData(&size)) {
                entry->GetMetaData(&size);
            }
            walk.inFile.push_back(file != nullptr);
            walk.sizes.push_back(size);
            entryStream->Release();
        }
        walk.error = zip->GetErrorText();
        zip->Release();
        return walk;
    }
};

TEST_F(ZipDownload, StoredAndDeflatedEntriesComeInPairsWithoutTheErrorEntry)
{
    const std::vector<long> ids = MessageIds();
    ASSERT_EQ(2u, ids.size());
    const std::vector<std::wstring> expected = {
        std::to_wstring(ids[0]) + L".meta", std::to_wstring(ids[0]) + L".eml", std::to_wstring(ids[1]) + L".meta",
        std::to_wstring(ids[1]) + L".eml"};
    for (const wchar_t *level : {L"zlv=0", L"zlv=6"}) {
        SCOPED_TRACE(level);
        ZipWalk walk = Walk(level);
        EXPECT_EQ(expected, walk.names);
        EXPECT_TRUE(walk.error.empty()) << std::string(walk.error.begin(), walk.error.end());
    }
}

TEST_F(ZipDownload, MimeOfFiveMebibytesGoesToATemporaryStream)
{
    for (int size : {5242879, 5242880}) {
        SCOPED_TRACE(size);
        ZipWalk walk = Walk(L"zlv=6&x-size=" + std::to_wstring(size));
        ASSERT_EQ(4u, walk.names.size());
        EXPECT_EQ(size, walk.sizes[1]);
        EXPECT_EQ(size == 5242880, static_cast<bool>(walk.inFile[1]));
        EXPECT_FALSE(walk.inFile[0]);
    }
}

TEST_F(ZipDownload, AWrongCrcEndsTheWalkBeforeThatEntry)
{
    for (const wchar_t *query : {L"zlv=0&x-fault=crc", L"zlv=6&x-fault=crc", L"zlv=6&x-fault=deflate"}) {
        SCOPED_TRACE(query);
        LogCapture log;
        ZipWalk walk = Walk(query);
        ASSERT_EQ(3u, walk.names.size()) << "the damaged last MIME entry is not handed over";
        EXPECT_FALSE(walk.error.empty());
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"The zip download ends with an error"));
    }
}

}  // namespace transfer_test
}  // namespace Korvex::Test

// The registered in-process class: creation through COM, its interface ids, its setters and the
// arguments MIMEToMAPI refuses.
#include "CConverterSession.h"
#include "ConvTestSupport.h"
#include "CountingObject.h"

#include <gtest/gtest.h>

namespace ComServerTest {

using ConvTest::ComPtr;

class ComServer : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ComServer, CreatedInProcessGivesTheInterface)
{
    ComPtr<IConverterSession> session;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession,
                                     reinterpret_cast<void **>(session.Put())));
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, session->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(unknown.Put())));
    EXPECT_EQ(S_OK, session->SetSaveFormat(SAVE_RFC1521));
    EXPECT_EQ(E_NOTIMPL, session->PlaceHolder1());
    // The module stays while the object lives (COM may keep the class object longer).
    HMODULE module = GetModuleHandleW(L"KvxConvSess.dll");
    ASSERT_NE(nullptr, module);
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE *)()>(
        reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, canUnload);
    EXPECT_EQ(S_FALSE, canUnload());
}

TEST_F(ComServer, UnknownInterfaceIdIsRefused)
{
    const IID unknownIid = {0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, unknownIid, &object));
    EXPECT_EQ(nullptr, object);
    ComPtr<IConverterSession> session;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession,
                                     reinterpret_cast<void **>(session.Put())));
    EXPECT_EQ(E_NOINTERFACE, session->QueryInterface(IID_IMessage, &object));
    EXPECT_EQ(E_INVALIDARG, session->QueryInterface(IID_IUnknown, nullptr));
}

TEST(ConverterSession, SettersStoreTheirValues)
{
    ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
    EXPECT_EQ(S_OK, session->SetEncoding(IET_QP));
    EXPECT_EQ(S_OK, session->SetTextWrapping(TRUE, 74));
    EXPECT_EQ(S_OK, session->SetSaveFormat(SAVE_RFC822));
    EXPECT_EQ(S_OK, session->SetCharset(TRUE, reinterpret_cast<HCHARSET>(0x1234), CSET_APPLY_ALL));
    const KvxConvSess::SessionSettings &s = session->Settings();
    EXPECT_EQ(IET_QP, s.encoding);
    EXPECT_TRUE(s.wrapText);
    EXPECT_EQ(74u, s.wrapWidth);
    EXPECT_EQ(SAVE_RFC822, s.saveFormat);
    EXPECT_TRUE(s.applyCharset);
    EXPECT_EQ(reinterpret_cast<HCHARSET>(0x1234), s.charset);
    EXPECT_EQ(CSET_APPLY_ALL, s.charsetApply);
    // Values outside their ranges change nothing.
    EXPECT_EQ(E_INVALIDARG, session->SetSaveFormat(static_cast<MIMESAVETYPE>(2)));
    EXPECT_EQ(E_INVALIDARG, session->SetEncoding(IET_LAST));
    EXPECT_EQ(E_INVALIDARG, session->SetCharset(FALSE, nullptr, static_cast<CSETAPPLYTYPE>(7)));
    EXPECT_EQ(SAVE_RFC822, s.saveFormat);
    EXPECT_EQ(IET_QP, s.encoding);
    for (auto placeHolder : {&IConverterSession::PlaceHolder1, &IConverterSession::PlaceHolder2,
                             &IConverterSession::PlaceHolder3, &IConverterSession::PlaceHolder4,
                             &IConverterSession::PlaceHolder5}) {
        EXPECT_EQ(E_NOTIMPL, (session.Get()->*placeHolder)());
    }
    // An empty message still gives a well-formed message: the headers and an empty text body.
    ConvTest::StorageMessage message;
    ComPtr<IStream> stream = ConvTest::StreamOf("");
    EXPECT_EQ(S_OK, session->MAPIToMIMEStm(message.Get(), stream.Get(), 0));
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_GT(stat.cbSize.QuadPart, 0u);
}

TEST(ConverterSession, KeepsOneReferenceOnTheAddressBook)
{
    ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
    Korvex::Test::CountingObject book;
    const LONG before = book.Count();
    EXPECT_EQ(S_OK, session->SetAdrBook(reinterpret_cast<LPADRBOOK>(static_cast<ISequentialStream *>(&book))));
    EXPECT_EQ(before + 1, book.Count());
    EXPECT_EQ(S_OK, session->SetAdrBook(reinterpret_cast<LPADRBOOK>(static_cast<ISequentialStream *>(&book))));
    EXPECT_EQ(before + 1, book.Count());
    EXPECT_EQ(S_OK, session->SetAdrBook(nullptr));
    EXPECT_EQ(before, book.Count());
}

TEST(ConverterSession, RefusedArguments)
{
    ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
    ConvTest::StorageMessage message;
    ComPtr<IStream> stream = ConvTest::StreamOf("Subject: x\r\n\r\nbody");
    EXPECT_EQ(E_INVALIDARG, session->MIMEToMAPI(nullptr, message.Get(), nullptr, ConvTest::kFlags));
    EXPECT_EQ(E_INVALIDARG, session->MIMEToMAPI(stream.Get(), nullptr, nullptr, ConvTest::kFlags));
    ComPtr<IStream> empty = ConvTest::StreamOf("");
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, session->MIMEToMAPI(empty.Get(), message.Get(), nullptr, ConvTest::kFlags));
    // A stream read to its end before has nothing left either.
    const LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_END, nullptr);
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, session->MIMEToMAPI(stream.Get(), message.Get(), nullptr, ConvTest::kFlags));
}

TEST(ConverterSession, ReadsFromTheStreamsPosition)
{
    ComPtr<KvxConvSess::CConverterSession> session(new KvxConvSess::CConverterSession());
    ConvTest::StorageMessage message;
    const std::string skipped = "Subject: skipped\r\n\r\nnot this\r\n";
    ComPtr<IStream> stream = ConvTest::StreamOf(skipped + "Subject: taken\r\n\r\nthis\r\n");
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(skipped.size());
    stream->Seek(at, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(S_OK, session->MIMEToMAPI(stream.Get(), message.Get(), nullptr, ConvTest::kFlags));
    EXPECT_EQ(L"taken", ConvTest::Render(message.Get(), "", PR_SUBJECT_W));
    EXPECT_EQ(L"this\r\n", ConvTest::Render(message.Get(), "", PR_BODY_W));
}

}  // namespace ComServerTest

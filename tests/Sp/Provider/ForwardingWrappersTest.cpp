// The forwarding wrappers over objects of the personal-folders stand-in: each call reaches the
// inner object with the caller's arguments inside a block named after the class and the method,
// the results come back unchanged, and the wrapper takes over its creator's reference.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "LoggingFixture.h"
#include "PstFixture.h"
#include "Provider/IAdviseSinkWrapperImpl.h"
#include "Provider/IMAPITableWrapperImpl.h"
#include "Provider/IMessageWrapperImpl.h"
#include "Provider/IMsgStoreWrapperImpl.h"
#include "Provider/IStreamWrapperImpl.h"

namespace Korvex::Test {
namespace ForwardingWrappersTestFile {

using KvxPstTest::ComPtr;
// The store helpers of the personal-folders fixture.
struct Pst : KvxPstTest::PstTest {
    using PstTest::Contents;
    using PstTest::EntryIdOf;
    using PstTest::Ipm;
    using PstTest::SavedMessage;
};
using namespace Store::Wrappers;

// A store whose inner store has been given up, as the store object does at log-off.
class EmptiedStore : public IMsgStoreWrapperImpl {
public:
    explicit EmptiedStore(IMsgStore *inner) : IMsgStoreWrapperImpl(inner) {}
    void GiveUpInner()
    {
        m_pInner->Release();
        m_pInner = nullptr;
    }
};

// Counts the notifications that reach it.
class CountingSink : public IMAPIAdviseSink {
public:
    STDMETHODIMP QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION) override
    {
        notified += count;
        return 17;
    }
    ULONG refs = 1;
    ULONG notified = 0;
};

class ForwardingWrappersTest : public LoggingTest {
protected:
    void SetUp() override
    {
        Start({{L"AreaMAPI", 1}, {L"AreaGen", 1}, {L"AreaStream", 1}, {L"DetailFnAPI", 1}, {L"DetailFnDetailed", 1},
               {L"DetailFnCtorDtor", 1}, {L"DetailCmntParam", 1}, {L"DetailCmntGen", 1}, {L"DetailCmntIUnknown", 1}, {L"ThreadAllThreads", 1}});
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        m_logon = KvxPstTest::Provider::Open(m_store / L"store.kdb");
        ASSERT_EQ(S_OK, m_logon.hr);
        m_message = Pst::SavedMessage(Pst::Ipm(m_logon.store.Get()).Get(), L"Quarterly figures");
    }
    void TearDown() override
    {
        m_message = ComPtr<IMessage>();
        m_logon = KvxPstTest::Logon();
        MAPIUninitialize();
        LoggingTest::TearDown();
    }

    // The main log's texts that hold the fragment.
    std::vector<std::wstring> TextsWith(const std::wstring &fragment) const
    {
        std::vector<std::wstring> found;
        for (const std::wstring &text : MainTexts()) {
            if (text.find(fragment) != std::wstring::npos) {
                found.push_back(text);
            }
        }
        return found;
    }

    // The inner object's count, read by adding and releasing one reference.
    static ULONG Count(IUnknown *object)
    {
        object->AddRef();
        return object->Release();
    }

    TempDir m_store;
    KvxPstTest::Logon m_logon;
    ComPtr<IMessage> m_message;
};

TEST_F(ForwardingWrappersTest, GetPropsAnswersWhatTheInnerMessageAnswersInsideItsBlock)
{
    m_message->AddRef();
    auto *wrapper = new IMessageWrapperImpl(m_message.Get());
    wrapper->AddRef();
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, PR_BODY_W}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = wrapper->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    ULONG innerCount = 0;
    LPSPropValue innerValues = nullptr;
    HRESULT innerHr =
        m_message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &innerCount, &innerValues);
    EXPECT_EQ(innerHr, hr);
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, hr);  // the new message has no body
    ASSERT_EQ(2u, count);
    EXPECT_EQ(PR_SUBJECT_W, values[0].ulPropTag);
    EXPECT_STREQ(L"Quarterly figures", values[0].Value.lpszW);
    EXPECT_EQ(innerValues[1].ulPropTag, values[1].ulPropTag);
    MAPIFreeBuffer(values);
    MAPIFreeBuffer(innerValues);
    wrapper->Release();

    // The entry line names the block without the namespace; the exit line of a short block
    // shows only its time.
    std::vector<std::wstring> texts = MainTexts();
    auto entry = std::find(texts.begin(), texts.end(), L">IMessageWrapperImpl::GetProps");
    ASSERT_NE(texts.end(), entry);
    EXPECT_EQ(1, std::count(texts.begin(), texts.end(), L">IMessageWrapperImpl::GetProps"));
    ASSERT_NE(texts.end(), entry + 1);
    EXPECT_EQ(0u, (entry + 1)->find(L"<")) << "the exit line follows";
}

TEST_F(ForwardingWrappersTest, TheWrapperTakesOverItsCreatorsReference)
{
    ULONG before = Count(m_message.Get());
    m_message->AddRef();  // the creator's reference, handed to the wrapper
    auto *wrapper = new IMessageWrapperImpl(m_message.Get());
    EXPECT_EQ(before + 1, Count(m_message.Get())) << "no reference of its own";
    wrapper->AddRef();
    IMAPIProp *prop = nullptr;
    ASSERT_EQ(S_OK, wrapper->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(&prop)));
    EXPECT_EQ(static_cast<IMAPIProp *>(static_cast<IMessage *>(wrapper)), prop);
    prop->Release();
    ASSERT_EQ(S_OK, wrapper->QueryInterface(Store::IID_IMessageRaw, reinterpret_cast<void **>(&prop)));
    prop->Release();
    EXPECT_EQ(0u, wrapper->Release());
    EXPECT_EQ(before, Count(m_message.Get()));
}

TEST_F(ForwardingWrappersTest, OpenPropertyLogsTheTagAndTheInterface)
{
    m_message->AddRef();
    auto *wrapper = new IMessageWrapperImpl(m_message.Get());
    wrapper->AddRef();
    IStream *stream = nullptr;
    EXPECT_EQ(S_OK, wrapper->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                                          reinterpret_cast<LPUNKNOWN *>(&stream)));
    ASSERT_NE(nullptr, stream);
    stream->Release();
    wrapper->Release();
    wchar_t expected[128];
    swprintf(expected, 128, L"IMessageWrapperImpl::OpenProperty tag(%#010x) iid(%ls)", PR_BODY_W,
             ::IIDString(IID_IStream));
    EXPECT_EQ(1u, TextsWith(expected).size()) << expected;
}

TEST_F(ForwardingWrappersTest, AStoreWithoutItsInnerStoreAnswersInvalidObject)
{
    m_logon.store->AddRef();
    auto *store = new EmptiedStore(m_logon.store.Get());
    store->AddRef();
    std::vector<BYTE> id = Pst::EntryIdOf(m_message.Get());
    ULONG type = 0;
    IUnknown *opened = nullptr;
    ASSERT_EQ(S_OK, store->OpenEntry(KvxPstTest::Cb(id), KvxPstTest::Eid(id), nullptr, 0, &type, &opened));
    opened->Release();
    ULONG before = Count(m_logon.store.Get());
    store->GiveUpInner();
    EXPECT_EQ(before - 1, Count(m_logon.store.Get()));
    opened = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_OBJECT, store->OpenEntry(KvxPstTest::Cb(id), KvxPstTest::Eid(id), nullptr, 0, &type, &opened));
    EXPECT_EQ(nullptr, opened);
    ULONG result = 7;
    EXPECT_EQ(MAPI_E_INVALID_OBJECT, store->CompareEntryIDs(KvxPstTest::Cb(id), KvxPstTest::Eid(id), KvxPstTest::Cb(id),
                                                            KvxPstTest::Eid(id), 0, &result));
    EXPECT_EQ(7u, result);
    EXPECT_EQ(MAPI_E_INVALID_OBJECT, store->SaveChanges(0));
    EXPECT_EQ(0u, store->Release());
    EXPECT_EQ(1u, TextsWith(L"inner is empty or freed earlier").size());
}

TEST_F(ForwardingWrappersTest, StreamReadWithoutACountLogsOnlyTheSize)
{
    IStream *inner = nullptr;
    ASSERT_EQ(S_OK, m_message->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                                            reinterpret_cast<LPUNKNOWN *>(&inner)));
    auto *stream = new IStreamWrapperImpl(inner);
    stream->AddRef();
    const wchar_t body[] = L"twelve bytes";
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(body, 24, &written));
    EXPECT_EQ(24u, written);
    LARGE_INTEGER start{};
    ULARGE_INTEGER position{};
    ASSERT_EQ(S_OK, stream->Seek(start, STREAM_SEEK_SET, &position));
    wchar_t back[13] = {};
    EXPECT_EQ(S_OK, stream->Read(back, 24, nullptr));
    EXPECT_STREQ(body, back);
    stream->Release();

    EXPECT_EQ(2u, TextsWith(L"cb: 24)").size()) << "the write and the read";
    EXPECT_EQ(1u, TextsWith(L"*pcbWritten = 24").size());
    EXPECT_TRUE(TextsWith(L"*pcbRead").empty());
    EXPECT_EQ(1u, TextsWith(L"*plibNewPosition = 0").size());
    EXPECT_EQ(1u, TextsWith(L"A>IStreamWrapperImpl::Read").size());
}

TEST_F(ForwardingWrappersTest, TableMethodsLogTheirValues)
{
    ComPtr<IMAPITable> inner = Pst::Contents(Pst::Ipm(m_logon.store.Get()).Get());
    auto *table = new IMAPITableWrapperImpl(inner.Detach());
    table->AddRef();
    ULONG rows = 0;
    EXPECT_EQ(S_OK, table->GetRowCount(0, &rows));
    EXPECT_EQ(1u, rows);
    struct Origin {
        BOOKMARK bookmark;
        const wchar_t *text;
    };
    for (const Origin &origin : {Origin{BOOKMARK_BEGINNING, L"bkOrigin: BOOKMARK_BEGINNING, lRowCount:0"},
                                 Origin{BOOKMARK_CURRENT, L"bkOrigin: BOOKMARK_CURRENT , lRowCount:0"},
                                 Origin{BOOKMARK_END, L"bkOrigin: BOOKMARK_END, lRowCount:0"}}) {
        LONG sought = 0;
        table->SeekRow(origin.bookmark, 0, &sought);
        EXPECT_EQ(1u, TextsWith(origin.text).size()) << origin.text;
    }
    ULONG row = 9, numerator = 9, denominator = 9;
    EXPECT_EQ(S_OK, table->QueryPosition(&row, &numerator, &denominator));
    table->Release();
    wchar_t expected[80];
    swprintf(expected, 80, L"ulRow:%d ulNumerator:%d ulDenominator:%d", static_cast<int>(row),
             static_cast<int>(numerator), static_cast<int>(denominator));
    EXPECT_EQ(1u, TextsWith(L"ulCount: 1").size());
    EXPECT_EQ(1u, TextsWith(expected).size()) << expected;
}

TEST_F(ForwardingWrappersTest, OnNotifyNamesTheThreadForTheSpooler)
{
    CountingSink inner;
    inner.AddRef();
    ULONG result = 0;
    std::vector<std::wstring> lines;
    std::thread([&] {
        auto *sink = new IAdviseSinkWrapperImpl(&inner);
        sink->AddRef();
        NOTIFICATION notification{};
        notification.ulEventType = fnevNewMail;
        result = sink->OnNotify(1, &notification);
        TraceVarArgs(true, false, Util::LogBits::AreaGeneral, Util::LogBits::General, nullptr, nullptr, 0, false)(
            L"after the notification");
        sink->Release();
    }).join();
    EXPECT_EQ(17u, result);
    EXPECT_EQ(1u, inner.notified);
    EXPECT_EQ(1u, inner.refs) << "the wrapper released the reference it took over";
    bool named = false;
    for (const std::wstring &line : MainLines()) {
        if (line.find(L"after the notification") != std::wstring::npos) {
            named = line.find(L"SPLRTHRD") != std::wstring::npos;
        }
    }
    EXPECT_TRUE(named);
}

}  // namespace ForwardingWrappersTestFile
}  // namespace Korvex::Test

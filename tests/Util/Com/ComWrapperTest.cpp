// The reference-counting base and the logging wrapper: counts, QueryInterface routing, the log
// texts of construction and destruction, the open-wrapper list, and the inner object's balance.
#include <gtest/gtest.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

#include "Com/ComRefCounted.h"
#include "Com/ComWrapper.h"
#include "CountingObject.h"
#include "Errors/C_Exception.h"
#include "Errors/SETranslator.h"
#include "IRefCountedObject.h"
#include "LogCapture.h"

namespace Korvex::Test {
namespace {

using Util::ComWrapper;
using Util::g_OpenWrappers;

// The forwarding a wrapper of the system adds for its interface's own methods.
class StreamWrapper : public ComWrapper<ISequentialStream, IID_ISequentialStream> {
public:
    StreamWrapper(ISequentialStream *inner, BOOL addRef) : ComWrapper(inner, addRef) {}
    static int s_destroyed;
    ~StreamWrapper() override { ++s_destroyed; }

    HRESULT STDMETHODCALLTYPE Read(void *buffer, ULONG size, ULONG *read) override
    {
        return Inner()->Read(buffer, size, read);
    }
    HRESULT STDMETHODCALLTYPE Write(const void *buffer, ULONG size, ULONG *written) override
    {
        return Inner()->Write(buffer, size, written);
    }
    void DropInner() { m_pInner = nullptr; }
};
int StreamWrapper::s_destroyed = 0;

// Formatted as the logger formats its lines.
template <class... Args>
std::wstring Format(const wchar_t *format, Args... args)
{
    wchar_t text[256] = {};
    _snwprintf(text, 255, format, args...);
    return text;
}

// The texts of the comment lines, in order.
std::vector<std::wstring> Comments(const LogCapture &capture, DWORD level)
{
    std::vector<std::wstring> texts;
    for (const Util::LogLine &line : capture.Lines()) {
        if (line.level == level) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

bool Contains(const std::vector<std::wstring> &texts, const std::wstring &text)
{
    for (const std::wstring &t : texts) {
        if (t == text) {
            return true;
        }
    }
    return false;
}

class ComWrapperTest : public testing::Test {
protected:
    void SetUp() override
    {
        StreamWrapper::s_destroyed = 0;
        m_listed = g_OpenWrappers.Count();
    }
    size_t m_listed = 0;
};

TEST(ComRefCounted, CountsFromZeroAndDeletesOnceAtTheLastRelease)
{
    static int destroyed = 0;
    struct Counted : Util::ComRefCounted<Util::IRefCountedObject> {
        ~Counted() override { ++destroyed; }
    };
    destroyed = 0;
    auto *object = new Counted;
    EXPECT_EQ(1u, object->AddRef());
    EXPECT_EQ(2u, object->AddRef());
    EXPECT_EQ(1u, object->Release());
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(0u, object->Release());
    EXPECT_EQ(1, destroyed);
}

TEST(ComRefCounted, TheIdentifyingTextNamesTheObjectAndItsThread)
{
    struct Counted : Util::ComRefCounted<Util::IRefCountedObject> {};
    auto *object = new Counted;
    object->AddRef();
    wchar_t expected[64];
    swprintf(expected, 64, L"p:%p t:%-4X", static_cast<void *>(static_cast<Util::IRefCountedObject *>(object)),
             static_cast<unsigned>(GetCurrentThreadId()));
    EXPECT_STREQ(expected, object->GetIdText());
    object->Release();
}

struct QueryCase {
    const char *name;
    const IID *iid;
    HRESULT result;
    bool wrapper;      // the wrapper answers, else the inner object
    LONG innerAdded;   // references the answer added to the inner object
    LONG outerAdded;   // and to the wrapper
};

class ComWrapperQuery : public ComWrapperTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(ComWrapperQuery, ListedIdsAnswerTheWrapperOthersGoToTheInnerObject)
{
    const QueryCase &c = GetParam();
    CountingObject inner;
    auto *wrapper = new StreamWrapper(&inner, TRUE);
    wrapper->AddRef();
    LogCapture capture;
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(c.result, wrapper->QueryInterface(*c.iid, &out));
    if (FAILED(c.result)) {
        EXPECT_EQ(nullptr, out);
    } else if (c.wrapper) {
        EXPECT_EQ(static_cast<void *>(static_cast<ISequentialStream *>(wrapper)), out);
    } else {
        EXPECT_EQ(static_cast<void *>(static_cast<IPersist *>(&inner)), out);
    }
    EXPECT_EQ(2 + c.innerAdded, inner.Count());
    EXPECT_EQ(1 + c.outerAdded, wrapper->GetOuterRefCount());
    std::vector<std::wstring> texts = Comments(capture, Util::LogBits::CmntIUnknown);
    ASSERT_EQ(1u, texts.size());
    const wchar_t *ending = c.wrapper ? L": success" : SUCCEEDED(c.result) ? L"handled by inner as" : L"returning hr(80004002)";
    EXPECT_NE(std::wstring::npos, texts[0].find(ending)) << std::string(texts[0].begin(), texts[0].end());
    if (SUCCEEDED(c.result)) {
        static_cast<IUnknown *>(out)->Release();
    }
    wrapper->Release();
    EXPECT_EQ(1, inner.Count());
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ComWrapperQuery,
    testing::Values(QueryCase{"Listed", &IID_ISequentialStream, S_OK, true, 0, 1},
                    QueryCase{"Unknown", &IID_IUnknown, S_OK, true, 0, 1},
                    QueryCase{"InnerAnswers", &IID_IPersist, S_OK, false, 1, 0},
                    QueryCase{"InnerRefuses", &IID_IStream, E_NOINTERFACE, false, 0, 0}),
    [](const testing::TestParamInfo<QueryCase> &info) { return std::string(info.param.name); });

TEST_F(ComWrapperTest, ANullOutPointerIsRefusedWithoutTouchingTheCounts)
{
    CountingObject inner;
    auto *wrapper = new StreamWrapper(&inner, TRUE);
    wrapper->AddRef();
    LogCapture capture;
    EXPECT_EQ(E_INVALIDARG, wrapper->QueryInterface(IID_ISequentialStream, nullptr));
    EXPECT_EQ(1, wrapper->GetOuterRefCount());
    EXPECT_EQ(2, inner.Count());
    ASSERT_EQ(1u, capture.Errors());
    EXPECT_EQ(1u, capture.Count(Util::LogBits::Error,
                                Format(L"outptr(%p): out pointer is jacked", static_cast<void *>(nullptr))));
    wrapper->Release();
}

TEST_F(ComWrapperTest, ConstructionAndDestructionWriteTheirTextsAndBalanceTheInnerObject)
{
    CountingObject inner;
    LogCapture capture;
    auto *wrapper = new StreamWrapper(&inner, TRUE);
    void *self = static_cast<ISequentialStream *>(wrapper);
    EXPECT_EQ(m_listed + 1, g_OpenWrappers.Count());
    wrapper->AddRef();
    EXPECT_EQ(2, inner.Count());
    wrapper->Release();
    EXPECT_EQ(1, StreamWrapper::s_destroyed);
    EXPECT_EQ(1, inner.Count());
    EXPECT_EQ(m_listed, g_OpenWrappers.Count());

    std::vector<std::wstring> texts = Comments(capture, Util::LogBits::CmntIUnknown);
    EXPECT_TRUE(Contains(texts, Format(L"ctor this(%p) inner(%p) thiscount(%ul) innercount(%ul)", self,
                                       static_cast<void *>(static_cast<ISequentialStream *>(&inner)), 0u, 2u)));
    EXPECT_TRUE(Contains(texts, Format(L"dtor this(%p) inner(%p) thiscount(%ul) innercount(%ul)", self,
                                       static_cast<void *>(static_cast<ISequentialStream *>(&inner)), 0u, 1u)));
    const std::wstring id = Util::KorObj::DefaultIdText(self);
    EXPECT_EQ(1u, capture.Count(Util::LogBits::General, L"Adding wrapper: '" + id + L"'"));
    EXPECT_EQ(1u, capture.Count(Util::LogBits::General, L"Removing Wrapper: '" + id + L"'"));
    EXPECT_EQ(0u, capture.Errors());
}

TEST_F(ComWrapperTest, WithoutTheAddReferenceFlagTheWrapperTakesOverTheCallersReference)
{
    CountingObject inner(2);  // one of them is handed to the wrapper
    LogCapture capture;
    auto *wrapper = new StreamWrapper(&inner, FALSE);
    void *self = static_cast<ISequentialStream *>(wrapper);
    EXPECT_EQ(2, inner.Count());
    wrapper->AddRef();
    wrapper->Release();
    EXPECT_EQ(1, inner.Count());
    EXPECT_TRUE(Contains(Comments(capture, Util::LogBits::CmntIUnknown),
                         Format(L"ctor this(%p) inner(%p) thiscount(%ul)", self,
                                static_cast<void *>(static_cast<ISequentialStream *>(&inner)), 0u)));
}

TEST_F(ComWrapperTest, ManyWrappersOverOneInnerObjectLeaveItsCountWhereItWas)
{
    CountingObject inner;
    std::vector<StreamWrapper *> wrappers;
    for (int i = 0; i < 25; ++i) {
        wrappers.push_back(new StreamWrapper(&inner, TRUE));
        wrappers.back()->AddRef();
        IPersist *persist = nullptr;
        ASSERT_EQ(S_OK, wrappers.back()->QueryInterface(IID_IPersist, reinterpret_cast<void **>(&persist)));
        persist->Release();
        ULONG read = 0;
        EXPECT_EQ(S_OK, wrappers.back()->Read(nullptr, 0, &read));
        EXPECT_EQ(7u, read);
    }
    EXPECT_EQ(26, inner.Count());
    EXPECT_EQ(m_listed + 25, g_OpenWrappers.Count());
    for (StreamWrapper *wrapper : wrappers) {
        wrapper->Release();
    }
    EXPECT_EQ(1, inner.Count());
    EXPECT_EQ(m_listed, g_OpenWrappers.Count());
    EXPECT_EQ(25, StreamWrapper::s_destroyed);
}

TEST_F(ComWrapperTest, TheExitCleanupSlotsReportTheCountsAndReleaseNothing)
{
    CountingObject inner;
    auto *wrapper = new StreamWrapper(&inner, TRUE);
    wrapper->AddRef();
    wrapper->AddRef();
    Util::IExitCleanup *cleanup = wrapper;
    EXPECT_EQ(2, cleanup->GetInnerRefCount());
    EXPECT_EQ(2, cleanup->GetOuterRefCount());
    EXPECT_STREQ(wrapper->GetIdText(), cleanup->GetObjID());
    EXPECT_EQ(S_OK, cleanup->OnExitProcess());
    EXPECT_EQ(2, inner.Count());
    EXPECT_EQ(2, cleanup->GetOuterRefCount());
    wrapper->Release();
    wrapper->Release();
}

TEST_F(ComWrapperTest, AWrapperWithoutInnerObjectSaysSoAndCountsNoInnerReference)
{
    CountingObject inner;
    auto *wrapper = new StreamWrapper(&inner, TRUE);
    wrapper->AddRef();
    wrapper->DropInner();
    inner.Release();
    EXPECT_EQ(0, static_cast<Util::IExitCleanup *>(wrapper)->GetInnerRefCount());
    LogCapture capture;
    void *self = static_cast<ISequentialStream *>(wrapper);
    wrapper->Release();
    EXPECT_TRUE(Contains(Comments(capture, Util::LogBits::CmntIUnknown),
                         Format(L"dtor this(%p) thiscount(%ul) inner is empty or freed earlier", self, 0u)));
    EXPECT_EQ(0u, capture.Errors());
    EXPECT_EQ(1, inner.Count());
}

TEST_F(ComWrapperTest, AnInnerObjectReleasedTooOftenIsReportedAtDestruction)
{
    CountingObject inner;
    auto *wrapper = new StreamWrapper(&inner, FALSE);  // takes over the only reference
    wrapper->AddRef();
    inner.Release();  // someone else releases it once too often
    LogCapture capture;
    wrapper->Release();
    EXPECT_EQ(1u, capture.Count(Util::LogBits::Error, L"Bad inner ref count: -1"));
    EXPECT_EQ(-1, inner.Count());
}

TEST_F(ComWrapperTest, AnExceptionFromTheInnerReleaseIsLoggedAndSwallowed)
{
    CountingObject inner;
    auto *wrapper = new StreamWrapper(&inner, TRUE);
    wrapper->AddRef();
    inner.OnRelease([&inner] {
        if (inner.Count() == 1) {
            throw std::runtime_error("inner failed");
        }
    });
    LogCapture capture;
    EXPECT_NO_THROW(wrapper->Release());
    EXPECT_EQ(1, StreamWrapper::s_destroyed);
    EXPECT_EQ(1u, capture.Count(Util::LogBits::Error, L"ERROR - Exception thrown."));
    EXPECT_EQ(m_listed, g_OpenWrappers.Count());
}

int *volatile g_null = nullptr;

TEST_F(ComWrapperTest, ATranslatedFaultInTheInnerReleaseIsRaisedAgainForTheGuardedBoundary)
{
    CountingObject inner;
    auto *wrapper = new StreamWrapper(&inner, TRUE);
    wrapper->AddRef();
    // The inner object's own guarded code turned a fault into C_Exception and let it out.
    inner.OnRelease([&inner] {
        if (inner.Count() == 1) {
            Util::GuardedCall([] { *g_null = 1; });
        }
    });
    LogCapture capture;
    DWORD code = 0;
    ULONG_PTR accessKind = 0;
    try {
        Util::GuardedCall([wrapper] { wrapper->Release(); });
    } catch (Util::C_Exception &e) {
        code = e.GetCode();
        accessKind = e.GetPointers()->ExceptionRecord->ExceptionInformation[0];
    }
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
    EXPECT_EQ(1u, accessKind);  // the arguments travel with it: a write
    EXPECT_EQ(1u, capture.Count(Util::LogBits::Error, L"Caught C exception C0000005"));
    EXPECT_EQ(m_listed, g_OpenWrappers.Count());
}

}  // namespace
}  // namespace Korvex::Test

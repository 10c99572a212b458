// The compaction run of the sheet's property object over a recording PST service entry: what the
// PST service is given, and the store provider's PR_MDB_PROVIDER before, during and after.
#include <windows.h>
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "CConfigProp.h"
#include "Com/COpenWrappers.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "ProfileSandbox.h"
#include "RecordingSupport.h"
#include "ServiceProps.h"
#include "common/ComPtr.h"

namespace Korvex::Test::CompactionTest {

using KvxPlatform::ComPtr;

// What the recording PST service entry saw.
struct PstCall {
    int calls = 0;
    LPMAPISUP support = nullptr;
    ULONG uiParam = 0;
    ULONG flags = 0;
    ULONG context = 0;
    ULONG count = 1;
    LPPROVIDERADMIN admin = nullptr;
    std::vector<BYTE> mdbDuring;
    HRESULT sheet = E_FAIL;
};

PstCall g_call;
IMAPIProp *g_section = nullptr;
bool g_throw = false;

std::vector<BYTE> Mdb(IMAPIProp *section)
{
    LPSPropValue v = nullptr;
    std::vector<BYTE> out;
    if (SUCCEEDED(HrGetOneProp(section, PR_MDB_PROVIDER, &v))) {
        out.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
    }
    MAPIFreeBuffer(v);
    return out;
}

HRESULT STDAPICALLTYPE RecordingPst(HINSTANCE, LPMALLOC, LPMAPISUP support, ULONG uiParam, ULONG flags, ULONG context,
                                    ULONG count, LPSPropValue, LPPROVIDERADMIN admin, LPMAPIERROR *)
{
    ++g_call.calls;
    g_call.support = support;
    g_call.uiParam = uiParam;
    g_call.flags = flags;
    g_call.context = context;
    g_call.count = count;
    g_call.admin = admin;
    g_call.mdbDuring = Mdb(g_section);
    // The sheet the PST service would show: nothing to press here, and it still succeeds.
    g_call.sheet = support->DoConfigPropsheet(uiParam, 0, nullptr, nullptr, nullptr, 0);
    if (g_throw) {
        throw std::runtime_error("the PST service failed");
    }
    return MAPI_E_CALL_FAILED;
}

class CfgCompact : public testing::Test {
protected:
    void SetUp() override
    {
        ProfileSandbox::Clean();
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 1);
        ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    m_config.Put()));
        ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    m_section.Put()));
        SPropValue mdb{};
        mdb.ulPropTag = PR_MDB_PROVIDER;
        mdb.Value.bin.cb = sizeof Cfg::kAccountStoreUid;
        mdb.Value.bin.lpb = const_cast<BYTE *>(Cfg::kAccountStoreUid);
        ASSERT_EQ(S_OK, HrSetOneProp(m_section.Get(), &mdb));
        g_call = PstCall{};
        g_section = m_section.Get();
        g_throw = false;
        m_openBefore = Util::g_OpenWrappers.Count();
    }
    void TearDown() override
    {
        g_section = nullptr;
        m_section = ComPtr<IPropData>();
        m_config = ComPtr<IPropData>();
        MAPIUninitialize();
        ProfileSandbox::Clean();
    }
    // One OnCompact with the given window; false when it threw.
    bool RunCompaction(HWND window, HRESULT &hr)
    {
        // A property object holds the provider section as IProfSect; the property object here has its methods.
        auto *prop = new CConfigProp(nullptr, m_config.Get(), nullptr, reinterpret_cast<IProfSect *>(m_section.Get()),
                                     kAdmin, nullptr, nullptr, &m_support, RecordingPst, MSG_SERVICE_CONFIGURE);
        prop->AddRef();
        bool finished = true;
        try {
            hr = prop->OnCompact(window);
        } catch (const std::exception &) {
            finished = false;
        }
        LogCapture capture;
        prop->Release();
        EXPECT_EQ(1u, capture.Count(Util::LogBits::General, L"CConfigProp::~CConfigProp"));
        EXPECT_EQ(m_openBefore, Util::g_OpenWrappers.Count());  // the property object and the compaction wrapper
        return finished;
    }

    static inline IProviderAdmin *const kAdmin = reinterpret_cast<IProviderAdmin *>(static_cast<uintptr_t>(0xAD00));
    std::vector<BYTE> Account() const { return {Cfg::kAccountStoreUid, Cfg::kAccountStoreUid + 16}; }
    std::vector<BYTE> Pst() const { return {Cfg::kPstProviderUid, Cfg::kPstProviderUid + 16}; }

    ComPtr<IPropData> m_config;
    ComPtr<IPropData> m_section;
    RecordingSupport m_support;
    size_t m_openBefore = 0;
};

TEST_F(CfgCompact, ThePstServiceCompactsWithItsOwnProviderIdAboveVersion14)
{
    struct Case {
        const wchar_t *curVer;  // nullptr: no client registered
        bool pstIdDuring;
    } cases[] = {{L"Outlook.Application.16", true}, {L"Outlook.Application.15", true},
                 {L"Outlook.Application.14", false}, {nullptr, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.curVer ? testing::Message() << std::string(c.curVer, c.curVer + wcslen(c.curVer))
                              : testing::Message() << "no client");
        ProfileSandbox::Clean();
        if (c.curVer) {
            ProfileSandbox::SetClientVersion(c.curVer);
        }
        g_call = PstCall{};
        HRESULT hr = E_FAIL;
        ASSERT_TRUE(RunCompaction(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5150)), hr));
        EXPECT_EQ(S_OK, hr);  // whatever the PST service answered
        EXPECT_EQ(1, g_call.calls);
        EXPECT_NE(nullptr, g_call.support);
        EXPECT_NE(static_cast<void *>(&m_support), static_cast<void *>(g_call.support));  // the compaction wrapper
        EXPECT_EQ(S_OK, g_call.sheet);
        EXPECT_EQ(0x5150u, g_call.uiParam);
        EXPECT_EQ(static_cast<ULONG>(SERVICE_UI_ALWAYS), g_call.flags);
        EXPECT_EQ(static_cast<ULONG>(MSG_SERVICE_CONFIGURE), g_call.context);
        EXPECT_EQ(0u, g_call.count);
        EXPECT_EQ(kAdmin, g_call.admin);
        EXPECT_EQ(c.pstIdDuring ? Pst() : Account(), g_call.mdbDuring);
        EXPECT_EQ(Account(), Mdb(m_section.Get()));
        EXPECT_EQ(1, m_support.refs);  // the wrapper released the support object
        EXPECT_TRUE(m_support.calls.empty());  // the PST service's own sheet never showed
    }
}

TEST_F(CfgCompact, TheOldProviderIdReturnsWhenThePstServiceThrows)
{
    ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
    g_throw = true;
    HRESULT hr = S_OK;
    EXPECT_FALSE(RunCompaction(nullptr, hr));
    EXPECT_EQ(Pst(), g_call.mdbDuring);
    EXPECT_EQ(Account(), Mdb(m_section.Get()));
    EXPECT_EQ(1, m_support.refs);
}

TEST_F(CfgCompact, AProviderSectionWithoutTheIdStaysWithoutIt)
{
    ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
    SizedSPropTagArray(1, tags) = {1, {PR_MDB_PROVIDER}};
    ASSERT_EQ(S_OK, m_section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr));
    HRESULT hr = E_FAIL;
    ASSERT_TRUE(RunCompaction(nullptr, hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(1, g_call.calls);
    EXPECT_TRUE(g_call.mdbDuring.empty());
    EXPECT_TRUE(Mdb(m_section.Get()).empty());
}

}  // namespace Korvex::Test::CompactionTest

// The class-library helpers: a class with an interface map answers its interfaces through
// CComObject, keeps one IUnknown identity and runs FinalRelease once, at the last Release.
#include <gtest/gtest.h>

#include "atlite/AtlLite.h"

#include <thread>
#include <vector>

namespace AtlLiteTest {

using KvxAtl::CComObject;
using KvxAtl::CComObjectRootEx;
using KvxAtl::CComSingleThreadModel;

// {8D1C7B52-5E0F-4A38-9E0B-6F3C2A4D1E01}
const IID IID_ICounter = {0x8d1c7b52, 0x5e0f, 0x4a38, {0x9e, 0x0b, 0x6f, 0x3c, 0x2a, 0x4d, 0x1e, 0x01}};
// {8D1C7B52-5E0F-4A38-9E0B-6F3C2A4D1E02}
const IID IID_INamer = {0x8d1c7b52, 0x5e0f, 0x4a38, {0x9e, 0x0b, 0x6f, 0x3c, 0x2a, 0x4d, 0x1e, 0x02}};

struct ICounter : public IUnknown {
    virtual int STDMETHODCALLTYPE Next() = 0;
};
struct INamer : public IUnknown {
    virtual const wchar_t *STDMETHODCALLTYPE Name() = 0;
};

int g_finalReleases = 0;
int g_constructs = 0;

class CCounter : public CComObjectRootEx<CComSingleThreadModel>, public ICounter, public INamer {
public:
    BEGIN_COM_MAP(CCounter)
        COM_INTERFACE_ENTRY_IID(IID_ICounter, ICounter)
        COM_INTERFACE_ENTRY_IID(IID_INamer, INamer)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        ++g_constructs;
        return failConstruct ? E_OUTOFMEMORY : S_OK;
    }
    void FinalRelease() { ++g_finalReleases; }

    int STDMETHODCALLTYPE Next() override { return ++m_value; }
    const wchar_t *STDMETHODCALLTYPE Name() override { return L"counter"; }

    static inline bool failConstruct = false;

private:
    int m_value = 0;
};

class AtlLite : public testing::Test {
protected:
    void SetUp() override
    {
        g_finalReleases = g_constructs = 0;
        CCounter::failConstruct = false;
    }
};

TEST_F(AtlLite, MappedInterfacesAnswerAndOthersDoNot)
{
    CComObject<CCounter> *object = nullptr;
    ASSERT_EQ(S_OK, CComObject<CCounter>::CreateInstance(&object));
    EXPECT_EQ(1, g_constructs);
    ICounter *counter = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_ICounter, reinterpret_cast<void **>(&counter)));
    EXPECT_EQ(1, counter->Next());
    INamer *namer = nullptr;
    ASSERT_EQ(S_OK, counter->QueryInterface(IID_INamer, reinterpret_cast<void **>(&namer)));
    EXPECT_STREQ(L"counter", namer->Name());
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, namer->QueryInterface(IID_IClassFactory, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(E_POINTER, namer->QueryInterface(IID_ICounter, nullptr));

    // IUnknown is the same pointer whichever interface it is asked through: the first entry.
    IUnknown *viaCounter = nullptr, *viaNamer = nullptr;
    ASSERT_EQ(S_OK, counter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&viaCounter)));
    ASSERT_EQ(S_OK, namer->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&viaNamer)));
    EXPECT_EQ(viaCounter, viaNamer);
    EXPECT_EQ(static_cast<IUnknown *>(static_cast<ICounter *>(object)), viaCounter);
    EXPECT_NE(static_cast<void *>(counter), static_cast<void *>(namer));

    viaCounter->Release();
    viaNamer->Release();
    namer->Release();
    EXPECT_EQ(0, g_finalReleases);
    EXPECT_EQ(0u, counter->Release());
    EXPECT_EQ(1, g_finalReleases);
}

TEST_F(AtlLite, ConcurrentReferencesEndWithOneFinalRelease)
{
    CComObject<CCounter> *object = nullptr;
    ASSERT_EQ(S_OK, CComObject<CCounter>::CreateInstance(&object));
    object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, g_finalReleases);
    object->Release();
    EXPECT_EQ(1, g_finalReleases);
}

TEST_F(AtlLite, FailedFinalConstructGivesNoObject)
{
    CCounter::failConstruct = true;
    CComObject<CCounter> *object = reinterpret_cast<CComObject<CCounter> *>(1);
    EXPECT_EQ(E_OUTOFMEMORY, CComObject<CCounter>::CreateInstance(&object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(0, g_finalReleases);
    EXPECT_EQ(E_POINTER, CComObject<CCounter>::CreateInstance(nullptr));
}

}  // namespace AtlLiteTest

// The provider object MAPI gets: over an inner provider double it answers the fast-shutdown
// interface itself, compares embedded-store ids without the inner provider and forwards the rest;
// over stores of the personal-folders stand-in it keeps its open stores under the wrapped entry id
// and records the product versions in each store.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "PstFixture.h"
#include "Provider/KorvexMSProvider.h"

namespace Korvex::Test {
namespace KorvexMSProviderTestFile {

using KvxPstTest::ComPtr;
using Store::KorvexMSProvider;
using Util::LogBits::Error;
using Util::LogBits::General;

// An inner provider that counts what reaches it; its fast-shutdown interface can be withheld,
// and its QueryFastShutdown refuses.
class InnerProvider : public IMSProvider, public IMAPIProviderShutdown {
public:
    explicit InnerProvider(bool offersShutdown) : m_offersShutdown(offersShutdown) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **out) override
    {
        if (riid == IID_IUnknown || riid == IID_IMSProvider) {
            *out = static_cast<IMSProvider *>(this);
        } else if (riid == IID_IMAPIProviderShutdown && m_offersShutdown) {
            *out = static_cast<IMAPIProviderShutdown *>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    STDMETHODIMP Shutdown(ULONG *flags) override
    {
        ++shutdowns;
        if (flags) {
            *flags = 0;
        }
        return S_OK;
    }
    STDMETHODIMP Logon(LPMAPISUP, ULONG, LPTSTR, ULONG, LPENTRYID, ULONG, LPCIID, ULONG *, LPBYTE *, LPMAPIERROR *,
                       LPMSLOGON *, LPMDB *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP SpoolerLogon(LPMAPISUP, ULONG, LPTSTR, ULONG, LPENTRYID, ULONG, LPCIID, ULONG, LPBYTE, LPMAPIERROR *,
                              LPMSLOGON *, LPMDB *) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CompareStoreIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG *result) override
    {
        ++compares;
        if (result) {
            *result = 7;
        }
        return MAPI_E_INVALID_ENTRYID;
    }
    STDMETHODIMP QueryFastShutdown() override
    {
        ++fastQueries;
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP NotifyProcessShutdown() override { return MAPI_E_CALL_FAILED; }
    STDMETHODIMP DoFastShutdown() override
    {
        ++fastShutdowns;
        return S_OK;
    }

    volatile LONG refs = 1;
    int shutdowns = 0;
    int compares = 0;
    int fastQueries = 0;
    int fastShutdowns = 0;

private:
    bool m_offersShutdown;
};

// A provider over the double, with MAPI's one reference; released at the end of the scope.
struct Wrapped {
    explicit Wrapped(InnerProvider &inner)
    {
        provider = new KorvexMSProvider(&inner);
        provider->AddRef();
    }
    ~Wrapped()
    {
        if (provider) {
            static_cast<IMSProvider *>(static_cast<Store::Wrappers::IMSProviderWrapperImpl *>(provider))->Release();
        }
    }
    IMSProvider *Msp() const { return static_cast<Store::Wrappers::IMSProviderWrapperImpl *>(provider); }
    KorvexMSProvider *provider = nullptr;
};

// A 68-byte store entry id whose bytes 4 to 19 are the provider identifier.
std::vector<BYTE> StoreId68(const GUID &provider, BYTE fill)
{
    std::vector<BYTE> id(68, fill);
    std::memcpy(id.data() + 4, &provider, sizeof(provider));
    return id;
}

TEST(KorvexMSProvider, NamesItselfAndTakesOverTheInnerReference)
{
    InnerProvider inner(true);
    LogCapture capture;
    size_t before = KorvexMSProvider::OpenProviderCount();
    {
        Wrapped a(inner);
        inner.AddRef();  // the second wrapper's reference
        Wrapped b(inner);
        EXPECT_EQ(2, inner.refs) << "each wrapper owns the reference it was given, and takes no other";
        const std::wstring text = a.provider->IdentifyingText();
        EXPECT_EQ(0u, text.find(L"p:"));
        EXPECT_NE(std::wstring::npos, text.find(L" i:"));
        EXPECT_NE(std::wstring::npos, text.find(L"MSProvider #" + std::to_wstring(a.provider->InstanceNumber())));
        EXPECT_EQ(a.provider->InstanceNumber() + 1, b.provider->InstanceNumber());
        EXPECT_EQ(1u, capture.Count(General, L"A new MSProvider has been instantiated: " + text));
        EXPECT_EQ(before + 2, KorvexMSProvider::OpenProviderCount());
    }
    EXPECT_EQ(before, KorvexMSProvider::OpenProviderCount());
    EXPECT_EQ(0, inner.refs) << "the two wrappers released what they took over";
    EXPECT_EQ(2u, capture.Count(General, L"~MSProvider: p:"));
}

TEST(KorvexMSProvider, AnswersTheFastShutdownInterfaceItselfWithOneReference)
{
    InnerProvider inner(true);
    inner.AddRef();
    Wrapped wrapped(inner);
    IMSProvider *msp = wrapped.Msp();
    EXPECT_EQ(E_INVALIDARG, msp->QueryInterface(IID_IMAPIProviderShutdown, nullptr));

    IMAPIProviderShutdown *shutdown = nullptr;
    ASSERT_EQ(S_OK, msp->QueryInterface(IID_IMAPIProviderShutdown, reinterpret_cast<void **>(&shutdown)));
    EXPECT_EQ(static_cast<IMAPIProviderShutdown *>(wrapped.provider), shutdown) << "not the inner provider's";
    EXPECT_EQ(3u, shutdown->AddRef());
    EXPECT_EQ(2u, shutdown->Release());
    // Through the second interface the object is the same provider.
    IMSProvider *again = nullptr;
    ASSERT_EQ(S_OK, shutdown->QueryInterface(IID_IMSProvider, reinterpret_cast<void **>(&again)));
    EXPECT_EQ(msp, again);
    again->Release();
    EXPECT_EQ(1u, shutdown->Release());
}

TEST(KorvexMSProvider, QueryFastShutdownAnswersWhetherTheInnerHasTheInterface)
{
    struct Case {
        bool offers;
        HRESULT expected;
        const wchar_t *line;
    } const cases[] = {
        {true, S_OK, L"Returning FAST SHUTDOWN SUPPORTED for "},
        {false, E_NOINTERFACE, L"Returning FAST SHUTDOWN **NOT** SUPPORTED for "},
    };
    for (const Case &c : cases) {
        InnerProvider inner(c.offers);
        inner.AddRef();
        LogCapture capture;
        {
            Wrapped wrapped(inner);
            EXPECT_EQ(c.expected, wrapped.provider->QueryFastShutdown());
            EXPECT_EQ(1u, capture.Count(General, c.line + std::wstring(wrapped.provider->IdentifyingText())));
        }
        EXPECT_EQ(0, inner.fastQueries) << "the inner provider is not asked to decide";
        EXPECT_EQ(1, inner.refs) << "the inner interface is released again";
    }
}

TEST(KorvexMSProvider, ShutdownMethodsForwardAndLogFailures)
{
    InnerProvider inner(true);
    inner.AddRef();
    LogCapture capture;
    {
        Wrapped wrapped(inner);
        EXPECT_EQ(MAPI_E_CALL_FAILED, wrapped.provider->NotifyProcessShutdown());
        EXPECT_EQ(1u, capture.Count(Error, L"Inner NotifyProcessShutdown returned 80004005"));
        EXPECT_EQ(S_OK, wrapped.provider->DoFastShutdown());
        EXPECT_EQ(1, inner.fastShutdowns);
        ULONG flags = 5;
        EXPECT_EQ(S_OK, wrapped.Msp()->Shutdown(&flags));
        EXPECT_EQ(1, inner.shutdowns);
    }
    EXPECT_EQ(1, inner.refs);
    bool summary = false;
    for (const Util::LogLine &line : capture.Lines()) {
        summary = summary || (line.toSummary && !line.toMain && line.text.find(L"FastShutdown for 'p:") == 0);
    }
    EXPECT_TRUE(summary) << "the fast shutdown is in the summary log";
}

TEST(KorvexMSProvider, CompareStoreIdsDecidesEmbeddedIdsItself)
{
    const GUID other = {0x4154494E, 0xBFF9, 0x01B8, {0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00}};
    const std::vector<BYTE> embedded = StoreId68(Store::kEmbeddedStoreProvider, 1);
    std::vector<BYTE> embeddedOther = embedded;
    embeddedOther[67] = 2;
    const std::vector<BYTE> foreign = StoreId68(other, 1);
    const std::vector<BYTE> shortId(embedded.begin(), embedded.begin() + 67);
    std::vector<BYTE> longId = embedded;
    longId.push_back(0);

    struct Case {
        const char *name;
        const std::vector<BYTE> *first;
        const std::vector<BYTE> *second;
        bool nullFirst;
        bool nullSecond;
        bool inner;        // reaches the inner provider
        ULONG result;      // when it does not
    } const cases[] = {
        {"equal embedded ids", &embedded, &embedded, false, false, false, TRUE},
        {"different embedded ids", &embedded, &embeddedOther, false, false, false, FALSE},
        {"another provider's 68 bytes", &foreign, &foreign, false, false, true, 0},
        {"67 bytes", &shortId, &embedded, false, false, true, 0},
        {"69 bytes", &embedded, &longId, false, false, true, 0},
        {"no bytes", nullptr, &embedded, false, false, true, 0},
        {"null first", &embedded, &embedded, true, false, true, 0},
        {"null second", &embedded, &embedded, false, true, true, 0},
    };
    for (const Case &c : cases) {
        InnerProvider inner(true);
        inner.AddRef();
        Wrapped wrapped(inner);
        ULONG cb1 = c.first ? static_cast<ULONG>(c.first->size()) : 0;
        ULONG cb2 = static_cast<ULONG>(c.second->size());
        auto id1 = c.nullFirst || !c.first ? nullptr : KvxPstTest::Eid(*c.first);
        auto id2 = c.nullSecond ? nullptr : KvxPstTest::Eid(*c.second);
        ULONG result = 99;
        HRESULT hr = wrapped.Msp()->CompareStoreIDs(cb1, id1, cb2, id2, 0, &result);
        EXPECT_EQ(c.inner ? 1 : 0, inner.compares) << c.name;
        if (c.inner) {
            EXPECT_EQ(MAPI_E_INVALID_ENTRYID, hr) << c.name << ": the inner answer is returned";
        } else {
            EXPECT_EQ(S_OK, hr) << c.name;
            EXPECT_EQ(c.result, result) << c.name;
        }
    }
}

TEST(KorvexMSProvider, CompareStoreIdsLogsNothing)
{
    InnerProvider inner(true);
    inner.AddRef();
    Wrapped wrapped(inner);
    const std::vector<BYTE> embedded = StoreId68(Store::kEmbeddedStoreProvider, 3);
    LogCapture capture;
    ULONG result = 0;
    wrapped.Msp()->CompareStoreIDs(68, KvxPstTest::Eid(embedded), 68, KvxPstTest::Eid(embedded), 0, &result);
    wrapped.Msp()->CompareStoreIDs(3, KvxPstTest::Eid(embedded), 68, KvxPstTest::Eid(embedded), 0, &result);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(KorvexMSProvider, OpenObjectsListKeepsPointersUntilRemoved)
{
    InnerProvider inner(true);
    inner.AddRef();
    Wrapped wrapped(inner);
    const wchar_t *logon = L"p:1 logon";
    const wchar_t *store = L"p:2 store";
    LogCapture capture;
    wrapped.provider->AddToOpenProviderObjectsList(logon);
    wrapped.provider->AddToOpenProviderObjectsList(store);
    EXPECT_EQ(1u, capture.Count(General, L"    'p:2 store'"));
    capture.Clear();
    wrapped.provider->RemoveFromOpenProviderObjectsList(logon);
    EXPECT_EQ(0u, capture.Count(General, L"    'p:1 logon'"));
    EXPECT_EQ(1u, capture.Count(General, L"    'p:2 store'"));
    capture.Clear();
    KorvexMSProvider::DumpKVXState();
    EXPECT_EQ(1u, capture.Count(General, L"KVX INTERNAL STATE"));
    EXPECT_EQ(1u, capture.Count(General, L"Providers and associated objects"));
    // The provider's numbered line (the open wrappers' lines name it too, with their counts).
    const std::wstring named = L" '" + std::wstring(wrapped.provider->IdentifyingText()) + L"'";
    size_t numbered = 0;
    for (const Util::LogLine &line : capture.Lines()) {
        numbered += line.text.find(named) != std::wstring::npos && line.text.find(L"or:") == std::wstring::npos &&
                    iswdigit(line.text[0]);
    }
    EXPECT_EQ(1u, numbered);
    wrapped.provider->RemoveFromOpenProviderObjectsList(store);
}

// Stores of the personal-folders stand-in opened through the support double.
class ProviderStores : public KvxPstTest::PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        Open();
        ASSERT_EQ(S_OK, m_logon.hr);
        m_inner.AddRef();
        m_wrapped = new Wrapped(m_inner);
    }
    void TearDown() override
    {
        delete m_wrapped;
        PstTest::TearDown();
    }
    // The store's own (unwrapped) entry id, as a logon is given it.
    std::vector<BYTE> RawId() const
    {
        std::vector<BYTE> id = EntryIdOf(m_logon.store.Get());
        const size_t prefix = KvxPstTest::SupportDouble::WrapPrefix().size();
        return std::vector<BYTE>(id.begin() + static_cast<std::ptrdiff_t>(prefix), id.end());
    }
    IMsgStore *Find(const std::vector<BYTE> &raw, bool spooler)
    {
        return m_wrapped->provider->GetOpenStore(KvxPstTest::Cb(raw), KvxPstTest::Eid(raw), m_logon.support, spooler);
    }

    InnerProvider m_inner{true};
    Wrapped *m_wrapped = nullptr;
};

TEST_F(ProviderStores, OpenStoresAreFoundByTheWrappedEntryIdInTheirOwnMap)
{
    IMsgStore *store = m_logon.store.Get();
    const std::vector<BYTE> raw = RawId();
    ASSERT_FALSE(raw.empty());
    LogCapture capture;
    EXPECT_EQ(nullptr, Find(raw, false));
    m_wrapped->provider->AddOpenStore(store, false);
    EXPECT_EQ(1u, capture.Count(General, L"There are now 1 open store(s) and 0 open spooler store(s) in this provider"));
    m_wrapped->provider->AddOpenStore(store, true);
    EXPECT_EQ(store, Find(raw, false));
    EXPECT_EQ(store, Find(raw, true));

    m_wrapped->provider->RemoveOpenStore(store, true);
    EXPECT_EQ(store, Find(raw, false)) << "removing the spooler's leaves the other";
    EXPECT_EQ(nullptr, Find(raw, true));
    m_wrapped->provider->RemoveOpenStore(store, false);
    EXPECT_EQ(nullptr, Find(raw, false));
    EXPECT_EQ(1u, capture.Count(General, L"There are now 0 open store(s) and 0 open spooler store(s) in this provider"));
}

TEST_F(ProviderStores, GetOpenStoreWithoutSupportOrIdFindsNothing)
{
    m_wrapped->provider->AddOpenStore(m_logon.store.Get(), false);
    const std::vector<BYTE> raw = RawId();
    EXPECT_EQ(nullptr, m_wrapped->provider->GetOpenStore(KvxPstTest::Cb(raw), KvxPstTest::Eid(raw), nullptr, false));
    EXPECT_EQ(nullptr, m_wrapped->provider->GetOpenStore(0, KvxPstTest::Eid(raw), m_logon.support, false));
    EXPECT_EQ(nullptr, m_wrapped->provider->GetOpenStore(KvxPstTest::Cb(raw), nullptr, m_logon.support, false));
    m_wrapped->provider->RemoveOpenStore(m_logon.store.Get(), false);
}

TEST_F(ProviderStores, VersionHistoryGrowsOnlyForANewVersion)
{
    IMsgStore *store = m_logon.store.Get();
    Mapi::NamedPropsManager::SetNamedProps(store);
    Mapi::NamedProps *np = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ASSERT_NE(nullptr, np);
    const ULONG historyTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_KVX_VERSION_HISTORY, PT_BINARY, np);
    const ULONG lastTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_KVX_LAST_VERSION, PT_UNICODE, np);
    const std::string version = [] {
        std::wstring w = KorvexMSProvider::VersionText();
        return std::string(w.begin(), w.end());
    }();

    KorvexMSProvider::UpdateKVXHistory(store);
    const std::vector<BYTE> first = Binary(store, historyTag);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(0, first.back()) << "the text keeps its zero";
    const std::string text(first.begin(), first.end() - 1);
    EXPECT_EQ(0u, text.find(version + "@"));
    EXPECT_EQ(text.size() - 2, text.find("; ")) << "one entry: " << text;
    EXPECT_EQ(KorvexMSProvider::VersionText(), Text(store, lastTag));

    KorvexMSProvider::UpdateKVXHistory(store);
    EXPECT_EQ(first, Binary(store, historyTag));

    // A store last opened by another build gets one entry more.
    SetText(store, lastTag, L"0.9.0.1");
    KorvexMSProvider::UpdateKVXHistory(store);
    const std::vector<BYTE> second = Binary(store, historyTag);
    const std::string both(second.begin(), second.end() - 1);
    EXPECT_EQ(0u, both.find(text)) << both;
    EXPECT_EQ(text.size(), both.find(version + "@", 1));
    EXPECT_EQ(KorvexMSProvider::VersionText(), Text(store, lastTag));
    Mapi::NamedPropsManager::Cleanup();
}

TEST(KorvexMSProvider, AThreadWithoutTheAntiVirusPluginIsNotNamedForIt)
{
    LogCapture capture;
    EXPECT_FALSE(KorvexMSProvider::DetectIsAVGThread());
    EXPECT_FALSE(KorvexMSProvider::DetectIsAVGThread());
    EXPECT_EQ(0u, capture.Count(Util::LogBits::Warning, L"DETECTED AVG CALLING"));
}

TEST(KorvexMSProvider, UpdateKVXHistoryWithoutAStoreDoesNothing)
{
    LogCapture capture;
    KorvexMSProvider::UpdateKVXHistory(nullptr);
    EXPECT_EQ(0u, capture.Errors());
}

}  // namespace KorvexMSProviderTestFile
}  // namespace Korvex::Test

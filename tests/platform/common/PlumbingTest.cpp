// The COM plumbing every stand-in builds on.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMAPIProp
#include <mapiguid.h>
#include <mapicode.h>
#include <objidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "PropStub.h"
#include "common/ComObject.h"
#include "common/ComPtr.h"
#include "common/HResultError.h"
#include "common/PropForwarder.h"

namespace {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

int g_destroyed = 0;

// Answers ISequentialStream as its interface and IPersist as a further base.
class Probe final : public KvxPlatform::ComObject<Probe, ISequentialStream, IPersist> {
public:
    static bool Answers(REFIID riid) { return riid == IID_ISequentialStream; }
    void *AnswerOther(REFIID riid) { return riid == IID_IPersist ? static_cast<IPersist *>(this) : nullptr; }

    STDMETHODIMP Read(void *, ULONG, ULONG *) override { return S_OK; }
    STDMETHODIMP Write(const void *, ULONG, ULONG *) override { return S_OK; }
    STDMETHODIMP GetClassID(CLSID *) override { return E_NOTIMPL; }

private:
    ~Probe() override { ++g_destroyed; }
};

class PlainProbe final : public KvxPlatform::ComObject<PlainProbe, ISequentialStream> {
public:
    static bool Answers(REFIID riid) { return riid == IID_ISequentialStream; }
    static constexpr HRESULT kNullOutPointer = E_POINTER;

    STDMETHODIMP Read(void *, ULONG, ULONG *) override { return S_OK; }
    STDMETHODIMP Write(const void *, ULONG, ULONG *) override { return S_OK; }
};

TEST(ComObject, AnswersItsIdsWithTheRightPointerAndRefusesOthers)
{
    g_destroyed = 0;
    ComPtr<Probe> probe(new Probe);
    struct Case {
        const IID *iid;
        HRESULT result;
        void *pointer;
    } cases[] = {
        {&IID_IUnknown, S_OK, static_cast<ISequentialStream *>(probe.Get())},
        {&IID_ISequentialStream, S_OK, static_cast<ISequentialStream *>(probe.Get())},
        {&IID_IPersist, S_OK, static_cast<IPersist *>(probe.Get())},
        {&IID_IStream, E_NOINTERFACE, nullptr},
        {&IID_IMAPIProp, E_NOINTERFACE, nullptr},
    };
    for (const Case &c : cases) {
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(c.result, probe->QueryInterface(*c.iid, &out));
        EXPECT_EQ(c.pointer, out);
        if (out) {
            probe->Release();
        }
    }
    EXPECT_EQ(2u, probe->AddRef()) << "only the holder's reference is left";
    probe->Release();
    probe = ComPtr<Probe>();
    EXPECT_EQ(1, g_destroyed);
}

TEST(ComObject, ANullOutPointerGetsTheObjectsAnswer)
{
    ComPtr<Probe> mapiStyle(new Probe);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, mapiStyle->QueryInterface(IID_IUnknown, nullptr));
    ComPtr<PlainProbe> comStyle(new PlainProbe);
    EXPECT_EQ(E_POINTER, comStyle->QueryInterface(IID_IUnknown, nullptr));
}

// May be called from any apartment.
class FreeProbe final : public KvxPlatform::ComObject<FreeProbe, ISequentialStream> {
public:
    static constexpr bool kFreeThreaded = true;
    static bool Answers(REFIID riid) { return riid == IID_ISequentialStream; }

    STDMETHODIMP Read(void *, ULONG, ULONG *) override { return S_OK; }
    STDMETHODIMP Write(const void *, ULONG, ULONG *) override { return S_OK; }

private:
    ~FreeProbe() override { ++g_destroyed; }
};

// What another apartment of the process gets for the object marshalled from this one (this
// thread serves a proxy's calls meanwhile).
void *OtherApartmentGets(ISequentialStream *object)
{
    IStream *stream = nullptr;
    EXPECT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_ISequentialStream, object, &stream));
    void *got = nullptr;
    std::atomic<bool> done{false};
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ISequentialStream *unmarshalled = nullptr;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_ISequentialStream,
                                                     reinterpret_cast<void **>(&unmarshalled)))) {
            got = unmarshalled;
            unmarshalled->Release();
        }
        CoUninitialize();
        done = true;
    });
    while (!done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    other.join();
    return got;
}

TEST(ComObject, AFreeThreadedObjectTravelsAsItselfAndAPlainOneDoesNot)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    g_destroyed = 0;
    {
        ComPtr<FreeProbe> free(new FreeProbe);
        IUnknown *marshal = nullptr;
        ASSERT_EQ(S_OK, free->QueryInterface(IID_IMarshal, reinterpret_cast<void **>(&marshal)));
        IUnknown *identity = nullptr;
        ASSERT_EQ(S_OK, marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)));
        EXPECT_EQ(static_cast<IUnknown *>(free.Get()), identity) << "the marshaler is aggregated";
        identity->Release();
        marshal->Release();
        EXPECT_EQ(free.Get(), OtherApartmentGets(free.Get()));
        EXPECT_EQ(2u, free->AddRef()) << "the marshaler holds no reference";
        free->Release();

        ComPtr<PlainProbe> plain(new PlainProbe);
        void *none = nullptr;
        EXPECT_EQ(E_NOINTERFACE, plain->QueryInterface(IID_IMarshal, &none));
        void *proxy = OtherApartmentGets(plain.Get());
        EXPECT_NE(static_cast<void *>(static_cast<ISequentialStream *>(plain.Get())), proxy);
    }
    EXPECT_EQ(1, g_destroyed);
    CoUninitialize();
}

TEST(ComPtr, SharesTakesOverAndHandsOverReferences)
{
    g_destroyed = 0;
    Probe *raw = new Probe;
    {
        ComPtr<Probe> owner(raw);
        ComPtr<Probe> shared = ComPtr<Probe>::Share(raw);
        ComPtr<Probe> copy = shared;
        EXPECT_EQ(4u, raw->AddRef());
        raw->Release();
        ComPtr<Probe> moved(std::move(copy));
        EXPECT_FALSE(copy);
        Probe *detached = moved.Detach();
        EXPECT_EQ(detached, raw);
        detached->Release();
    }
    EXPECT_EQ(1, g_destroyed);
}

TEST(HResultError, TheGuardTurnsWhatIsThrownIntoItsCode)
{
    struct Case {
        void (*thrower)();
        HRESULT expected;
    } cases[] = {
        {[] { throw HResultError(MAPI_E_NOT_FOUND); }, MAPI_E_NOT_FOUND},
        {[] { throw std::bad_alloc(); }, MAPI_E_NOT_ENOUGH_MEMORY},
        {[] { throw std::length_error("long"); }, MAPI_E_TOO_BIG},
        {[] { throw std::runtime_error("other"); }, MAPI_E_CALL_FAILED},
        {[] { HResultError::CheckWin32(ERROR_ACCESS_DENIED); }, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {[] { HResultError::Check(E_FAIL); }, E_FAIL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, HResultError::Guard([&]() -> HRESULT {
            c.thrower();
            return S_OK;
        }));
    }
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, HResultError::Check(MAPI_W_ERRORS_RETURNED)) << "success codes pass";
    EXPECT_NO_THROW(HResultError::CheckWin32(ERROR_SUCCESS));
}

// Counts the calls that reach it; answers each with a result of its own.
class Inner final : public Korvex::Test::PropStub<IMAPIProp> {
public:
    Inner() : PropStub(MAPI_E_NOT_FOUND) {}
    STDMETHODIMP SaveChanges(ULONG flags) override
    {
        lastFlags = flags;
        return S_OK;
    }
    ULONG lastFlags = 0;
};

class Forwarder final : public KvxPlatform::PropForwarder<Forwarder, IMAPIProp> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp; }
    explicit Forwarder(IMAPIProp *inner) : PropForwarder(inner) {}
    STDMETHODIMP SetProps(ULONG, LPSPropValue, LPSPropProblemArray *) override { return MAPI_E_NO_ACCESS; }
};

TEST(PropForwarder, PassesWhatTheDerivedClassDoesNotAnswerAndHoldsOneReference)
{
    Inner inner;
    inner.AddRef();
    {
        ComPtr<Forwarder> forwarder(new Forwarder(&inner));
        EXPECT_EQ(2u, inner.References());
        EXPECT_EQ(S_OK, forwarder->SaveChanges(KEEP_OPEN_READWRITE));
        EXPECT_EQ(static_cast<ULONG>(KEEP_OPEN_READWRITE), inner.lastFlags);
        LPSPropTagArray tags = nullptr;
        EXPECT_EQ(MAPI_E_NOT_FOUND, forwarder->GetPropList(0, &tags));
        EXPECT_EQ(MAPI_E_NO_ACCESS, forwarder->SetProps(0, nullptr, nullptr));
    }
    EXPECT_EQ(1u, inner.References());
}

}  // namespace

// The configuration wrappers over recording and stand-in objects: the support wrapper's forwards, the
// compaction support's sheet, the configuration object's GetProps edits, the display table's sink.
#include <windows.h>
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Com/COpenWrappers.h"
#include "LogCapture.h"
#include "Mapi/Memory.h"
#include "PropStub.h"
#include "RecordingSupport.h"
#include "common/ComPtr.h"
#include "support/CMapiSupport.h"
#include "Wrappers/CAdviseSinkWrapper.h"
#include "Wrappers/CCompactSupportWrapper.h"
#include "Wrappers/CDisplayTableWrapper.h"
#include "Wrappers/IMAPIPropWrapperImpl.h"
#include "Wrappers/IMAPISupportWrapperImpl.h"

namespace Korvex::Test::CfgWrappersTest {

using KvxPlatform::ComPtr;
using Store::Wrappers::IMAPISupportWrapperImpl;

// Distinct values for the arguments of a call, by position; pointers are never dereferenced.
template <class T>
T Token(size_t position)
{
    // A pointer becomes a fake address counted from 0x10100, so position 0 gives 0x10100 and
    // position 1 gives 0x10200. None is null, and two swapped pointer arguments would show up as
    // different values.
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(0x10000 + 0x100 * (position + 1)));
    } else {
        // Numbers start at 0x100, so the third argument (position 2) is 0x102 and cannot be taken
        // for a default of zero.
        return static_cast<T>(0x100 + position);
    }
}

// Expands the parameter types and their positions side by side, so each argument gets a token of
// exactly the type the method declares.
template <class... A, size_t... I>
HRESULT CallWithTokens(IMAPISupport *support, HRESULT (STDMETHODCALLTYPE IMAPISupport::*method)(A...),
                       std::index_sequence<I...>)
{
    // The call goes through a pointer to a virtual method of the interface, so it lands in the
    // override of whatever object is passed: the recorder itself or the wrapper around it.
    return (support->*method)(Token<A>(I)...);
}

// Deduces the parameter list from the method pointer and supplies the matching positions, so a
// caller names just the method.
template <class... A>
HRESULT CallWithTokens(IMAPISupport *support, HRESULT (STDMETHODCALLTYPE IMAPISupport::*method)(A...))
{
    return CallWithTokens(support, method, std::index_sequence_for<A...>());
}

// One row of the method table. The same stored call is made on the recorder and on the wrapper,
// which is what makes the two records comparable.
struct SupportMethod {
    const char *name;
    // The methods differ in their signatures; the lambda hides that behind one type, so that a
    // single loop can run them all.
    std::function<HRESULT(IMAPISupport *)> call;
};

// The text made by #M is compared with the name the recorder notes and is also the key for its
// result, so an entry must be spelled exactly as the interface method.
#define KVX_METHOD(M) {#M, [](IMAPISupport *s) { return CallWithTokens(s, &IMAPISupport::M); }}
const SupportMethod kSupportMethods[] = {
    KVX_METHOD(GetLastError),      KVX_METHOD(GetMemAllocRoutines),   KVX_METHOD(Subscribe),
    KVX_METHOD(Unsubscribe),       KVX_METHOD(Notify),                KVX_METHOD(ModifyStatusRow),
    KVX_METHOD(OpenProfileSection), KVX_METHOD(RegisterPreprocessor), KVX_METHOD(NewUID),
    KVX_METHOD(MakeInvalid),       KVX_METHOD(SpoolerYield),          KVX_METHOD(SpoolerNotify),
    KVX_METHOD(CreateOneOff),      KVX_METHOD(SetProviderUID),        KVX_METHOD(CompareEntryIDs),
    KVX_METHOD(OpenTemplateID),    KVX_METHOD(OpenEntry),             KVX_METHOD(GetOneOffTable),
    KVX_METHOD(Address),           KVX_METHOD(Details),               KVX_METHOD(NewEntry),
    KVX_METHOD(DoConfigPropsheet), KVX_METHOD(CopyMessages),          KVX_METHOD(CopyFolder),
    KVX_METHOD(DoCopyTo),          KVX_METHOD(DoCopyProps),           KVX_METHOD(DoProgressDialog),
    KVX_METHOD(ReadReceipt),       KVX_METHOD(PrepareSubmit),         KVX_METHOD(ExpandRecips),
    KVX_METHOD(UpdatePAB),         KVX_METHOD(DoSentMail),            KVX_METHOD(OpenAddressBook),
    KVX_METHOD(Preprocess),        KVX_METHOD(CompleteMsg),           KVX_METHOD(StoreLogoffTransports),
    KVX_METHOD(StatusRecips),      KVX_METHOD(WrapStoreEntryID),      KVX_METHOD(ModifyProfile),
    KVX_METHOD(IStorageFromStream), KVX_METHOD(GetSvcConfigSupportObj),
};
#undef KVX_METHOD

// Makes each call twice, first on the recorder and then through the wrapper, and demands two equal
// records. Both the plain wrapper and the compaction variant go through it.
TEST(CfgWrappers, TheSupportWrapperForwardsEveryMethod)
{
    // Guards the table itself: an entry dropped by mistake would otherwise just shrink the test
    // without failing it.
    ASSERT_EQ(41u, std::size(kSupportMethods));
    // The count of open wrappers is global, so the checks below compare with this starting value
    // and not with zero.
    const size_t openBefore = Util::g_OpenWrappers.Count();
    for (bool compaction : {false, true}) {
        RecordingSupport inner;
        IMAPISupportWrapperImpl *wrapper = compaction ? new CCompactSupportWrapper(&inner)
                                                      : new IMAPISupportWrapperImpl(&inner, TRUE);
        // Takes the reference that the Release at the end of the loop body gives back; that one is
        // then the last and deletes the wrapper.
        wrapper->AddRef();
        // One reference belongs to the local object and one to the wrapper.
        EXPECT_EQ(2, inner.refs);
        EXPECT_EQ(openBefore + 1, Util::g_OpenWrappers.Count());
        for (const SupportMethod &m : kSupportMethods) {
            if (compaction && std::string(m.name) == "DoConfigPropsheet") {
                continue;  // replaced
            }
            SCOPED_TRACE(m.name);
            // Emptied for each method, so that entry 0 is the direct call and entry 1 the wrapped
            // one.
            inner.calls.clear();
            const HRESULT direct = m.call(&inner);
            const HRESULT wrapped = m.call(wrapper);
            // Has to stop the test on failure, because the next lines index both entries. It also
            // catches a wrapper that forwards twice or not at all.
            ASSERT_EQ(2u, inner.calls.size());
            EXPECT_EQ(m.name, inner.calls[1].method);
            // Both calls were made with the same tokens, so a difference between the records means
            // the wrapper changed something on the way.
            EXPECT_EQ(inner.calls[0], inner.calls[1]);
            EXPECT_EQ(direct, wrapped);
            // Ties the result to the value the recorder defines for this method name, so the two
            // calls cannot merely agree on some other code.
            EXPECT_EQ(RecordingSupport::ResultOf(m.name), wrapped);
        }
        wrapper->Release();
        // The wrapper has to give back its inner reference when it is deleted; the recorder lives
        // on the stack and must be left with its own one.
        EXPECT_EQ(1, inner.refs);
        EXPECT_EQ(openBefore, Util::g_OpenWrappers.Count());
    }
}

// Compares answers where the test above compares calls: the same questions go to a working support
// object and to a wrapper around it.
TEST(CfgWrappers, TheStandInSupportAnswersAsWithoutTheWrapper)
{
    ComPtr<IMAPISupport> real(new KvxMapi::Support::CMapiSupport(KvxMapi::Support::SupportContext{}));
    // Declared after the real object and so destroyed before it, which lets the wrapper release
    // its inner object while that is still held here.
    ComPtr<IMAPISupport> wrapped(new IMAPISupportWrapperImpl(real.Get(), TRUE));
    wrapped->AddRef();  // a wrapper starts at 0: this is the reference the holder gives back
    LPALLOCATEBUFFER allocate[2] = {};
    LPALLOCATEMORE more[2] = {};
    LPFREEBUFFER free[2] = {};
    ASSERT_EQ(S_OK, real->GetMemAllocRoutines(&allocate[0], &more[0], &free[0]));
    ASSERT_EQ(S_OK, wrapped->GetMemAllocRoutines(&allocate[1], &more[1], &free[1]));
    // Both arrays start out null, so without this check the comparisons below could pass on two
    // untouched entries.
    EXPECT_NE(nullptr, allocate[0]);
    EXPECT_EQ(allocate[0], allocate[1]);
    EXPECT_EQ(more[0], more[1]);
    EXPECT_EQ(free[0], free[1]);
    MAPIUID uids[2] = {};
    ASSERT_EQ(S_OK, real->NewUID(&uids[0]));
    ASSERT_EQ(S_OK, wrapped->NewUID(&uids[1]));
    const MAPIUID zero{};
    // The buffer was zero before the call; a wrapper that returned S_OK without passing the
    // pointer on would leave it so.
    EXPECT_NE(0, memcmp(&uids[1], &zero, sizeof zero));
    // Two calls have to give two different ids, with or without the wrapper between.
    EXPECT_NE(0, memcmp(&uids[0], &uids[1], sizeof zero));
    // The code for a null pointer is not fixed here; the wrapper just has to answer as the real
    // object does.
    EXPECT_EQ(real->NewUID(nullptr), wrapped->NewUID(nullptr));
}

// The PST service's "Compact Now" button.
class FakeButton final : public IMAPIControl {
public:
    // Starts at 1 for the owner that contains the button. Release does not delete, so the tests
    // can read the count afterwards.
    LONG refs = 1;
    // Result and state are set separately, so a case can report a failure while the state still
    // says enabled.
    HRESULT stateResult = S_OK;
    ULONG state = MAPI_ENABLED;
    // Keeps the window parameter of every press: the size tells how often the button was pressed,
    // the value for which window.
    std::vector<ULONG> activations;

    STDMETHODIMP QueryInterface(REFIID, LPVOID *ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *) override { return E_NOTIMPL; }
    STDMETHODIMP Activate(ULONG, ULONG ulUIParam) override
    {
        activations.push_back(ulUIParam);
        return S_OK;
    }
    STDMETHODIMP GetState(ULONG, ULONG *lpulState) override
    {
        // On failure the caller's variable stays untouched, so a caller has to go by the result
        // and not by the state.
        if (SUCCEEDED(stateResult)) {
            *lpulState = state;
        }
        return stateResult;
    }
};

// The PST service's configuration object: OpenProperty hands out the button.
class ButtonOwner final : public PropStub<IMAPIProp> {
public:
    // A member, not a heap object: the pointer handed out is valid as long as the owner lives.
    FakeButton button;
    HRESULT openResult = S_OK;
    // Makes OpenProperty succeed with a null pointer, which a caller that checks just the result
    // would dereference.
    bool handNull = false;
    std::vector<ULONG> opened;

    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG, LPUNKNOWN *out) override
    {
        // Noted before the failure check, so a refused open is recorded too; the "no button" case
        // relies on that.
        opened.push_back(tag);
        EXPECT_TRUE(iid && *iid == IID_IMAPIControl);
        if (FAILED(openResult)) {
            return openResult;
        }
        *out = handNull ? nullptr : &button;
        // The receiver gets a reference of its own and has to release it. A null hand-out leaves
        // the count alone.
        if (!handNull) {
            button.AddRef();
        }
        return S_OK;
    }
};

// Runs the compaction sheet against one good setup and five that each depart from it in one point.
// Just the good one may press the button.
TEST(CfgWrappers, TheCompactionSheetPressesAnEnabledButtonOnly)
{
    // The field config says whether a configuration object is passed at all; pressed is the
    // expected outcome. In "state unknown" the state is MAPI_ENABLED but GetState fails, so the
    // press has to be left out.
    struct Case {
        const char *name;
        bool config;
        HRESULT openResult;
        bool handNull;
        HRESULT stateResult;
        ULONG state;
        bool pressed;
    } cases[] = {
        {"enabled", true, S_OK, false, S_OK, MAPI_ENABLED, true},
        {"disabled", true, S_OK, false, S_OK, MAPI_DISABLED, false},
        {"state unknown", true, S_OK, false, E_FAIL, MAPI_ENABLED, false},
        {"no button", true, MAPI_E_NOT_FOUND, false, S_OK, MAPI_ENABLED, false},
        {"null button", true, S_OK, true, S_OK, MAPI_ENABLED, false},
        {"no configuration object", false, S_OK, false, S_OK, MAPI_ENABLED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSupport inner;
        ButtonOwner owner;
        owner.openResult = c.openResult;
        owner.handNull = c.handNull;
        owner.button.stateResult = c.stateResult;
        owner.button.state = c.state;
        auto *support = new CCompactSupportWrapper(&inner);
        support->AddRef();
        // 0x1234 stands for the parent window and should reach the button. S_OK is expected on
        // every row, also where nothing could be pressed.
        EXPECT_EQ(S_OK, support->DoConfigPropsheet(0x1234, 0, nullptr, nullptr, c.config ? &owner : nullptr, 0));
        support->Release();
        EXPECT_TRUE(inner.calls.empty());  // the PST service's own sheet never shows
        EXPECT_EQ(c.pressed ? std::vector<ULONG>{0x1234} : std::vector<ULONG>{}, owner.button.activations);
        // Exactly one open of the compaction button's tag per configuration object, and none
        // without one.
        EXPECT_EQ(c.config ? std::vector<ULONG>{CCompactSupportWrapper::kCompactButton} : std::vector<ULONG>{},
                  owner.opened);
        // Back at the starting count: a button that was handed out has been released again, also
        // when it was disabled or its state could not be read.
        EXPECT_EQ(1, owner.button.refs);
    }
}

// The configuration object's wrapper, as the base of the sheet's property object builds it.
class ConfigWrapper final : public Config::Wrappers::IMAPIPropWrapperImpl {
public:
    // Adds nothing of its own, so every change these tests see in GetProps comes from the base
    // class.
    explicit ConfigWrapper(IMAPIProp *config) : IMAPIPropWrapperImpl(config) {}
};

// Holds a property object in memory and the wrapper around it. Tests write to the object directly
// and read through the wrapper, so a difference between the two is the wrapper's doing.
class CfgConfigProps : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: the MAPI allocators and CreateIProp used below need an initialized
        // MAPI.
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 1);
        ASSERT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                    m_config.Put()));
        m_wrapper = new ConfigWrapper(m_config.Get());
        m_wrapper->AddRef();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the wrapper may not exist
        // yet.
        if (m_wrapper) {
            m_wrapper->Release();
        }
        // Released by hand, because the member's own destructor would run after MAPIUninitialize.
        m_config = ComPtr<IPropData>();
        MAPIUninitialize();
    }
    void SetText(ULONG tag, const wchar_t *text)
    {
        // Each wide character is cut to one byte, which is right for plain ASCII texts such as the
        // ones used here.
        std::string narrow(text, text + wcslen(text));
        SPropValue v{};
        v.ulPropTag = tag;
        // The property type decides which member of the value union is read, so the pointer has to
        // be stored in the matching one.
        if (PROP_TYPE(tag) == PT_STRING8) {
            v.Value.lpszA = narrow.data();
        } else {
            v.Value.lpszW = const_cast<wchar_t *>(text);
        }
        ASSERT_EQ(S_OK, HrSetOneProp(m_config.Get(), &v));
    }
    void SetLong(ULONG tag, LONG value)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.l = value;
        ASSERT_EQ(S_OK, HrSetOneProp(m_config.Get(), &v));
    }
    // GetProps of one tag through the wrapper: the returned tag and text.
    std::pair<ULONG, std::wstring> Read(ULONG tag)
    {
        SizedSPropTagArray(1, tags) = {1, {tag}};
        ULONG count = 0;
        LPSPropValue values = nullptr;
        const HRESULT hr = m_wrapper->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
        // Tag 0 marks a failed call. That differs from a missing property, which comes back as a
        // PT_ERROR tag with an empty text.
        std::pair<ULONG, std::wstring> out{0, L"<failed>"};
        // The warning MAPI_W_ERRORS_RETURNED counts as success too, which is how an error slot
        // gets to the caller of Read.
        if (SUCCEEDED(hr) && count == 1) {
            out.first = values->ulPropTag;
            if (PROP_TYPE(values->ulPropTag) == PT_UNICODE) {
                out.second = values->Value.lpszW;
            } else if (PROP_TYPE(values->ulPropTag) == PT_STRING8) {
                out.second = std::wstring(values->Value.lpszA, values->Value.lpszA + strlen(values->Value.lpszA));
            } else {
                out.second = L"";
            }
        }
        MAPIFreeBuffer(values);
        return out;
    }

    ComPtr<IPropData> m_config;
    IMAPIProp *m_wrapper = nullptr;
};

// One property id in a narrow and a wide form: a test can store one and ask for the other.
constexpr ULONG kShareA = PROP_TAG(PT_STRING8, 0x6660);
constexpr ULONG kShareW = PROP_TAG(PT_UNICODE, 0x6660);
constexpr ULONG kPlace = PROP_TAG(PT_LONG, 0x6659);
constexpr ULONG kTrustA = PROP_TAG(PT_STRING8, 0x668A);
constexpr ULONG kTrustW = PROP_TAG(PT_UNICODE, 0x668A);

// Stores the folder once and varies just the store place. Place 1 empties the text, while 2, 3 and
// a missing place leave it as stored.
TEST_F(CfgConfigProps, TheExternalFolderReadsEmptyWhileTheStoreLivesInTheProfile)
{
    SetText(kShareW, L"D:\\Stores");
    struct Case {
        LONG place;  // 0: none
        ULONG asked;
        std::wstring text;
    } cases[] = {
        {1, kShareA, L""},           {1, kShareW, L""},          {2, kShareW, L"D:\\Stores"},
        {2, kShareA, L"D:\\Stores"}, {0, kShareW, L"D:\\Stores"}, {3, kShareW, L"D:\\Stores"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "place " << c.place << " tag " << std::hex << c.asked);
        SizedSPropTagArray(1, place) = {1, {kPlace}};
        // The object lives through all rows, so the place of the row before has to go first. The
        // row with place 0 follows one with 2 and would otherwise still see it.
        m_config->DeleteProps(reinterpret_cast<LPSPropTagArray>(&place), nullptr);
        if (c.place) {
            SetLong(kPlace, c.place);
        }
        // The tag is compared as well: an emptied folder is an empty string of the type asked for,
        // not an error slot.
        EXPECT_EQ(std::make_pair(c.asked, c.text), Read(c.asked));
    }
    // A store place of another type is no place.
    SizedSPropTagArray(1, place) = {1, {kPlace}};
    m_config->DeleteProps(reinterpret_cast<LPSPropTagArray>(&place), nullptr);
    // The same property id, but as the text "1". Matching by id alone would take it for place 1
    // and empty the folder.
    SetText(PROP_TAG(PT_UNICODE, 0x6659), L"1");
    EXPECT_EQ(std::make_pair(kShareW, std::wstring(L"D:\\Stores")), Read(kShareW));
}

TEST_F(CfgConfigProps, TheConnectionSecurityTextIsTheWideOne)
{
    // Neither width: the error slot as the object gives it.
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x668A), Read(kTrustA).first);
    SetText(kTrustA, L"Narrow");
    const auto narrow = Read(kTrustA);
    EXPECT_EQ(L"Narrow", narrow.second);
    SetText(kTrustW, L"Secure");
    // The narrow tag is asked for and the wide one comes back, so a caller has to read the value
    // by the returned tag and not by its own.
    EXPECT_EQ(std::make_pair(kTrustW, std::wstring(L"Secure")), Read(kTrustA));
    EXPECT_EQ(std::make_pair(kTrustW, std::wstring(L"Secure")), Read(kTrustW));
}

// Place 1 is set, so a read of the folder by its tag is edited. A read of all properties is not,
// and an error slot beside the folder stays where it was.
TEST_F(CfgConfigProps, AllValuesAndErrorSlotsPassAsTheObjectGivesThem)
{
    SetText(kShareW, L"D:\\Stores");
    SetLong(kPlace, 1);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // A null tag array asks for all properties. The folder then comes back as stored, although the
    // place is 1.
    ASSERT_EQ(S_OK, m_wrapper->GetProps(nullptr, MAPI_UNICODE, &count, &values));
    LPSPropValue share = PpropFindProp(values, count, kShareW);
    ASSERT_NE(nullptr, share);
    EXPECT_STREQ(L"D:\\Stores", share->Value.lpszW);
    MAPIFreeBuffer(values);

    // Puts a property that does not exist first, so the folder sits at index 1 and the edit has to
    // find it there.
    SizedSPropTagArray(2, tags) = {2, {PROP_TAG(PT_UNICODE, 0x6000), kShareW}};
    ASSERT_EQ(MAPI_W_ERRORS_RETURNED,
              m_wrapper->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x6000), values[0].ulPropTag);
    EXPECT_STREQ(L"", values[1].Value.lpszW);
    MAPIFreeBuffer(values);
}

TEST_F(CfgConfigProps, SetPropsAndOpenPropertyReachTheObject)
{
    SPropValue v{};
    v.ulPropTag = kShareW;
    v.Value.lpszW = const_cast<wchar_t *>(L"E:\\Kdb");
    ASSERT_EQ(S_OK, m_wrapper->SetProps(1, &v, nullptr));
    LPSPropValue read = nullptr;
    // Read from the object itself and not through the wrapper, so the value must really have
    // arrived there.
    ASSERT_EQ(S_OK, HrGetOneProp(m_config.Get(), kShareW, &read));
    EXPECT_STREQ(L"E:\\Kdb", read->Value.lpszW);
    MAPIFreeBuffer(read);
    LPUNKNOWN opened = nullptr;
    // The result is not fixed here; the wrapper has to give the same one as the object.
    EXPECT_EQ(m_config->OpenProperty(kShareW, &IID_IMAPIControl, 0, 0, &opened),
              m_wrapper->OpenProperty(kShareW, &IID_IMAPIControl, 0, 0, &opened));
}

// An advise sink that records what reaches it and counts its references.
class RecordingSink final : public IMAPIAdviseSink {
public:
    // The array pointer is kept just to compare identities. The index bytes are copied, because
    // the notification's memory need not outlive the callback.
    struct Seen {
        ULONG count;
        LPNOTIFICATION array;
        ULONG indexTag;
        std::vector<BYTE> indexBytes;
    };
    LONG refs = 1;
    std::vector<Seen> seen;

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override
    {
        const IID sink010F = {0x0000010F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
        if (riid == IID_IUnknown || riid == IID_IMAPIAdviseSink || riid == sink010F) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked, since one test releases from two threads and those calls may end up here.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override
    {
        Seen s{cNotif, lpNotifications, 0, {}};
        // The info member is a union, so its table part may be read just for this event type, and
        // a count of 0 or a null array has nothing to read.
        if (cNotif && lpNotifications && lpNotifications->ulEventType == fnevTableModified) {
            const SPropValue &index = lpNotifications->info.tab.propIndex;
            s.indexTag = index.ulPropTag;
            if (PROP_TYPE(index.ulPropTag) == PT_BINARY) {
                s.indexBytes.assign(index.Value.bin.lpb, index.Value.bin.lpb + index.Value.bin.cb);
            } else if (index.ulPropTag == PR_ROWID) {
                // A row id is kept as its four raw bytes, so one vector can hold either kind of
                // index.
                s.indexBytes.assign(reinterpret_cast<const BYTE *>(&index.Value.l),
                                    reinterpret_cast<const BYTE *>(&index.Value.l) + sizeof(LONG));
            }
        }
        seen.push_back(std::move(s));
        return 0;
    }
};

// A display table made with CreateTable: rows of PR_ROWID, PR_CONTROL_ID (row 3 has none) and a name.
class CfgDisplayTable : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        SizedSPropTagArray(3, columns) = {3, {PR_ROWID, PR_CONTROL_ID, PR_DISPLAY_NAME_W}};
        // PR_ROWID is the index column: a later HrModifyRows with the same row id changes that row
        // instead of adding one.
        ASSERT_EQ(S_OK, CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                    nullptr, TBLTYPE_DYNAMIC, PR_ROWID, reinterpret_cast<LPSPropTagArray>(&columns),
                                    m_data.Put()));
        for (LONG row = 1; row <= 3; ++row) {
            ASSERT_EQ(S_OK, Modify(row, L"initial"));
        }
        ASSERT_EQ(S_OK, m_data->HrGetView(nullptr, nullptr, 0, m_view.Put()));
    }
    void TearDown() override
    {
        // View before data and both before MAPIUninitialize; the members' destructors would run
        // too late for that.
        m_view = ComPtr<IMAPITable>();
        m_data = ComPtr<ITableData>();
        MAPIUninitialize();
    }
    static std::vector<BYTE> ControlId(LONG row)
    {
        // The first byte carries the row, so row 2 has C2 11 22 33 44 55 and no two rows share an
        // id.
        return {static_cast<BYTE>(0xC0 + row), 0x11, 0x22, 0x33, 0x44, 0x55};
    }
    HRESULT Modify(LONG row, const wchar_t *name)
    {
        std::vector<BYTE> id = ControlId(row);
        SPropValue values[3] = {};
        values[0].ulPropTag = PR_ROWID;
        values[0].Value.l = row;
        // Row 3 gets a number in place of the control id. The size written next shares the union
        // with that number, so its value is 6.
        values[1].ulPropTag = row == 3 ? PROP_TAG(PT_LONG, 0x6000) : PR_CONTROL_ID;
        values[1].Value.bin.cb = static_cast<ULONG>(id.size());
        values[1].Value.bin.lpb = id.data();
        values[2].ulPropTag = PR_DISPLAY_NAME_W;
        values[2].Value.lpszW = const_cast<wchar_t *>(name);
        SRowSet rows{};
        rows.cRows = 1;
        rows.aRow[0].cValues = 3;
        rows.aRow[0].lpProps = values;
        return m_data->HrModifyRows(0, &rows);
    }

    ComPtr<ITableData> m_data;
    ComPtr<IMAPITable> m_view;
};

// Two sinks listen to one view, the first through the wrapper and the second directly. The first
// should see the control id and the second the plain row id, which shows that the wrapper does not
// edit the shared notification.
TEST_F(CfgDisplayTable, AModifiedRowIsNamedByItsControlId)
{
    RecordingSink sheet;
    RecordingSink other;
    const size_t openBefore = Util::g_OpenWrappers.Count();
    auto *table = new CDisplayTableWrapper(m_view.Get());
    table->AddRef();
    EXPECT_EQ(openBefore + 1, Util::g_OpenWrappers.Count());
    ULONG connection = 0;
    ASSERT_EQ(S_OK, table->Advise(fnevTableModified, &sheet, &connection));
    ULONG otherConnection = 0;
    ASSERT_EQ(S_OK, m_view->Advise(fnevTableModified, &other, &otherConnection));

    ASSERT_EQ(S_OK, Modify(2, L"changed"));
    // Checked right after the change, with no waiting, so the notification has to arrive before
    // HrModifyRows returns.
    ASSERT_EQ(1u, sheet.seen.size());
    EXPECT_EQ(PR_CONTROL_ID, sheet.seen[0].indexTag);
    EXPECT_EQ(ControlId(2), sheet.seen[0].indexBytes);
    ASSERT_EQ(1u, other.seen.size());
    EXPECT_EQ(PR_ROWID, other.seen[0].indexTag);  // the table's own notification is left as it was

    // Row 3 has no control id, so there is nothing to name it by and the row id stays in the
    // index.
    ASSERT_EQ(S_OK, Modify(3, L"changed"));
    ASSERT_EQ(2u, sheet.seen.size());
    EXPECT_EQ(PR_ROWID, sheet.seen[1].indexTag);

    ASSERT_EQ(S_OK, table->Unadvise(connection));
    EXPECT_EQ(S_OK, m_view->Unadvise(otherConnection));
    table->Release();
    // The sink was held through an adapter made in Advise; after Unadvise and Release no reference
    // may be left on it.
    EXPECT_EQ(1, sheet.refs);
    EXPECT_EQ(1, other.refs);
    EXPECT_EQ(openBefore, Util::g_OpenWrappers.Count());
}

TEST_F(CfgDisplayTable, ANullSinkIsRefused)
{
    // Has to exist before the call, since it counts the lines written while it is alive.
    LogCapture capture;
    auto *table = new CDisplayTableWrapper(m_view.Get());
    table->AddRef();
    ULONG connection = 0;
    EXPECT_EQ(E_FAIL, table->Advise(fnevTableModified, nullptr, &connection));
    EXPECT_EQ(1u, capture.Count(Util::LogBits::Error, L"CDisplayTableWrapper::Advise -- NULL Advise Sink"));
    table->Release();
}

// Starts from one notification that is renamed and changes one condition at a time. Every other
// row has to reach the inner sink with the very same array pointer.
TEST(CfgAdviseSink, NotificationsItDoesNotNamePassUnchanged)
{
    BYTE id[] = {1, 2, 3, 4, 5};
    SPropValue withId[2] = {};
    withId[0].ulPropTag = PR_ROWID;
    withId[0].Value.l = 7;
    withId[1].ulPropTag = PR_CONTROL_ID;
    withId[1].Value.bin.cb = sizeof id;
    withId[1].Value.bin.lpb = id;
    SPropValue errorId[2] = {withId[0], withId[1]};
    errorId[1].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_CONTROL_ID));
    errorId[1].Value.err = MAPI_E_NOT_FOUND;
    SPropValue longId[2] = {withId[0], withId[1]};
    // Just the type in the tag changes, so a check of the property id alone would not notice it.
    longId[1].ulPropTag = PROP_TAG(PT_LONG, PROP_ID(PR_CONTROL_ID));

    // With its default arguments this builds the one kind that gets named: a modified row, indexed
    // by row id 7, which is also the row's own PR_ROWID.
    auto modified = [&](SPropValue *props, ULONG count, ULONG indexTag = PR_ROWID, ULONG event = TABLE_ROW_MODIFIED) {
        NOTIFICATION n{};
        n.ulEventType = fnevTableModified;
        n.info.tab.ulTableEvent = event;
        n.info.tab.propIndex.ulPropTag = indexTag;
        n.info.tab.propIndex.Value.l = 7;
        n.info.tab.row.cValues = count;
        n.info.tab.row.lpProps = props;
        return n;
    };
    struct Case {
        const char *name;
        std::vector<NOTIFICATION> notifications;
        ULONG count;
        bool nullArray;
        bool named;
    } cases[] = {
        {"named", {modified(withId, 2)}, 1, false, true},
        {"count 0", {modified(withId, 2)}, 0, false, false},
        {"null array", {}, 1, true, false},
        {"row without values", {modified(nullptr, 0)}, 1, false, false},
        {"control id an error", {modified(errorId, 2)}, 1, false, false},
        {"control id of another type", {modified(longId, 2)}, 1, false, false},
        {"index other than the row id", {modified(withId, 2, PROP_TAG(PT_LONG, 0x6001))}, 1, false, false},
        {"row added", {modified(withId, 2, PR_ROWID, TABLE_ROW_ADDED)}, 1, false, false},
        {"two notifications", {modified(withId, 2), modified(withId, 2)}, 2, false, false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink inner;
        auto *sink = new CAdviseSinkWrapper(&inner);
        sink->AddRef();
        // Taken before the call, to show afterwards that the caller's structures kept every byte.
        std::vector<NOTIFICATION> before = c.notifications;
        LPNOTIFICATION array = c.nullArray ? nullptr : c.notifications.data();
        sink->OnNotify(c.count, array);
        // Each row expects exactly one forward, also for a count of 0 and a null array.
        ASSERT_EQ(1u, inner.seen.size());
        EXPECT_EQ(c.count, inner.seen[0].count);
        if (c.named) {
            EXPECT_NE(array, inner.seen[0].array);  // a copy
            EXPECT_EQ(PR_CONTROL_ID, inner.seen[0].indexTag);
            EXPECT_EQ(std::vector<BYTE>(id, id + sizeof id), inner.seen[0].indexBytes);
        } else {
            EXPECT_EQ(array, inner.seen[0].array);
        }
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(0, memcmp(&before[i], &c.notifications[i], sizeof(NOTIFICATION)));  // the caller's stays
        }
        sink->Release();
        EXPECT_EQ(1, inner.refs);
    }
}

// Checks which object each interface query hands out and that the inner count follows the
// wrapper's.
TEST(CfgAdviseSink, ReferencesAndInterfaces)
{
    RecordingSink inner;
    auto *sink = new CAdviseSinkWrapper(&inner);
    EXPECT_EQ(1u, sink->AddRef());
    EXPECT_EQ(2, inner.refs);
    const IID sink010F = {0x0000010F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // The field wrapper tells whether the wrapper itself or the inner sink is returned. A query
    // for IID_IMAPIAdviseSink gives the inner one, so calls on that pointer bypass the renaming.
    struct Case {
        const IID *iid;
        bool wrapper;
        bool found;
    } cases[] = {{&IID_IUnknown, true, true},
                 {&sink010F, true, true},
                 {&IID_IMAPIAdviseSink, false, true},
                 {&IID_IMAPITable, false, false}};
    for (const Case &c : cases) {
        void *out = nullptr;
        const HRESULT hr = sink->QueryInterface(*c.iid, &out);
        EXPECT_EQ(c.found, SUCCEEDED(hr));
        if (!c.found) {
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ(2, inner.refs);  // a failed query changes no count
            continue;
        }
        // Converted through the interface type first, since a void pointer compares equal just
        // when it points to the same base part.
        EXPECT_EQ(c.wrapper ? static_cast<void *>(static_cast<IMAPIAdviseSink *>(sink)) : static_cast<void *>(&inner),
                  out);
        EXPECT_EQ(3, inner.refs);  // one inner reference for each reference on the wrapper
        // Released through the pointer that was returned; either way the inner count drops from 3
        // to 2.
        static_cast<IUnknown *>(out)->Release();
        EXPECT_EQ(2, inner.refs);
    }
    sink->Release();
    EXPECT_EQ(1, inner.refs);
}

// The wrapper has two references and each thread drops one. Whichever comes last must delete it,
// once.
TEST(CfgAdviseSink, TwoLastReleasesOnTwoThreadsDeleteOnce)
{
    RecordingSink inner;
    // Whether the two releases overlap is up to the scheduler, so the race gets 50 chances.
    for (int round = 0; round < 50; ++round) {
        auto *sink = new CAdviseSinkWrapper(&inner);
        sink->AddRef();
        sink->AddRef();
        std::thread a([sink] { sink->Release(); });
        std::thread b([sink] { sink->Release(); });
        a.join();
        b.join();
        // Anything but 1 means that a reference was given back twice or kept.
        ASSERT_EQ(1, inner.refs);
    }
}

}  // namespace Korvex::Test::CfgWrappersTest

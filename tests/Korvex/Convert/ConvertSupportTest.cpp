// The converters' MAPI services: over a provider's support object every call goes through with
// its arguments; over a client session one-off ids and the address book are not offered. Each
// adapter holds one reference on its object for its lifetime.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapispi.h>
#include <mapiutil.h>
#include <mapix.h>
#include <mspst.h>

#include <string>
#include <vector>

#include "Convert/MapiSessionConvertSup.h"
#include "Convert/MapiSupConvertSup.h"
#include "PstProfile.h"
#include "ProfileSandbox.h"
#include "TempDir.h"

namespace Korvex::Test::ConvertSupportTest {

// A support object that records what reaches it and answers with a code of its own per call.
class RecordingSupport final : public IMAPISupport {
public:
    static constexpr HRESULT kOneOffAnswer = 0x00040101;
    static constexpr HRESULT kOpenEntryAnswer = 0x00040102;
    static constexpr HRESULT kCompareAnswer = 0x00040103;
    static constexpr HRESULT kAddressBookAnswer = 0x00040104;

    LONG refs = 1;
    std::vector<std::wstring> calls;
    std::vector<ULONG> numbers;
    std::vector<const void *> pointers;

    STDMETHODIMP QueryInterface(REFIID, LPVOID *object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

    STDMETHODIMP CreateOneOff(LPTSTR name, LPTSTR type, LPTSTR address, ULONG flags, ULONG *size, LPENTRYID *id) override
    {
        calls.push_back(std::wstring(L"CreateOneOff ") + Text(name) + L" " + Text(type) + L" " + Text(address));
        numbers.push_back(flags);
        pointers = {size, id};
        return kOneOffAnswer;
    }
    STDMETHODIMP OpenEntry(ULONG size, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *object) override
    {
        calls.push_back(L"OpenEntry");
        numbers = {size, flags};
        pointers = {id, iid, type, object};
        return kOpenEntryAnswer;
    }
    STDMETHODIMP CompareEntryIDs(ULONG size1, LPENTRYID id1, ULONG size2, LPENTRYID id2, ULONG flags,
                                 ULONG *result) override
    {
        calls.push_back(L"CompareEntryIDs");
        numbers = {size1, size2, flags};
        pointers = {id1, id2, result};
        return kCompareAnswer;
    }
    STDMETHODIMP OpenAddressBook(LPCIID iid, ULONG flags, LPADRBOOK *book) override
    {
        calls.push_back(L"OpenAddressBook");
        numbers = {flags};
        pointers = {iid, book};
        return kAddressBookAnswer;
    }

    // Nothing else is asked of it.
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *) override { return Unexpected(); }
    STDMETHODIMP GetMemAllocRoutines(LPALLOCATEBUFFER *, LPALLOCATEMORE *, LPFREEBUFFER *) override { return Unexpected(); }
    STDMETHODIMP Subscribe(LPNOTIFKEY, ULONG, ULONG, LPMAPIADVISESINK, ULONG *) override { return Unexpected(); }
    STDMETHODIMP Unsubscribe(ULONG) override { return Unexpected(); }
    STDMETHODIMP Notify(LPNOTIFKEY, ULONG, LPNOTIFICATION, ULONG *) override { return Unexpected(); }
    STDMETHODIMP ModifyStatusRow(ULONG, LPSPropValue, ULONG) override { return Unexpected(); }
    STDMETHODIMP OpenProfileSection(LPMAPIUID, ULONG, LPPROFSECT *) override { return Unexpected(); }
    STDMETHODIMP RegisterPreprocessor(LPMAPIUID, LPTSTR, LPTSTR, LPSTR, LPSTR, ULONG) override { return Unexpected(); }
    STDMETHODIMP NewUID(LPMAPIUID) override { return Unexpected(); }
    STDMETHODIMP MakeInvalid(ULONG, LPVOID, ULONG, ULONG) override { return Unexpected(); }
    STDMETHODIMP SpoolerYield(ULONG) override { return Unexpected(); }
    STDMETHODIMP SpoolerNotify(ULONG, LPVOID) override { return Unexpected(); }
    STDMETHODIMP SetProviderUID(LPMAPIUID, ULONG) override { return Unexpected(); }
    STDMETHODIMP OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP *, LPMAPIPROP) override
    {
        return Unexpected();
    }
    STDMETHODIMP GetOneOffTable(ULONG, LPMAPITABLE *) override { return Unexpected(); }
    STDMETHODIMP Address(ULONG *, LPADRPARM, LPADRLIST *) override { return Unexpected(); }
    STDMETHODIMP Details(ULONG *, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPTSTR, ULONG) override
    {
        return Unexpected();
    }
    STDMETHODIMP NewEntry(ULONG, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG *, LPENTRYID *) override
    {
        return Unexpected();
    }
    STDMETHODIMP DoConfigPropsheet(ULONG, ULONG, LPTSTR, LPMAPITABLE, LPMAPIPROP, ULONG) override { return Unexpected(); }
    STDMETHODIMP CopyMessages(LPCIID, LPVOID, LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        return Unexpected();
    }
    STDMETHODIMP CopyFolder(LPCIID, LPVOID, ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG, LPMAPIPROGRESS,
                            ULONG) override
    {
        return Unexpected();
    }
    STDMETHODIMP DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                          LPSPropProblemArray *) override
    {
        return Unexpected();
    }
    STDMETHODIMP DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                             LPSPropProblemArray *) override
    {
        return Unexpected();
    }
    STDMETHODIMP DoProgressDialog(ULONG, ULONG, LPMAPIPROGRESS *) override { return Unexpected(); }
    STDMETHODIMP ReadReceipt(ULONG, LPMESSAGE, LPMESSAGE *) override { return Unexpected(); }
    STDMETHODIMP PrepareSubmit(LPMESSAGE, ULONG *) override { return Unexpected(); }
    STDMETHODIMP ExpandRecips(LPMESSAGE, ULONG *) override { return Unexpected(); }
    STDMETHODIMP UpdatePAB(ULONG, LPMESSAGE) override { return Unexpected(); }
    STDMETHODIMP DoSentMail(ULONG, LPMESSAGE) override { return Unexpected(); }
    STDMETHODIMP Preprocess(ULONG, ULONG, LPENTRYID) override { return Unexpected(); }
    STDMETHODIMP CompleteMsg(ULONG, ULONG, LPENTRYID) override { return Unexpected(); }
    STDMETHODIMP StoreLogoffTransports(ULONG *) override { return Unexpected(); }
    STDMETHODIMP StatusRecips(LPMESSAGE, LPADRLIST) override { return Unexpected(); }
    STDMETHODIMP WrapStoreEntryID(ULONG, LPENTRYID, ULONG *, LPENTRYID *) override { return Unexpected(); }
    STDMETHODIMP ModifyProfile(ULONG) override { return Unexpected(); }
    STDMETHODIMP IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE *) override { return Unexpected(); }
    STDMETHODIMP GetSvcConfigSupportObj(ULONG, LPMAPISUP *) override { return Unexpected(); }

private:
    static const wchar_t *Text(LPTSTR text) { return text ? reinterpret_cast<const wchar_t *>(text) : L"(null)"; }
    HRESULT Unexpected()
    {
        calls.push_back(L"unexpected");
        return MAPI_E_NO_SUPPORT;
    }
};

TEST(ConvertSupport, TheSupportAdapterPassesEveryCallThrough)
{
    RecordingSupport support;
    {
        MapiSupConvertSup adapter(&support);
        EXPECT_EQ(2, support.refs);
        EXPECT_EQ(&support, adapter.GetSupObj());
        EXPECT_EQ(2, support.refs);  // handed out without a reference

        ULONG size = 0;
        LPENTRYID id = nullptr;
        EXPECT_EQ(RecordingSupport::kOneOffAnswer,
                  adapter.CreateOneOff(L"Ann", L"SMTP", L"ann@x.test", MAPI_UNICODE, &size, &id));
        EXPECT_EQ(L"CreateOneOff Ann SMTP ann@x.test", support.calls.back());
        EXPECT_EQ(std::vector<ULONG>{MAPI_UNICODE}, support.numbers);
        EXPECT_EQ((std::vector<const void *>{&size, &id}), support.pointers);

        BYTE entry[8] = {1};
        ULONG type = 0;
        LPUNKNOWN object = nullptr;
        EXPECT_EQ(RecordingSupport::kOpenEntryAnswer,
                  adapter.OpenEntry(sizeof entry, reinterpret_cast<LPENTRYID>(entry), &IID_IMessage, MAPI_BEST_ACCESS,
                                    &type, &object));
        EXPECT_EQ(L"OpenEntry", support.calls.back());
        EXPECT_EQ((std::vector<ULONG>{sizeof entry, MAPI_BEST_ACCESS}), support.numbers);
        EXPECT_EQ((std::vector<const void *>{entry, &IID_IMessage, &type, &object}), support.pointers);

        BYTE other[4] = {2};
        ULONG result = 0;
        EXPECT_EQ(RecordingSupport::kCompareAnswer,
                  adapter.CompareEntryIDs(sizeof entry, reinterpret_cast<LPENTRYID>(entry), sizeof other,
                                          reinterpret_cast<LPENTRYID>(other), 0x10, &result));
        EXPECT_EQ((std::vector<ULONG>{sizeof entry, sizeof other, 0x10}), support.numbers);
        EXPECT_EQ((std::vector<const void *>{entry, other, &result}), support.pointers);

        LPADRBOOK book = nullptr;
        EXPECT_EQ(RecordingSupport::kAddressBookAnswer, adapter.OpenAddressBook(nullptr, AB_NO_DIALOG, &book));
        EXPECT_EQ(std::vector<ULONG>{AB_NO_DIALOG}, support.numbers);
        EXPECT_EQ((std::vector<const void *>{nullptr, &book}), support.pointers);
    }
    EXPECT_EQ(1, support.refs);
    EXPECT_EQ((std::vector<std::wstring>{L"CreateOneOff Ann SMTP ann@x.test", L"OpenEntry", L"CompareEntryIDs",
                                         L"OpenAddressBook"}),
              support.calls);
}

TEST(ConvertSupport, AdaptersOverNothingFailWithoutCalling)
{
    MapiSupConvertSup support(nullptr);
    MapiSessionConvertSup session(nullptr);
    ULONG type = 0;
    LPUNKNOWN object = nullptr;
    EXPECT_EQ(E_POINTER, support.OpenEntry(0, nullptr, nullptr, 0, &type, &object));
    EXPECT_EQ(E_POINTER, session.OpenEntry(0, nullptr, nullptr, 0, &type, &object));
    EXPECT_EQ(nullptr, support.GetSupObj());
}

// A client session over a profile with a personal-folders store.
class SessionConvertSupport : public testing::Test {
protected:
    void SetUp() override
    {
        ProfileSandbox::Clean();
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        m_initialized = true;
        KvxPstTest::PstProfile profile("RpcConvertSupport");
        ASSERT_EQ(S_OK, profile.Create());
        const std::string path = (m_dir / L"convert.kdb").string();
        SPropValue value{};
        value.ulPropTag = PR_PST_PATH;
        value.Value.lpszA = const_cast<char *>(path.c_str());
        ASSERT_EQ(S_OK, profile.Configure(1, &value));
        ASSERT_EQ(S_OK, profile.OpenStore(m_session, m_store));
    }
    void TearDown() override
    {
        m_store = {};
        if (m_session) {
            m_session->Logoff(0, 0, 0);
            m_session = {};
        }
        if (m_initialized) {
            MAPIUninitialize();
        }
        ProfileSandbox::Clean();
    }

    ULONG SessionRefs()
    {
        m_session->AddRef();
        return m_session->Release();
    }

    // A saved message with this subject in the store's IPM subtree; its entry id.
    std::vector<BYTE> SavedMessage(const wchar_t *subject)
    {
        LPSPropValue ipmId = nullptr;
        EXPECT_EQ(S_OK, HrGetOneProp(m_store.Get(), PR_IPM_SUBTREE_ENTRYID, &ipmId));
        if (!ipmId) {
            return {};
        }
        ULONG type = 0;
        KvxPlatform::ComPtr<IMAPIFolder> folder;
        HRESULT hr = m_store->OpenEntry(ipmId->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipmId->Value.bin.lpb), nullptr,
                                        MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(folder.Put()));
        MAPIFreeBuffer(ipmId);
        KvxPlatform::ComPtr<IMessage> message;
        if (SUCCEEDED(hr)) {
            hr = folder->CreateMessage(nullptr, 0, message.Put());
        }
        SPropValue value{};
        value.ulPropTag = PR_SUBJECT_W;
        value.Value.lpszW = const_cast<wchar_t *>(subject);
        if (SUCCEEDED(hr)) {
            hr = HrSetOneProp(message.Get(), &value);
        }
        if (SUCCEEDED(hr)) {
            hr = message->SaveChanges(KEEP_OPEN_READWRITE);
        }
        LPSPropValue id = nullptr;
        if (SUCCEEDED(hr)) {
            hr = HrGetOneProp(message.Get(), PR_ENTRYID, &id);
        }
        EXPECT_EQ(S_OK, hr);
        std::vector<BYTE> out;
        if (id) {
            out.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
        }
        MAPIFreeBuffer(id);
        return out;
    }

    TempDir m_dir;
    bool m_initialized = false;
    KvxPlatform::ComPtr<IMAPISession> m_session;
    KvxPlatform::ComPtr<IMsgStore> m_store;
};

TEST_F(SessionConvertSupport, ASessionOpensEntriesButMakesNoOneOffsAndNoAddressBook)
{
    std::vector<BYTE> id = SavedMessage(L"Converted");
    ASSERT_FALSE(id.empty());
    const ULONG before = SessionRefs();
    {
        MapiSessionConvertSup adapter(m_session.Get());
        EXPECT_EQ(before + 1, SessionRefs());
        EXPECT_EQ(nullptr, adapter.GetSupObj());

        ULONG size = 7;
        LPENTRYID oneOff = nullptr;
        EXPECT_EQ(MAPI_E_NO_SUPPORT, adapter.CreateOneOff(L"Ann", L"SMTP", L"ann@x.test", MAPI_UNICODE, &size, &oneOff));
        EXPECT_EQ(nullptr, oneOff);
        LPADRBOOK book = nullptr;
        EXPECT_EQ(MAPI_E_NO_SUPPORT, adapter.OpenAddressBook(nullptr, 0, &book));
        EXPECT_EQ(nullptr, book);

        const LPENTRYID entry = reinterpret_cast<LPENTRYID>(id.data());
        ULONG type = 0;
        KvxPlatform::ComPtr<IMessage> message;
        ASSERT_EQ(S_OK, adapter.OpenEntry(static_cast<ULONG>(id.size()), entry, nullptr, 0, &type,
                                          reinterpret_cast<LPUNKNOWN *>(message.Put())));
        EXPECT_EQ(static_cast<ULONG>(MAPI_MESSAGE), type);
        LPSPropValue subject = nullptr;
        ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), PR_SUBJECT_W, &subject));
        EXPECT_STREQ(L"Converted", subject->Value.lpszW);
        MAPIFreeBuffer(subject);

        ULONG same = FALSE;
        EXPECT_EQ(S_OK, adapter.CompareEntryIDs(static_cast<ULONG>(id.size()), entry, static_cast<ULONG>(id.size()),
                                                entry, 0, &same));
        EXPECT_TRUE(same);
    }
    EXPECT_EQ(before, SessionRefs());
}

}  // namespace Korvex::Test::ConvertSupportTest

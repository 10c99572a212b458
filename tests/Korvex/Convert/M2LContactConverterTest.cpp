// Outlook contacts and lists of a store of the personal-folders stand-in read into server contacts:
// the e-mail slots, file-as, dates, the upload table, list members against version 8 and older
// servers (sessions of the test server), user-defined fields and certificates.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClaimingStream.h"
#include "Convert/CertificateRecords.h"
#include "Convert/L2MContactConverter.h"
#include "Convert/M2LContactConverter.h"
#include "GuardedBytes.h"
#include "LogCapture.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/WrappedEntryId.h"
#include "OneOffSupport.h"
#include "PrimaryStoreEid.h"
#include "Rpc/UserSession.h"
#include "StoreTest.h"
#include "TestServer.h"
#include "TestTime.h"
#include "mimepp/Base64Encoder.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace m2l_contact_test {

using Mail::Contact;
using Mail::M2LContactConverter;
using Mapi::NamedProps;

// Reads contacts and distribution lists out of a test store and checks the server contact that
// results. The fixture's setters fill a message, and its Convert saves it, runs a fresh converter
// and returns the contact with the deleter it needs. List members depend on more: StoreSupport
// opens their entry ids, the loaded store module supplies the account, and a SessionScope must be
// alive because the server version decides between records and text. Notes and certificates are
// also tested as single steps through StepConverter. The last test works on random bytes without a
// store.
const wchar_t kProfile[] = L"M2LProfile";
// The property set in which user-defined fields have their names. A string name in another set is
// not uploaded, as the field test shows.
const GUID kPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The type part 0x1102 is PT_MV_BINARY: one property holds all the certificate slots.
constexpr ULONG kPrUserX509Certificate = 0x3A701102;
constexpr ULONG kPrStoreEntryId = 0x0FFB0102;

// Encodes without line breaks or a final newline, so the result can be compared with an attribute
// as one string.
std::string Base64(const std::vector<BYTE> &bytes)
{
    mimepp::Base64Encoder encoder;
    encoder.setMaxLineLen(0x7FFFFFFF);
    encoder.setSuppressFinalNewline(true);
    return encoder.encode(mimepp::String(reinterpret_cast<const char *>(bytes.data()), bytes.size())).c_str();
}

// Widens character by character, which is correct for ASCII such as Base64 and account names but
// does not decode UTF-8.
std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// Entry ids open as the store would: one-off ids as address entries (without a display name when
// theirs is empty), the store's own id as the store, and everything else through the store.
class StoreSupport : public OneOffSupport {
public:
    // A plain pointer to the fixture's store, without a reference of its own; SetUp fills it
    // before a test runs.
    IMsgStore *store = nullptr;
    std::vector<BYTE> storeId;
    // Counts how often the store itself was opened by its entry id. It is not reset between
    // conversions.
    int storeOpens = 0;
    // Sorts entry ids by their bytes and ignores the interface and flags the caller asks for.
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG *type, LPUNKNOWN *object) override
    {
        const BYTE *bytes = reinterpret_cast<const BYTE *>(id);
        // The length is tested first because the UID at offsets 4 to 19 is read next, and the
        // strings begin at offset 24.
        if (cb > 24 && std::memcmp(bytes + 4, kOneOffUid, 16) == 0) {
            return OpenOneOff(bytes, cb, type, object);
        }
        // The store's id must match in full, both length and bytes. Ids of messages in the store
        // fail this test and go on to the store's own OpenEntry.
        if (std::vector<BYTE>(bytes, bytes + cb) == storeId) {
            ++storeOpens;
            // The caller releases what it opens, so it gets a reference of its own and the
            // fixture's pointer stays valid.
            store->AddRef();
            *type = MAPI_STORE;
            *object = store;
            return S_OK;
        }
        // MAPI_BEST_ACCESS replaces the caller's flags, so the store grants the highest access it
        // can.
        return store->OpenEntry(cb, id, nullptr, MAPI_BEST_ACCESS, type, object);
    }

private:
    // Turns a one-off id into an address entry held in memory. Three terminated wide strings
    // follow each other from offset 24: name, address type and address. For "Cy Dee" of type SMTP
    // the name takes 14 bytes and the type starts at 38; that takes 10, so the address starts at
    // 48. The walk relies on the terminators and on the strings being Unicode.
    static HRESULT OpenOneOff(const BYTE *bytes, ULONG cb, ULONG *type, LPUNKNOWN *object)
    {
        const wchar_t *name = reinterpret_cast<const wchar_t *>(bytes + 24);
        const wchar_t *addressType = name + wcslen(name) + 1;
        const wchar_t *address = addressType + wcslen(addressType) + 1;
        (void)cb;
        LPPROPDATA entry = nullptr;
        // CreateIProp makes a property object without a store behind it. The reference it returns
        // is passed on to the caller.
        HRESULT hr = CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &entry);
        if (FAILED(hr)) {
            return hr;
        }
        SPropValue props[2] = {};
        // The address comes first in the array, so a count of 1 leaves out the display name. An
        // empty name thus becomes a missing property and not an empty one.
        props[0].ulPropTag = PR_EMAIL_ADDRESS_W;
        props[0].Value.lpszW = const_cast<wchar_t *>(address);
        props[1].ulPropTag = PR_DISPLAY_NAME_W;
        props[1].Value.lpszW = const_cast<wchar_t *>(name);
        entry->SetProps(*name ? 2 : 1, props, nullptr);
        *type = MAPI_MAILUSER;
        *object = entry;
        return S_OK;
    }
};

// A session of the test server for the profile, reporting the version, made the global one.
class SessionScope {
public:
    // Seeds an account on the test server, sets the version it reports and only then creates the
    // session, so that the session meets the right version. The profile is made the global one
    // last.
    explicit SessionScope(const std::string &version)
    {
        // The session's requests are XML documents.
        EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        const std::string account = "m2l-" + version.substr(0, 1) + "@korvex.test";
        TestServer server;
        EXPECT_EQ(200u, server.Control(L"POST", L"/seed",
                                       "{\"accounts\": [{\"name\": \"" + account + "\", \"password\": \"m2l-secret\"}]}")
                            .status);
        EXPECT_EQ(200u,
                  server.Control(L"POST", L"/account", "{\"account\": \"" + account + "\", \"version\": \"" + version + "\"}")
                      .status);
        // The session is created under kProfile, the same name the fixture passes to its
        // converters.
        Rpc::UserSession::CreateInstance(kProfile, Wide(account).c_str(), L"m2l-secret", server.Host().c_str(),
                                         server.Port(), FALSE, 1, nullptr, false, 0, FALSE);
        Rpc::UserSession::SetGlobalProfileName(kProfile);
    }
    // Undoes the constructor in reverse. The sessions go before CoUninitialize because their
    // requests use COM objects.
    ~SessionScope()
    {
        Rpc::UserSession::ReleaseSharedSessions();
        Rpc::UserSession::SetGlobalProfileName(L"");
        CoUninitialize();
    }
    // A copy would release the sessions and leave COM a second time.
    SessionScope(const SessionScope &) = delete;
    SessionScope &operator=(const SessionScope &) = delete;
};

// Exposes the certificate step, which Convert runs only with the session's answer.
class StepConverter : public M2LContactConverter {
public:
    using M2LContactConverter::AddContactCertificates;
    using M2LContactConverter::AddContactNotes;
    using M2LContactConverter::AddContactNotesHtml;
    using M2LContactConverter::M2LContactConverter;
};

// Exposes the certificate step of the opposite direction, so that a test can write slots with the
// real writer and read them back.
class L2MCertificateWriter : public Mail::L2MContactConverter {
public:
    using Mail::L2MContactConverter::AddContactCertificates;
    using Mail::L2MContactConverter::L2MContactConverter;
};

// Fixture for reading: setters for the property types the tests need, conversion with the right
// clean-up, and builders for plain and wrapped one-off ids.
class M2LContactTest : public ContactStoreTest {
protected:
    // The base class runs first, because the store it opens is needed here for both the pointer
    // and the entry id.
    void SetUp() override
    {
        ContactStoreTest::SetUp();
        m_support.store = m_store;
        m_support.storeId = Binary(m_store, PR_STORE_ENTRYID);
    }
    // Only tests that called LoadStoreStandIn have a module to free.
    void TearDown() override
    {
        if (m_module) {
            FreeLibrary(m_module);
        }
        ContactStoreTest::TearDown();
    }


    // Common path of the typed setters. The value starts zeroed, and the callback must fill the
    // union member that belongs to the tag's type.
    static void SetValue(IMessage *message, ULONG tag, const std::function<void(SPropValue &)> &fill)
    {
        SPropValue value{};
        value.ulPropTag = tag;
        fill(value);
        Set(message, value);
    }
    static void SetTime(IMessage *message, ULONG tag, const SYSTEMTIME &time)
    {
        const FILETIME ft = FileTimeOf(time);
        SetValue(message, tag, [&](SPropValue &v) { v.Value.ft = ft; });
    }
    // The bytes are taken by value because SBinary needs a writable pointer, and that memory must
    // last until Set returns.
    static void SetBinary(IMessage *message, ULONG tag, std::vector<BYTE> bytes)
    {
        SetValue(message, tag, [&](SPropValue &v) { v.Value.bin = SBinary{static_cast<ULONG>(bytes.size()), bytes.data()}; });
    }
    // Two layers of memory are in play: the SBinary array points into the byte vectors. Both are
    // locals of this call and stay unchanged until the property is set.
    static void SetMultiBinary(IMessage *message, ULONG tag, std::vector<std::vector<BYTE>> values)
    {
        std::vector<SBinary> bins;
        for (std::vector<BYTE> &bytes : values) {
            bins.push_back(SBinary{static_cast<ULONG>(bytes.size()), bytes.data()});
        }
        SetValue(message, tag, [&](SPropValue &v) {
            v.Value.MVbin.cValues = static_cast<ULONG>(bins.size());
            v.Value.MVbin.lpbin = bins.data();
        });
    }

    // Saves the message, then converts it. The pointer is null when the converter gives no
    // contact, so callers assert it before use. The contact outlives the converter, which ends
    // with this call, and is released through FreeContact instead of delete.
    std::unique_ptr<Contact, void (*)(Contact *)> Convert(IMessage *message)
    {
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        StepConverter converter(message, m_store, &m_support, kProfile);
        return {converter.Convert(), M2LContactConverter::FreeContact};
    }

    // Returns a marker for a missing attribute, which keeps it apart from one that is present but
    // empty. The date tests rely on that difference.
    static std::wstring Attr(const Contact &contact, const wchar_t *name)
    {
        const wchar_t *value = contact.Attributes().get(name);
        return value ? value : L"<none>";
    }

    // Builds a Unicode one-off id of type SMTP and copies it, so the MAPI buffer can be freed
    // here.
    std::vector<BYTE> OneOff(const wchar_t *name, const wchar_t *address)
    {
        ULONG cb = 0;
        ENTRYID *id = nullptr;
        m_support.CreateOneOff(const_cast<wchar_t *>(name), const_cast<wchar_t *>(L"SMTP"),
                               const_cast<wchar_t *>(address), MAPI_UNICODE, &cb, &id);
        std::vector<BYTE> bytes(reinterpret_cast<BYTE *>(id), reinterpret_cast<BYTE *>(id) + cb);
        MAPIFreeBuffer(id);
        return bytes;
    }
    // Puts the wrapper header with the given type byte in front of an id. The wrapped buffer comes
    // from Mapi's allocator and goes back through the matching FreeBuffer.
    static std::vector<BYTE> Wrapped(const std::vector<BYTE> &id, BYTE type)
    {
        ULONG cb = 0;
        Mapi::WrappedEntryId *wrapped = nullptr;
        EXPECT_TRUE(Mapi::WrapEntryID(static_cast<ULONG>(id.size()), reinterpret_cast<const ENTRYID *>(id.data()), type,
                                      &cb, &wrapped));
        std::vector<BYTE> bytes(reinterpret_cast<BYTE *>(wrapped), reinterpret_cast<BYTE *>(wrapped) + cb);
        Mapi::Memory::FreeBuffer(wrapped);
        return bytes;
    }

    // The store provider stand-in, answering the account of this test's store.
    void LoadStoreStandIn(const wchar_t *account)
    {
        m_module = LoadLibraryW((BinDir() + L"\\" + kPrimaryStoreModuleFolder + L"\\KVXSTORE32.dll").c_str());
        // A failed ASSERT leaves this function but not the test that called it.
        ASSERT_NE(nullptr, m_module);
        // GetProcAddress returns a generic function pointer; the step through void* allows the
        // cast to the real signature without a compiler warning.
        auto answer = reinterpret_cast<KvxAccountGuidAnswerFn>(
            reinterpret_cast<void *>(GetProcAddress(m_module, "KvxAccountGuidAnswer")));
        ASSERT_NE(nullptr, answer);
        answer(nullptr, 0, nullptr);
        // Ties the entry id of this test's store to the account. An empty account stands for a
        // store that has none.
        answer(m_support.storeId.data(), static_cast<ULONG>(m_support.storeId.size()), account);
    }

    StoreSupport m_support;
    HMODULE m_module = nullptr;
};

// Fills the three slots in three different ways to show which of a slot's texts is sent. The
// original entry id decides: with one the address goes out, and without one the original display
// name does.
TEST_F(M2LContactTest, EmailSlotsSendSmtpAddressesOrTheOriginalDisplayName)
{
    ComPtr<IMessage> message = NewContact();
    // Slot 1: an Exchange address picked from the address book.
    SetText(message.Get(), Named(NamedProps::PidLidEmail1EmailAddress, PT_UNICODE), L"/o=Org/cn=ann");
    SetText(message.Get(), Named(NamedProps::PidLidEmail1AddressType, PT_UNICODE), L"EX");
    // These bytes are no real entry id; it matters here that the property exists.
    SetBinary(message.Get(), Named(NamedProps::PidLidEmail1OriginalEntryId, PT_BINARY), {1, 2, 3});
    SetText(message.Get(), Named(NamedProps::PidLidEmail1OriginalDisplayName, PT_UNICODE), L"Ann (EX)");
    // Slot 2: typed in, without an original entry id.
    SetText(message.Get(), Named(NamedProps::PidLidEmail2EmailAddress, PT_UNICODE), L"ann@x.test");
    SetText(message.Get(), Named(NamedProps::PidLidEmail2AddressType, PT_UNICODE), L"SMTP");
    SetText(message.Get(), Named(NamedProps::PidLidEmail2OriginalDisplayName, PT_UNICODE), L"ann.home@x.test");
    // Slot 3: an SMTP address from the address book.
    SetText(message.Get(), Named(NamedProps::PidLidEmail3EmailAddress, PT_UNICODE), L"ann@work.test");
    // The odd capitals show that the address type is compared without regard to case.
    SetText(message.Get(), Named(NamedProps::PidLidEmail3AddressType, PT_UNICODE), L"sMtP");
    SetBinary(message.Get(), Named(NamedProps::PidLidEmail3OriginalEntryId, PT_BINARY), {4, 5, 6});
    LogCapture log;
    auto contact = Convert(message.Get());
    ASSERT_TRUE(contact);
    // An EX address is no use to the server, so the slot is left out and logged, even though it
    // has an original display name.
    EXPECT_EQ(L"<none>", Attr(*contact, L"email"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"Skipping non-SMTP address type - 'EX'"));
    EXPECT_EQ(L"ann.home@x.test", Attr(*contact, L"email2"));
    EXPECT_EQ(L"ann@work.test", Attr(*contact, L"email3"));
}

// A slot written by a plain MAPI client: the address, perhaps its type and display name, but no
// original entry id nor original display name.
TEST_F(M2LContactTest, SlotsWithOnlyTheAddressSendTheAddress)
{
    // A null text means that the property is not set at all, which differs from the empty address
    // in one of the cases.
    struct Case {
        const wchar_t *address, *type, *displayName, *originalDisplayName;
        const wchar_t *expected;
        size_t skipped;  // "Skipping non-SMTP" lines
    };
    // An address alone is enough, and a missing type counts as SMTP. The plain display name is not
    // sent, while an original display name still wins over the address. Neither an empty nor a
    // missing address gives an attribute, and neither is logged as a non-SMTP type.
    const Case cases[] = {
        {L"dana@x.test", L"SMTP", L"Dana (dana@x.test)", nullptr, L"dana@x.test", 0},
        {L"dana@x.test", L"smtp", nullptr, nullptr, L"dana@x.test", 0},
        {L"dana@x.test", nullptr, nullptr, nullptr, L"dana@x.test", 0},
        {L"dana@x.test", L"SMTP", nullptr, L"dana.home@x.test", L"dana.home@x.test", 0},
        {L"/o=Org/cn=dana", L"EX", L"Dana", nullptr, L"<none>", 1},
        {L"", L"SMTP", nullptr, nullptr, L"<none>", 0},
        {nullptr, L"SMTP", L"Dana", nullptr, L"<none>", 0},
    };
    const NamedProps::PropIdx slots[] = {NamedProps::PidLidEmail1EmailAddress, NamedProps::PidLidEmail2EmailAddress,
                                         NamedProps::PidLidEmail3EmailAddress};
    const wchar_t *attributes[] = {L"email", L"email2", L"email3"};
    for (const Case &c : cases) {
        for (int slot = 0; slot < 3; ++slot) {
            ComPtr<IMessage> message = NewContact();
            // Reaches a slot's other properties by their distance from its address: 2 for the
            // type, 3 for the display name and 4 for the original display name. This works as long
            // as the three slots are laid out alike in the enumeration.
            auto at = [&](int offset) { return static_cast<NamedProps::PropIdx>(slots[slot] + offset); };
            if (c.address) {
                SetText(message.Get(), Named(at(0), PT_UNICODE), c.address);
            }
            if (c.type) {
                SetText(message.Get(), Named(at(2), PT_UNICODE), c.type);
            }
            if (c.displayName) {
                SetText(message.Get(), Named(at(3), PT_UNICODE), c.displayName);
            }
            if (c.originalDisplayName) {
                SetText(message.Get(), Named(at(4), PT_UNICODE), c.originalDisplayName);
            }
            // A new capture for each conversion keeps the count of skipped slots from adding up
            // over the loops.
            LogCapture log;
            auto contact = Convert(message.Get());
            ASSERT_TRUE(contact);
            EXPECT_EQ(c.expected, Attr(*contact, attributes[slot])) << c.address << " slot " << slot + 1;
            EXPECT_EQ(c.skipped, log.Count(Util::LogBits::General, L"Skipping non-SMTP address type"))
                << c.address << " slot " << slot + 1;
            // A slot keeps its own attribute even when the ones before it are empty: slot 3 alone
            // gives email3, and email stays missing.
            for (int other = 0; other < 3; ++other) {
                if (other != slot) {
                    EXPECT_EQ(L"<none>", Attr(*contact, attributes[other])) << c.address << " slot " << slot + 1;
                }
            }
        }
    }
}

// A server contact written into the store and read back gives the server the same addresses.
TEST_F(M2LContactTest, AddressesOfAServerContactComeBackUnchanged)
{
    // The message is the one link between the two directions: the server contact and the writer
    // are gone before it is read back.
    ComPtr<IMessage> message = NewContact();
    {
        Contact server;
        server.SetAttribute(L"fullName", L"Anna Adler");
        server.SetAttribute(L"email", L"anna@korvex.test");
        server.SetAttribute(L"email2", L"anna.home@korvex.test");
        server.SetAttribute(L"email3", L"adler@work.test");
        std::map<long, std::wstring> idMap;
        Mail::L2MContactConverter writer(&server, &m_support, idMap, m_store, kProfile);
        writer.Convert(message.Get(), 0, 0);
    }
    auto contact = Convert(message.Get());
    ASSERT_TRUE(contact);
    EXPECT_EQ(L"anna@korvex.test", Attr(*contact, L"email"));
    EXPECT_EQ(L"anna.home@korvex.test", Attr(*contact, L"email2"));
    EXPECT_EQ(L"adler@work.test", Attr(*contact, L"email3"));
    EXPECT_EQ(L"Anna Adler", Attr(*contact, L"fullName"));
}

// Checks the file-as code made from the file-under id, and the custom text used when the id names
// no known format.
TEST_F(M2LContactTest, FileAsCodesAndTheCustomFileUnder)
{
    struct Case {
        const wchar_t *messageClass;
        LONG fileUnderId;  // 0: none
        const wchar_t *fileUnder;
        const wchar_t *fileAs, *nickname, *type;
    };
    // The ids 0x8017, 0x3A16 and 0x8019 become the codes 1, 3 and 4, and an id of all ones gives 8
    // with the text behind a colon. An id without a file-under text gives no attribute. A list
    // needs no id: its text becomes a custom file-as and also the nickname.
    const Case cases[] = {
        {L"IPM.Contact", 0x8019, L"Doe Ann", L"4", L"<none>", L"<none>"},
        {L"IPM.Contact", 0x8017, L"Doe, Ann", L"1", L"<none>", L"<none>"},
        {L"IPM.Contact", 0x3A16, L"Acme", L"3", L"<none>", L"<none>"},
        {L"IPM.Contact", static_cast<LONG>(0xFFFFFFFF), L"Team Blue", L"8:Team Blue", L"<none>", L"<none>"},
        {L"IPM.Contact", 0x8019, nullptr, L"<none>", L"<none>", L"<none>"},
        {L"IPM.DistList", 0, L"Rowing", L"8:Rowing", L"Rowing", L"group"},
    };
    for (const Case &c : cases) {
        ComPtr<IMessage> message = NewContact(c.messageClass);
        if (c.fileUnderId) {
            SetLong(message.Get(), Named(NamedProps::PidLidFileUnderId, PT_LONG), c.fileUnderId);
        }
        if (c.fileUnder) {
            SetText(message.Get(), Named(NamedProps::PidLidFileUnder, PT_UNICODE), c.fileUnder);
        }
        auto contact = Convert(message.Get());
        ASSERT_TRUE(contact);
        EXPECT_EQ(c.fileAs, Attr(*contact, L"fileAs")) << c.fileUnder;
        EXPECT_EQ(c.nickname, Attr(*contact, L"nickname")) << c.fileUnder;
        EXPECT_EQ(c.type, Attr(*contact, L"type")) << c.fileUnder;
    }
}

// Runs the same cases for both dates, with either the local property, the UTC one, both or neither
// set.
TEST_F(M2LContactTest, BirthdayAndAnniversaryFromTheLocalOrTheRoundedUtcDate)
{
    struct Case {
        const SYSTEMTIME *local, *utc;
        const wchar_t *expected;
    };
    const SYSTEMTIME morning = Time(1980, 6, 13, 11), evening = Time(1980, 6, 13, 23), old = Time(1900, 6, 13),
                     localDay = Time(1975, 2, 28);
    // A UTC time is rounded to the nearest day, since midnight in a zone ahead of UTC falls on the
    // evening before: 11:00 on the 13th stays the 13th, and 23:00 becomes the 14th. The local date
    // wins if both are set, and the year 1900 is sent as no year. With neither property the
    // attribute is present but empty.
    const Case cases[] = {
        {nullptr, &morning, L"1980-06-13"}, {nullptr, &evening, L"1980-06-14"}, {&old, nullptr, L"--06-13"},
        {&localDay, &evening, L"1975-02-28"}, {nullptr, nullptr, L""},
    };
    for (bool anniversary : {false, true}) {
        for (const Case &c : cases) {
            ComPtr<IMessage> message = NewContact();
            if (c.local) {
                SetTime(message.Get(),
                        Named(anniversary ? NamedProps::PidLidWeddingAnniversaryLocal : NamedProps::PidLidBirthdayLocal,
                              PT_SYSTIME),
                        *c.local);
            }
            if (c.utc) {
                SetTime(message.Get(), anniversary ? PR_WEDDING_ANNIVERSARY : PR_BIRTHDAY, *c.utc);
            }
            auto contact = Convert(message.Get());
            ASSERT_TRUE(contact);
            EXPECT_EQ(c.expected, Attr(*contact, anniversary ? L"anniversary" : L"birthday")) << c.expected;
            // The date that was not set is sent as empty text, so neither date can be taken for
            // the other.
            EXPECT_EQ(L"", Attr(*contact, anniversary ? L"birthday" : L"anniversary"));
        }
    }
    // A time past what the platform converts counts as none.
    ComPtr<IMessage> message = NewContact();
    // FileTimeToSystemTime refuses values with the highest bit set, and this one has all 64 bits
    // set.
    SetValue(message.Get(), PR_BIRTHDAY, [](SPropValue &v) { v.Value.ft = FILETIME{0xFFFFFFFF, 0xFFFFFFFF}; });
    auto contact = Convert(message.Get());
    ASSERT_TRUE(contact);
    EXPECT_EQ(L"", Attr(*contact, L"birthday"));
}

// Sets one property for each attribute of interest, in both named and tagged form, and checks the
// names they are uploaded under.
TEST_F(M2LContactTest, UploadTableNotesAndTheServerId)
{
    ComPtr<IMessage> message = NewContact();
    SetText(message.Get(), PR_DISPLAY_NAME_W, L"Ann Doe");
    SetText(message.Get(), PR_COMPANY_NAME_W, L"Acme");
    SetText(message.Get(), PR_RADIO_TELEPHONE_NUMBER_W, L"555-0100");
    // This page must not be sent; workURL takes its value from the named property set in the next
    // line.
    SetText(message.Get(), PR_BUSINESS_HOME_PAGE_W, L"http://not-sent.test");
    SetText(message.Get(), Named(NamedProps::PidLidHtml, PT_UNICODE), L"http://acme.test");
    SetText(message.Get(), Named(NamedProps::PidLidWorkAddressCity, PT_UNICODE), L"Bern");
    SetText(message.Get(), Named(NamedProps::PidLidContactUserField1, PT_UNICODE), L"U1");
    SetText(message.Get(), Named(NamedProps::PidLidContactUserField4, PT_UNICODE), L"U4");
    SetText(message.Get(), PR_BODY_W, L"Met at the fair");
    // The bytes 0xFC 0xDF are two letters of code page 1252. The literal is split because a hex
    // escape takes all the hex digits that follow, and the "e" would otherwise become part of it.
    const std::string html = "<p>Gr\xFC\xDF" "e</p>";
    SetBinary(message.Get(), PROP_TAG(PT_BINARY, 0x1013), std::vector<BYTE>(html.begin(), html.end()));
    // The code page tells the converter how to read the HTML bytes, which carry no charset of
    // their own here.
    SetLong(message.Get(), PROP_TAG(PT_LONG, 0x3FDE), 1252);
    SetLong(message.Get(), Named(NamedProps::PR_KORVEX_ID, PT_LONG), 4711);
    auto contact = Convert(message.Get());
    ASSERT_TRUE(contact);
    EXPECT_EQ(4711, contact->GetContId());
    const std::pair<const wchar_t *, const wchar_t *> expected[] = {
        {L"fullName", L"Ann Doe"},       {L"company", L"Acme"},    {L"Radio", L"555-0100"},
        {L"workURL", L"http://acme.test"}, {L"workCity", L"Bern"}, {L"outlookUserField1", L"U1"},
        {L"outlookUserField4", L"U4"},   {L"notes", L"Met at the fair"}, {L"notesHtml", L"<p>Gr\u00FC\u00DFe</p>"},
    };
    for (const auto &[name, value] : expected) {
        EXPECT_EQ(value, Attr(*contact, name)) << name;
    }
    // An attribute name can occur more than once, and Attr shows one value, so the entries are
    // counted to prove that no second URL was added.
    const auto urls = contact->Attributes().equal_range(L"workURL");
    EXPECT_EQ(1, std::distance(urls.first, urls.second)) << "the business home page is not sent";
    std::wstring name = L"unchanged";
    // An index without an attribute name leaves the caller's string as it was, so the result must
    // not be read as freshly set.
    M2LContactConverter::GetContactAttr(47, name);
    EXPECT_EQ(L"unchanged", name);
    M2LContactConverter::GetContactAttr(35, name);
    EXPECT_EQ(L"Radio", name);
}

// Bodies too large for GetProps come from their streams; other errors and HTML that does not
// convert give no text.
TEST_F(M2LContactTest, NotesFromTheirStreamsWhenGetPropsCannotHoldThem)
{
    // Calls the two note steps directly with the errors GetProps would report, so the outcome does
    // not depend on how much text this store returns inline.
    std::wstring body(3000, L'b');
    const std::string html = "<p>" + std::string(5000, 'h') + "</p>";
    ComPtr<IMessage> message = NewContact();
    SetText(message.Get(), PR_BODY_W, body);
    SetBinary(message.Get(), PROP_TAG(PT_BINARY, 0x1013), std::vector<BYTE>(html.begin(), html.end()));
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    StepConverter converter(message.Get(), m_store, &m_support, kProfile);
    // Builds what GetProps puts in place of a value it cannot give: the same property id with the
    // type PT_ERROR, and the reason in err.
    auto error = [](ULONG tag, SCODE code) {
        SPropValue value{};
        value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
        value.Value.err = code;
        return value;
    };
    SPropValue noCodePage = error(0x3FDE0003, MAPI_E_NOT_FOUND);
    struct Case {
        SCODE bodyError, htmlError;
        std::wstring notes, notesHtml;
    };
    // MAPI_E_NOT_ENOUGH_MEMORY sends both steps to the stream. MAPI_E_NOT_FOUND ends the search
    // for the plain body, but the HTML stream is still tried. Another error gives no text for
    // either, although the message does hold both.
    const Case cases[] = {
        {MAPI_E_NOT_ENOUGH_MEMORY, MAPI_E_NOT_ENOUGH_MEMORY, body, std::wstring(html.begin(), html.end())},
        {MAPI_E_NOT_FOUND, MAPI_E_NOT_FOUND, L"<none>", std::wstring(html.begin(), html.end())},
        {MAPI_E_CALL_FAILED, MAPI_E_CALL_FAILED, L"<none>", L"<none>"},
    };
    for (const Case &c : cases) {
        Contact contact;
        converter.AddContactNotes(&contact, error(PR_BODY_W, c.bodyError));
        converter.AddContactNotesHtml(&contact, error(0x10130102, c.htmlError), noCodePage);
        EXPECT_EQ(c.notes, Attr(contact, L"notes"));
        EXPECT_EQ(c.notesHtml, Attr(contact, L"notesHtml"));
    }
    // HTML in a code page that does not convert gives no text.
    Contact contact;
    SPropValue bytes{};
    bytes.ulPropTag = 0x10130102;
    // The size of 5 takes in the terminator behind the four characters.
    bytes.Value.bin = SBinary{5, reinterpret_cast<BYTE *>(const_cast<char *>("<p>\xFF"))};
    SPropValue badPage{};
    badPage.ulPropTag = 0x3FDE0003;
    badPage.Value.l = 12345;
    converter.AddContactNotesHtml(&contact, bytes, badPage);
    EXPECT_EQ(L"<none>", Attr(contact, L"notesHtml"));
}

// A stream whose size does not fit 32 bits, or that gives fewer bytes than it claims, gives no
// notes rather than a buffer's unread bytes.
TEST_F(M2LContactTest, BodyStreamsThatDoNotDeliverTheirSizeGiveNoNotes)
{
    // Cut to 32 bits, the first size would become 2 and look harmless. The others claim 400 bytes
    // and deliver 100 or none.
    const std::pair<ULONGLONG, ULONG> streams[] = {{0x100000002ULL, 0}, {400, 100}, {400, 0}};
    SPropValue tooLarge{};
    tooLarge.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_W));
    tooLarge.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
    // Just the tag differs; the error code that leads to the stream is the same for both bodies.
    SPropValue htmlTooLarge = tooLarge;
    htmlTooLarge.ulPropTag = PROP_TAG(PT_ERROR, 0x1013);
    SPropValue codePage{};
    codePage.ulPropTag = 0x3FDE0003;
    codePage.Value.l = 1252;
    for (const auto &[claimed, delivered] : streams) {
        ClaimingMessage message(claimed, delivered);
        Contact contact;
        {
            // The inner scope ends the converter before the contact is checked and before the
            // message on the stack goes away.
            StepConverter converter(&message, m_store, &m_support, kProfile);
            converter.AddContactNotes(&contact, tooLarge);
            converter.AddContactNotesHtml(&contact, htmlTooLarge, codePage);
        }
        EXPECT_EQ(L"<none>", Attr(contact, L"notes")) << claimed << " " << delivered;
        EXPECT_EQ(L"<none>", Attr(contact, L"notesHtml")) << claimed << " " << delivered;
    }
    // The same double delivering all it claims gives the text.
    ClaimingMessage whole(8, 8);
    Contact contact;
    {
        StepConverter converter(&whole, m_store, &m_support, kProfile);
        converter.AddContactNotesHtml(&contact, htmlTooLarge, codePage);
    }
    EXPECT_EQ(L"bbbbbbbb", Attr(contact, L"notesHtml"));
}

// Takes away first the message class and then the store. Each time Convert must return null and
// log why.
TEST_F(M2LContactTest, UnreadableMessagesGiveNoContact)
{
    ComPtr<IMessage> message = NewMessage(m_folder.Get());
    EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    {
        LogCapture log;
        StepConverter converter(message.Get(), m_store, &m_support, kProfile);
        // The stand-in gives new messages a class; without one the class read fails.
        SizedSPropTagArray(1, classTag) = {1, {PR_MESSAGE_CLASS_W}};
        // The class is deleted once the converter exists but before Convert runs, and the message
        // is not saved again. The cast is needed because SizedSPropTagArray declares a structure
        // of its own with the layout of SPropTagArray.
        message->DeleteProps(reinterpret_cast<SPropTagArray *>(&classTag), nullptr);
        Contact *contact = converter.Convert();
        EXPECT_EQ(nullptr, contact);
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"could not get message class prop..."));
    }
    // Without the store's named properties nothing is read.
    LogCapture log;
    StepConverter converter(message.Get(), nullptr, &m_support, kProfile);
    EXPECT_EQ(nullptr, converter.Convert());
    EXPECT_LE(1u, log.Count(Util::LogBits::Error, L"could not init name props..."));
}

// Converts one list under three server versions. Its seven members cover each kind of record as
// well as three that cannot be resolved, and a bad member must not cost the list its good ones.
TEST_F(M2LContactTest, ListMembersAsRecordsForVersion8AndAsTextForOlderServers)
{
    const wchar_t kAccount[] = L"{0C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}";
    LoadStoreStandIn(kAccount);
    ComPtr<IMessage> gal = NewContact();
    // A contact with a GAL reference becomes a G record that carries the reference.
    SetText(gal.Get(), Named(NamedProps::PR_KORVEX_GAL_REF, PT_UNICODE), L"uid=bob,ou=people");
    ComPtr<IMessage> local = NewContact();
    // A contact with a server id becomes a C record of account and id, here the account followed
    // by ":417".
    SetLong(local.Get(), Named(NamedProps::PR_KORVEX_ID, PT_LONG), 417);
    ComPtr<IMessage> noId = NewContact();
    ComPtr<IMessage> gone = NewContact();
    // The messages are saved before their entry ids are used, since the list refers to them by id.
    for (IMessage *m : {gal.Get(), local.Get(), noId.Get(), gone.Get()}) {
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    }
    // The id is read while the message still exists, which leaves a well-formed id that no longer
    // opens.
    const std::vector<BYTE> goneId = EntryIdOf(gone.Get());
    {
        KvxPstTest::EntryList doomed({goneId});
        ASSERT_EQ(S_OK, m_folder->DeleteMessages(doomed.Get(), 0, nullptr, 0));
    }
    const std::vector<BYTE> oneOff = OneOff(L"", L"a@x.test");
    const std::vector<BYTE> named = OneOff(L"Cy Dee", L"cy@x.test");
    std::vector<std::vector<BYTE>> members = {
        Wrapped(oneOff, Mapi::kWrappedOneOff),
        Wrapped(EntryIdOf(gal.Get()), Mapi::kWrappedMailboxContact),
        Wrapped(EntryIdOf(local.Get()), Mapi::kWrappedMailboxContact),
        named,                                                       // a bare one-off
        {1, 2, 3},                                                   // does not unwrap
        Wrapped(goneId, Mapi::kWrappedMailboxContact),               // deleted
        Wrapped(EntryIdOf(noId.Get()), Mapi::kWrappedMailboxContact),  // no server id
    };
    // The one-offs run parallel to the members, index by index. Each unresolved member therefore
    // still has an address that the text form can use.
    std::vector<std::vector<BYTE>> oneOffs(members.size(), oneOff);
    oneOffs[3] = named;
    ComPtr<IMessage> list = NewContact(L"IPM.DistList");
    SetMultiBinary(list.Get(), Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY), members);
    // Two one-offs against seven members: the lists cannot be paired up, so no member is uploaded,
    // yet the contact itself is still made with its type.
    SetMultiBinary(list.Get(), Named(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY),
                   {oneOff, named});
    {
        // Counts that differ upload no member.
        SessionScope session("8.8.15_GA_1");
        LogCapture log;
        auto contact = Convert(list.Get());
        ASSERT_TRUE(contact);
        EXPECT_EQ(0u, contact->GroupMembers().size());
        EXPECT_EQ(L"group", Attr(*contact, L"type"));
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Mismatched PR_CONTACT_MEMBERS (7) and PR_CONTACT_ONEOFFMEMBERS counts (2)"));
    }
    // Replaces the short list with one of seven entries, so both conversions below see matching
    // counts.
    SetMultiBinary(list.Get(), Named(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY), oneOffs);
    {
        SessionScope session("8.0.0_GA_1");
        LogCapture log;
        auto contact = Convert(list.Get());
        ASSERT_TRUE(contact);
        std::vector<std::pair<wchar_t, std::wstring>> records;
        for (const auto &member : contact->GroupMembers()) {
            records.emplace_back(member.type, member.value);
        }
        // Records keep the order of the members, and the three that fail simply leave no gap. A
        // one-off without a name becomes the address in brackets; in a record a name stands in
        // front without quotes.
        EXPECT_EQ((std::vector<std::pair<wchar_t, std::wstring>>{{L'I', L"<a@x.test>"},
                                                                 {L'G', L"uid=bob,ou=people"},
                                                                 {L'C', std::wstring(kAccount) + L":417"},
                                                                 {L'I', L"Cy Dee <cy@x.test>"}}),
                  records);
        EXPECT_EQ(L"group", Attr(*contact, L"type"));
        EXPECT_EQ(L"<none>", Attr(*contact, L"dlist"));
        // Each of the three bad members fails at a different step, and each step logs its own line
        // once: unwrapping, opening, and reading the server id.
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Failed to unwrap EID"));
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Failed to open contact msg"));
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Failed to read PR_KORVEX_ID"));
        // The counter covers the mismatch conversion as well as this one.
        EXPECT_EQ(2, m_support.storeOpens) << "the store of each contact record is opened, and released";
    }
    {
        SessionScope session("7.2.0_GA_1");
        auto contact = Convert(list.Get());
        ASSERT_TRUE(contact);
        EXPECT_EQ(0u, contact->GroupMembers().size());
        // The text form is built from the one-offs alone, so all seven entries appear, including
        // those whose member could not be resolved. Entries are joined by a bare comma, and here a
        // name is put in quotes.
        EXPECT_EQ(std::wstring(L"<a@x.test>,<a@x.test>,<a@x.test>,\"Cy Dee\" <cy@x.test>,<a@x.test>,<a@x.test>,<a@x.test>"),
                  Attr(*contact, L"dlist"));
        EXPECT_EQ(L"group", Attr(*contact, L"type"));
    }
}

// A C record needs the account of the store that holds the contact. With no account the member is
// left out, but the list is still converted.
TEST_F(M2LContactTest, ContactsOfAStoreWithoutAccountAreSkipped)
{
    LoadStoreStandIn(L"");
    ComPtr<IMessage> local = NewContact();
    SetLong(local.Get(), Named(NamedProps::PR_KORVEX_ID, PT_LONG), 417);
    ASSERT_EQ(S_OK, local->SaveChanges(KEEP_OPEN_READWRITE));
    const std::vector<BYTE> oneOff = OneOff(L"", L"a@x.test");
    ComPtr<IMessage> list = NewContact(L"IPM.DistList");
    SetMultiBinary(list.Get(), Named(NamedProps::PidLidDistributionListMembers, PT_MV_BINARY),
                   {Wrapped(EntryIdOf(local.Get()), Mapi::kWrappedMailboxContact)});
    SetMultiBinary(list.Get(), Named(NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY), {oneOff});
    SessionScope session("8.0.0_GA_1");
    LogCapture log;
    auto contact = Convert(list.Get());
    ASSERT_TRUE(contact);
    EXPECT_EQ(0u, contact->GroupMembers().size());
    // The failed lookup and the step that wanted the record each log a line, so one bad member
    // gives two.
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Can't find acnt guid"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Failed to add _members record"));
}

// Sets one field of each supported type, one of a type that is not supported and one in a foreign
// property set, then compares the texts.
TEST_F(M2LContactTest, UserDefinedFieldsOfPublicStringNames)
{
    ComPtr<IMessage> message = NewContact();
    // Registers the name if needed and returns its tag. The id comes back without a type, so the
    // wanted type is combined with it here.
    auto field = [&](const wchar_t *name, ULONG type, const GUID &set = kPublicStrings) {
        MAPINAMEID id{};
        id.lpguid = const_cast<GUID *>(&set);
        id.ulKind = MNID_STRING;
        id.Kind.lpwstrName = const_cast<wchar_t *>(name);
        MAPINAMEID *ids[] = {&id};
        Buffer<SPropTagArray> tags;
        EXPECT_EQ(S_OK, message->GetIDsFromNames(1, ids, MAPI_CREATE, &tags));
        return PROP_TAG(type, PROP_ID(tags->aulPropTag[0]));
    };
    // 01:30 UTC is still the day before in zones west of Greenwich, so a date taken straight from
    // UTC would show there.
    const SYSTEMTIME when = Time(2012, 3, 2, 1, 30);
    SetLong(message.Get(), field(L"shoeSize", PT_LONG), 42);
    SetValue(message.Get(), field(L"member", PT_BOOLEAN), [](SPropValue &v) { v.Value.b = TRUE; });
    // PT_CURRENCY counts ten-thousandths: 123400 is 12.34, and the text "$12" keeps the whole
    // units.
    SetValue(message.Get(), field(L"fee", PT_CURRENCY), [](SPropValue &v) { v.Value.cur.int64 = 123400; });
    SetValue(message.Get(), field(L"ratio", PT_DOUBLE), [](SPropValue &v) { v.Value.dbl = 0.5; });
    SetText(message.Get(), field(L"hobby", PT_UNICODE), L"rowing");
    SetTime(message.Get(), field(L"since", PT_SYSTIME), when);
    const wchar_t *keywords[] = {L"red"};
    // A multi-value string is type 0x101F, which gives no attribute but a warning that names the
    // field.
    SetValue(message.Get(), field(L"Keywords", PT_MV_UNICODE), [&](SPropValue &v) {
        v.Value.MVszW.cValues = 1;
        v.Value.MVszW.lppszW = const_cast<wchar_t **>(keywords);
    });
    const GUID otherSet = {0x00062004, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    SetText(message.Get(), field(L"elsewhere", PT_UNICODE, otherSet), L"not sent");
    LogCapture log;
    auto contact = Convert(message.Get());
    ASSERT_TRUE(contact);
    // The date of the machine's zone, as the field is shown in Outlook.
    SYSTEMTIME local{};
    // The null zone means the one set on this machine, so the expected text is computed the way
    // the user would see it.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &when, &local));
    wchar_t date[16];
    swprintf(date, 16, L"%4d-%02d-%02d", local.wYear, local.wMonth, local.wDay);
    const std::pair<const wchar_t *, std::wstring> expected[] = {
        {L"shoeSize", L"42"}, {L"member", L"TRUE"}, {L"fee", L"$12"},      {L"ratio", L"0.500000"},
        {L"hobby", L"rowing"}, {L"since", date},     {L"Keywords", L"<none>"}, {L"elsewhere", L"<none>"},
    };
    for (const auto &[name, value] : expected) {
        EXPECT_EQ(value, Attr(*contact, name)) << name;
    }
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning,
                            L"MAPI type 101f not supported: user defined field 'Keywords' will not be synced"));
}

// Certificate slots as the other direction writes them come back as the same bytes; bad slots
// give no attribute.
TEST_F(M2LContactTest, CertificatesOfRecordAndSignedDataSlots)
{
    // The changing byte pattern makes a shifted or shortened copy visible, which a single repeated
    // byte would not.
    std::vector<BYTE> certificate(1200);
    for (size_t i = 0; i < certificate.size(); ++i) {
        certificate[i] = static_cast<BYTE>(i * 7);
    }
    // The leading 0x30 marks this slot as signed data, in contrast to a slot made of records.
    std::vector<BYTE> signedData(3000, 0x42);
    signedData[0] = 0x30;
    ComPtr<IMessage> message = NewContact();
    {
        Contact server;
        server.SetAttribute(L"userCertificate", Wide(Base64(certificate)).c_str());
        server.SetAttribute(L"userSMIMECertificate", Wide(Base64(signedData)).c_str());
        std::map<long, std::wstring> idMap;
        L2MCertificateWriter writer(&server, &m_support, idMap, m_store, kProfile);
        writer.AddContactCertificates(message.Get(), server.Attributes());
    }
    // Records a slot may hold: a 4-byte key-exchange record, a record past the slot, lengths 0
    // and 65,535, and slots of 0 and 3 bytes.
    auto record = [](WORD tag, WORD length, size_t valueBytes) {
        std::vector<BYTE> bytes = {static_cast<BYTE>(tag), static_cast<BYTE>(tag >> 8), static_cast<BYTE>(length),
                                   static_cast<BYTE>(length >> 8)};
        bytes.resize(4 + valueBytes, 0x11);
        return bytes;
    };
    std::vector<std::vector<BYTE>> slots = {
        record(3, 4, 0), record(3, 40, 10), record(1, 0, 8), record(1, 65535, 8), {}, {1, 2, 3},
    };
    // The first record states 8 and has 4 + 4 bytes, so the walk steps exactly onto the second.
    // That one states 7 and has 4 + 3, which ends the slot at 15 bytes and gives a certificate of
    // three bytes.
    std::vector<BYTE> tail = record(1, 8, 4);
    const std::vector<BYTE> last = record(3, 7, 3);
    tail.insert(tail.end(), last.begin(), last.end());
    slots.push_back(tail);  // the key-exchange record ends exactly at the slot's end
    {
        Buffer<SPropValue> written;
        ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), kPrUserX509Certificate, &written));
        for (ULONG i = 0; i < written->Value.MVbin.cValues; ++i) {
            const SBinary &bin = written->Value.MVbin.lpbin[i];
            // The slots from the writer go to the front in their own order. The hand-made ones
            // therefore start at index 2, which is the number the log lines below refer to.
            slots.insert(slots.begin() + i, std::vector<BYTE>(bin.lpb, bin.lpb + bin.cb));
        }
    }
    // Replaces the whole property, so the slots read are the two written ones followed by the
    // seven built here.
    SetMultiBinary(message.Get(), kPrUserX509Certificate, slots);
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    LogCapture log;
    StepConverter converter(message.Get(), m_store, &m_support, kProfile);
    Contact contact;
    converter.AddContactCertificates(&contact);
    std::vector<std::wstring> records, signedSlots;
    for (auto [it, end] = contact.Attributes().equal_range(L"userCertificate"); it != end; ++it) {
        records.push_back(it->second);
    }
    for (auto [it, end] = contact.Attributes().equal_range(L"userSMIMECertificate"); it != end; ++it) {
        signedSlots.push_back(it->second);
    }
    // Two slots give a certificate, the writer's record and the one at the slot's very end. The
    // bytes come back without the 28 that the writer put around them.
    EXPECT_EQ((std::vector<std::wstring>{Wide(Base64(certificate)), Wide(Base64({0x11, 0x11, 0x11}))}), records);
    EXPECT_EQ((std::vector<std::wstring>{Wide(Base64(signedData))}), signedSlots);
    // Slot 2 states a length of 4, which leaves nothing after the header. Slot 3 states 40 but
    // holds 14 bytes.
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Invalid <LENGTH> in <REC> for KeyExchangeCertificate in certificate 2"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"In certificate 3, <REC> len exceeds slot size"));
    // The slots with index 2 to 7 yield no certificate: the two with bad key-exchange records, the
    // lengths 0 and 65535, and the slots too short for a header.
    EXPECT_EQ(6u, log.Count(Util::LogBits::Error, L"No KeyExchangeCertificate tag in certificate"));
}

// Random slots, each ending where a no-access page begins: the walk never reads past a slot and
// only finds records that lie inside it.
TEST(CertificateRecordFuzz, TheWalkStaysInsideEverySlot)
{
    std::mt19937 random(TestSeed(20261217));
    for (int round = 0; round < 4000; ++round) {
        // Sizes run from 0 to 63, which includes slots too short for one header.
        std::vector<BYTE> bytes(random() % 64);
        for (BYTE &b : bytes) {
            const unsigned pick = random() % 8;
            // Three picks in eight give the bytes 3, 0 or 4. Purely random bytes would seldom form
            // the wanted tag with a length that fits, and the walk would rarely get far.
            b = pick == 0 ? 3 : pick == 1 ? 0 : pick == 2 ? 4 : static_cast<BYTE>(random());
        }
        GuardedBytes guarded(bytes);
        const SBinary slot{guarded.Size(), guarded.Data()};
        const Mail::KeyExchangeRecord record = Mail::FindKeyExchangeCertificate(slot);
        if (record.result == Mail::KeyExchangeRecord::Found) {
            // A record's data starts behind its 4-byte header, so it cannot lie before offset 4.
            // This check has to come first, because the last one reads 4 bytes back from the data
            // to find the tag.
            ASSERT_GE(record.data, guarded.Data() + 4);
            ASSERT_LE(record.data + record.size, guarded.Data() + guarded.Size());
            ASSERT_EQ(3, record.data[-4]);
        }
    }
}

}  // namespace m2l_contact_test
}  // namespace Korvex::Test

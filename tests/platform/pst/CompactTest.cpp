// Compaction through the personal-folders service: the sheet's "Compact Now" control (reached the way
// the service configuration presses it, OpenProperty(0x66F4000D, IID_IMAPIControl) on the sheet's
// property object, and clicked on the sheet MAPI shows) shrinks a store whose messages were deleted
// and keeps every other byte for byte, also while a logon has the store open.
#include "PstFixture.h"
#include "PstProfile.h"

#include "ProfileSandbox.h"
#include "ScriptedUi.h"
#include "WindowDriver.h"
#include "WindowText.h"

#include "KvxMapiConfigSheet.h"

#include "store/PropCodec.h"
#include "store/Store.h"
#include "store/StoreRegistry.h"

#include "db/SqlTransaction.h"

#include <mapiguid.h>
#include <mspst.h>

#include <map>

namespace KvxPstTest {
namespace {

using KvxPst::Cell;
using KvxPst::PropCodec;
using KvxPst::Store;

// PROP_TAG puts the id into the high word and the type into the low one: 0x66F4 with PT_OBJECT
// (0x000D) gives 0x66F4000D.
constexpr ULONG kCompactButton = PROP_TAG(PT_OBJECT, 0x66F4);
// bench/pst compacts 10,000 messages of which 5,000 were deleted; the suite a fifth of that.
constexpr int kMessages = 2000;

// Gives the service's entry point for Sheet() to call directly, without MAPI in between; nullptr
// when the DLL or its export is not found.
MSGSERVICEENTRY *ServiceEntry()
{
    // Loaded on the first call and not freed, so the returned function pointer stays good for the
    // life of the process. A failed load is remembered too: later calls do not try again.
    static HMODULE module = LoadLibraryW(L"mspst32.dll");
    return module ? reinterpret_cast<MSGSERVICEENTRY *>(reinterpret_cast<void *>(GetProcAddress(module, "PSTServiceEntry")))
                  : nullptr;
}

// Every property of every message of a folder, whole.
using Snapshot = std::map<int64_t, std::vector<std::pair<ULONG, std::pair<ULONG, std::vector<BYTE>>>>>;

// Reads through the store layer rather than MAPI, so two snapshots compare the stored cells.
// Messages are keyed by oid, so their order in Children() does not matter; the properties of a
// message sit in a vector, so for them the order of LoadProps() counts.
Snapshot Take(Store &store, int64_t folder)
{
    Snapshot out;
    for (const auto &row : store.Children(folder, KvxPst::kNodeMessage)) {
        // The entry is made before a property is read, so a message without properties still
        // counts in size().
        auto &props = out[row.oid];
        for (auto &[id, cell] : store.LoadProps(row.oid)) {
            // A lazy cell does not carry its whole value; it is loaded here and decoded by its
            // type, or a damaged tail of a long body would go unnoticed.
            const Cell whole = cell.Lazy() ? PropCodec::FromWhole(cell.type, store.LoadWhole(row.oid, id)) : cell;
            std::vector<BYTE> bytes = whole.bytes ? *whole.bytes : std::vector<BYTE>();
            // A fixed-size value has no byte buffer; the raw memory of its integer stands in for
            // it, so that one byte comparison serves both kinds.
            if (!whole.IsBytes()) {
                const auto *p = reinterpret_cast<const BYTE *>(&whole.i);
                bytes.assign(p, p + sizeof whole.i);
            }
            // The type goes in beside the bytes: a value that kept its bytes but changed its type
            // makes the snapshots differ.
            props.emplace_back(id, std::make_pair(whole.type, std::move(bytes)));
        }
    }
    return out;
}

// Build() writes and thins out a store below MAPI and closes it, Sheet() runs the service's
// configuration up to its property object, and Control() takes the button from that object. The
// tests then press it and look at the file again, by size, by snapshot or through a logon.
class CompactTest : public PstTest {
protected:
    void SetUp() override
    {
        // Cleaned before the fixture starts, so that profiles left by a run that broke off do not
        // reach this one; TearDown() goes the other way round, the fixture first.
        Korvex::Test::ProfileSandbox::Clean();
        PstTest::SetUp();
    }
    void TearDown() override
    {
        PstTest::TearDown();
        Korvex::Test::ProfileSandbox::Clean();
    }

    // A store of count messages, written in one transaction, of which every second one is then
    // deleted in another; returns what is left.
    Snapshot Build(int count = 200)
    {
        // The local pointer goes at the end of Build(), after the snapshot is taken, so callers
        // find the file closed and can measure or remove it.
        auto store = KvxPst::StoreRegistry::Open(StorePath(), true, MAPIUID{{1, 2, 3}}, L"Compact");
        const int64_t folder = store->IpmOid();
        std::vector<int64_t> oids(count);
        for (auto &oid : oids) {
            // Reserved ahead of the writes, so that the deleting loop below can name the messages
            // by index.
            oid = store->ReserveOid();
        }
        const std::wstring body(700, L'x');  // past the indexed prefix: kept as a large value too
        {
            KvxPst::SqlTransaction txn(store->Db());
            for (int i = 0; i < count; ++i) {
                store->InsertObject({oids[i], KvxPst::kNodeMessage, folder, 0, 1});
                store->WriteProp(oids[i], folder, PROP_ID(PR_SUBJECT_W), PropCodec::Text(L"Message " + std::to_wstring(i)));
                store->WriteProp(oids[i], folder, PROP_ID(PR_BODY_W), PropCodec::Text(body + std::to_wstring(i)));
                // The survivors have odd i, and 1, 3, 5 give 1, 0, 2: all three values are still
                // present after the deletion.
                store->WriteProp(oids[i], folder, PROP_ID(PR_MESSAGE_FLAGS), PropCodec::Long(i % 3));
            }
            txn.Commit();
        }
        {
            KvxPst::SqlTransaction txn(store->Db());
            // Deletes i = 0, 2, 4 and so on, which leaves count / 2 messages: 100 of 200, 1000 of
            // 2000.
            for (int i = 0; i < count; i += 2) {
                store->DeleteTree(oids[i]);
            }
            txn.Commit();
        }
        return Take(*store, folder);
    }

    // Configures the service for the store file and opens its sheet; sheet gets the property object.
    HRESULT Sheet(const std::function<void(IMAPIProp *)> &sheet)
    {
        PstProfile profile("PstCompact");
        HRESULT hr = profile.Create();
        if (FAILED(hr)) {
            return hr;
        }
        // Two bytes for each wide character, as a double-byte code page may need; the length of -1
        // has the terminating null converted as well.
        char narrow[MAX_PATH * 2] = {};
        ::WideCharToMultiByte(CP_ACP, 0, StorePath().c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
        SPropValue path{};
        path.ulPropTag = PR_PST_PATH;
        path.Value.lpszA = narrow;
        // Writes the path into the profile. The entry point below is called without values, so the
        // profile is where it has to find the file.
        hr = profile.Configure(1, &path);
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<IProviderAdmin> admin = profile.ProviderAdmin();
        ComPtr<SupportDouble> support(new SupportDouble());
        // Takes the place of MAPI's sheet: the test works on the property object while the service
        // waits, and S_OK answers as if the user had pressed OK.
        support->configSheet = [&](LPMAPITABLE, LPMAPIPROP props) -> HRESULT {
            sheet(props);
            return S_OK;
        };
        // SERVICE_UI_ALWAYS asks for the sheet although the path is already configured; without
        // the sheet the callback would not run.
        return ServiceEntry()(nullptr, nullptr, support.Get(), 0, SERVICE_UI_ALWAYS, MSG_SERVICE_CONFIGURE, 0, nullptr,
                              admin.Get(), nullptr);
    }

    // Uses EXPECT because ASSERT needs a void function; on failure the returned pointer is empty.
    static ComPtr<IMAPIControl> Control(IMAPIProp *props)
    {
        ComPtr<IMAPIControl> control;
        EXPECT_EQ(S_OK, props->OpenProperty(kCompactButton, &IID_IMAPIControl, 0, 0,
                                            reinterpret_cast<LPUNKNOWN *>(control.Put())));
        return control;
    }
};

TEST_F(CompactTest, CompactNowShrinksTheFileAndKeepsEveryMessage)
{
    const Snapshot before = Build(kMessages);
    // Makes sure there is something to lose: two empty snapshots would compare equal as well.
    ASSERT_EQ(static_cast<size_t>(kMessages / 2), before.size());
    const auto sizeBefore = std::filesystem::file_size(StorePath());  // the store is closed: no journal

    // Stays E_FAIL if the sheet's callback does not get as far as Activate(), so a sheet that was
    // not shown fails the test.
    HRESULT activated = E_FAIL;
    ASSERT_EQ(S_OK, Sheet([&](IMAPIProp *props) {
        ComPtr<IMAPIControl> control = Control(props);
        ASSERT_TRUE(control);
        // 99 is neither MAPI_ENABLED nor MAPI_DISABLED, so GetState() must have written the value
        // that is checked.
        ULONG state = 99;
        EXPECT_EQ(S_OK, control->GetState(0, &state));
        EXPECT_EQ(static_cast<ULONG>(MAPI_ENABLED), state);
        activated = control->Activate(0, 0);
    }));
    EXPECT_EQ(S_OK, activated);
    const auto sizeAfter = std::filesystem::file_size(StorePath());
    // Half the messages are gone, but the file has fixed parts as well, so the bound is three
    // quarters and not a half: 4,000,000 bytes must drop below 3,000,000.
    EXPECT_LT(sizeAfter, sizeBefore * 3 / 4) << sizeBefore << " -> " << sizeAfter;

    auto store = KvxPst::StoreRegistry::Open(StorePath(), false, MAPIUID{}, L"");
    EXPECT_TRUE(before == Take(*store, store->IpmOid()));
}

TEST_F(CompactTest, TheServiceShowsItsSheetWhereCompactNowCompactsTheFile)
{
    const Snapshot before = Build(kMessages);
    const auto sizeBefore = std::filesystem::file_size(StorePath());
    PstProfile profile("PstSheet");
    ASSERT_EQ(S_OK, profile.Create());
    SPropValue settings[2] = {};
    settings[0].ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(PR_PST_PATH));
    // A named copy, because the property value points into it until Configure() has returned.
    const std::wstring path = StorePath().wstring();
    settings[0].Value.lpszW = const_cast<wchar_t *>(path.c_str());
    settings[1].ulPropTag = PR_DISPLAY_NAME_W;
    settings[1].Value.lpszW = const_cast<wchar_t *>(L"Archive");
    ASSERT_EQ(S_OK, profile.Configure(2, settings));

    // The page: the file's label and edit, the name's, and the button (KvxMapiConfigSheet.h).
    constexpr int kFile = KVX_CONFIGSHEET_FIRST_ID + 2;
    constexpr int kName = KVX_CONFIGSHEET_FIRST_ID + 4;
    constexpr int kCompactNow = KVX_CONFIGSHEET_FIRST_ID + 5;
    Korvex::Test::ScriptedUi ui;
    // The script has to be in place before the Configure() call that opens the sheet; it runs
    // inside that call and ends the sheet itself.
    ui.RunPlatformWindow(KVX_CONFIGSHEET_KIND, [&](HWND sheet) {
        Korvex::Test::WindowDriver d(sheet);
        EXPECT_EQ(L"Personal Folders", Korvex::Test::WindowText(sheet));
        EXPECT_EQ(L"File:", d.Text(kFile - 1));
        EXPECT_EQ(path, d.Text(kFile));
        EXPECT_EQ(L"Archive", d.Text(kName));
        EXPECT_NE(0, GetWindowLongPtrW(d.Control(kName), GWL_STYLE) & ES_READONLY);
        EXPECT_EQ(L"Compact Now", d.Text(kCompactNow));
        EXPECT_TRUE(d.Enabled(kCompactNow));
        EXPECT_TRUE(d.Click(kCompactNow));
        // Measured with the sheet still open: the click compacts, not the OK that follows.
        const auto sizeAfter = std::filesystem::file_size(StorePath());
        EXPECT_LT(sizeAfter, sizeBefore * 3 / 4) << sizeBefore << " -> " << sizeAfter;
        EXPECT_TRUE(d.Enabled(kCompactNow));
        d.PressOk();
    });
    EXPECT_EQ(S_OK, profile.Configure(0, nullptr, SERVICE_UI_ALWAYS | MAPI_UNICODE));
    auto store = KvxPst::StoreRegistry::Open(StorePath(), false, MAPIUID{}, L"");
    EXPECT_TRUE(before == Take(*store, store->IpmOid()));
    // Lets go of the file before the sheet is opened a second time.
    store.reset();
    // Cancelled, and in 8-bit texts, the sheet shows the same.
    ui.RunPlatformWindow(KVX_CONFIGSHEET_KIND, [&](HWND sheet) {
        Korvex::Test::WindowDriver d(sheet);
        EXPECT_EQ(L"Personal Folders", Korvex::Test::WindowText(sheet));
        EXPECT_EQ(path, d.Text(kFile));
        d.PressCancel();
    });
    EXPECT_EQ(MAPI_E_USER_CANCEL, profile.Configure(0, nullptr, SERVICE_UI_ALWAYS));
}

TEST_F(CompactTest, AnOpenStoreIsCompactedUnderItsLogon)
{
    const size_t kept = Build().size();
    Open();
    // Opened before the compaction and asked again after it, so the folder object too has to
    // survive the file being rewritten under it.
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMessage> m = NewMessage(ipm.Get());
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"written during the logon");
    Set(m.Get(), subject);
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));

    HRESULT activated = E_FAIL;
    // Sheet() sets up a profile of its own for the same file while m_logon still holds the store.
    ASSERT_EQ(S_OK, Sheet([&](IMAPIProp *props) { activated = Control(props)->Activate(0, 0); }));
    EXPECT_EQ(S_OK, activated);
    ComPtr<IMessage> again = OpenMessage(m_logon.store.Get(), Binary(m.Get(), PR_ENTRYID));
    EXPECT_EQ(L"written during the logon", Text(again.Get(), PR_SUBJECT_W));
    // Build() leaves 100 messages, and the one saved during the logon makes 101.
    EXPECT_EQ(static_cast<LONG>(kept + 1), Long(ipm.Get(), PR_CONTENT_COUNT));
}

TEST_F(CompactTest, TheControlIsDisabledWithoutTheFile)
{
    Build();
    ASSERT_EQ(S_OK, Sheet([&](IMAPIProp *props) {
        ComPtr<IMAPIControl> control = Control(props);
        ASSERT_TRUE(control);
        // Removed after the control was handed out, so GetState() and Activate() have to look at
        // the file when they are called.
        std::filesystem::remove(StorePath());
        ULONG state = 99;
        EXPECT_EQ(S_OK, control->GetState(0, &state));
        EXPECT_EQ(static_cast<ULONG>(MAPI_DISABLED), state);
        EXPECT_EQ(MAPI_E_NOT_FOUND, control->Activate(0, 0));
        ComPtr<IUnknown> other;
        EXPECT_TRUE(FAILED(props->OpenProperty(kCompactButton, &IID_IMAPITable, 0, 0,
                                               reinterpret_cast<LPUNKNOWN *>(other.Put()))));
    }));
}

}  // namespace
}  // namespace KvxPstTest

// Server tags carried into Outlook 2007 and later through a store that MAPI logged on: categories
// made and renamed, the pending renames in the default store's inbox and the keyword updater that
// applies them to the items.
#include <windows.h>
#include <mapiutil.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IdMap/CKeywordsUpdater.h"
#include "IdMap/DefaultStoreInbox.h"
#include "IdMap/OutlookCategories.h"
#include "IdMap/TagAssocMsg.h"
#include "KeeperStoreTest.h"
#include "Mapi/PrimaryStore.h"
#include "ProfileSandbox.h"

namespace Korvex::Test::CategorySyncTest {

using KvxPlatform::ComPtr;
using Mapi::CKeywordsUpdater;
using Mapi::OutlookCategories;
using Mapi::TagAssocMsg;

// PendingRenames picks its rows by this message class, and the last test gives it to a message
// made by hand so that the updater takes that message for a pending rename.
const wchar_t kRenameClass[] = L"IPM.Microsoft.PendingChange.RenameCategory";
// This is PS_PUBLIC_STRINGS, the property set in which Outlook keeps the named property Keywords,
// an item's category names. It is not const because MAPINAMEID takes a plain GUID pointer.
GUID g_publicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Each test works on three places that have to agree in the end: the category list, the rename
// messages waiting in the inbox and the Keywords of the items. Categories are loaded anew for each
// check and items are reopened by entry id, so that the tests see what was stored and not a copy
// in memory.
class CategorySync : public KeeperStoreTest {
protected:
    // The base class has to run first, because the inbox is created in the store that it sets up.
    void SetUp() override
    {
        KeeperStoreTest::SetUp();
        // S_FALSE, for a thread that already has COM, counts as success here and needs its own
        // CoUninitialize. After a failure such as RPC_E_CHANGED_MODE there is nothing to balance,
        // so m_com stays false.
        m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
        RegisterSupport();
        m_inbox = NewFolder(Ipm().Get(), L"Inbox");
        const std::vector<BYTE> id = Binary(m_inbox.Get(), PR_ENTRYID);
        // Message classes are matched by prefix when a receive folder is looked up, so registering
        // "IPM" makes this folder the inbox for all IPM.* classes. MAPI_UNICODE tells the store
        // that the class string is wide, whatever LPTSTR means in this build.
        ASSERT_EQ(S_OK, Store()->SetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")), MAPI_UNICODE,
                                                  static_cast<ULONG>(id.size()),
                                                  reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data()))));
    }
    // The updater is one object for the whole process, so its worker must have ended before the
    // cached inbox, the session and the store are dropped, or it would run on into the next test.
    // The hold is lifted first for the same reason: it would otherwise stay set. CoUninitialize
    // comes last, after the interface pointers are released.
    void TearDown() override
    {
        CKeywordsUpdater::HoldSearchCompletionForTesting(false);
        CKeywordsUpdater::GetInstance()->Stop();
        CKeywordsUpdater::GetInstance()->WaitForShutdown();
        Mapi::ForgetDefaultStoreInbox();
        Mapi::ReleaseGlobalMAPISession();
        m_inbox = {};
        KeeperStoreTest::TearDown();
        if (m_com) {
            CoUninitialize();
        }
    }
    // (old name, new name) of each pending rename in the inbox.
    std::vector<std::pair<std::wstring, std::wstring>> PendingRenames()
    {
        std::vector<std::pair<std::wstring, std::wstring>> renames;
        ComPtr<IMAPITable> table;
        // Pending renames are associated messages, which a plain contents table does not list. A
        // table that cannot be opened gives an empty list, the same result as no pending rename.
        if (FAILED(m_inbox->GetContentsTable(MAPI_ASSOCIATED | MAPI_UNICODE, table.Put()))) {
            return renames;
        }
        // The order of the columns fixes the indexes p[0] to p[3] used below. The last column is a
        // binary property (type 0x0102) in which a rename names its store.
        SizedSPropTagArray(4, columns) = {4, {PR_MESSAGE_CLASS_W, PR_CONVERSATION_TOPIC_W, PR_REPORT_NAME_W, 0x7CFF0102}};
        LPSRowSet rows = nullptr;
        if (SUCCEEDED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0,
                                     &rows))) {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SPropValue *p = rows->aRow[i].lpProps;
                // MAPI returns a missing column with an error type in its tag and an error code as
                // its value. The tag is therefore compared before the string pointer is used, here
                // and for the two names below.
                if (p[0].ulPropTag == PR_MESSAGE_CLASS_W && std::wstring(p[0].Value.lpszW) == kRenameClass) {
                    EXPECT_EQ(0x7CFF0102u, p[3].ulPropTag);
                    // A missing name becomes "?", so that it shows up in the comparison of the
                    // calling test.
                    renames.emplace_back(p[1].ulPropTag == PR_CONVERSATION_TOPIC_W ? p[1].Value.lpszW : L"?",
                                         p[2].ulPropTag == PR_REPORT_NAME_W ? p[2].Value.lpszW : L"?");
                }
            }
            // This frees the rows together with their strings; the names were copied into renames
            // above.
            FreeProws(rows);
        }
        return renames;
    }
    // A named property has no fixed id, so the tag has to be asked of the object at run time.
    // MAPI_CREATE assigns an id if the name has none yet. The tag may come back without a type, so
    // the type is put in here: 0x80010000 would become 0x8001101F, a multi-valued Unicode string.
    ULONG KeywordsTag(IMAPIProp *object)
    {
        MAPINAMEID name{&g_publicStrings, MNID_STRING, {}};
        name.Kind.lpwstrName = const_cast<wchar_t *>(L"Keywords");
        LPMAPINAMEID names[] = {&name};
        LPSPropTagArray tags = nullptr;
        EXPECT_EQ(S_OK, object->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
        const ULONG tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_MV_UNICODE);
        MAPIFreeBuffer(tags);
        return tag;
    }
    // The property value only points into the caller's strings, which live until HrSetOneProp has
    // returned. KEEP_OPEN_READWRITE leaves the message usable after the save, so a caller can
    // still read its entry id.
    ComPtr<IMessage> ItemWithKeywords(const std::vector<std::wstring> &keywords)
    {
        ComPtr<IMessage> item = SavedMessage(Ipm().Get(), L"tagged");
        std::vector<LPWSTR> texts;
        for (const std::wstring &k : keywords) {
            texts.push_back(const_cast<LPWSTR>(k.c_str()));
        }
        SPropValue value{};
        value.ulPropTag = KeywordsTag(item.Get());
        value.Value.MVszW.cValues = static_cast<ULONG>(texts.size());
        value.Value.MVszW.lppszW = texts.data();
        EXPECT_EQ(S_OK, HrSetOneProp(item.Get(), &value));
        EXPECT_EQ(S_OK, item->SaveChanges(KEEP_OPEN_READWRITE));
        return item;
    }
    // The item is opened anew from its entry id to see what the updater saved. An item that cannot
    // be opened and an item without Keywords both give an empty list.
    std::vector<std::wstring> Keywords(const std::vector<BYTE> &entryId)
    {
        ComPtr<IMessage> item;
        ULONG type = 0;
        std::vector<std::wstring> keywords;
        if (FAILED(Store()->OpenEntry(static_cast<ULONG>(entryId.size()),
                                      reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(entryId.data())), nullptr, 0,
                                      &type, reinterpret_cast<LPUNKNOWN *>(item.Put())))) {
            return keywords;
        }
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(item.Get(), KeywordsTag(item.Get()), &value))) {
            for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
                keywords.push_back(value->Value.MVszW.lppszW[i]);
            }
        }
        MAPIFreeBuffer(value);
        return keywords;
    }
    // Looks every 50 ms, so 5000 allows up to 100 looks, and returns as soon as the worker has
    // ended. False means that it was still running at the last look.
    bool WaitForUpdater(DWORD ms)
    {
        for (DWORD waited = 0; waited < ms; waited += 50) {
            if (!CKeywordsUpdater::GetInstance()->IsRunning()) {
                return true;
            }
            Sleep(50);
        }
        return false;
    }

public:
    // Public, like m_seen, because the thread in the colour test reaches both through a
    // CategorySync pointer. TEST_F derives a class from the fixture, and C++ does not let a
    // derived class use protected members through a pointer to its base.
    IMsgStore *StoreOf() const { return Store(); }
    std::wstring m_seen;

protected:
    bool m_com = false;
    ComPtr<IMAPIFolder> m_inbox;
};

// The rename is followed in two halves. With the search held, the category changes at once while
// the item keeps its old keywords and a rename message waits; after the hold is lifted, a new
// start applies that message and removes it.
TEST_F(CategorySync, AServerTagBecomesACategoryAndItsRenameReachesTheItems)
{
    // Both "work" and "Work" match the tag when case is ignored, which lets the end of the test
    // show that one match per item is replaced.
    const std::vector<BYTE> item = Binary(ItemWithKeywords({L"Other", L"work", L"Work"}).Get(), PR_ENTRYID);
    TagAssocMsg tag = TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(70, L"Work", TagAssocMsg::KorvexTagColorIDToRGB(3),
                                                                 nullptr, Store());
    ASSERT_TRUE(tag.Exists());
    EXPECT_EQ(70, tag.KorvexId());
    EXPECT_EQ(L"IPM.Korvex.Tag", Text(tag.MapiMsg(), PR_MESSAGE_CLASS_W));
    EXPECT_EQ(0x000BA12Cu, tag.GetTagColorRGB());
    MAPIUID *uid = nullptr;
    ASSERT_EQ(S_OK, tag.GetUidOfAssociatedOlkCat(&uid));
    // The GUID is noted before the rename because it is what stays the same: afterwards the name
    // "Work" no longer leads to the category, but the GUID does.
    const std::wstring guid = Mapi::OutlookCategory::UidText(*uid);
    MAPIFreeBuffer(uid);
    {
        OutlookCategories categories(Store());
        ASSERT_EQ(S_OK, categories.Load());
        ASSERT_NE(nullptr, categories.GetByName(L"Work"));
        EXPECT_EQ(guid, categories.GetByName(L"Work")->GetUid());
        EXPECT_EQ(Mapi::OutlookCategory::ColorRGB(19), categories.GetByName(L"Work")->GetCatColorRGB());
    }
    // Making a category changes no existing name, so nothing may be queued for the items.
    EXPECT_TRUE(PendingRenames().empty());

    CKeywordsUpdater::HoldSearchCompletionForTesting(true);  // the items stay as they are for now
    ASSERT_EQ(S_OK, tag.UpdateTagAssocMsgAndMCLAndDependentMsgs(L"Job", FALSE));
    {
        OutlookCategories categories(Store());
        ASSERT_EQ(S_OK, categories.Load());
        EXPECT_FALSE(categories.IsExistName(L"Work"));
        ASSERT_NE(nullptr, categories.GetByGuid(guid.c_str()));
        EXPECT_EQ(L"Job", categories.GetByGuid(guid.c_str())->GetName());
    }
    // Stopping the worker while its search is held leaves the rename undone, so its message must
    // still be in the inbox.
    CKeywordsUpdater::GetInstance()->Stop();
    CKeywordsUpdater::GetInstance()->WaitForShutdown();
    ASSERT_TRUE(WaitForUpdater(5000));
    EXPECT_EQ((std::vector<std::pair<std::wstring, std::wstring>>{{L"Work", L"Job"}}), PendingRenames());
    EXPECT_EQ((std::vector<std::wstring>{L"Other", L"work", L"Work"}), Keywords(item));

    CKeywordsUpdater::HoldSearchCompletionForTesting(false);
    // Nothing is queued again here. The updater finds its work in the inbox message, which is why
    // a rename outlives a stopped worker.
    CKeywordsUpdater::GetInstance()->Start();
    ASSERT_TRUE(WaitForUpdater(20000));
    EXPECT_EQ((std::vector<std::wstring>{L"Other", L"Job", L"Work"}), Keywords(item));  // the first only
    EXPECT_TRUE(PendingRenames().empty());
    // The search folder went with the rename.
    ComPtr<IMAPIFolder> finder = OpenFolder(Binary(Store(), PR_FINDER_ENTRYID));
    for (const std::wstring &name : SubFolderNames(finder.Get())) {
        EXPECT_NE(L"Korvex Tag Rename Search Folder", name);
    }
}

// With the name unchanged and TRUE passed, the category takes a temporary name for a while and
// then gets its own back. The temporary name must reach neither the tag's display name nor the
// items.
TEST_F(CategorySync, AColourChangeRefreshesTheCategoryWithoutARename)
{
    TagAssocMsg tag = TagAssocMsg::CreateTagAssocMsgAndUpdateMCL(71, L"Home", TagAssocMsg::KorvexTagColorIDToRGB(1),
                                                                 nullptr, Store());
    ASSERT_TRUE(tag.Exists());
    ASSERT_EQ(S_OK, tag.SetTagColorRGB(TagAssocMsg::KorvexTagColorIDToRGB(5)));
    // The update call does not return until the refresh is over, so the temporary name has to be
    // read from a second thread. Sleeping half of kRefreshMs puts the look in the middle of that
    // time.
    HANDLE watcher = CreateThread(
        nullptr, 0,
        [](LPVOID context) WINAPI -> DWORD {
            Sleep(TagAssocMsg::kRefreshMs / 2);
            auto *self = static_cast<CategorySync *>(context);
            // COM is set up per thread, so the watcher needs its own call and its own matching
            // CoUninitialize.
            const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            OutlookCategories categories(self->StoreOf());
            if (SUCCEEDED(categories.Load())) {
                for (const auto &category : categories) {
                    self->m_seen = category.GetName();
                }
            }
            if (com) {
                CoUninitialize();
            }
            return 0;
        },
        this, 0, nullptr);
    ASSERT_EQ(S_OK, tag.UpdateTagAssocMsgAndMCLAndDependentMsgs(L"Home", TRUE));
    // The thread uses this fixture and writes m_seen. Waiting for its end makes the read below
    // well ordered and keeps the fixture alive long enough.
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    EXPECT_EQ(L"Home_{Refresh}", m_seen);
    OutlookCategories categories(Store());
    ASSERT_EQ(S_OK, categories.Load());
    ASSERT_NE(nullptr, categories.GetByName(L"Home"));
    EXPECT_EQ(Mapi::OutlookCategory::ColorRGB(15), categories.GetByName(L"Home")->GetCatColorRGB());
    EXPECT_FALSE(categories.IsExistName(L"Home_{Refresh}"));
    EXPECT_EQ(L"Home", Text(tag.MapiMsg(), PR_DISPLAY_NAME_W));
    EXPECT_TRUE(PendingRenames().empty());
}

// One Stop has to be enough after two starts; a second worker would keep IsRunning true.
TEST_F(CategorySync, StartingTwiceRunsOneWorkerAndAStopEndsASearchWait)
{
    ItemWithKeywords({L"Old"});
    ASSERT_EQ(S_OK, OutlookCategories::CreatePendingRenameMsg(L"Old", L"New", Store()));
    CKeywordsUpdater::HoldSearchCompletionForTesting(true);
    CKeywordsUpdater *updater = CKeywordsUpdater::GetInstance();
    updater->Start();
    updater->Start();
    EXPECT_TRUE(updater->IsRunning());
    Sleep(1000);  // into the search wait
    EXPECT_TRUE(updater->IsRunning());
    const DWORD before = GetTickCount();
    updater->Stop();
    EXPECT_TRUE(WaitForUpdater(10000));
    // The unsigned difference stays right even if the tick count wraps to zero between the two
    // reads.
    EXPECT_LT(GetTickCount() - before, 10000u);
    // The rename did not happen: its message waits for the next start.
    EXPECT_EQ(1u, PendingRenames().size());
}

// A rename that cannot be carried out must not hold up the others, nor keep the worker alive: the
// wait below ends although one message remains.
TEST_F(CategorySync, APendingRenameForAStoreThatIsGoneStaysAndTheOthersAreApplied)
{
    const std::vector<BYTE> item = Binary(ItemWithKeywords({L"One", L"Two"}).Get(), PR_ENTRYID);
    ASSERT_EQ(S_OK, OutlookCategories::CreatePendingRenameMsg(L"One", L"Uno", Store()));
    // The item says "Two" and the rename says "two", so this one is applied only if case is
    // ignored.
    ASSERT_EQ(S_OK, OutlookCategories::CreatePendingRenameMsg(L"two", L"Dos", Store()));
    // A pending rename naming a store entry id that opens nothing.
    ComPtr<IMessage> broken;
    ASSERT_EQ(S_OK, m_inbox->CreateMessage(nullptr, MAPI_ASSOCIATED, broken.Put()));
    SPropValue values[4] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(kRenameClass);
    values[1].ulPropTag = PR_CONVERSATION_TOPIC_W;
    values[1].Value.lpszW = const_cast<wchar_t *>(L"A");
    values[2].ulPropTag = PR_REPORT_NAME_W;
    values[2].Value.lpszW = const_cast<wchar_t *>(L"B");
    BYTE junk[24] = {1, 2, 3};
    values[3].ulPropTag = 0x7CFF0102;
    values[3].Value.bin = {sizeof(junk), junk};
    // All four properties that PendingRenames reads are set, so the message is complete except
    // that its store id leads nowhere.
    ASSERT_EQ(S_OK, broken->SetProps(4, values, nullptr));
    ASSERT_EQ(S_OK, broken->SaveChanges(0));

    CKeywordsUpdater::GetInstance()->Start();
    ASSERT_TRUE(WaitForUpdater(30000));
    EXPECT_EQ((std::vector<std::wstring>{L"Uno", L"Dos"}), Keywords(item));
    EXPECT_EQ((std::vector<std::pair<std::wstring, std::wstring>>{{L"A", L"B"}}), PendingRenames());
}

}  // namespace Korvex::Test::CategorySyncTest

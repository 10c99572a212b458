// Folders made for the server's folders under the collision rule, the stamp of a server id and
// name, the renaming out of the way, and the system's own folders under the store root.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KeeperStoreTest.h"
#include "LogCapture.h"
#include "Mapi/DDLWrapper.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "PropStub.h"

namespace Korvex::Test::FolderCreationTest {

using KvxPlatform::ComPtr;
using Mapi::NamedProps;
using Names = std::vector<std::wstring>;

class FolderCreation : public KeeperStoreTest {
protected:
    // The number of a named property is given out by the store, so the tag is looked up through
    // this store's mapping and cannot be a constant.
    ULONG IdTag() const
    {
        return Mapi::NAMED_PROP(NamedProps::PR_KORVEX_ID, PT_LONG,
                                Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Store()));
    }
    // Returns the server id stamped on the object, or -1 when it has none. The tests rely on -1 to
    // tell an unstamped folder from a stamped one.
    LONG ServerId(IMAPIProp *object) const
    {
        LPSPropValue value = nullptr;
        LONG id = -1;
        if (SUCCEEDED(HrGetOneProp(object, IdTag(), &value)) && value) {
            id = value->Value.l;
        }
        MAPIFreeBuffer(value);
        return id;
    }
    // The sub-folder of the parent with that name, opened afresh (an open folder keeps what it read).
    ComPtr<IMAPIFolder> Child(IMAPIFolder *parent, const wchar_t *name)
    {
        Mapi::Folder folder(parent, Store());
        SBinary id{};
        if (folder.GetSubFolderByName(const_cast<wchar_t *>(name), &id) != S_OK) {
            return {};
        }
        // The bytes are copied before the buffer goes back; the caller of GetSubFolderByName owns
        // that buffer.
        std::vector<BYTE> bytes(id.lpb, id.lpb + id.cb);
        MAPIFreeBuffer(id.lpb);
        return OpenFolder(bytes);
    }
    // Makes a folder and marks it local-only. That mark is what makes a folder give up its name to
    // a server folder in the tests below.
    ComPtr<IMAPIFolder> LocalFolder(IMAPIFolder *parent, const wchar_t *name)
    {
        ComPtr<IMAPIFolder> folder = NewFolder(parent, name);
        Mapi::Folder(folder.Get(), Store()).SetLocalFolder(TRUE, FALSE);
        return folder;
    }
    // Passes on the count in renamed unchanged. When the call yields no folder the result is an
    // empty ComPtr, which the tests check as false.
    ComPtr<IMAPIFolder> Created(IMAPIFolder *parent, const wchar_t *name, long serverId, int &renamed)
    {
        return ComPtr<IMAPIFolder>(Mapi::CreateOrOpenFolderWithCollisionRename(
            Store(), parent, const_cast<wchar_t *>(name), serverId, renamed));
    }
};

TEST_F(FolderCreation, ALocalFolderGivesWayAndAnotherServerFolderTakesANumber)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    ComPtr<IMAPIFolder> local = LocalFolder(parent.Get(), L"Work");
    // The entry id stays the same through a rename, so it finds the local folder again once its
    // name has changed.
    const std::vector<BYTE> localId = Binary(local.Get(), PR_ENTRYID);
    int renamed = 0;
    ComPtr<IMAPIFolder> work = Created(parent.Get(), L"Work", 501, renamed);
    ASSERT_TRUE(work);
    // Moving the local folder aside does not count as a rename of the new one: it got the name it
    // asked for, so the number is 0.
    EXPECT_EQ(0, renamed);
    EXPECT_EQ(L"Work", Text(work.Get(), PR_DISPLAY_NAME_W));
    // The parent is searched again by name, which shows that the stamp is on the folder now listed
    // as Work and not just on the returned object.
    EXPECT_EQ(501, ServerId(Child(parent.Get(), L"Work").Get()));
    EXPECT_EQ(L"Work1", Text(OpenFolder(localId).Get(), PR_DISPLAY_NAME_W));

    ComPtr<IMAPIFolder> second = Created(parent.Get(), L"Work", 502, renamed);
    ASSERT_TRUE(second);
    EXPECT_EQ(1, renamed);
    // Work belongs to server id 501 and Work1 is now the displaced local folder, so 2 is the first
    // free number.
    EXPECT_EQ(L"Work2", Text(second.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(502, ServerId(Child(parent.Get(), L"Work2").Get()));
    // Work1 comes first because it is the oldest folder under a new name; the other two were
    // created after it.
    EXPECT_EQ((Names{L"Work1", L"Work", L"Work2"}), SubFolderNames(parent.Get()));
    // The displaced folder must not pick up a server id on the way.
    EXPECT_EQ(-1, ServerId(Child(parent.Get(), L"Work1").Get()));
}

TEST_F(FolderCreation, AFolderOfTheSameServerIdOrNoneIsReused)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    // This folder has neither a server id nor the local mark, so it is free to be taken over.
    const std::vector<BYTE> plainId = Binary(NewFolder(parent.Get(), L"Plain").Get(), PR_ENTRYID);
    int renamed = 0;
    // The name matches in any case. The existing folder is opened and stamped with 601, and no
    // second folder is made.
    ComPtr<IMAPIFolder> plain = Created(parent.Get(), L"PLAIN", 601, renamed);
    ASSERT_TRUE(plain);
    EXPECT_EQ(0, renamed);
    EXPECT_EQ(plainId, Binary(plain.Get(), PR_ENTRYID));
    EXPECT_EQ(601, ServerId(OpenFolder(plainId).Get()));
    // Now the folder carries 601 already, and asking for the same id again returns it without a
    // number.
    ComPtr<IMAPIFolder> again = Created(parent.Get(), L"Plain", 601, renamed);
    ASSERT_TRUE(again);
    EXPECT_EQ(plainId, Binary(again.Get(), PR_ENTRYID));
    // The folder also keeps its own spelling; the PLAIN of the first request is not written to it.
    EXPECT_EQ((Names{L"Plain"}), SubFolderNames(parent.Get()));
}

TEST_F(FolderCreation, NamesAreOnlyValues)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    // Quotes, percent sign and underscore must be taken literally. If a%b were read as a pattern
    // it would match the a_b made just before, which has another server id, and the new folder
    // would get a number. The name of 300 characters has to come back uncut.
    const Names names = {L"it's \"quoted\"", L"100%", L"a_b", L"a%b", std::wstring(300, L'n')};
    long id = 700;
    for (const std::wstring &name : names) {
        int renamed = 0;
        // The ids run from 701 to 705. As each is different, no folder can be reused for a later
        // name, and a false match would show as a rename.
        ComPtr<IMAPIFolder> folder = Created(parent.Get(), name.c_str(), ++id, renamed);
        ASSERT_TRUE(folder) << name.substr(0, 20);
        EXPECT_EQ(0, renamed);
        EXPECT_EQ(name, Text(folder.Get(), PR_DISPLAY_NAME_W));
    }
    EXPECT_EQ(names, SubFolderNames(parent.Get()));
    int renamed = 0;
    LogCapture log;
    // A null name gives no folder and exactly one error in the log, which names the server id.
    EXPECT_FALSE(Created(parent.Get(), nullptr, 1, renamed));
    EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"null folder name for id(1)"));
}

TEST_F(FolderCreation, RenamingTakesTheFirstFreeNumber)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    ComPtr<IMAPIFolder> local = LocalFolder(parent.Get(), L"Notes");
    // This takes number 1 in another case, so the search for a free number has to ignore case as
    // well.
    NewFolder(parent.Get(), L"notes1");
    const std::vector<BYTE> serverId = Binary(NewFolder(parent.Get(), L"Team").Get(), PR_ENTRYID);
    {
        // The stamp is written through a separate opening that closes with this block, so
        // RenameFolder finds it in the store.
        ComPtr<IMAPIFolder> team = OpenFolder(serverId);
        SPropValue id{IdTag(), 0, {}};
        // The number is set by member name because initialising the union with braces would fill
        // its first member, a short.
        id.Value.l = 9;
        ASSERT_EQ(S_OK, HrSetOneProp(team.Get(), &id));
        ASSERT_EQ(S_OK, team->SaveChanges(0));
    }
    struct Case {
        // The local Notes becomes NOTES2: the new name is built from the spelling in the request,
        // and notes1 is taken. Team has a server id, so it is renamed too but reported as not
        // local.
        const wchar_t *name, *newName;
        int wasLocal;
    } cases[] = {{L"NOTES", L"NOTES2", 1}, {L"Team", L"Team1", 0}};
    for (const Case &c : cases) {
        // Starting at -1 shows that the call itself writes the answer.
        int wasLocal = -1;
        IMAPIFolder *out = nullptr;
        EXPECT_EQ(S_OK, Mapi::RenameFolder(Store(), parent.Get(), const_cast<wchar_t *>(c.name), wasLocal, &out));
        ASSERT_NE(nullptr, out) << c.name;
        EXPECT_EQ(c.newName, Text(out, PR_DISPLAY_NAME_W));
        EXPECT_EQ(c.wasLocal, wasLocal) << c.name;
        // The renamed folder comes back with a reference that the caller must release.
        out->Release();
    }
    int wasLocal = 0;
    IMAPIFolder *out = nullptr;
    EXPECT_EQ(E_FAIL, Mapi::RenameFolder(Store(), parent.Get(), const_cast<wchar_t *>(L"Missing"), wasLocal, &out));
    EXPECT_EQ(E_INVALIDARG, Mapi::RenameFolder(Store(), parent.Get(), nullptr, wasLocal, &out));
    // Both failures leave the output pointer null, so there is nothing to release after them.
    EXPECT_EQ(nullptr, out);
}

// A parent whose hierarchy lists the named folder and, after it, every numbered name up to the
// last the rule tries.
class CrowdedParent : public FolderStub {
public:
    // Fills a table in memory with 65535 rows: the plain name for n = 0, then the name followed by
    // 1 to 65534. Building the rows directly spares the test from creating that many real folders.
    CrowdedParent(const wchar_t *name, const std::vector<BYTE> &entryId)
    {
        SizedSPropTagArray(3, columns) = {3, {PR_INSTANCE_KEY, PR_DISPLAY_NAME_W, PR_ENTRYID}};
        CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                    TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), m_data.Put());
        std::vector<BYTE> id = entryId;
        for (ULONG n = 0; n <= 65534; ++n) {
            const std::wstring text = n ? name + std::to_wstring(n) : std::wstring(name);
            SPropValue values[3] = {};
            values[0].ulPropTag = PR_INSTANCE_KEY;
            // The instance key is the table's index column. The bytes of n make it unique, so
            // HrModifyRow adds a row each time; a repeated key would replace the earlier row.
            values[0].Value.bin = {sizeof n, reinterpret_cast<BYTE *>(&n)};
            values[1].ulPropTag = PR_DISPLAY_NAME_W;
            values[1].Value.lpszW = const_cast<wchar_t *>(text.c_str());
            // Only the plain name leads to a real folder. The numbered rows carry an error in
            // place of an entry id, as they only have to occupy their names.
            if (n) {
                values[2].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_ENTRYID));
                values[2].Value.err = MAPI_E_NOT_FOUND;
            } else {
                values[2].ulPropTag = PR_ENTRYID;
                values[2].Value.bin = {static_cast<ULONG>(id.size()), id.data()};
            }
            SRow row{0, 3, values};
            m_data->HrModifyRow(&row);
        }
    }

    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE *table) override
    {
        // Each call gives out a new view of the same rows, so a caller may move through or
        // restrict its view without touching another one.
        return m_data->HrGetView(nullptr, nullptr, 0, table);
    }
    STDMETHODIMP CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, LPMAPIFOLDER *) override
    {
        // Creates nothing and counts the call, so that a test can prove that no creation was
        // attempted.
        ++creates;
        return m_result;
    }

    ULONG creates = 0;

private:
    ComPtr<ITableData> m_data;
};

TEST_F(FolderCreation, WithoutAFreeNumberNothingChanges)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> local = LocalFolder(ipm.Get(), L"Full");
    const std::vector<BYTE> localId = Binary(local.Get(), PR_ENTRYID);
    // The test lets go of its own object; from here the folder is reached by the id that the
    // crowded parent lists.
    local = {};
    CrowdedParent parent(L"Full", localId);
    int collision = -1;
    IMAPIFolder *out = nullptr;
    EXPECT_EQ(MAPI_E_COLLISION, Mapi::CreateNonlocalFolder(Store(), &parent, const_cast<wchar_t *>(L"Full"), 5,
                                                           collision, &out));
    // The count is reset to 0 even though the call fails.
    EXPECT_EQ(0, collision);
    EXPECT_EQ(nullptr, out);
    // The failure is found before anything is created, so no half-made folder has to be removed.
    EXPECT_EQ(0u, parent.creates);
    // The folder is opened afresh to read the stored name: the local folder was not renamed
    // either.
    EXPECT_EQ(L"Full", Text(OpenFolder(localId).Get(), PR_DISPLAY_NAME_W));
    int wasLocal = 0;
    EXPECT_EQ(MAPI_E_COLLISION, Mapi::RenameFolder(Store(), &parent, const_cast<wchar_t *>(L"Full"), wasLocal, &out));
    // The local mark is reported although the rename fails, so this output is set before the
    // search for a number gives up.
    EXPECT_EQ(1, wasLocal);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(L"Full", Text(OpenFolder(localId).Get(), PR_DISPLAY_NAME_W));
}

TEST_F(FolderCreation, AFolderIdStampsTheNameOfASpecialFolder)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    struct Case {
        long id;
        const wchar_t *name, *account, *result;
    } cases[] = {
        {2, L"ignored", L"ann@example.test", L"ann@example.test - Inbox"},
        {2, nullptr, L"", L"Inbox"},
        {11, L"Named", L"ann@example.test", L""},  // the special name of 11 is empty
        {8, nullptr, L"ann@example.test", L"ann@example.test - Tags"},
        {400, L"Projects", L"ann@example.test", L"Projects"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The folders start as Folder1 to Folder5, so they never collide with each other before
        // the stamp.
        const std::wstring made = L"Folder" + std::to_wstring(++n);
        ComPtr<IMAPIFolder> folder = NewFolder(ipm.Get(), made);
        // The filler shows that the result is written in each case, also when it is the empty name
        // of id 11.
        std::wstring result = L"untouched";
        EXPECT_EQ(S_OK, Mapi::AddKorvexFolderId(folder.Get(), c.id, const_cast<wchar_t *>(c.name), c.account, result));
        EXPECT_EQ(c.result, result) << c.id;
        EXPECT_EQ(c.id, ServerId(folder.Get()));
        // An empty result means that no name was set: the third folder is still called Folder3,
        // though its id has been stamped.
        EXPECT_EQ(*c.result ? std::wstring(c.result) : made, Text(folder.Get(), PR_DISPLAY_NAME_W)) << c.id;
    }
    ComPtr<IMAPIFolder> plain = NewFolder(ipm.Get(), L"Plain");
    // The short form, without name, account and result, also stamps the id and sets the special
    // name.
    EXPECT_EQ(S_OK, Mapi::AddKorvexFolderId(plain.Get(), 3));
    EXPECT_EQ(L"Trash", Text(plain.Get(), PR_DISPLAY_NAME_W));
    std::wstring result;
    EXPECT_EQ(E_FAIL, Mapi::AddKorvexFolderId(nullptr, 3, nullptr, nullptr, result));
}

TEST_F(FolderCreation, TheSystemsFoldersLiveUnderTheRoot)
{
    ComPtr<IMAPIFolder> tags(Mapi::GetTagFolder(Store()));
    ASSERT_TRUE(tags);
    // A second call has to open the folder made by the first; equal entry ids prove that it is the
    // same one.
    ComPtr<IMAPIFolder> again(Mapi::GetTagFolder(Store()));
    ASSERT_TRUE(again);
    EXPECT_EQ(Binary(tags.Get(), PR_ENTRYID), Binary(again.Get(), PR_ENTRYID));
    ComPtr<IMAPIFolder> conversations(Mapi::GetConversationFolder(Store()));
    ASSERT_TRUE(conversations);
    ComPtr<IMAPIFolder> root(Mapi::GetRootFolder(Store()));
    ASSERT_TRUE(root);
    EXPECT_FALSE(Mapi::DDLWrapper::IsWrappedObject(root.Get()));  // the client's library is not loaded here
    const Names names = SubFolderNames(root.Get());
    // Exactly one of each is expected after the repeated call, and both lie directly under the
    // folder that GetRootFolder returns.
    EXPECT_EQ(1, std::count(names.begin(), names.end(), L"Tags"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), L"Conversations"));
    EXPECT_EQ(nullptr, Mapi::GetRootFolder(nullptr));
}

}  // namespace Korvex::Test::FolderCreationTest

// Folders: creation, collisions, deletion and emptying, counts, hierarchy, read flags, status,
// receive folders.
#include "PstFixture.h"

#include <mapiguid.h>

namespace KvxPstTest {
namespace {

// The tests use these static helpers for calls whose result or flags vary. There is no SetUp here,
// so each test calls Open() itself before it touches m_logon.store.
class FolderTest : public PstTest {
protected:
    // MAPI_UNICODE is always added because the name is a wide string forced into LPTSTR. Without
    // the flag it would be taken as 8-bit text. The HRESULT is handed back unchecked so that a
    // test can expect a failure.
    static HRESULT Create(IMAPIFolder *parent, ULONG type, const wchar_t *name, ULONG flags, ComPtr<IMAPIFolder> &out)
    {
        return parent->CreateFolder(type, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name)), nullptr, nullptr,
                                    flags | MAPI_UNICODE, out.Put());
    }
    // The entry id is read from the folder itself, while the parent is given separately. A test
    // can therefore ask a parent to delete a folder that is not its child.
    static HRESULT Delete(IMAPIFolder *parent, IMAPIFolder *folder, ULONG flags)
    {
        auto eid = Binary(folder, PR_ENTRYID);
        return parent->DeleteFolder(static_cast<ULONG>(eid.size()), (LPENTRYID)eid.data(), 0, nullptr, flags);
    }
    // Returns name and depth pairs in the table's own order, so comparisons cover the order of
    // rows as well as their content. Passing CONVENIENT_DEPTH in flags adds the deeper levels.
    static std::vector<std::pair<std::wstring, LONG>> Hierarchy(IMAPIFolder *folder, ULONG flags)
    {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(S_OK, folder->GetHierarchyTable(flags | MAPI_UNICODE, table.Put()));
        // The order of these columns fixes the indexes used below: lpProps[0] is the name and
        // lpProps[1] the depth.
        SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME_W, PR_DEPTH}};
        LPSRowSet rows = nullptr;
        EXPECT_EQ(S_OK, HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
        std::vector<std::pair<std::wstring, LONG>> out;
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            out.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW, rows->aRow[i].lpProps[1].Value.l);
        }
        // The names were copied into std::wstring above, so the rows can be released before
        // returning.
        FreeProws(rows);
        return out;
    }
};

TEST_F(FolderTest, CreateFolderRefusesACaseInsensitiveDuplicateUnlessAskedToOpenIt)
{
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMAPIFolder> inbox, again, search;
    ASSERT_EQ(S_OK, Create(ipm.Get(), FOLDER_GENERIC, L"Inbox", 0, inbox));
    // "INBOX" differs from "Inbox" only in case, which is enough for a collision.
    EXPECT_EQ(MAPI_E_COLLISION, Create(ipm.Get(), FOLDER_GENERIC, L"INBOX", 0, again));
    // OPEN_IF_EXISTS turns the collision into an open. The equal entry ids checked next show that
    // no second folder was made.
    ASSERT_EQ(S_OK, Create(ipm.Get(), FOLDER_GENERIC, L"inbox", OPEN_IF_EXISTS, again));
    EXPECT_EQ(Binary(inbox.Get(), PR_ENTRYID), Binary(again.Get(), PR_ENTRYID));
    ASSERT_EQ(S_OK, Create(ipm.Get(), FOLDER_SEARCH, L"Found", 0, search));
    EXPECT_EQ(FOLDER_SEARCH, Long(search.Get(), PR_FOLDER_TYPE));
    EXPECT_EQ(FOLDER_GENERIC, Long(inbox.Get(), PR_FOLDER_TYPE));
    EXPECT_EQ(Binary(ipm.Get(), PR_ENTRYID), Binary(inbox.Get(), PR_PARENT_ENTRYID));
    // An 8-bit name.
    ComPtr<IMAPIFolder> narrow;
    // The flags are 0 here, so the LPTSTR is read as char text. The helper Create can't be used
    // because it adds MAPI_UNICODE.
    ASSERT_EQ(S_OK, ipm->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char *>("Plain")), nullptr,
                                      nullptr, 0, narrow.Put()));
    EXPECT_EQ(L"Plain", Text(narrow.Get(), PR_DISPLAY_NAME_W));
    // A rename onto a sibling's name is refused too.
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_W;
    name.Value.lpszW = const_cast<wchar_t *>(L"INBOX");
    // The refusal comes back as the result of SetProps itself, not as an entry in a problem array,
    // and the old name must still be in place afterwards.
    EXPECT_EQ(MAPI_E_COLLISION, narrow->SetProps(1, &name, nullptr));
    EXPECT_EQ(L"Plain", Text(narrow.Get(), PR_DISPLAY_NAME_W));
    name.Value.lpszW = const_cast<wchar_t *>(L"Renamed");
    Set(narrow.Get(), name);
    // The folder is opened again by its entry id, so the new name is read through another object
    // than the one that set it.
    EXPECT_EQ(L"Renamed", Text(OpenFolder(m_logon.store.Get(), Binary(narrow.Get(), PR_ENTRYID)).Get(), PR_DISPLAY_NAME_W));
}

TEST_F(FolderTest, DeleteFolderNeedsTheFlagsForWhatItHolds)
{
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMAPIFolder> a, sub, b;
    ASSERT_EQ(S_OK, Create(ipm.Get(), FOLDER_GENERIC, L"A", 0, a));
    ASSERT_EQ(S_OK, Create(a.Get(), FOLDER_GENERIC, L"Sub", 0, sub));
    ASSERT_EQ(S_OK, Create(ipm.Get(), FOLDER_GENERIC, L"B", 0, b));
    // B holds nothing but one associated message, which must be enough to make the delete without
    // DEL_MESSAGES fail.
    ASSERT_EQ(S_OK, NewMessage(b.Get(), MAPI_ASSOCIATED)->SaveChanges(0));
    // Taken while the folder still exists, since reading properties from sub fails once A has been
    // deleted.
    const auto eid = Binary(sub.Get(), PR_ENTRYID);
    // Each of these two calls passes just the flag for the kind of content the folder does not
    // hold: A has a subfolder, B has a message.
    EXPECT_EQ(MAPI_E_HAS_FOLDERS, Delete(ipm.Get(), a.Get(), DEL_MESSAGES));
    EXPECT_EQ(MAPI_E_HAS_MESSAGES, Delete(ipm.Get(), b.Get(), DEL_FOLDERS));
    // B is a child of the IPM folder, not of A, so even both flags don't help.
    EXPECT_EQ(MAPI_E_NOT_FOUND, Delete(a.Get(), b.Get(), DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_EQ(S_OK, Delete(ipm.Get(), a.Get(), DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_EQ(S_OK, Delete(ipm.Get(), b.Get(), DEL_FOLDERS | DEL_MESSAGES));
    // Sub went away together with its parent A. The object still held here stays callable but
    // reports that its folder is deleted.
    EXPECT_EQ(MAPI_E_OBJECT_DELETED, PropError(sub.Get(), PR_CONTENT_COUNT));
    ULONG type = 0;
    ComPtr<IUnknown> gone;
    // The store's entry ids are 24 bytes long, as in the other calls with a literal 24. Opening by
    // id gives MAPI_E_NOT_FOUND, unlike the error from the object already open.
    EXPECT_EQ(MAPI_E_NOT_FOUND, m_logon.store->OpenEntry(24, (LPENTRYID)eid.data(), nullptr, 0, &type, gone.Put()));
    ComPtr<IMAPIFolder> root;
    // A zero length and null entry id open the root folder, the parent needed for the next check.
    ASSERT_EQ(S_OK, m_logon.store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN *>(root.Put())));
    // The IPM folder itself can't be deleted, whatever flags are given.
    EXPECT_EQ(MAPI_E_NO_ACCESS, Delete(root.Get(), ipm.Get(), DEL_FOLDERS | DEL_MESSAGES));
}

TEST_F(FolderTest, CountsFollowTheSavedMessages)
{
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMAPIFolder> f = NewFolder(ipm.Get(), L"Counts");
    EXPECT_FALSE(Long(f.Get(), PR_SUBFOLDERS));
    std::vector<std::vector<BYTE>> ids;
    for (int i = 0; i < 3; ++i) {
        ComPtr<IMessage> m = NewMessage(f.Get());
        if (i == 0) {
            // Cleared before the first save, so message 0 starts unread while the other two count
            // as read. That gives 3 messages with 1 unread.
            ASSERT_EQ(S_OK, m->SetReadFlag(CLEAR_READ_FLAG));
        }
        ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
        ids.push_back(Binary(m.Get(), PR_ENTRYID));
    }
    // An associated message has its own count and must not raise PR_CONTENT_COUNT above 3.
    ASSERT_EQ(S_OK, NewMessage(f.Get(), MAPI_ASSOCIATED)->SaveChanges(0));
    NewMessage(f.Get());  // never saved
    EXPECT_EQ(3, Long(f.Get(), PR_CONTENT_COUNT));
    EXPECT_EQ(1, Long(f.Get(), PR_CONTENT_UNREAD));
    EXPECT_EQ(1, Long(f.Get(), PR_ASSOC_CONTENT_COUNT));
    EXPECT_TRUE(Long(ipm.Get(), PR_SUBFOLDERS));

    // SetReadFlags on a list, then on the whole folder.
    SBinary bins[2] = {{24, ids[1].data()}, {24, ids[2].data()}};
    // These are the two read messages, so clearing their flag takes the unread count from 1 to 3.
    ENTRYLIST two{2, bins};
    ASSERT_EQ(S_OK, f->SetReadFlags(&two, 0, nullptr, CLEAR_READ_FLAG));
    EXPECT_EQ(3, Long(f.Get(), PR_CONTENT_UNREAD));
    // A null list means every message in the folder, and flags of 0 mark them as read.
    ASSERT_EQ(S_OK, f->SetReadFlags(nullptr, 0, nullptr, 0));
    EXPECT_EQ(0, Long(f.Get(), PR_CONTENT_UNREAD));

    // Reuses the first element of bins, so this list names ids[1] alone.
    ENTRYLIST one{1, bins};
    ASSERT_EQ(S_OK, f->DeleteMessages(&one, 0, nullptr, 0));
    EXPECT_EQ(2, Long(f.Get(), PR_CONTENT_COUNT));
    // The same id is now gone. A missing message gives a warning, not an error.
    EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, f->DeleteMessages(&one, 0, nullptr, 0));

    // Without DEL_ASSOCIATED the two remaining messages go and the associated one stays. The
    // second call then removes it.
    ASSERT_EQ(S_OK, f->EmptyFolder(0, nullptr, 0));
    EXPECT_EQ(0, Long(f.Get(), PR_CONTENT_COUNT));
    EXPECT_EQ(1, Long(f.Get(), PR_ASSOC_CONTENT_COUNT));
    ASSERT_EQ(S_OK, f->EmptyFolder(0, nullptr, DEL_ASSOCIATED));
    EXPECT_EQ(0, Long(f.Get(), PR_ASSOC_CONTENT_COUNT));
}

TEST_F(FolderTest, HierarchyTableGoesDeepWithConvenientDepth)
{
    Open();
    ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
    ComPtr<IMAPIFolder> a = NewFolder(ipm.Get(), L"A");
    ComPtr<IMAPIFolder> a1 = NewFolder(a.Get(), L"A1");
    NewFolder(a1.Get(), L"A1x");
    NewFolder(ipm.Get(), L"B");
    using Rows = std::vector<std::pair<std::wstring, LONG>>;
    // "Deleted Items" is there before the test adds anything, and siblings follow in creation
    // order, not by name. Direct children have depth 1.
    EXPECT_EQ((Rows{{L"Deleted Items", 1}, {L"A", 1}, {L"B", 1}}), Hierarchy(ipm.Get(), 0));
    // Each folder is followed by its whole subtree before the next sibling: A, A1, A1x, then B
    // back at depth 1.
    EXPECT_EQ((Rows{{L"Deleted Items", 1}, {L"A", 1}, {L"A1", 2}, {L"A1x", 3}, {L"B", 1}}),
              Hierarchy(ipm.Get(), CONVENIENT_DEPTH));
}

TEST_F(FolderTest, MessageStatusAndContainerProperties)
{
    Open();
    ComPtr<IMAPIFolder> f = NewFolder(Ipm(m_logon.store.Get()).Get(), L"Status");
    SPropValue v[2]{};
    v[0].ulPropTag = PR_CONTAINER_CLASS_W;
    v[0].Value.lpszW = const_cast<wchar_t *>(L"IPF.Note");
    v[1].ulPropTag = PR_ATTR_HIDDEN;
    v[1].Value.b = TRUE;
    ASSERT_EQ(S_OK, f->SetProps(2, v, nullptr));
    ComPtr<IMessage> m = NewMessage(f.Get());
    ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    auto eid = Binary(m.Get(), PR_ENTRYID);
    // Both start at 9 so that the expected values can come only from the calls.
    ULONG old = 9, status = 9;
    // The third argument holds the new bits and the fourth the mask of bits that may change.
    // TAGGED is outside the mask, so the status becomes HIGHLIGHTED alone.
    ASSERT_EQ(S_OK, f->SetMessageStatus(24, (LPENTRYID)eid.data(), MSGSTATUS_HIGHLIGHTED | MSGSTATUS_TAGGED,
                                        MSGSTATUS_HIGHLIGHTED, &old));
    EXPECT_EQ(0u, old);
    ASSERT_EQ(S_OK, f->GetMessageStatus(24, (LPENTRYID)eid.data(), 0, &status));
    EXPECT_EQ(static_cast<ULONG>(MSGSTATUS_HIGHLIGHTED), status);

    // A second logon, so that the folder's properties are read back through a new store object.
    m_logon = Logon();
    Open();
    ComPtr<IMAPIFolder> again = OpenFolder(m_logon.store.Get(), Binary(f.Get(), PR_ENTRYID));
    EXPECT_EQ(L"IPF.Note", Text(again.Get(), PR_CONTAINER_CLASS_W));
    EXPECT_TRUE(Long(again.Get(), PR_ATTR_HIDDEN));
    SPropValue type{};
    type.ulPropTag = PR_FOLDER_TYPE;
    type.Value.l = FOLDER_SEARCH;
    LPSPropProblemArray problems = nullptr;
    // A property that can't be set doesn't fail the call: the result is S_OK and the refusal
    // appears in the problem array, which the caller must free.
    ASSERT_EQ(S_OK, again->SetProps(1, &type, &problems));
    ASSERT_NE(nullptr, problems);
    MAPIFreeBuffer(problems);
}

TEST_F(FolderTest, ReceiveFoldersFallBackAlongTheClass)
{
    Open();
    IMsgStore *store = m_logon.store.Get();
    ComPtr<IMAPIFolder> inbox = NewFolder(Ipm(store).Get(), L"Inbox");
    const auto eid = Binary(inbox.Get(), PR_ENTRYID);
    // This is the one class registered, and the queries below are all resolved against it.
    ASSERT_EQ(S_OK, store->SetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")), MAPI_UNICODE, 24,
                                            (LPENTRYID)eid.data()));
    // explicitClass is the registered class that answered. "IPM.Note.Custom" has no entry of its
    // own and falls back to "IPM"; "ipm" matches regardless of case and returns the registered
    // spelling; "Report.X" matches nothing, so it gets the empty class and a folder other than the
    // inbox, still with S_OK.
    struct Case {
        const wchar_t *query;
        const wchar_t *explicitClass;
        bool inbox;
    } cases[] = {{L"IPM.Note.Custom", L"IPM", true}, {L"ipm", L"IPM", true}, {L"Report.X", L"", false}};
    for (const auto &c : cases) {
        ULONG cb = 0;
        Buffer<ENTRYID> got;
        Buffer<wchar_t> cls;
        ASSERT_EQ(S_OK, store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(c.query)), MAPI_UNICODE,
                                                &cb, &got, reinterpret_cast<LPTSTR *>(&cls)));
        EXPECT_EQ(c.inbox, std::vector<BYTE>((BYTE *)got.p, (BYTE *)got.p + cb) == eid) << c.query;
        EXPECT_STREQ(c.explicitClass, cls.p);
    }
    EXPECT_TRUE(Long(store, PR_VALID_FOLDER_MASK) & FOLDER_IPM_INBOX_VALID);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, store->GetReceiveFolderTable(MAPI_UNICODE, table.Put()));
    // Just the explicit registration is listed. The fallback that answered "Report.X" has no row.
    EXPECT_EQ(std::vector<std::vector<BYTE>>{eid}, EntryIds(table.Get()));
}

}  // namespace
}  // namespace KvxPstTest

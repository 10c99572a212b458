// The folder access object on a store that MAPI logged on: the order of its operations, its
// grants and rights, the server ids of its tables, names, the local-only mark, reserved names,
// its place in the store, and the moves, copies and deletes of its items.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "KeeperStoreTest.h"
#include "LogCapture.h"
#include "Mapi/Folder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"

namespace Korvex::Test::FolderTest {

using KvxPlatform::ComPtr;
using Mapi::Folder;
using Mapi::NamedProps;

// The vtable index of a virtual member function: g++ keeps the byte offset plus one in the
// pointer.
template <class F>
std::ptrdiff_t SlotOf(F function)
{
    std::ptrdiff_t raw = 0;
    // A pointer to member is larger than a pointer, so only its first word is copied; the
    // adjustment of this that follows it is not needed for the index.
    std::memcpy(&raw, &function, sizeof raw);
    // With pointers of 8 bytes a raw value of 17 is offset 16 plus one, which gives slot 2.
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void *));
}

// Callers compiled against this class call by vtable position, so the order is part of its
// interface. An operation inserted, removed or moved shifts the ones after it and fails here.
TEST(FolderSlots, TheOperationsKeepTheirOrder)
{
    using M = Mapi::KorvexMailItem;
    const std::ptrdiff_t first = SlotOf(&M::EntryId);
    // The list is in declaration order, the base class first and then Folder. Overloaded names
    // need the cast to say which of them is meant.
    const std::vector<std::ptrdiff_t> slots = {
        SlotOf(&M::EntryId),
        SlotOf(&M::ParentEntryId),
        SlotOf(static_cast<void (M::*)(long)>(&M::KorvexId)),
        SlotOf(static_cast<long (M::*)()>(&M::KorvexId)),
        SlotOf(&M::StampKorvexId),
        SlotOf(&M::MapiMsg),
        SlotOf(&M::ParentFolder),
        SlotOf(&M::ParentMapiFolder),
        SlotOf(&Folder::Update),
        SlotOf(&Folder::MoveMessage),
        SlotOf(&Folder::MoveFolder),
        SlotOf(&Folder::CopyMessage),
        SlotOf(&Folder::DeleteMessage),
        SlotOf(&Folder::DeleteFolder),
        SlotOf(&Folder::FolderName),
        SlotOf(&Folder::IsSearchFolder),
        SlotOf(&Folder::IsHiddenFolder),
        SlotOf(&Folder::SetContainerClass),
        SlotOf(static_cast<ACL (Folder::*)()>(&Folder::Acl)),
        SlotOf(static_cast<void (Folder::*)(const ACL &)>(&Folder::Acl)),
        SlotOf(static_cast<void (Folder::*)(ULONG)>(&Folder::Ace)),
        SlotOf(static_cast<ULONG (Folder::*)()>(&Folder::Ace)),
        SlotOf(&Folder::MessageIds),
        SlotOf(&Folder::PrivateMessageIds),
        SlotOf(&Folder::SubFolderIds),
        SlotOf(&Folder::FreeIds),
        SlotOf(&Folder::GetSubFolderByName),
        SlotOf(&Folder::IsRootFolder),
        SlotOf(&Folder::IsIpmRootFolder),
        SlotOf(&Folder::IsLocalFolder),
        SlotOf(&Folder::SetLocalFolder),
        SlotOf(&Folder::CreateReservedSubFoldNameAssocMsg),
        SlotOf(&Folder::ExistsReservedSubFoldNameAssocMsg),
        SlotOf(&Folder::IsIPMSubtreeFolderDescendent),
        SlotOf(&Folder::RestoreOriginalName),
        SlotOf(&Folder::IsDraftsFolder),
        SlotOf(&Folder::IsTrashFolder),
    };
    for (size_t i = 0; i < slots.size(); ++i) {
        // The slots must be consecutive. If the first is 2, the third operation has to be at 4; a
        // gap means that an operation stands between two listed ones.
        EXPECT_EQ(first + static_cast<std::ptrdiff_t>(i), slots[i]) << "operation " << i + 1;
    }
    // The destructor comes first (g++ gives it two entries).
    EXPECT_EQ(2, first);
}

class FolderOnStore : public KeeperStoreTest {
protected:
    NamedProps *Names() const { return Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Store()); }
    ULONG Tag(NamedProps::PropIdx index, ULONG type) const { return Mapi::NAMED_PROP(index, type, Names()); }

    // The assertions end only this helper, not the test that calls it. KEEP_OPEN_READWRITE leaves
    // the object writable after the save, so a test can go on using it.
    void SetLong(IMAPIProp *object, ULONG tag, LONG value)
    {
        SPropValue v{};
        v.ulPropTag = tag;
        v.Value.l = value;
        ASSERT_EQ(S_OK, HrSetOneProp(object, &v));
        ASSERT_EQ(S_OK, object->SaveChanges(KEEP_OPEN_READWRITE));
    }
    void SetServerId(IMAPIProp *object, LONG id) { SetLong(object, Tag(NamedProps::PR_KORVEX_ID, PT_LONG), id); }

    // A folder below the IPM subtree, with its server id unless it is 0.
    ComPtr<IMAPIFolder> ServerFolder(IMAPIFolder *parent, const std::wstring &name, LONG id)
    {
        ComPtr<IMAPIFolder> folder = NewFolder(parent, name);
        // Id 0 leaves the property off altogether instead of storing a zero, which is how a test
        // makes a folder the server does not know.
        if (folder && id) {
            SetServerId(folder.Get(), id);
        }
        return folder;
    }

    // The result borrows the vector's memory, so the vector must outlive it and must not be
    // resized meanwhile.
    static SBinary Bin(std::vector<BYTE> &bytes) { return SBinary{static_cast<ULONG>(bytes.size()), bytes.data()}; }

    // Reads a column of texts as it is stored, past the decoding done by Folder. The tag must be
    // of type PT_MV_UNICODE, because the value is read as such without a check. A missing property
    // gives an empty list.
    std::vector<std::wstring> StoredTexts(IMAPIProp *object, ULONG tag)
    {
        std::vector<std::wstring> texts;
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value) {
            for (ULONG i = 0; i < value->Value.MVszW.cValues; ++i) {
                texts.emplace_back(value->Value.MVszW.lppszW[i]);
            }
        }
        MAPIFreeBuffer(value);
        return texts;
    }

    // Takes the list method as a pointer to member, so one helper serves both kinds of message
    // ids.
    static std::vector<long> Ids(Folder &folder, BOOL (Folder::*list)(Folder::IdList **))
    {
        Folder::IdList *ids = nullptr;
        EXPECT_TRUE((folder.*list)(&ids));
        // The list belongs to the folder's allocation and goes back through FreeIds, so it is
        // copied first.
        std::vector<long> copy = ids ? *ids : std::vector<long>{};
        folder.FreeIds(ids);
        return copy;
    }
};

// Fills the seven fields that SameGrant compares. A field added to one of them needs to be added
// to the other, or a lost value would go unnoticed.
ACLEntry Grant(const wchar_t *id, const wchar_t *name, ULONG rights, bool group, LONG type, const wchar_t *password,
               const wchar_t *info)
{
    ACLEntry entry;
    entry.granteeId = id;
    entry.granteeName = name;
    entry.rights = rights;
    entry.isGroup = group;
    entry.granteeType = type;
    entry.password = password;
    entry.granteeEmail = info;
    return entry;
}

bool SameGrant(const ACLEntry &a, const ACLEntry &b)
{
    return a.granteeId == b.granteeId && a.granteeName == b.granteeName && a.password == b.password &&
           a.granteeEmail == b.granteeEmail && a.rights == b.rights && a.isGroup == b.isGroup &&
           a.granteeType == b.granteeType;
}

TEST_F(FolderOnStore, GrantsComeBackWithAllTheirFieldsAndThePasswordStaysProtected)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> shared = NewFolder(ipm.Get(), L"Shared");
    Folder folder(shared.Get(), Store());
    const ACL grants = {
        Grant(L"u-1", L"Ann", 0x1 | 0x2, false, ACLEntry::GranteeUser, L"", L"ann@example.test"),
        Grant(L"g-7", L"Team", 0x7F, true, ACLEntry::GranteeUser, L"", L"team@example.test"),
        Grant(L"guest@example.test", L"Guest", 0x1, false, ACLEntry::GranteeGuest, L"s3cret", L""),
    };
    folder.Acl(grants);
    // A second access object reads the grants, so they come from the folder's properties and not
    // from anything the first one might remember.
    const ACL read = Folder(shared.Get(), Store()).Acl();
    ASSERT_EQ(grants.size(), read.size());
    for (size_t i = 0; i < grants.size(); ++i) {
        // The guest's password is compared too: it has to come back readable here although it is
        // stored in another form.
        EXPECT_TRUE(SameGrant(grants[i], read[i])) << "grant " << i;
    }
    LPSPropValue rights = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(shared.Get(), Tag(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG), &rights));
    // The group grant is stored as 0x1007F. Reading must take the bit out again, since the
    // comparison above expects rights of 0x7F and a separate group flag.
    EXPECT_EQ(0x7F | 0x10000, rights->Value.MVl.lpl[1]);  // the group bit beside the rights
    MAPIFreeBuffer(rights);
    const std::vector<std::wstring> passwords =
        StoredTexts(shared.Get(), Tag(NamedProps::PR_KORVEX_ACL_GRANTEES_PASSWORD, PT_MV_UNICODE));
    // The columns are matched by position, so a grant without a password still needs its empty
    // entry. Leaving it out would give the guest's password to the first grant.
    ASSERT_EQ(3u, passwords.size());
    EXPECT_EQ(L"", passwords[0]);
    EXPECT_FALSE(passwords[2].empty());
    // The stored text is not empty and does not contain the password as typed.
    EXPECT_EQ(std::wstring::npos, passwords[2].find(L"s3cret"));
}

TEST_F(FolderOnStore, ShortColumnsReadAsTheirDefaults)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> shared = NewFolder(ipm.Get(), L"Shared");
    wchar_t a[] = L"u-1", b[] = L"u-2", c[] = L"u-3", ann[] = L"Ann", junk[] = L"not-hex";
    // The columns have different lengths on purpose: three ids, two rights, one name and one
    // password. The ids decide how many grants there are, and each missing entry falls back to a
    // default.
    wchar_t *ids[] = {a, b, c}, *names[] = {ann}, *passwords[] = {junk};
    LONG rights[] = {0x3, 0x1};
    SPropValue values[4] = {};
    values[0].ulPropTag = Tag(NamedProps::PR_KORVEX_ACL_RIGHTS, PT_MV_LONG);
    values[0].Value.MVl = {2, rights};
    values[1].ulPropTag = Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_IDS, PT_MV_UNICODE);
    values[1].Value.MVszW = {3, ids};
    values[2].ulPropTag = Tag(NamedProps::PR_KORVEX_ACL_GRANTEE_NAMES, PT_MV_UNICODE);
    values[2].Value.MVszW = {1, names};
    values[3].ulPropTag = Tag(NamedProps::PR_KORVEX_ACL_GRANTEES_PASSWORD, PT_MV_UNICODE);
    values[3].Value.MVszW = {1, passwords};
    ASSERT_EQ(S_OK, shared->SetProps(4, values, nullptr));
    LogCapture log;
    const ACL read = Folder(shared.Get(), Store()).Acl();
    ASSERT_EQ(3u, read.size());
    EXPECT_EQ(L"Ann", read[0].granteeName);
    EXPECT_EQ(L"u-2", read[1].granteeName);  // no name: the grantee id
    EXPECT_EQ(L"u-3", read[2].granteeName);
    EXPECT_EQ(0x3u, read[0].rights);
    EXPECT_EQ(0x1u, read[1].rights);
    EXPECT_EQ(0u, read[2].rights);  // past the rights
    EXPECT_EQ(L"", read[0].password);  // not a protected password
    // The text that cannot be decoded costs one warning and leaves an empty password; the grant
    // itself is kept.
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"password"));
    // There is no type column at all in this folder, and the grant then counts as one for a user.
    EXPECT_EQ(ACLEntry::GranteeUser, read[2].granteeType);

    // Without rights there are no grants.
    SizedSPropTagArray(1, gone) = {1, {values[0].ulPropTag}};
    ASSERT_EQ(S_OK, shared->DeleteProps(reinterpret_cast<LPSPropTagArray>(&gone), nullptr));
    // The ids and names are still there. A rights column that is too short means rights of 0, but
    // a missing one means that there is no list.
    EXPECT_TRUE(Folder(shared.Get(), Store()).Acl().empty());
}

TEST_F(FolderOnStore, RightsAreFullOnlyOnAFolderTheServerDoesNotKnow)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> local = NewFolder(ipm.Get(), L"Local");
    ComPtr<IMAPIFolder> known = ServerFolder(ipm.Get(), L"Known", 300);
    // Without a server id the folder is the user's own, so everything is allowed: 255.
    EXPECT_EQ(255u, Folder(local.Get(), Store()).Ace());
    // With a server id and no stored rights the answer is 0, so a missing value does not open a
    // server folder.
    EXPECT_EQ(0u, Folder(known.Get(), Store()).Ace());
    Folder(known.Get(), Store()).Ace(0x13);
    // Once stored, the value is returned as it was written, here through a new access object.
    EXPECT_EQ(0x13u, Folder(known.Get(), Store()).Ace());
    Folder empty(static_cast<IMAPIFolder *>(nullptr), Store());
    // No folder at all also gives 0 and not the 255 of a local folder.
    EXPECT_EQ(0u, empty.Ace());
    EXPECT_TRUE(empty.Acl().empty());
}

TEST_F(FolderOnStore, TheContainerClassFollowsTheKind)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> mapiFolder = NewFolder(ipm.Get(), L"Kinds");
    Folder folder(mapiFolder.Get(), Store());
    struct Case {
        const wchar_t *kind, *containerClass;
        Mail::MailItemType type;
    } cases[] = {
        {L"contact", L"IPF.Contact", Mail::Item_Contact},      {L"Appointment", L"IPF.Appointment", Mail::Item_Appointment},
        {L"TASK", L"IPF.Task", Mail::Item_Task},               {L"dOcUmEnT", L"IPF.StickyNote", Mail::Item_StickyNote},
        {L"", L"IPF.Note", Mail::Item_Message},                {L"wiki", L"IPF.Note", Mail::Item_Message},
    };
    for (const Case &c : cases) {
        folder.SetContainerClass(const_cast<wchar_t *>(c.kind));
        EXPECT_EQ(c.containerClass, Text(mapiFolder.Get(), PR_CONTAINER_CLASS_W)) << c.kind;
        // The class text is read back as an item type, so the two mappings are checked against
        // each other.
        EXPECT_EQ(c.type, folder.GetContainerClass()) << c.kind;
    }
    folder.SetContainerClass(nullptr);
    EXPECT_EQ(L"IPF.Note", Text(mapiFolder.Get(), PR_CONTAINER_CLASS_W));
}

TEST_F(FolderOnStore, MessageIdsAreTheServerIdsInTableOrder)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> mapiFolder = NewFolder(ipm.Get(), L"Mail");
    std::vector<long> expected, privateOnes;
    const ULONG idTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    for (int i = 0; i < 2500; ++i) {
        ComPtr<IMessage> message;
        ASSERT_EQ(S_OK, mapiFolder->CreateMessage(nullptr, 0, message.Put()));
        SPropValue values[2] = {};
        ULONG count = 0;
        // Four messages out of five get a server id, which makes 2000 of the 2500. The others must
        // be left out of both lists.
        if (i % 5 != 4) {
            values[count].ulPropTag = idTag;
            values[count++].Value.l = 10000 + i;
            expected.push_back(10000 + i);
        }
        if (i % 7 == 0) {
            values[count].ulPropTag = PR_SENSITIVITY;
            values[count++].Value.l = SENSITIVITY_PRIVATE;
            // A private message counts only with a server id. Message 7 is private and listed as
            // 10007; message 14 is private too, but 14 % 5 is 4, so it has no id and is expected
            // in neither list.
            if (i % 5 != 4) {
                privateOnes.push_back(10000 + i);
            }
        }
        // Some messages, such as number 4, get no property at all, and SetProps is then not called
        // with an empty array.
        if (count) {
            ASSERT_EQ(S_OK, message->SetProps(count, values, nullptr));
        }
        ASSERT_EQ(S_OK, message->SaveChanges(0));
    }
    Folder folder(mapiFolder.Get(), Store());
    EXPECT_EQ(2000u, expected.size());
    // The expected ids were collected in the order of creation, so the comparison checks the order
    // as well as the content.
    EXPECT_EQ(expected, Ids(folder, &Folder::MessageIds));
    EXPECT_EQ(privateOnes, Ids(folder, &Folder::PrivateMessageIds));

    Folder empty(static_cast<IMAPIFolder *>(nullptr), Store());
    // Just an address that is not null and is never followed. It shows that a failed call leaves
    // the caller's pointer as it was.
    Folder::IdList *untouched = reinterpret_cast<Folder::IdList *>(&folder);
    EXPECT_FALSE(empty.MessageIds(&untouched));
    EXPECT_EQ(reinterpret_cast<Folder::IdList *>(&folder), untouched);
}

TEST_F(FolderOnStore, ServerIdsOfAnotherTypeAreSkipped)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> mapiFolder = NewFolder(ipm.Get(), L"Typed");
    ComPtr<IMessage> good = SavedMessage(mapiFolder.Get(), L"good");
    SetServerId(good.Get(), 7);
    ComPtr<IMessage> odd = SavedMessage(mapiFolder.Get(), L"odd");
    SPropValue text{};
    // Keeps the number of the property and changes only its type, so the column has an entry that
    // cannot be read as a long.
    text.ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    text.Value.lpszW = const_cast<wchar_t *>(L"8");
    // The store may refuse the other type. The message then has no server id, and the expected
    // list is the same in both cases.
    if (SUCCEEDED(HrSetOneProp(odd.Get(), &text))) {
        odd->SaveChanges(0);
    }
    Folder folder(mapiFolder.Get(), Store());
    EXPECT_EQ((std::vector<long>{7}), Ids(folder, &Folder::MessageIds));
}

TEST_F(FolderOnStore, SubFolderIdsAreDepthFirstAndSkipUnknownSubTrees)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> top = NewFolder(ipm.Get(), L"Top");
    ComPtr<IMAPIFolder> a = ServerFolder(top.Get(), L"A", 1);
    ComPtr<IMAPIFolder> a1 = ServerFolder(a.Get(), L"A1", 11);
    ServerFolder(a1.Get(), L"A1x", 111);
    ServerFolder(a.Get(), L"A2", 12);
    // With id 0 this folder stays unstamped, which cuts off the branch below it.
    ComPtr<IMAPIFolder> unknown = ServerFolder(top.Get(), L"B", 0);
    ServerFolder(unknown.Get(), L"B1", 21);  // below a folder the server does not know
    ServerFolder(top.Get(), L"C", 3);
    Folder folder(top.Get(), Store());
    Folder::IdList *ids = nullptr;
    ASSERT_TRUE(folder.SubFolderIds(&ids, TRUE));
    // Each folder comes before its own sub-folders: 1, then 11 with 111 below it, then 12, and
    // only then 3. B has no server id, so the walk does not enter it and 21 is missing although B1
    // has one.
    EXPECT_EQ((std::vector<long>{1, 11, 111, 12, 3}), *ids);
    folder.FreeIds(ids);
    ASSERT_TRUE(folder.SubFolderIds(&ids, FALSE));
    // With FALSE only the direct sub-folders are listed, again without B.
    EXPECT_EQ((std::vector<long>{1, 3}), *ids);
    folder.FreeIds(ids);
    // FreeIds accepts null, which the helper Ids depends on when a call gave no list.
    folder.FreeIds(nullptr);
}

TEST_F(FolderOnStore, ASubFolderIsFoundByItsNameInAnyCase)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    const std::wstring longName(300, L'x');
    const std::vector<std::wstring> names = {L"Projects", L"it's \"quoted\"", L"50% off", L"a_b", longName};
    for (const std::wstring &name : names) {
        NewFolder(parent.Get(), name);
    }
    Folder folder(parent.Get(), Store());
    struct Case {
        std::wstring asked;
        HRESULT result;
        std::wstring found;
    } cases[] = {
        {L"PROJECTS", S_OK, L"Projects"},
        {L"IT'S \"QUOTED\"", S_OK, L"it's \"quoted\""},
        {L"50% OFF", S_OK, L"50% off"},
        {L"a%b", E_FAIL, L""},
        {L"A_B", S_OK, L"a_b"},
        {L"aXb", E_FAIL, L""},
        {std::wstring(300, L'X'), S_OK, longName},
        {L"Project", E_FAIL, L""},
    };
    // The case is not const because GetSubFolderByName takes a writable wchar_t pointer.
    for (Case &c : cases) {
        SBinary found{};
        EXPECT_EQ(c.result, folder.GetSubFolderByName(c.asked.data(), &found)) << c.asked.substr(0, 20);
        // Without an output the call only answers whether the name exists, with the same result
        // code.
        EXPECT_EQ(c.result, folder.GetSubFolderByName(c.asked.data(), nullptr));
        if (c.result == S_OK) {
            std::vector<BYTE> bytes(found.lpb, found.lpb + found.cb);
            EXPECT_EQ(c.found, Text(OpenFolder(bytes).Get(), PR_DISPLAY_NAME_W));
            // The id was allocated for the caller, who frees it, and only after a success.
            Mapi::Memory::FreeBuffer(found.lpb);
        }
    }
}

TEST_F(FolderOnStore, NamesAreReadAndWrittenAndCollide)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> first = NewFolder(ipm.Get(), L"First");
    NewFolder(ipm.Get(), L"Second");
    Folder folder(first.Get(), Store());
    wchar_t *name = nullptr;
    EXPECT_EQ(S_OK, folder.FolderName(&name));
    EXPECT_STREQ(L"First", name);
    Mapi::Memory::FreeBuffer(name);
    // The other folder is called Second, so a collision is found in any case of the letters.
    EXPECT_EQ(MAPI_E_COLLISION, folder.Update(const_cast<wchar_t *>(L"SECOND")));
    EXPECT_EQ(S_OK, folder.Update(const_cast<wchar_t *>(L"Renamed")));
    // Opening the folder by its id reads the stored name, not one held by the object that was
    // renamed.
    EXPECT_EQ(L"Renamed", Text(OpenFolder(Binary(first.Get(), PR_ENTRYID)).Get(), PR_DISPLAY_NAME_W));

    Folder empty(static_cast<IMAPIFolder *>(nullptr), Store());
    LogCapture log;
    // Without a folder the call still succeeds and hands out the text (null). That text is
    // allocated like a real name and has to be freed like one.
    EXPECT_EQ(S_OK, empty.FolderName(&name));
    EXPECT_STREQ(L"(null)", name);
    Mapi::Memory::FreeBuffer(name);
    EXPECT_EQ(E_FAIL, empty.Update(const_cast<wchar_t *>(L"x")));
    // One line comes from FolderName and one from Update. The log is the only sign of the first,
    // because its result is S_OK.
    EXPECT_EQ(2u, log.Count(Util::LogBits::Error, L"invalid inner pointer"));
}

TEST_F(FolderOnStore, ANumberIsDroppedOnlyWhenTheNameIsFree)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    ComPtr<IMAPIFolder> projects2 = NewFolder(parent.Get(), L"Projects2");
    ComPtr<IMAPIFolder> plans12 = NewFolder(parent.Get(), L"Plans12");
    // This blocks the plain name of Plans12 in another case. All trailing digits count as the
    // number: dropping just the 2 would give Plans1, which is free, and the folder would be
    // renamed.
    NewFolder(parent.Get(), L"PLANS");
    // A name made of digits only would have nothing left without its number, so it has to stay.
    ComPtr<IMAPIFolder> digits = NewFolder(parent.Get(), L"2024");
    ComPtr<IMAPIFolder> plain = NewFolder(parent.Get(), L"Plain");
    for (IMAPIFolder *f : {projects2.Get(), plans12.Get(), digits.Get(), plain.Get()}) {
        Folder(f, Store()).RestoreOriginalName();
    }
    // Only Projects2 changes. The list is in order of creation, so it also shows that the folders
    // were renamed in place.
    EXPECT_EQ((std::vector<std::wstring>{L"Projects", L"Plans12", L"PLANS", L"2024", L"Plain"}),
              SubFolderNames(parent.Get()));
}

TEST_F(FolderOnStore, MarkingLocalGoesDownTheTreeAndUnmarkingOnlyWhenAsked)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> top = NewFolder(ipm.Get(), L"Top");
    ComPtr<IMAPIFolder> sub = NewFolder(top.Get(), L"Sub");
    ComPtr<IMAPIFolder> below = NewFolder(sub.Get(), L"Below");
    // An open folder keeps what it read: each step works on the folder opened afresh.
    auto fresh = [&](IMAPIFolder *f) { return Folder(OpenFolder(Binary(f, PR_ENTRYID)).Get(), Store()); };
    auto local = [&](IMAPIFolder *f) { return fresh(f).IsLocalFolder(); };
    EXPECT_FALSE(local(top.Get()));
    // The second argument is FALSE, and still the mark reaches Sub and Below: marking goes down
    // the tree without being asked.
    fresh(top.Get()).SetLocalFolder(TRUE, FALSE);
    EXPECT_TRUE(local(top.Get()));
    EXPECT_TRUE(local(sub.Get()));
    EXPECT_TRUE(local(below.Get()));

    // Already local: nothing is visited, so a sub-folder unmarked behind its back stays so.
    fresh(below.Get()).SetLocalFolder(FALSE, FALSE);
    EXPECT_FALSE(local(below.Get()));
    // Top already has the mark, so the call ends there even with TRUE as the second argument, and
    // Below is not marked again.
    fresh(top.Get()).SetLocalFolder(TRUE, TRUE);
    EXPECT_FALSE(local(below.Get()));

    // Without the second argument the sub-folders keep their mark, so a local folder can lie below
    // one that is not local.
    fresh(top.Get()).SetLocalFolder(FALSE, FALSE);
    EXPECT_FALSE(local(top.Get()));
    EXPECT_TRUE(local(sub.Get()));
    // Below was unmarked earlier. It is marked again so that the next call has two levels to
    // clear.
    fresh(below.Get()).SetLocalFolder(TRUE, FALSE);
    // With the second argument TRUE the unmarking does go down the tree.
    fresh(sub.Get()).SetLocalFolder(FALSE, TRUE);
    EXPECT_FALSE(local(sub.Get()));
    EXPECT_FALSE(local(below.Get()));
}

TEST_F(FolderOnStore, AReservedNameIsMarkedOnce)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    Folder folder(parent.Get(), Store());
    // The plain folder has no marker yet, so a later positive answer is due to the one created
    // here.
    EXPECT_FALSE(folder.ExistsReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(L"Wiki Page")));
    IMessage *marker = nullptr;
    // On first use the marker message is created, stamped with the given server id and handed out;
    // the caller has to release it.
    EXPECT_TRUE(folder.CreateReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(L"Wiki Page"), 812, &marker));
    ASSERT_NE(nullptr, marker);
    EXPECT_EQ(L"IPM.Korvex.Reserved.Folder.Name", Text(marker, PR_MESSAGE_CLASS_W));
    LPSPropValue id = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(marker, Tag(NamedProps::PR_KORVEX_ID, PT_LONG), &id));
    EXPECT_EQ(812, id->Value.l);
    MAPIFreeBuffer(id);
    marker->Release();
    IMessage *again = nullptr;
    // A name already reserved, in any case, counts as success but gives no message. TRUE therefore
    // does not mean that there is a message to use or release.
    EXPECT_TRUE(folder.CreateReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(L"WIKI PAGE"), 812, &again));
    EXPECT_EQ(nullptr, again);
    EXPECT_TRUE(folder.ExistsReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(L"wiki page")));
    // The whole name has to match; a beginning of it is not reserved.
    EXPECT_FALSE(folder.ExistsReservedSubFoldNameAssocMsg(const_cast<wchar_t *>(L"Wiki")));
    ComPtr<IMAPITable> hidden;
    ULONG count = 0;
    // The marker is an associated message. It is counted in the hidden table and not among the
    // ordinary contents, so it does not show as mail.
    ASSERT_EQ(S_OK, parent->GetContentsTable(MAPI_ASSOCIATED, hidden.Put()));
    hidden->GetRowCount(0, &count);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0u, ContentCount(parent.Get()));
}

TEST_F(FolderOnStore, EachFolderKnowsItsPlaceInTheStore)
{
    ComPtr<IMAPIFolder> root = Root();
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> inside = NewFolder(ipm.Get(), L"Inside");
    ComPtr<IMAPIFolder> deep = NewFolder(inside.Get(), L"Deep");
    ComPtr<IMAPIFolder> outside = NewFolder(root.Get(), L"Outside");
    struct Case {
        const char *name;
        IMAPIFolder *folder;
        bool root, ipmRoot;
        BOOL descendant;
    } cases[] = {
        {"root", root.Get(), true, false, FALSE},
        {"IPM subtree", ipm.Get(), false, true, TRUE},
        {"inside", inside.Get(), false, false, TRUE},
        {"deep", deep.Get(), false, false, TRUE},
        {"outside", outside.Get(), false, false, FALSE},
    };
    for (const Case &c : cases) {
        Folder folder(c.folder, Store());
        EXPECT_EQ(c.root, folder.IsRootFolder()) << c.name;
        EXPECT_EQ(c.ipmRoot, folder.IsIpmRootFolder()) << c.name;
        EXPECT_EQ(c.descendant, folder.IsIPMSubtreeFolderDescendent()) << c.name;
        EXPECT_FALSE(folder.IsTrashFolder()) << c.name;
        EXPECT_FALSE(folder.IsDraftsFolder()) << c.name;
    }
    // ParentFolder hands out an access object of the parent.
    Folder deepFolder(deep.Get(), Store());
    Folder parent = deepFolder.ParentFolder();
    wchar_t *name = nullptr;
    parent.FolderName(&name);
    EXPECT_STREQ(L"Inside", name);
    Mapi::Memory::FreeBuffer(name);
    // The outputs start at -1, so the 0 checked afterwards must have been written by the call.
    int flag = -1;
    EXPECT_EQ(S_OK, Folder(inside.Get(), Store()).IsSearchFolder(&flag));
    EXPECT_EQ(0, flag);
    flag = -1;
    EXPECT_TRUE(SUCCEEDED(Folder(inside.Get(), Store()).IsHiddenFolder(&flag)));  // a warning: no such value
    EXPECT_EQ(0, flag);
}

TEST_F(FolderOnStore, TheWastebasketAndTheDraftsAreKnown)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> root = Root();
    const ULONG draftsTag = PROP_TAG(PT_BINARY, 0x36D7);  // PR_IPM_DRAFTS_ENTRYID
    // The store's own folders where it has them, else folders of the test named so.
    auto named = [&](IMAPIProp *holder, ULONG tag, const wchar_t *name) {
        std::vector<BYTE> id = Binary(holder, tag);
        if (id.empty()) {
            ComPtr<IMAPIFolder> made = NewFolder(ipm.Get(), name);
            id = Binary(made.Get(), PR_ENTRYID);
            SPropValue value{};
            value.ulPropTag = tag;
            value.Value.bin = Bin(id);
            // This is an EXPECT because the lambda returns a value; an ASSERT would need a
            // function without one.
            EXPECT_EQ(S_OK, HrSetOneProp(holder, &value));
        }
        return id;
    };
    const std::vector<BYTE> trashId = named(Store(), PR_IPM_WASTEBASKET_ENTRYID, L"Test Trash");
    // The two ids live in different places: the wastebasket's on the store, the drafts' on the
    // root folder.
    const std::vector<BYTE> draftsId = named(root.Get(), draftsTag, L"Test Drafts");
    // The id may just have been written, and a root folder opened by the code under test must be
    // able to see it.
    root->SaveChanges(KEEP_OPEN_READWRITE);
    Folder trash(OpenFolder(trashId).Get(), Store()), drafts(OpenFolder(draftsId).Get(), Store());
    EXPECT_TRUE(trash.IsTrashFolder());
    EXPECT_FALSE(trash.IsDraftsFolder());
    EXPECT_TRUE(drafts.IsDraftsFolder());
    EXPECT_FALSE(drafts.IsTrashFolder());
}

TEST_F(FolderOnStore, ItemsAreMovedCopiedAndDeleted)
{
    RegisterSupport();
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> from = NewFolder(ipm.Get(), L"From");
    ComPtr<IMAPIFolder> to = NewFolder(ipm.Get(), L"To");
    Folder source(from.Get(), Store()), target(to.Get(), Store());
    ComPtr<IMessage> moved = SavedMessage(from.Get(), L"moved");
    ComPtr<IMessage> copied = SavedMessage(from.Get(), L"copied");
    std::vector<BYTE> movedId = Binary(moved.Get(), PR_ENTRYID);
    std::vector<BYTE> copiedId = Binary(copied.Get(), PR_ENTRYID);
    // From here on the message is named by its id alone, so the test does not keep it open while
    // it is moved.
    moved = {};
    // A move is called on the folder that loses the item, with the target as an argument.
    EXPECT_TRUE(source.MoveMessage(static_cast<ULONG>(movedId.size()), movedId.data(), target));
    EXPECT_EQ(1u, ContentCount(from.Get()));
    EXPECT_EQ(1u, ContentCount(to.Get()));

    // A copy is called on the folder that receives it, and the source is not passed: the id alone
    // finds the message. The new message comes back open and the caller releases it.
    IMessage *copy = target.CopyMessage(static_cast<ULONG>(copiedId.size()), copiedId.data());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(L"copied", Text(copy, PR_SUBJECT_W));
    copy->Release();
    EXPECT_EQ(2u, ContentCount(to.Get()));
    // The original is still in the source, so this was no move. Together with the moved one the
    // target now holds two.
    EXPECT_EQ(1u, ContentCount(from.Get()));

    copied = {};
    source.DeleteMessage(static_cast<ULONG>(copiedId.size()), copiedId.data());
    // DeleteMessage returns nothing, so the contents count is what shows that it worked.
    EXPECT_EQ(0u, ContentCount(from.Get()));

    ComPtr<IMAPIFolder> child = NewFolder(from.Get(), L"Child");
    // The child gets a sub-folder and a message because MAPI refuses to delete a folder that is
    // not empty unless told to remove its contents.
    NewFolder(child.Get(), L"Grandchild");
    SavedMessage(child.Get(), L"inside");
    std::vector<BYTE> childId = Binary(child.Get(), PR_ENTRYID);
    child = {};
    EXPECT_TRUE(source.MoveFolder(static_cast<ULONG>(childId.size()), childId.data(), target));
    EXPECT_EQ((std::vector<std::wstring>{L"Child"}), SubFolderNames(to.Get()));
    EXPECT_TRUE(SubFolderNames(from.Get()).empty());
    // The id taken before the move still names the folder in its new place. It goes together with
    // the grandchild and the message in it.
    target.DeleteFolder(static_cast<ULONG>(childId.size()), childId.data());
    EXPECT_TRUE(SubFolderNames(to.Get()).empty());
}

}  // namespace Korvex::Test::FolderTest

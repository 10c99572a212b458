// Server changes of mail items through whole sync runs against the test server: metadata that
// comes without a download, content conflicts decided for either side with the losing version
// linked in the Conflicts folder, and a local deletion the server change must not undo.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <ctime>
#include <string>
#include <vector>

#include "ItemsFixture.h"
#include "Context/MapiStoreFolders.h"
#include "Mapi/ItemTags.h"

namespace Korvex::Test::ChangeTracking {
namespace {

constexpr ULONG kPrConflictItems = 0x10981102;

// What the mail cases look at.
class MailCases : public ItemsFixture {
protected:
    // This process's downloads of single items since the case's script began.
    size_t SingleDownloads(long id) const { return Downloads("fmt=sync&id=" + std::to_string(id)); }
    std::vector<ComPtr<IMessage>> ConflictsFolderMessages()
    {
        std::vector<ComPtr<IMessage>> out;
        ComPtr<IMAPIFolder> conflicts(
            m_context->GetSpecialFolders().GetSpecialFolder(Store::MapiSpecialFolders::Conflicts, nullptr, nullptr));
        if (!conflicts) {
            return out;
        }
        ComPtr<IMAPITable> table = P::Contents(conflicts.Get(), 0);
        for (const Bytes &eid : P::EntryIds(table.Get())) {
            out.push_back(P::OpenMessage(StoreP(), eid));
        }
        return out;
    }
    std::vector<Bytes> ConflictLinks(IMessage *message)
    {
        std::vector<Bytes> links;
        LPSPropValue value = nullptr;
        if (SUCCEEDED(HrGetOneProp(message, kPrConflictItems, &value)) && value) {
            for (ULONG i = 0; i < value->Value.MVbin.cValues; ++i) {
                const SBinary &bin = value->Value.MVbin.lpbin[i];
                links.emplace_back(bin.lpb, bin.lpb + bin.cb);
            }
        }
        MAPIFreeBuffer(value);
        return links;
    }
    // A server message downloaded into the local Inbox by a run.
    long Downloaded(const std::string &subject, const std::string &extra = {})
    {
        const long id = ChangeIds("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"" + subject +
                                  "\", \"body\": \"server body\"" + extra + "}]")
                            .at(0);
        EXPECT_EQ(S_OK, m_sync->TrySync());
        EXPECT_TRUE(Mapped(id)) << Narrow(EndLine());
        return id;
    }
    std::wstring Revision(IMessage *message) { return P::Text(message, Tag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE)); }
    // The message's categories.
    std::vector<std::wstring> Keywords(IMessage *message)
    {
        std::vector<std::wstring> out;
        LPSPropValue keywords = nullptr;
        if (SUCCEEDED(HrGetOneProp(message, Tag(NamedProps::PidNameKeywords, PT_MV_UNICODE), &keywords)) && keywords) {
            out.assign(keywords->Value.MVszW.lppszW, keywords->Value.MVszW.lppszW + keywords->Value.MVszW.cValues);
        }
        MAPIFreeBuffer(keywords);
        return out;
    }
};

class ItemsDelta : public MailCases {
protected:
    void SetUp() override
    {
        MailCases::SetUp();
        // The local Sync Issues tree with its Conflicts folder, as a store's first run makes it.
        m_sync->CreateJunkAndSIFolderHierarchy(StoreP());
        SyncOnce();
        // The first run took the server's folders; the server's Inbox is this folder from now on.
        Inbox();
    }
};

TEST_F(ItemsDelta, AChangeOfFlagsAndATagIsAppliedWithoutADownloadAndItsRevisionStored)
{
    ChangeIds("[{\"op\": \"add_tag\", \"name\": \"Work\"}]");
    const long id = Downloaded("tagged");
    m_script = std::make_unique<ServerScript>();
    ChangeIds("[{\"op\": \"flags\", \"id\": " + std::to_string(id) + ", \"flags\": \"f\"}, {\"op\": \"tags\", \"id\": " +
              std::to_string(id) + ", \"tags\": [\"Work\"]}]");
    ASSERT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(Succeeded()) << Narrow(EndLine());
    EXPECT_EQ(0u, SingleDownloads(id));
    ComPtr<IMessage> message = Mapped(id);
    ASSERT_TRUE(message);
    EXPECT_EQ(2, P::Long(message.Get(), Mapi::kPrFlagStatus));
    EXPECT_EQ(std::vector<std::wstring>{L"Work"}, Keywords(message.Get()));
    const std::vector<Json::Value> items = ServerItems("tagged");
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(std::to_wstring(items[0]["ms"].asInt64()), Revision(message.Get()));
}

// The server moved a flagged message, took its flag off and replaced its content between two
// syncs: the content is rewritten in place, the message follows the move and loses the flag.
TEST_F(ItemsDelta, AContentChangeTakesTheMoveAndTheFlagsThatCameWithIt)
{
    const long folder = ChangeIds("[{\"op\": \"add_folder\", \"path\": \"/Inbox/Moved\"}]").at(0);
    const long id = Downloaded("travelling", ", \"flags\": \"f\"");
    ASSERT_EQ(2, P::Long(Mapped(id).Get(), Mapi::kPrFlagStatus));
    ChangeIds("[{\"op\": \"move\", \"id\": " + std::to_string(id) + ", \"folder\": " + std::to_string(folder) +
              "}, {\"op\": \"flags\", \"id\": " + std::to_string(id) + ", \"flags\": \"\"}, {\"op\": \"replace_mime\", \"id\": " +
              std::to_string(id) + ", \"subject\": \"arrived\", \"body\": \"new body\"}]");
    ASSERT_EQ(S_OK, m_sync->TrySync());
    ComPtr<IMessage> message = Mapped(id);
    ASSERT_TRUE(message);
    EXPECT_EQ(L"arrived", P::Text(message.Get(), PR_SUBJECT_W));
    LPSPropValue flag = nullptr;
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(message.Get(), Mapi::kPrFlagStatus, &flag));
    MAPIFreeBuffer(flag);
    ULONG cb = 0;
    BYTE *mapped = nullptr;
    ASSERT_TRUE(m_context->GetIdMapper()->Get(folder, &cb, &mapped));
    const Bytes folderEid(mapped, mapped + cb);
    Mapi::Memory::FreeBuffer(mapped);
    LPSPropValue parent = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(message.Get(), PR_PARENT_ENTRYID, &parent));
    EXPECT_EQ(folderEid, Bytes(parent->Value.bin.lpb, parent->Value.bin.lpb + parent->Value.bin.cb));
    MAPIFreeBuffer(parent);
    const std::vector<Json::Value> items = ServerItems("arrived");
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(std::to_wstring(items[0]["ms"].asInt64()), Revision(message.Get()));
}

TEST_F(ItemsDelta, AContentConflictTheServerWinsKeepsTheLocalVersionAsANewItemInTheConflictsFolder)
{
    const long id = Downloaded("contested");
    ComPtr<IMessage> local = Mapped(id);
    P::SetText(local.Get(), PR_SUBJECT_W, L"edited here");
    ASSERT_EQ(S_OK, local->SaveChanges(KEEP_OPEN_READWRITE));
    Bytes localEid = P::EntryIdOf(local.Get());
    SBinary bin = Bin(localEid);
    Sync::ChangeManager(StoreP()).EditContent(&bin, FALSE, TRUE);
    local = ComPtr<IMessage>();
    // The local edit is older on its clock than the server's change on its own.
    Sleep(2100);
    ChangeIds("[{\"op\": \"replace_mime\", \"id\": " + std::to_string(id) + ", \"subject\": \"from the server\", "
              "\"body\": \"new server body\"}]");
    m_script = std::make_unique<ServerScript>();
    ASSERT_EQ(S_OK, m_sync->TrySync());
    ComPtr<IMessage> updated = Mapped(id);
    ASSERT_TRUE(updated);
    EXPECT_EQ(L"from the server", P::Text(updated.Get(), PR_SUBJECT_W));
    std::vector<ComPtr<IMessage>> copies = ConflictsFolderMessages();
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(L"edited here", P::Text(copies[0].Get(), PR_SUBJECT_W));
    // The copy lost the server's id: it is a new item of this store.
    EXPECT_NE(id, P::Long(copies[0].Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    EXPECT_EQ(std::vector<Bytes>{P::EntryIdOf(updated.Get())}, ConflictLinks(copies[0].Get()));
    EXPECT_EQ(std::vector<Bytes>{P::EntryIdOf(copies[0].Get())}, ConflictLinks(updated.Get()));
}

TEST_F(ItemsDelta, AContentConflictTheLocalSideWinsPutsTheServerVersionUnmappedInTheConflictsFolder)
{
    const long id = Downloaded("mine");
    ChangeIds("[{\"op\": \"replace_mime\", \"id\": " + std::to_string(id) + ", \"subject\": \"server edit\", "
              "\"body\": \"server\"}]");
    // The local edit comes later on its clock than the server's change on its own.
    Sleep(2100);
    ComPtr<IMessage> local = Mapped(id);
    P::SetText(local.Get(), PR_SUBJECT_W, L"my edit");
    ASSERT_EQ(S_OK, local->SaveChanges(KEEP_OPEN_READWRITE));
    Bytes localEid = P::EntryIdOf(local.Get());
    SBinary bin = Bin(localEid);
    Sync::ChangeManager(StoreP()).EditContent(&bin, FALSE, TRUE);
    local = ComPtr<IMessage>();
    ASSERT_EQ(S_OK, m_sync->TrySync());
    // The push sent the local edit as the server's new version of the item.
    ComPtr<IMessage> kept = P::OpenMessage(StoreP(), localEid);
    ASSERT_TRUE(kept);
    EXPECT_EQ(L"my edit", P::Text(kept.Get(), PR_SUBJECT_W));
    std::vector<ComPtr<IMessage>> copies = ConflictsFolderMessages();
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(L"server edit", P::Text(copies[0].Get(), PR_SUBJECT_W));
    // Unmapped: the server's id is not the copy's.
    EXPECT_NE(id, P::Long(copies[0].Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)));
    EXPECT_EQ(std::vector<Bytes>{P::EntryIdOf(kept.Get())}, ConflictLinks(copies[0].Get()));
    EXPECT_EQ(std::vector<Bytes>{P::EntryIdOf(copies[0].Get())}, ConflictLinks(kept.Get()));
}

TEST_F(ItemsDelta, AMessageDeletedHereAndChangedOnTheServerIsNotDownloadedAndThePushDeletesIt)
{
    const long id = Downloaded("doomed");
    ComPtr<IMessage> local = Mapped(id);
    Bytes eid = P::EntryIdOf(local.Get());
    local = ComPtr<IMessage>();
    Sync::ChangeManager(StoreP()).DeleteItem(id, Inbox(), Mail::Item_Message);
    SBinary bin = Bin(eid);
    ENTRYLIST list{1, &bin};
    ASSERT_EQ(S_OK, Inbox()->DeleteMessages(&list, 0, nullptr, 0));
    m_context->GetIdMapper()->Remove(id);
    ChangeIds("[{\"op\": \"replace_mime\", \"id\": " + std::to_string(id) + ", \"subject\": \"doomed again\", "
              "\"body\": \"x\"}]");
    m_script = std::make_unique<ServerScript>();
    ASSERT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(0u, SingleDownloads(id));
    EXPECT_FALSE(Mapped(id));
    EXPECT_TRUE(ServerItems("doomed again").empty());
}

TEST_F(ItemsDelta, AMetadataConflictTheLocalSideWinsKeepsTheServersChangeOfWhatTheClientLeftAlone)
{
    ChangeIds("[{\"op\": \"add_tag\", \"name\": \"Kept\"}]");
    ComPtr<IMAPIFolder> trash;
    {
        ULONG type = 0;
        IUnknown *object = nullptr;
        if (m_context->GetIdMapper()->Get(3, &type, &object) && object) {
            object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(trash.Put()));
            object->Release();
        }
    }
    if (!trash) {
        trash = MappedFolder(m_ipm.Get(), L"Server Trash", 3);
    }
    // The server folder of the local message's folder.
    const auto placeOf = [&](IMessage *message) {
        ComPtr<IMAPIFolder> parent = P::OpenFolder(StoreP(), P::Binary(message, PR_PARENT_ENTRYID));
        return parent ? P::Long(parent.Get(), Tag(NamedProps::PR_KORVEX_ID, PT_LONG)) : 0;
    };
    const struct {
        const char *subject;
        bool localMove;  // else a local flag; the server changes the other
    } cases[] = {{"flagged here, moved there", false}, {"moved here, tagged there", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        const long id = Downloaded(c.subject);
        Bytes eid = P::EntryIdOf(Mapped(id).Get());
        // The server's change is dated an hour back on its clock: the client's change is younger.
        if (c.localMove) {
            Sync::ChangeManager manager(StoreP());
            KvxPstTest::EntryList list({eid});
            Sync::PendingChanges pending = manager.PendMoveMessages(Inbox(), list.Get(), trash.Get());
            ASSERT_EQ(S_OK, Inbox()->CopyMessages(list.Get(), nullptr, trash.Get(), 0, nullptr, MESSAGE_MOVE));
            manager.Commit(pending);
            ChangeIds("[{\"op\": \"tags\", \"id\": " + std::to_string(id) + ", \"tags\": [\"Kept\"], \"md\": " +
                      std::to_string(time(nullptr) - 3600) + "}]");
        } else {
            FlagLocally(eid);
            // Changed now, as the client's save dates it.
            ComPtr<IMessage> flagged = P::OpenMessage(StoreP(), eid);
            SPropValue now{};
            now.ulPropTag = PR_LAST_MODIFICATION_TIME;
            GetSystemTimeAsFileTime(&now.Value.ft);
            ASSERT_EQ(S_OK, flagged->SetProps(1, &now, nullptr));
            ASSERT_EQ(S_OK, flagged->SaveChanges(KEEP_OPEN_READWRITE));
            ChangeIds("[{\"op\": \"move\", \"id\": " + std::to_string(id) + ", \"folder\": 3, \"md\": " +
                      std::to_string(time(nullptr) - 3600) + "}]");
        }
        m_script = std::make_unique<ServerScript>();
        ASSERT_EQ(S_OK, m_sync->TrySync());
        const std::vector<Json::Value> items = ServerItems(c.subject);
        ASSERT_EQ(1u, items.size());
        ComPtr<IMessage> here = Mapped(id);
        ASSERT_TRUE(here);
        // The client's change reached the server, and the server's stayed on both sides.
        EXPECT_EQ(3, items[0]["folder"].asInt64());
        EXPECT_EQ(3, placeOf(here.Get()));
        if (c.localMove) {
            ASSERT_EQ(1u, items[0]["tags"].size());
            EXPECT_EQ("Kept", items[0]["tags"][0].asString());
            EXPECT_EQ(std::vector<std::wstring>{L"Kept"}, Keywords(here.Get()));
        } else {
            EXPECT_NE(std::string::npos, items[0]["flags"].asString().find('f'));
            EXPECT_EQ(2, P::Long(here.Get(), Mapi::kPrFlagStatus));
        }
    }
}

TEST_F(ItemsDelta, AMetadataConflictTheServerWinsOnAMessageMadeHereGivesTheServersMetadata)
{
    ChangeIds("[{\"op\": \"add_tag\", \"name\": \"Theirs\"}]");
    const Bytes eid = CreatedHere(L"made here");
    ASSERT_EQ(S_OK, m_sync->TrySync());
    const std::vector<Json::Value> made = ServerItems("made here");
    ASSERT_EQ(1u, made.size());
    const long id = static_cast<long>(made[0]["id"].asInt64());
    FlagLocally(eid);
    // The server's change is dated an hour ahead on its clock: it is the younger one.
    ChangeIds("[{\"op\": \"tags\", \"id\": " + std::to_string(id) + ", \"tags\": [\"Theirs\"], \"md\": " +
              std::to_string(time(nullptr) + 3600) + "}]");
    m_script = std::make_unique<ServerScript>();
    ASSERT_EQ(S_OK, m_sync->TrySync());
    const std::vector<Json::Value> items = ServerItems("made here");
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(std::string::npos, items[0]["flags"].asString().find('f'));
    ASSERT_EQ(1u, items[0]["tags"].size());
    ComPtr<IMessage> here = Mapped(id);
    ASSERT_TRUE(here);
    EXPECT_NE(2, P::Long(here.Get(), Mapi::kPrFlagStatus));
    EXPECT_EQ(std::vector<std::wstring>{L"Theirs"}, Keywords(here.Get()));
    EXPECT_EQ(0u, Records());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

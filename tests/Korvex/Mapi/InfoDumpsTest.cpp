// The object dumps: each behind its own detail switch of the logger, a folder, a message or a
// store described in a few lines, and an entry id opened and handed to the dump of its kind.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <string>
#include <vector>

#include "KeeperStoreTest.h"
#include "Logging/KVXLogging.h"
#include "Logging/LoggerTestSeam.h"
#include "LogCapture.h"
#include "Mapi/InfoDumps.h"

namespace Korvex::Test::InfoDumpsTest {

using KvxPlatform::ComPtr;
using Util::LogBits::General;
using Util::LogBits::Warning;

class InfoDumps : public KeeperStoreTest {
protected:
    void TearDown() override
    {
        Util::LoggerTestSeam::Reset();
        KeeperStoreTest::TearDown();
    }
    // Comments of the detail switches given, with the general ones.
    static void Details(DWORD switches) { g_logger.SetLevel(0, 0xC000 | General | switches, 0x3FF); }

    static size_t Lines(const LogCapture &log, const std::wstring &fragment)
    {
        return log.Count(General, fragment) + log.Count(Warning, fragment);
    }
    static std::wstring Hex(const std::vector<BYTE> &bytes)
    {
        static const wchar_t digits[] = L"0123456789abcdef";
        std::wstring text;
        for (BYTE b : bytes) {
            text += digits[b >> 4];
            text += digits[b & 0xF];
        }
        return text;
    }
};

TEST_F(InfoDumps, EachDumpIsSilentWithoutItsSwitch)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> folder = NewFolder(ipm.Get(), L"Quiet");
    ComPtr<IMessage> message = SavedMessage(folder.Get(), L"quiet");
    Details(Util::LogBits::StoreInfo);  // every switch but the one of the dump
    LogCapture log;
    Mapi::DumpFolderInfo(folder.Get(), Store(), "", TRUE);
    Mapi::DumpFolderInfo(nullptr, Store(), "", TRUE);
    Mapi::DumpMessageInfo(message.Get(), Store(), "");
    Details(Util::LogBits::FolderInfo | Util::LogBits::MsgInfo);
    Mapi::DumpStoreInfo(Store(), "");
    Details(Util::LogBits::MsgInfo);
    Mapi::DumpMessageInfo(folder.Get(), Store(), "");  // a folder: the folder switch decides
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(InfoDumps, AFolderIsDescribedWithItsParentAndStore)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> parent = NewFolder(ipm.Get(), L"Parent");
    ComPtr<IMAPIFolder> folder = NewFolder(parent.Get(), L"Child");
    SPropValue kind{};
    kind.ulPropTag = PR_CONTAINER_CLASS_W;
    kind.Value.lpszW = const_cast<wchar_t *>(L"IPF.Task");
    ASSERT_EQ(S_OK, HrSetOneProp(folder.Get(), &kind));
    Details(Util::LogBits::FolderInfo);
    const std::wstring storeName = Text(Store(), PR_DISPLAY_NAME_W);
    struct Case {
        int withNames;
        IMsgStore *store;
        size_t parentLines, storeLines, missingStore;
    } cases[] = {{TRUE, Store(), 1, 1, 0}, {FALSE, Store(), 0, 0, 0}, {TRUE, nullptr, 0, 0, 1}};
    for (const Case &c : cases) {
        LogCapture log;
        Mapi::DumpFolderInfo(folder.Get(), c.store, "", c.withNames);
        EXPECT_EQ(1u, Lines(log, L"EID: " + Hex(Binary(folder.Get(), PR_ENTRYID))));
        EXPECT_EQ(1u, Lines(log, L"container class: IPF.Task"));
        EXPECT_EQ(1u, Lines(log, L"PR_DISPLAY_NAME: Child"));
        EXPECT_EQ(1u, Lines(log, L"interface address: "));
        EXPECT_EQ(c.parentLines, Lines(log, L"parent folder name: Parent"));
        EXPECT_EQ(c.storeLines, Lines(log, L"store name: " + storeName));
        EXPECT_EQ(c.missingStore, log.Count(Warning, L"cannot dump the rest of the folder info due to lack of store"));
    }
    // Through DumpMessageInfo a folder gets the folder dump with names.
    LogCapture log;
    Details(Util::LogBits::FolderInfo | Util::LogBits::MsgInfo);
    Mapi::DumpMessageInfo(folder.Get(), Store(), "");
    EXPECT_EQ(1u, Lines(log, L"parent folder name: Parent"));
    EXPECT_EQ(0u, Lines(log, L"PR_SUBJECT"));
}

TEST_F(InfoDumps, AFolderWithoutAParentStillNamesItsStore)
{
    ComPtr<IMAPIFolder> root = Root();
    Details(Util::LogBits::FolderInfo);
    LogCapture log;
    Mapi::DumpFolderInfo(root.Get(), Store(), "", TRUE);
    EXPECT_EQ(1u, Lines(log, L"EID: "));
    EXPECT_EQ(1u, Lines(log, L"store name: "));
    // The root of this store names itself as its parent; what matters is that no line is made up.
    EXPECT_LE(Lines(log, L"parent folder name: "), 1u);
}

TEST_F(InfoDumps, AMessageIsDescribedWithItsSubjectAndPlace)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> folder = NewFolder(ipm.Get(), L"Box");
    ComPtr<IMessage> message = SavedMessage(folder.Get(), L"Quarterly");
    SPropValue kind{};
    kind.ulPropTag = PR_MESSAGE_CLASS_W;
    kind.Value.lpszW = const_cast<wchar_t *>(L"IPM.Note");
    ASSERT_EQ(S_OK, HrSetOneProp(message.Get(), &kind));
    Details(Util::LogBits::MsgInfo);
    LogCapture log;
    Mapi::DumpMessageInfo(message.Get(), Store(), "");
    EXPECT_EQ(1u, Lines(log, L"EID: " + Hex(Binary(message.Get(), PR_ENTRYID))));
    EXPECT_EQ(1u, Lines(log, L"message class: IPM.Note"));
    EXPECT_EQ(1u, Lines(log, L"PR_SUBJECT: Quarterly"));
    EXPECT_EQ(1u, Lines(log, L"parent folder name: Box"));
    EXPECT_EQ(1u, Lines(log, L"store name: "));
    log.Clear();
    Mapi::DumpMessageInfo(message.Get(), nullptr, "");  // without a store: no names, no warning
    EXPECT_EQ(1u, Lines(log, L"PR_SUBJECT: Quarterly"));
    EXPECT_EQ(0u, Lines(log, L"parent folder name"));
    EXPECT_EQ(0u, log.Warnings());

    ComPtr<IMessage> unsaved;
    ASSERT_EQ(S_OK, folder->CreateMessage(nullptr, 0, unsaved.Put()));
    log.Clear();
    Mapi::DumpMessageInfo(unsaved.Get(), Store(), "");
    Mapi::DumpMessageInfo(nullptr, Store(), "");
    EXPECT_EQ(size_t{unsaved && Binary(unsaved.Get(), PR_ENTRYID).empty()},
              log.Count(Warning, L"could not retrieve the message entry id"));
    EXPECT_EQ(1u, log.Count(Warning, L"cannot dump message info due to lack of prop pointer"));
}

TEST_F(InfoDumps, TheStoreAndEntryIdsAreDescribed)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> folder = NewFolder(ipm.Get(), L"ById");
    ComPtr<IMessage> message = SavedMessage(folder.Get(), L"by id");
    Details(Util::LogBits::StoreInfo | Util::LogBits::FolderInfo | Util::LogBits::MsgInfo);
    LogCapture log;
    Mapi::DumpStoreInfo(Store(), "");
    EXPECT_EQ(1u, Lines(log, L"store name: " + Text(Store(), PR_DISPLAY_NAME_W)));
    EXPECT_EQ(1u, Lines(log, L"interface address: "));

    std::vector<BYTE> folderId = Binary(folder.Get(), PR_ENTRYID);
    std::vector<BYTE> messageId = Binary(message.Get(), PR_ENTRYID);
    log.Clear();
    Mapi::DumpPropInfoEntryID(SBinary{static_cast<ULONG>(folderId.size()), folderId.data()}, Store(), "");
    EXPECT_EQ(1u, Lines(log, L"PR_DISPLAY_NAME: ById"));
    EXPECT_EQ(1u, Lines(log, L"parent folder name: "));
    log.Clear();
    Mapi::DumpPropInfoEntryID(SBinary{static_cast<ULONG>(messageId.size()), messageId.data()}, Store(), "");
    EXPECT_EQ(1u, Lines(log, L"PR_SUBJECT: by id"));

    std::vector<BYTE> bogus(folderId.size(), 0xAB);
    log.Clear();
    Mapi::DumpPropInfoEntryID(SBinary{static_cast<ULONG>(bogus.size()), bogus.data()}, Store(), "");
    EXPECT_EQ(1u, log.Count(Warning, L"(" + Hex(bogus) + L") could not open object, hr: "));

    // Without a store the entry dump warns whatever the switches say.
    Util::LoggerTestSeam::Reset();
    g_logger.SetLevel(0, 0xC000, 0x3FF);
    log.Clear();
    Mapi::DumpPropInfoEntryID(SBinary{static_cast<ULONG>(folderId.size()), folderId.data()}, nullptr, "");
    EXPECT_EQ(1u, log.Count(Warning, L"cannot dump prop info due to lack of store pointer"));
}

}  // namespace Korvex::Test::InfoDumpsTest

// Outlook's master category list of a store: finding or making its message, reading and writing its
// XML, the colours, and the hand-over of a saved list to the store provider's module.
#include <windows.h>
#include <mapiutil.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IdMap/OutlookCategories.h"
#include "StoreTest.h"
#include "TestSeed.h"

namespace Korvex::Test::CategoryListTest {

using KvxPlatform::ComPtr;
using Mapi::OutlookCategories;
using Mapi::OutlookCategory;

// Runs OutlookCategories against a real message store and a loaded store module that records the
// lists handed to it. A test usually puts XML into the list's message with Seed, loads and changes
// the categories, saves, and then compares three views: the stored bytes, the bytes the module
// received and a fresh load. Seed and WriteList go straight to the stream, past the Save under
// test. The CategoryList fixture owns the module and the COM setup and takes them down again after
// each test.
const char kInitial[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<categories lastSavedSession=\"1\" lastSavedTime=\"1601-01-01T00:00:00.000\" xmlns=\"CategoryList.xsd\">\r\n"
    "</categories>\r\n";
// The interface id of IStream, which OpenProperty needs to hand the property out as a stream.
const IID kStream = {0x0000000c, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::string ReadList(IMessage *message)
{
    ComPtr<IStream> stream;
    std::string bytes;
    // A stream that cannot be opened gives an empty string, so callers cannot tell a missing list
    // from an empty one.
    if (FAILED(message->OpenProperty(Mapi::PR_ROAMING_XMLSTREAM, &kStream, STGM_READ, 0,
                                     reinterpret_cast<LPUNKNOWN *>(stream.Put())))) {
        return bytes;
    }
    char buffer[4096];
    ULONG read = 0;
    // The read count, not the buffer size, decides how much is added, and a read of zero bytes
    // marks the end.
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read) {
        bytes.append(buffer, read);
    }
    return bytes;
}

void WriteList(IMessage *message, const std::string &text)
{
    ComPtr<IStream> stream;
    // MAPI_CREATE makes the property if the message does not have it yet. The assertions are why
    // this function returns void.
    ASSERT_EQ(S_OK, message->OpenProperty(Mapi::PR_ROAMING_XMLSTREAM, &kStream, STGM_READWRITE,
                                          MAPI_MODIFY | MAPI_CREATE, reinterpret_cast<LPUNKNOWN *>(stream.Put())));
    ULARGE_INTEGER empty{};
    // Cut to nothing first. Otherwise a text shorter than the old one would leave the old tail
    // behind it.
    stream->SetSize(empty);
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<ULONG>(text.size()), &written));
    // The order matters: the stream is committed to the message, and then the message is saved to
    // the store. KEEP_OPEN_READWRITE leaves the message usable for its holder.
    ASSERT_EQ(S_OK, stream->Commit(0));
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
}

std::string List(const std::string &categories)
{
    // The saved time of 1601 serves as a marker: a test can tell that Save wrote a new time by
    // this one being gone.
    return "<?xml version=\"1.0\"?>\r\n<categories lastSavedSession=\"1\" lastSavedTime=\"1601-01-01T00:00:00.000\" "
           "xmlns=\"CategoryList.xsd\">" + categories + "</categories>\r\n";
}

class CategoryList : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Remembers whether the call succeeded, because each successful CoInitializeEx, including
        // one that returns S_FALSE, needs its own CoUninitialize.
        m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        m_store = OpenRegisteredStore();
        ASSERT_NE(nullptr, m_store);
        // With a module of this name already in the process, a lookup by name could find that one,
        // and the counters read below would belong to another copy.
        ASSERT_EQ(nullptr, GetModuleHandleW(L"KVXSTORE32.dll"));
        m_module = LoadLibraryW((BinDir() + L"\\signin_store\\KVXSTORE32.dll").c_str());
        ASSERT_NE(nullptr, m_module);
        m_calls = Export<LONG(WINAPI *)()>("KvxSignInStoreCatListCalls");
        m_lastList = Export<ULONG(WINAPI *)(BYTE *, ULONG)>("KvxSignInStoreLastCatList");
        m_lastSkip = Export<void *(WINAPI *)()>("KvxSignInStoreLastCatListSkip");
        // Export gives null for a name the module lacks, so the missing function shows up here and
        // not as a crash in a test.
        ASSERT_TRUE(m_calls && m_lastList && m_lastSkip);
    }
    void TearDown() override
    {
        // Checked because TearDown also runs when an assertion in SetUp failed before the module
        // was loaded.
        if (m_module) {
            FreeLibrary(m_module);
        }
        StoreTest::TearDown();
        if (m_com) {
            CoUninitialize();
        }
    }
    template <class Fn>
    Fn Export(const char *name)
    {
        // The step through void * avoids the warning compilers give for a cast between unlike
        // function pointer types.
        return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m_module, name)));
    }
    std::string HandedOver()
    {
        // One mebibyte is ample for the lists used here, the longest of which is around 40 KB. The
        // returned count sets the length, so NULs would be kept.
        std::vector<BYTE> bytes(1 << 20);
        const ULONG count = m_lastList(bytes.data(), static_cast<ULONG>(bytes.size()));
        return std::string(reinterpret_cast<char *>(bytes.data()), count);
    }
    ComPtr<IMAPIFolder> Root()
    {
        ComPtr<IMAPIFolder> root;
        ULONG type = 0;
        // An entry id of zero length opens the root folder of the store, and MAPI_MODIFY is needed
        // because a test writes a property to it.
        EXPECT_EQ(S_OK, m_store->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type,
                                           reinterpret_cast<LPUNKNOWN *>(root.Put())));
        return root;
    }
    // A folder made the store's receive folder of "IPM".
    ComPtr<IMAPIFolder> MakeInbox()
    {
        ComPtr<IMAPIFolder> inbox = NewFolder(Ipm(m_store).Get(), L"Inbox");
        const std::vector<BYTE> id = EntryIdOf(inbox.Get());
        // The casts drop const because the MAPI signature takes plain pointers. MAPI_UNICODE tells
        // it that the class name is a wide string.
        EXPECT_EQ(S_OK, m_store->SetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"IPM")), MAPI_UNICODE,
                                                  static_cast<ULONG>(id.size()),
                                                  reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data()))));
        return inbox;
    }
    // The list's message, holding the text.
    void Seed(const std::string &text)
    {
        // Works without Load, so a test can store a text that Load would reject. The message is
        // used while this object lives and is not released here.
        OutlookCategories categories(m_store);
        IMessage *message = nullptr;
        ASSERT_EQ(S_OK, categories.GetMCLMsg(&message));
        WriteList(message, text);
    }
    std::string Stored()
    {
        // A new object reads what the store holds, independent of the categories a test still has
        // in memory.
        OutlookCategories categories(m_store);
        IMessage *message = nullptr;
        EXPECT_EQ(S_OK, categories.GetMCLMsg(&message));
        return message ? ReadList(message) : std::string();
    }

    bool m_com = false;
    IMsgStore *m_store = nullptr;
    HMODULE m_module = nullptr;
    LONG(WINAPI *m_calls)() = nullptr;
    ULONG(WINAPI *m_lastList)(BYTE *, ULONG) = nullptr;
    void *(WINAPI *m_lastSkip)() = nullptr;
};

TEST_F(CategoryList, AStoreWithoutCalendarGetsAHiddenPhantomNamedOnRootAndInbox)
{
    ComPtr<IMAPIFolder> inbox = MakeInbox();
    OutlookCategories categories(m_store);
    ASSERT_EQ(S_OK, categories.Load());
    EXPECT_EQ(categories.begin(), categories.end());

    const std::vector<BYTE> onRoot = Binary(Root().Get(), Mapi::PR_IPM_APPOINTMENT_ENTRYID);
    ASSERT_FALSE(onRoot.empty());
    // Opened again, because the folder object from before Load may not show a property set through
    // another one.
    ComPtr<IMAPIFolder> reopenedInbox = OpenFolder(m_store, EntryIdOf(inbox.Get()));
    EXPECT_EQ(onRoot, Binary(reopenedInbox.Get(), Mapi::PR_IPM_APPOINTMENT_ENTRYID));
    ComPtr<IMAPIFolder> phantom = OpenFolder(m_store, onRoot);
    EXPECT_EQ(L"DeleCalForMCL", Text(phantom.Get(), PR_DISPLAY_NAME_W));
    EXPECT_EQ(1, Long(phantom.Get(), Mapi::PR_ATTR_HIDDEN_FLAG));

    IMessage *message = nullptr;
    ASSERT_EQ(S_OK, categories.GetMCLMsg(&message));
    EXPECT_EQ(std::string(kInitial), ReadList(message));
    EXPECT_EQ(L"IPM.Configuration.CategoryList", Text(message, PR_MESSAGE_CLASS_W));
    EXPECT_EQ(2, Long(message, Mapi::PR_ROAMING_DATATYPES));
    // Ties the pieces together: the list's message lies in the hidden folder that the root and the
    // inbox name.
    EXPECT_EQ(onRoot, Binary(message, PR_PARENT_ENTRYID));
}

TEST_F(CategoryList, TheCalendarNamedOnTheRootHoldsTheOneListMessage)
{
    ComPtr<IMAPIFolder> calendar = NewFolder(Ipm(m_store).Get(), L"Calendar");
    SPropValue named{};
    named.ulPropTag = Mapi::PR_IPM_APPOINTMENT_ENTRYID;
    std::vector<BYTE> id = EntryIdOf(calendar.Get());
    // The property value points into id and does not copy it, so the vector has to outlive the
    // call to Set.
    named.Value.bin = {static_cast<ULONG>(id.size()), id.data()};
    ComPtr<IMAPIFolder> root = Root();
    Set(root.Get(), named);
    ASSERT_EQ(S_OK, root->SaveChanges(KEEP_OPEN_READWRITE));

    for (int round = 0; round < 2; ++round) {  // the second finds the message the first made
        OutlookCategories categories(m_store);
        ASSERT_EQ(S_OK, categories.Load());
    }
    // The list is an associated message, which shows up in the contents table only when
    // MAPI_ASSOCIATED is given. A count of one proves that the second round made no second
    // message.
    EXPECT_EQ(1u, EntryIds(Contents(calendar.Get(), MAPI_ASSOCIATED).Get()).size());
    // The root still names the real calendar, so no phantom folder took its place.
    EXPECT_EQ(id, Binary(Root().Get(), Mapi::PR_IPM_APPOINTMENT_ENTRYID));
}

TEST_F(CategoryList, SaveAppendsNewKeepsUntouchedDropsRemovedAndHandsTheBytesOver)
{
    // Carries a usage count and an attribute of its own, and is searched for byte for byte after
    // the save, so an untouched category must not be rebuilt from known fields.
    const std::string kept = "<category name=\"Kept\" guid=\"{00000000-0000-0000-0000-000000000001}\" color=\"3\" "
                             "usageCount=\"12\" extra=\"mine\"/>";
    const std::string gone = "<category name=\"Gone\" guid=\"{00000000-0000-0000-0000-000000000002}\" color=\"4\"/>";
    Seed(List(kept + gone + "<other keep=\"1\"/>"));
    // The module's counter is compared as a difference, because its value at this point is not
    // assumed to be zero.
    const LONG callsBefore = m_calls();

    OutlookCategories categories(m_store);
    ASSERT_EQ(S_OK, categories.Load());
    ASSERT_NE(nullptr, categories.GetByName(L"Gone"));
    categories.Remove(*categories.GetByName(L"Gone"));
    EXPECT_FALSE(categories.IsExistName(L"Gone"));
    OutlookCategory added;
    added.SetName(L"New");
    added.SetGuid(L"{00000000-0000-0000-0000-000000000003}");
    // The colour equals table entry 7, so the new element must carry color="7".
    added.SetColorFromTagColorRGB(0x00EFB194);
    categories.Add(added);
    ASSERT_EQ(S_OK, categories.Save());

    const std::string stored = Stored();
    EXPECT_NE(std::string::npos, stored.find(kept)) << stored;
    EXPECT_EQ(std::string::npos, stored.find("Gone")) << stored;
    EXPECT_NE(std::string::npos, stored.find("<other keep=\"1\"/>")) << stored;
    EXPECT_NE(std::string::npos,
              stored.find("color=\"7\" name=\"New\" guid=\"{00000000-0000-0000-0000-000000000003}\" "
                          "keyboardShortcut=\"0\" usageCount=\"0\" lastTimeUsedNotes=\"1601-01-01T00:00:00.000\" "
                          "lastTimeUsedJournal=\"1601-01-01T00:00:00.000\" "
                          "lastTimeUsedContacts=\"1601-01-01T00:00:00.000\" "
                          "lastTimeUsedTasks=\"1601-01-01T00:00:00.000\" "
                          "lastTimeUsedCalendar=\"1601-01-01T00:00:00.000\" "
                          "lastTimeUsedMail=\"1601-01-01T00:00:00.000\" lastTimeUsed=\"1601-01-01T00:00:00.000\" "
                          "lastSessionUsed=\"0\" renameOnFirstUse=\"0\"/>"))
        << stored;
    // An element created outside the namespace of the root is written with xmlns="" and would not
    // belong to the list when it is read again.
    EXPECT_EQ(std::string::npos, stored.find("xmlns=\"\"")) << stored;
    EXPECT_EQ(std::string::npos, stored.find("lastSavedTime=\"1601-01-01T00:00:00.000\"")) << stored;

    // One save makes exactly one call, and the module gets the same bytes that lie in the store.
    EXPECT_EQ(callsBefore + 1, m_calls());
    EXPECT_EQ(stored, HandedOver());
    EXPECT_EQ(nullptr, m_lastSkip());

    // Loads from the store once more, which shows that the new entry can be read back and the
    // removed one is gone for good.
    OutlookCategories reloaded(m_store);
    ASSERT_EQ(S_OK, reloaded.Load());
    ASSERT_NE(nullptr, reloaded.GetByGuid(L"{00000000-0000-0000-0000-000000000003}"));
    EXPECT_EQ(L"New", reloaded.GetByGuid(L"{00000000-0000-0000-0000-000000000003}")->GetName());
    EXPECT_EQ(0x00EFB194u, reloaded.GetByName(L"New")->GetCatColorRGB());
    EXPECT_TRUE(reloaded.IsExistName(L"Kept"));
    EXPECT_FALSE(reloaded.IsExistName(L"Gone"));
}

TEST_F(CategoryList, AGuidHoldingQuotesIsFoundAndChangedInPlace)
{
    // The first guid holds both kinds of quote along with XPath operators. No single XPath 1.0
    // literal can hold both quotes, and pasted into one this text would change what the query
    // selects. The second guid has the same beginning and must be left alone.
    Seed(List("<category name=\"Q\" guid=\"{&quot;x'] | //*[&quot;}\" color=\"1\"/>"
              "<category name=\"Other\" guid=\"{&quot;x'}\" color=\"2\"/>"));
    OutlookCategories categories(m_store);
    ASSERT_EQ(S_OK, categories.Load());
    OutlookCategory *quoted = categories.GetByGuid(L"{\"x'] | //*[\"}");
    ASSERT_NE(nullptr, quoted);
    // The pointer refers to the entry inside the list, so the new name is part of the next Save
    // without another Add.
    quoted->SetName(L"Renamed");
    ASSERT_EQ(S_OK, categories.Save());

    OutlookCategories reloaded(m_store);
    ASSERT_EQ(S_OK, reloaded.Load());
    int count = 0;
    for (const OutlookCategory &category : reloaded) {
        ++count;
        (void)category;
    }
    // Still two: the renamed category replaced its old element and was not appended as a third.
    EXPECT_EQ(2, count);
    EXPECT_EQ(L"Renamed", reloaded.GetByGuid(L"{\"x'] | //*[\"}")->GetName());
    EXPECT_EQ(L"Other", reloaded.GetByGuid(L"{\"x'}")->GetName());
}

TEST_F(CategoryList, AFailedSaveHandsNothingOver)
{
    OutlookCategories categories(m_store);
    ASSERT_EQ(S_OK, categories.Load());
    OutlookCategory added;
    added.SetName(L"Lost");
    categories.Add(added);
    // The message goes away under the open list.
    IMessage *message = nullptr;
    ASSERT_EQ(S_OK, categories.GetMCLMsg(&message));
    std::vector<std::vector<BYTE>> ids{EntryIdOf(message)};
    // The parent's id is read while the message still exists, as the folder is needed to delete
    // it.
    ComPtr<IMAPIFolder> calendar = OpenFolder(m_store, Binary(message, PR_PARENT_ENTRYID));
    KvxPstTest::EntryList list(ids);
    ASSERT_EQ(S_OK, calendar->DeleteMessages(list.Get(), 0, nullptr, 0));
    const LONG callsBefore = m_calls();
    // The save has to fail before anything is handed over, or the module would hold a list that
    // the store does not have.
    EXPECT_TRUE(FAILED(categories.Save()));
    EXPECT_EQ(callsBefore, m_calls());
}

TEST_F(CategoryList, ALongListIsHandedOverWhole)
{
    std::string many;
    // An entry takes about 95 bytes, so 400 of them make about 38,000, more than 32 KB. Adding i
    // to 100000000000 gives the twelve digits of the last guid group without padding.
    for (int i = 0; i < 400; ++i) {
        many += "<category name=\"Category number " + std::to_string(i) + "\" guid=\"{00000000-0000-0000-0000-" +
                std::to_string(100000000000 + i) + "}\" color=\"" + std::to_string(i % 25) + "\"/>";
    }
    Seed(List(many));
    OutlookCategories categories(m_store);
    ASSERT_EQ(S_OK, categories.Load());
    // Number 399 starts with colour 399 % 25 = 24, so setting 0 is a real change, made in the last
    // entry of the list.
    categories.GetByName(L"Category number 399")->SetColor(0);
    ASSERT_EQ(S_OK, categories.Save());
    const std::string stored = Stored();
    ASSERT_GT(stored.size(), 32u * 1024);  // beyond what GetProps hands out
    EXPECT_EQ(stored, HandedOver());
}

// Lists that are not lists fail the load; odd categories load as far as they go.
TEST_F(CategoryList, BadListsFailTheLoadAndOddCategoriesLoad)
{
    // Apart from the two texts that are no XML, these show that both the root's name and its
    // namespace have to match: the right name without a namespace or with another one fails, and
    // so does another name in the right one.
    const char *failing[] = {"", "not xml at all", "<categories/>", "<x:categories xmlns:x=\"Other.xsd\"/>",
                             "<?xml version=\"1.0\"?><root xmlns=\"CategoryList.xsd\"/>"};
    for (const char *text : failing) {
        Seed(text);
        OutlookCategories categories(m_store);
        EXPECT_EQ(MAPI_E_INVALID_OBJECT, categories.Load()) << text;
        // A failed Load leaves nothing that could be saved, and Save reports the same error.
        EXPECT_EQ(MAPI_E_INVALID_OBJECT, categories.Save()) << text;
    }
    // Two categories lack a guid and so share a key, one colour is not a number, and two numbers
    // lie outside the table's range of 0 to 24.
    Seed(List("<category name=\"NoGuid1\" color=\"2\"/><category name=\"NoGuid2\" color=\"abc\"/>"
              "<category name=\"Big\" guid=\"{B}\" color=\"99\"/><category name=\"Minus\" guid=\"{M}\" color=\"-1\"/>"));
    OutlookCategories categories(m_store);
    ASSERT_EQ(S_OK, categories.Load());
    ASSERT_NE(nullptr, categories.GetByGuid(L""));
    // Lookup by guid gives the later of the two, while lookup by name still finds both.
    EXPECT_EQ(L"NoGuid2", categories.GetByGuid(L"")->GetName());  // one key for both
    EXPECT_TRUE(categories.IsExistName(L"NoGuid1"));
    EXPECT_EQ(0u, categories.GetByName(L"NoGuid2")->GetCatColorRGB());
    EXPECT_EQ(0u, categories.GetByName(L"Big")->GetCatColorRGB());
    EXPECT_EQ(0u, categories.GetByName(L"Minus")->GetCatColorRGB());
    EXPECT_EQ(0x0073D8FFu, categories.GetByName(L"NoGuid1")->GetCatColorRGB());
    // Removing the shared key drops both entries and leaves no key behind.
    categories.Remove(*categories.GetByName(L"NoGuid1"));
    EXPECT_FALSE(categories.IsExistName(L"NoGuid1"));
    EXPECT_FALSE(categories.IsExistName(L"NoGuid2"));
    EXPECT_FALSE(categories.IsExistGuid(L""));
}

TEST_F(CategoryList, MangledListsNeverBreakTheLoader)
{
    const std::string valid = List("<category name=\"A\" guid=\"{1}\" color=\"3\" usageCount=\"2\"/>"
                                   "<category name=\"B&amp;C\" guid=\"{2}\" color=\"24\"/>");
    std::mt19937 random(TestSeed(36));
    for (int round = 0; round < 60; ++round) {
        std::string text = valid;
        // Up to four edits build on each other: a byte overwritten, one to eight bytes erased, or
        // the rest of the text cut off.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = static_cast<char>(random() % 256); break;
            case 1: text.erase(at, 1 + random() % 8); break;
            default: text.resize(at); break;
            }
            // An empty text ends the edits, because the next position would be taken modulo a size
            // of zero.
            if (text.empty()) {
                break;
            }
        }
        Seed(text);
        OutlookCategories categories(m_store);
        const HRESULT hr = categories.Load();
        // Both results are fine, as some edits leave a readable list. A crash or another error
        // code fails the test.
        EXPECT_TRUE(hr == S_OK || hr == MAPI_E_INVALID_OBJECT) << std::hex << hr;
    }
}

TEST(CategoryColor, NearestTableColourWithTiesToTheLowerIndex)
{
    const struct {
        DWORD rgb;
        int index;
    } cases[] = {
        {0x00EFB194, 7},   // table entry 7
        {0x007C71EF, 0},   // the first entry
        {0x0073458C, 24},  // the last entry
        {0x006FBBFB, 1},   // as near to 1 as to 2
        {0x00B5D5A5, 5},   // as near to 5 as to 6
        {0xFFFFFFFF, 10},  // white
    };
    for (const auto &c : cases) {
        OutlookCategory category;
        category.SetColorFromTagColorRGB(c.rgb);
        EXPECT_EQ(c.index, category.GetColor()) << std::hex << c.rgb;
        // Setting the colour this way does not mark the category as modified, whereas SetGuid
        // below does.
        EXPECT_EQ(0, category.IsModified());
    }
    // The table ends at 24, so 25 is the first index past it. Indexes outside the table give 0 and
    // read no memory beyond it.
    EXPECT_EQ(0u, OutlookCategory::ColorRGB(25));
    EXPECT_EQ(0u, OutlookCategory::ColorRGB(-1));
    // The first three fields of the guid are stored with their low byte first: 78 56 34 12 reads
    // as 12345678, bc 9a as 9ABC and f0 de as DEF0. The last eight bytes keep their order.
    MAPIUID uid = {{0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    OutlookCategory category;
    category.SetGuid(uid);
    EXPECT_EQ(L"{12345678-9ABC-DEF0-0123-456789ABCDEF}", category.GetUid());
    EXPECT_EQ(1, category.IsModified());
    OutlookCategory other;
    other.SetName(L"other name");
    other.SetGuid(L"{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    // The names differ and the guids agree, so equality goes by the guid.
    EXPECT_TRUE(category == other);
}

}  // namespace Korvex::Test::CategoryListTest

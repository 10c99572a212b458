// Tags of sync answers: their attributes, new tags as tag messages, names with
// commas sent back, colour changes, and the stores and settings that keep tags out.
#include <gtest/gtest.h>

#include "HandlerStoreFixture.h"
#include "IdMap/TagAssocMsg.h"
#include "RegistrySandbox.h"
#include "Sync/ChangeList.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync::SaxHandlers;

// Keeps what the tag attributes read as.
class TagReader : public SyncSAXHandler {
public:
    explicit TagReader(IMsgStore *store) : SyncSAXHandler(store, nullptr, 0, 0, 1, nullptr, 1) {}
    std::vector<TagAttrs> read;

protected:
    HRESULT StartTag(ISAXAttributes *attributes) override
    {
        read.emplace_back();
        read.back().Read(attributes);
        return S_OK;
    }
};

class HandlerTags : public HandlerStoreTest {
protected:
    void SetUp() override
    {
        HandlerStoreTest::SetUp();
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"TagSyncEnabled", 1);
    }
    void TearDown() override
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Korvex", L"TagSyncEnabled");
        HandlerStoreTest::TearDown();
    }
    HRESULT Delta(const std::string &inner)
    {
        HandlerHold<TestDeltaHandler> handler(NewDelta());
        Init(handler.handler);
        return Feed(handler.handler, SyncEnvelope(inner));
    }
    std::wstring TagName(long id)
    {
        ComPtr<IMAPIProp> tag = Mapped(id);
        return tag ? P::Text(tag.Get(), PR_DISPLAY_NAME_W) : L"<unmapped>";
    }
    size_t PendingFor(long id)
    {
        Sync::ChangeList *list = Sync::ChangeManager(StoreP()).GetLocalChangesForID(id, nullptr);
        const size_t count = list ? static_cast<size_t>(list->NumChanges()) : 0;
        delete list;
        return count;
    }
    DWORD TagColor(long id)
    {
        ComPtr<IMAPIProp> tag = Mapped(id);
        return tag ? Mapi::TagAssocMsg(static_cast<IMessage *>(tag.Get()), StoreP()).GetTagColorRGB() : 0;
    }
};

TEST_F(HandlerTags, AttributesReadNamesWithoutCommasAndColoursAsRgb)
{
    const struct {
        const char *attributes;
        const wchar_t *name;
        bool replaced;
        DWORD rgb;
        const char *revision;
    } cases[] = {
        {"id=\"64\" name=\"Work\" rgb=\"#112233\"", L"Work", false, 0x00332211, ""},
        {"ID=\"65\" NAME=\"a,b,c\" RGB=\"#A0b0C0\" ms=\"9\" rev=\"8\"", L"a|b|c", true, 0x00C0B0A0, "9"},
        {"id=\"66\" name=\"short\" rgb=\"#12\"", L"short", false, 0xFFFFFFFF, ""},
        {"id=\"67\" name=\"letters\" rgb=\"zzzzzz\"", L"letters", false, 0xFFFFFFFF, ""},
        {"id=\"68\" name=\"long\" rgb=\"#1234567\"", L"long", false, 0xFFFFFFFF, ""},
        {"id=\"69\" name=\"indexed\" color=\"1\" rev=\"4\"", L"indexed", false,
         Mapi::TagAssocMsg::KorvexTagColorIDToRGB(1), "4"},
        {"id=\"70\" name=\"far\" color=\"4000000000\"", L"far", false, 0xFFFFFFFF, ""},
        {"id=\"71\" name=\"none\" color=\"99\"", L"none", false, 0xFFFFFFFF, ""},
    };
    std::string inner;
    for (const auto &c : cases) {
        inner += std::string("<tag ") + c.attributes + "/>";
    }
    HandlerHold<TagReader> reader(new TagReader(StoreP()));
    Init(reader.handler);
    ASSERT_EQ(S_OK, Feed(reader.handler, SyncEnvelope(inner)));
    ASSERT_EQ(std::size(cases), reader->read.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].attributes);
        const TagAttrs &tag = reader->read[i];
        EXPECT_TRUE(tag.hasId);
        EXPECT_EQ(cases[i].name, tag.name);
        EXPECT_EQ(cases[i].replaced, tag.commaReplaced);
        EXPECT_EQ(cases[i].rgb, tag.rgb);
        EXPECT_EQ(std::wstring(cases[i].revision, cases[i].revision + strlen(cases[i].revision)), tag.revision);
    }
}

TEST_F(HandlerTags, ANewTagIsATagMessageAndACategoryAndACommaGoesBackToTheServer)
{
    ASSERT_EQ(S_OK, Delta("<tag id=\"80\" name=\"Work\" color=\"2\" ms=\"901\"/><tag id=\"81\" name=\"Red,Hot\" "
                          "rgb=\"#FF0000\" ms=\"902\"/><tag name=\"no id\"/>"));
    EXPECT_EQ(L"Work", TagName(80));
    EXPECT_EQ(L"901", RevisionOf(Mapped(80).Get()));
    EXPECT_EQ(L"Red|Hot", TagName(81));
    // The name as stored here is recorded as an edit of the tag; the other tag has no record.
    EXPECT_EQ(1u, PendingFor(81));
    EXPECT_EQ(0u, PendingFor(80));
}

TEST_F(HandlerTags, AColourChangeRenamesTheTagInPlaceAndAnOlderChangeIsSkipped)
{
    ASSERT_EQ(S_OK, Delta("<tag id=\"82\" name=\"Blue\" color=\"1\" ms=\"910\"/>"));
    const DWORD before = TagColor(82);
    ASSERT_EQ(S_OK, Delta("<tag id=\"82\" name=\"Blue\" color=\"3\" ms=\"911\"/>"));
    EXPECT_EQ(Mapi::TagAssocMsg::KorvexTagColorIDToRGB(3), TagColor(82));
    EXPECT_NE(before, TagColor(82));
    EXPECT_EQ(L"Blue", TagName(82));
    EXPECT_EQ(L"911", RevisionOf(Mapped(82).Get()));
    EXPECT_EQ(1u, Logged(L"...color changed -> fake rename"));
    // A change the tag already took is not applied again.
    ASSERT_EQ(S_OK, Delta("<tag id=\"82\" name=\"Azure\" color=\"4\" ms=\"905\"/>"));
    EXPECT_EQ(L"Blue", TagName(82));
    EXPECT_EQ(Mapi::TagAssocMsg::KorvexTagColorIDToRGB(3), TagColor(82));
}

TEST_F(HandlerTags, WithTagSyncOffNoTagIsKept)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex", L"TagSyncEnabled", 0);
    ASSERT_EQ(S_OK, Delta("<tag id=\"83\" name=\"Ignored\" color=\"2\" ms=\"920\"/>"));
    EXPECT_FALSE(Mapped(83));
    EXPECT_LE(1u, Logged(L"TAGSYNC: disabled by configuration option"));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

// RTFSync on a message: which body follows which for each flag, the synchronisation properties it
// writes, and its errors.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>
#include <mapitags.h>

#include "streams/RtfSyncInfo.h"
#include "streams/RtfToText.h"
#include "FakeMessage.h"
#include "StreamTestUtil.h"

namespace {

using KvxMapi::Streams::RtfSyncInfo;
using KvxMapi::Streams::RtfToText;
using KvxTest::FakeMessage;

constexpr const char *kCorrupt = "<corrupt>";
constexpr ULONG kBoth = RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED;

struct SyncCase {
    const char *name;
    const wchar_t *body;  // null: the message has none
    const char *rtf;      // null: none; kCorrupt: bytes that are not compressed RTF
    ULONG flags;
    HRESULT hr;
    bool updated;
    const wchar_t *bodyAfter;
    const wchar_t *rtfTextAfter;  // the text the RTF shows afterwards
};

std::wstring RtfText(const FakeMessage &message)
{
    std::string rtf = message.Rtf();
    if (rtf == "<none>" || rtf == kCorrupt) {
        return std::wstring(rtf.begin(), rtf.end());
    }
    return RtfToText::Convert(KvxTest::Bytes(rtf));
}

class RtfSyncCase : public testing::TestWithParam<SyncCase> {};

TEST_P(RtfSyncCase, BringsTheBodiesInStep)
{
    const SyncCase &c = GetParam();
    FakeMessage message;
    if (c.body != nullptr) {
        message.SetBody(c.body);
    }
    if (c.rtf == kCorrupt) {
        message.streams[PR_RTF_COMPRESSED] = KvxTest::Bytes("not compressed rtf at all");
    } else if (c.rtf != nullptr) {
        message.SetRtf(c.rtf);
    }
    auto streamsBefore = message.streams;

    BOOL updated = 2;
    EXPECT_EQ(c.hr, RTFSync(&message, c.flags, &updated));
    EXPECT_EQ(c.updated ? TRUE : FALSE, updated);
    EXPECT_EQ(std::wstring(c.bodyAfter), message.Body());
    EXPECT_EQ(std::wstring(c.rtfTextAfter), RtfText(message));
    EXPECT_EQ(1u, message.References()) << "every reference taken is given back";

    if (!c.updated) {
        EXPECT_EQ(streamsBefore, message.streams) << "nothing is rewritten";
        EXPECT_TRUE(message.values.empty());
        return;
    }
    RtfSyncInfo info = RtfSyncInfo::Of(message.Body());
    EXPECT_EQ(static_cast<LONG>(info.crc), message.values[PR_RTF_SYNC_BODY_CRC].number);
    EXPECT_EQ(static_cast<LONG>(info.count), message.values[PR_RTF_SYNC_BODY_COUNT].number);
    EXPECT_EQ(info.tag, message.values[PR_RTF_SYNC_BODY_TAG_W].text);
    EXPECT_EQ(static_cast<LONG>(info.prefixCount), message.values[PR_RTF_SYNC_PREFIX_COUNT].number);
    EXPECT_EQ(static_cast<LONG>(info.trailingCount), message.values[PR_RTF_SYNC_TRAILING_COUNT].number);
    EXPECT_EQ(TRUE, message.values[PR_RTF_IN_SYNC].number);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, RtfSyncCase,
    testing::Values(
        SyncCase{"RtfChangedFillsMissingBody", nullptr, "{\\rtf1\\ansi hello\\par world}", RTF_SYNC_RTF_CHANGED,
                 S_OK, true, L"hello\r\nworld", L"hello\r\nworld"},
        SyncCase{"RtfChangedReplacesStaleBody", L"old", "{\\rtf1 new {\\b text}}", RTF_SYNC_RTF_CHANGED, S_OK,
                 true, L"new text", L"new text"},
        SyncCase{"RtfChangedBodyAlreadyInStep", L"new  text\r\n", "{\\rtf1 new text}", RTF_SYNC_RTF_CHANGED,
                 S_OK, false, L"new  text\r\n", L"new text"},
        SyncCase{"RtfChangedWithoutRtf", L"x", nullptr, RTF_SYNC_RTF_CHANGED, S_OK, false, L"x", L"<none>"},
        SyncCase{"RtfChangedCorruptRtf", L"keep", kCorrupt, RTF_SYNC_RTF_CHANGED, MAPI_E_CORRUPT_DATA, false,
                 L"keep", L"<corrupt>"},
        SyncCase{"BodyChangedRebuildsRtf", L"Hi {there}\r\nline 2", "{\\rtf1 old}", RTF_SYNC_BODY_CHANGED, S_OK,
                 true, L"Hi {there}\r\nline 2", L"Hi {there}\r\nline 2"},
        SyncCase{"BodyChangedWithoutRtf", L"fresh", nullptr, RTF_SYNC_BODY_CHANGED, S_OK, true, L"fresh",
                 L"fresh"},
        SyncCase{"BodyChangedAlreadyInStepKeepsFormatting", L"same text",
                 "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b same\\b0  text}", RTF_SYNC_BODY_CHANGED, S_OK, false,
                 L"same text", L"same text"},
        SyncCase{"BodyChangedWithoutBody", nullptr, "{\\rtf1 x}", RTF_SYNC_BODY_CHANGED, S_OK, false, L"<none>",
                 L"x"},
        SyncCase{"BodyChangedReplacesCorruptRtf", L"b", kCorrupt, RTF_SYNC_BODY_CHANGED, S_OK, true, L"b", L"b"},
        SyncCase{"BothRepairABlankBodyFromTheRtf", L" ", "{\\rtf1 real content}", kBoth, S_OK, true,
                 L"real content", L"real content"},
        SyncCase{"BothWithoutRtfBuildTheRtf", L"only body", nullptr, kBoth, S_OK, true, L"only body",
                 L"only body"},
        SyncCase{"BothWithCorruptRtfBuildTheRtf", L"b2", kCorrupt, kBoth, S_OK, true, L"b2", L"b2"},
        SyncCase{"BothAlreadyInStep", L"a b", "{\\rtf1 a b}", kBoth, S_OK, false, L"a b", L"a b"},
        SyncCase{"NoFlags", L"x", "{\\rtf1 y}", 0, S_OK, false, L"x", L"y"},
        SyncCase{"UnknownFlag", L"x", "{\\rtf1 y}", 0x4, MAPI_E_UNKNOWN_FLAGS, false, L"x", L"y"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RtfSync, WritesThroughCommittedStreams)
{
    FakeMessage message;
    message.SetBody(L"text");
    BOOL updated = FALSE;
    ASSERT_EQ(S_OK, RTFSync(&message, RTF_SYNC_BODY_CHANGED, &updated));
    EXPECT_TRUE(updated);
    EXPECT_EQ(1, message.commits);
    EXPECT_EQ(1, message.setPropsCalls);
}

TEST(RtfSync, MessageFailuresArePassedOn)
{
    FakeMessage message;
    message.SetBody(L"text");
    message.openFailure = MAPI_E_NO_ACCESS;
    BOOL updated = 2;
    EXPECT_EQ(MAPI_E_NO_ACCESS, RTFSync(&message, RTF_SYNC_BODY_CHANGED, &updated));
    EXPECT_FALSE(updated);
}

TEST(RtfSync, NullPointersAreInvalidParameters)
{
    FakeMessage message;
    BOOL updated = 2;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, RTFSync(nullptr, RTF_SYNC_RTF_CHANGED, &updated));
    EXPECT_FALSE(updated);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, RTFSync(&message, RTF_SYNC_RTF_CHANGED, nullptr));
}

}  // namespace

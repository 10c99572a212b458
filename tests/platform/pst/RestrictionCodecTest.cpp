// The search criteria kept in the file: restrictions of every kind written and read back the same
// (text in the width asked for), and damaged blocks refused with MAPI_E_CORRUPT_DATA, never a
// crash (bounded fuzz).
#include "store/RestrictionCodec.h"
#include "store/StoreError.h"

#include "core/Allocators.h"
#include "core/RestrictionEvaluator.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <mapitags.h>
#include <mapiutil.h>

#include <random>

namespace KvxPstTest {
namespace {

using KvxPst::RestrictionCodec;
using KvxPst::StoreError;

// One restriction tree of every kind, kept alive by the object.
class Sample {
public:
    Sample()
    {
        m_subject.ulPropTag = PR_SUBJECT_W;
        m_subject.Value.lpszW = const_cast<wchar_t *>(L"Report \x00e9t\x00e9");
        m_keyword.ulPropTag = PROP_TAG(PT_UNICODE, 0x8010);
        m_keyword.Value.lpszW = const_cast<wchar_t *>(L"apollo");
        m_narrow.ulPropTag = PR_MESSAGE_CLASS_A;
        m_narrow.Value.lpszA = const_cast<char *>("IPM.Note");
        m_long.ulPropTag = PR_IMPORTANCE;
        m_long.Value.l = 2;
        m_bytes[0] = 1;
        m_bytes[1] = 0xFF;
        m_bin.ulPropTag = PR_SEARCH_KEY;
        m_bin.Value.bin = {2, m_bytes};
        m_mv.ulPropTag = PROP_TAG(PT_MV_LONG, 0x8011);
        m_mv.Value.MVl = {3, m_longs};
        m_leaves[0].rt = RES_CONTENT;
        m_leaves[0].res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PROP_TAG(PT_MV_UNICODE, 0x8010), &m_keyword};
        m_leaves[1].rt = RES_PROPERTY;
        m_leaves[1].res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS_A, &m_narrow};
        m_leaves[2].rt = RES_BITMASK;
        m_leaves[2].res.resBitMask = {BMR_NEZ, PR_MSG_STATUS, 0x1000};
        m_leaves[3].rt = RES_SIZE;
        m_leaves[3].res.resSize = {RELOP_GT, PR_BODY_W, 100};
        m_leaves[4].rt = RES_EXIST;
        m_leaves[4].res.resExist.ulPropTag = PR_SUBJECT_W;
        m_leaves[5].rt = RES_COMPAREPROPS;
        m_leaves[5].res.resCompareProps = {RELOP_LE, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME};
        m_leaves[6].rt = RES_PROPERTY;
        m_leaves[6].res.resProperty = {RELOP_GE, PR_IMPORTANCE, &m_long};
        m_leaves[7].rt = RES_CONTENT;
        m_leaves[7].res.resContent = {FL_PREFIX, PR_SEARCH_KEY, &m_bin};
        m_inner.rt = RES_CONTENT;
        m_inner.res.resContent = {FL_FULLSTRING, PR_DISPLAY_NAME_W, &m_subject};
        m_sub.rt = RES_SUBRESTRICTION;
        m_sub.res.resSub = {PR_MESSAGE_RECIPIENTS, &m_inner};
        m_not.rt = RES_NOT;
        m_not.res.resNot.lpRes = &m_sub;
        m_or.rt = RES_OR;
        m_or.res.resOr = {8, m_leaves};
        m_comment.rt = RES_COMMENT;
        m_commentValues[0] = m_long;
        m_commentValues[1] = m_mv;
        m_comment.res.resComment = {2, &m_or, m_commentValues};
        m_andParts[0] = m_comment;
        m_andParts[1] = m_not;
        m_root.rt = RES_AND;
        m_root.res.resAnd = {2, m_andParts};
    }
    SRestriction &Root() { return m_root; }
    SRestriction &Leaf(size_t i) { return m_leaves[i]; }
    static constexpr size_t kLeaves = 8;

private:
    SPropValue m_subject{}, m_keyword{}, m_narrow{}, m_long{}, m_bin{}, m_mv{};
    BYTE m_bytes[2]{};
    LONG m_longs[3] = {1, 2, 3};
    SPropValue m_commentValues[2]{};
    SRestriction m_leaves[kLeaves]{}, m_inner{}, m_sub{}, m_not{}, m_or{}, m_comment{}, m_andParts[2]{}, m_root{};
};

std::vector<BYTE> RoundTrip(const std::vector<BYTE> &bytes, bool unicode)
{
    const KvxMapi::Allocators alloc;
    LPSRestriction back = RestrictionCodec::Decode(bytes, unicode, alloc);
    std::vector<BYTE> again = RestrictionCodec::Encode(*back);
    alloc.free(back);
    return again;
}

TEST(RestrictionCodec, EveryKindComesBackTheSame)
{
    Sample sample;
    ASSERT_EQ(S_OK, KvxMapi::RestrictionEvaluator::Validate(&sample.Root()));
    const auto bytes = RestrictionCodec::Encode(sample.Root());
    for (bool unicode : {true, false}) {
        const auto once = RoundTrip(bytes, unicode);
        EXPECT_EQ(once, RoundTrip(once, unicode));
    }
    // Leaves without text come back byte for byte.
    for (size_t i : {2u, 3u, 5u, 6u, 7u}) {
        SCOPED_TRACE(i);
        const auto leaf = RestrictionCodec::Encode(sample.Leaf(i));
        EXPECT_EQ(leaf, RoundTrip(leaf, true));
    }
    const KvxMapi::Allocators alloc;
    LPSRestriction back = RestrictionCodec::Decode(bytes, true, alloc);
    ASSERT_EQ(ULONG(RES_AND), back->rt);
    const SRestriction &comment = back->res.resAnd.lpRes[0];
    ASSERT_EQ(ULONG(RES_COMMENT), comment.rt);
    ASSERT_EQ(2u, comment.res.resComment.cValues);
    EXPECT_EQ(3u, comment.res.resComment.lpProp[1].Value.MVl.cValues);
    EXPECT_EQ(3, comment.res.resComment.lpProp[1].Value.MVl.lpl[2]);
    const SRestriction &content = comment.res.resComment.lpRes->res.resOr.lpRes[0];
    EXPECT_EQ(ULONG(FL_SUBSTRING | FL_IGNORECASE), content.res.resContent.ulFuzzyLevel);
    EXPECT_STREQ(L"apollo", content.res.resContent.lpProp->Value.lpszW);
    const SRestriction &sub = *back->res.resAnd.lpRes[1].res.resNot.lpRes;
    EXPECT_EQ(ULONG(PR_MESSAGE_RECIPIENTS), sub.res.resSub.ulSubObject);
    EXPECT_STREQ(L"Report \x00e9t\x00e9", sub.res.resSub.lpRes->res.resContent.lpProp->Value.lpszW);
    alloc.free(back);
}

TEST(RestrictionCodec, TextComesBackInTheWidthAskedFor)
{
    Sample sample;
    const auto bytes = RestrictionCodec::Encode(sample.Leaf(1));
    const KvxMapi::Allocators alloc;
    for (bool unicode : {true, false}) {
        LPSRestriction back = RestrictionCodec::Decode(bytes, unicode, alloc);
        EXPECT_EQ(unicode ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A, back->res.resProperty.ulPropTag);
        EXPECT_EQ(back->res.resProperty.ulPropTag, back->res.resProperty.lpProp->ulPropTag);
        if (unicode) {
            EXPECT_STREQ(L"IPM.Note", back->res.resProperty.lpProp->Value.lpszW);
        } else {
            EXPECT_STREQ("IPM.Note", back->res.resProperty.lpProp->Value.lpszA);
        }
        alloc.free(back);
    }
}

TEST(RestrictionCodec, ValuesTheStoreCannotKeepAreTooComplex)
{
    SPropValue error{};
    error.ulPropTag = PROP_TAG(PT_ERROR, 0x0037);
    error.Value.err = MAPI_E_NOT_FOUND;
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &error};
    try {
        RestrictionCodec::Encode(res);
        FAIL() << "encoded";
    } catch (const StoreError &e) {
        EXPECT_EQ(MAPI_E_TOO_COMPLEX, e.Code());
    }
}

// Cut, flipped and random blocks: each decodes to a valid restriction or is refused as corrupt.
TEST(RestrictionCodec, DamagedBlocksAreRefused)
{
    Sample sample;
    const auto good = RestrictionCodec::Encode(sample.Root());
    const KvxMapi::Allocators alloc;
    std::mt19937 random(Korvex::Test::TestSeed(20240611));
    auto attempt = [&](const std::vector<BYTE> &bytes) {
        try {
            LPSRestriction back = RestrictionCodec::Decode(bytes, true, alloc);
            EXPECT_EQ(S_OK, KvxMapi::RestrictionEvaluator::Validate(back));
            alloc.free(back);
        } catch (const StoreError &e) {
            EXPECT_EQ(MAPI_E_CORRUPT_DATA, e.Code());
        }
    };
    for (size_t cut = 0; cut < good.size(); ++cut) {
        attempt(std::vector<BYTE>(good.begin(), good.begin() + cut));
    }
    for (int round = 0; round < 4000; ++round) {
        std::vector<BYTE> bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f) {
            BYTE &b = bytes[random() % bytes.size()];
            b = round % 3 == 0 ? static_cast<BYTE>(random()) : static_cast<BYTE>(b ^ (1u << (random() % 8)));
        }
        attempt(bytes);
    }
    for (int round = 0; round < 1000; ++round) {
        std::vector<BYTE> bytes(random() % 64);
        for (auto &b : bytes) {
            b = static_cast<BYTE>(random() % 16);  // small values make plausible counts and types
        }
        attempt(bytes);
    }
}

}  // namespace
}  // namespace KvxPstTest

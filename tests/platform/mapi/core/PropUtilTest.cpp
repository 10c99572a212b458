// Property utilities: counting, copying, relocating, comparing and finding values of every type.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <cstring>
#include <vector>

#include "TestProps.h"

namespace {

using namespace KvxTest;

// One value of every property type, single and multi-valued.
class AllTypes {
public:
    // Ids run without gaps from 0x6001, so a value's index is its id minus 0x6001. Strings,
    // binaries and arrays are not copied into the values: they point at literals or at this
    // object's members, so the object must stay alive and in place while Data() is used.
    AllTypes()
    {
        Add(Long(0x6001, 42));
        // One scratch value serves many types, because Add stores a copy of the struct before the
        // next line overwrites the tag and the union.
        SPropValue v{};
        v.ulPropTag = PROP_TAG(PT_I2, 0x6002); v.Value.i = -7; Add(v);
        v.ulPropTag = PROP_TAG(PT_R4, 0x6003); v.Value.flt = 1.5f; Add(v);
        v.ulPropTag = PROP_TAG(PT_DOUBLE, 0x6004); v.Value.dbl = 2.25; Add(v);
        v.ulPropTag = PROP_TAG(PT_CURRENCY, 0x6005); v.Value.cur.int64 = 123456; Add(v);
        v.ulPropTag = PROP_TAG(PT_APPTIME, 0x6006); v.Value.at = 45000.5; Add(v);
        v.ulPropTag = PROP_TAG(PT_ERROR, 0x6007); v.Value.err = MAPI_E_NOT_FOUND; Add(v);
        v.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6008); v.Value.b = 1; Add(v);
        v.ulPropTag = PROP_TAG(PT_OBJECT, 0x6009); v.Value.x = 0; Add(v);
        v.ulPropTag = PROP_TAG(PT_I8, 0x600A); v.Value.li.QuadPart = 0x123456789LL; Add(v);
        Add(String8(0x600B, "ansi text"));
        Add(Unicode(0x600C, L"wide text"));
        v.ulPropTag = PROP_TAG(PT_SYSTIME, 0x600D); v.Value.ft = {1, 2}; Add(v);
        v.ulPropTag = PROP_TAG(PT_CLSID, 0x600E); v.Value.lpguid = &m_guid; Add(v);
        Add(Binary(0x600F, m_bytes, 5));
        v.ulPropTag = PROP_TAG(PT_MV_I2, 0x6010); v.Value.MVi = {3, m_shorts}; Add(v);
        v.ulPropTag = PROP_TAG(PT_MV_LONG, 0x6011); v.Value.MVl = {2, m_longs}; Add(v);
        v.ulPropTag = PROP_TAG(PT_MV_R4, 0x6012); v.Value.MVflt = {2, m_floats}; Add(v);
        v.ulPropTag = PROP_TAG(PT_MV_DOUBLE, 0x6013); v.Value.MVdbl = {2, m_doubles}; Add(v);
        v.ulPropTag = PROP_TAG(PT_MV_CURRENCY, 0x6014); v.Value.MVcur = {1, m_curs}; Add(v);
        // PT_APPTIME is held as a double, so the array of doubles serves a second type.
        v.ulPropTag = PROP_TAG(PT_MV_APPTIME, 0x6015); v.Value.MVat = {2, m_doubles}; Add(v);
        v.ulPropTag = PROP_TAG(PT_MV_SYSTIME, 0x6016); v.Value.MVft = {2, m_times}; Add(v);
        Add(MvString8(0x6017, m_strings8, 3));
        Add(MvUnicode(0x6018, m_strings, 3));
        v.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6019); v.Value.MVbin = {2, m_bins}; Add(v);
        v.ulPropTag = PROP_TAG(PT_MV_CLSID, 0x601A); v.Value.MVguid = {2, m_guids}; Add(v);
        v.ulPropTag = PROP_TAG(PT_MV_I8, 0x601B); v.Value.MVli = {2, m_i8s}; Add(v);
    }
    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    SPropValue *Data() { return m_values.data(); }

private:
    void Add(const SPropValue &v) { m_values.push_back(v); }
    std::vector<SPropValue> m_values;
    GUID m_guid = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    BYTE m_bytes[5] = {1, 2, 3, 4, 5};
    short m_shorts[3] = {1, -2, 3};
    LONG m_longs[2] = {10, 20};
    float m_floats[2] = {0.5f, 0.25f};
    double m_doubles[2] = {3.5, 4.5};
    CURRENCY m_curs[1] = {};
    FILETIME m_times[2] = {{1, 1}, {2, 2}};
    // The empty string is a real element: its terminator still has to be counted and copied.
    LPSTR m_strings8[3] = {const_cast<LPSTR>("a"), const_cast<LPSTR>("bb"), const_cast<LPSTR>("")};
    LPWSTR m_strings[3] = {const_cast<LPWSTR>(L"x"), const_cast<LPWSTR>(L"yy"), const_cast<LPWSTR>(L"zzz")};
    BYTE m_b1[2] = {9, 9}, m_b2[3] = {7, 7, 7};
    // The two lengths differ, so code that used one length for both entries would be noticed.
    SBinary m_bins[2] = {{2, m_b1}, {3, m_b2}};
    GUID m_guids[2] = {{1, 1, 1, {1}}, {2, 2, 2, {2}}};
    LARGE_INTEGER m_i8s[2] = {};
};

// Compares by content, so the two arrays may sit in different blocks. A fatal failure leaves only
// this helper, and the calling test goes on.
void ExpectSameValues(ULONG n, const SPropValue *a, const SPropValue *b)
{
    for (ULONG i = 0; i < n; ++i) {
        // A tag mismatch stops the loop, since comparing values of different types would say
        // nothing useful.
        ASSERT_EQ(a[i].ulPropTag, b[i].ulPropTag) << i;
        EXPECT_EQ(0, LPropCompareProp(const_cast<SPropValue *>(&a[i]), const_cast<SPropValue *>(&b[i])))
            << std::hex << a[i].ulPropTag;
        EXPECT_EQ(UlPropSize(const_cast<SPropValue *>(&a[i])), UlPropSize(const_cast<SPropValue *>(&b[i])));
    }
}

TEST(PropUtil, CountCopyAndRelocateEveryType)
{
    AllTypes all;
    ULONG cb = 0;
    ASSERT_EQ(S_OK, ScCountProps(all.Count(), all.Data(), &cb));
    // ScCountProps reports the array plus the data it points to. The 16 extra bytes are filled
    // with 0xCD so that a write just past that size shows up.
    std::vector<BYTE> first(cb + 16, 0xCD);
    ULONG copied = 0;
    ASSERT_EQ(S_OK, ScCopyProps(all.Count(), all.Data(), first.data(), &copied));
    EXPECT_EQ(cb, copied);
    EXPECT_EQ(0xCD, first[cb]);  // nothing written past the counted size
    auto *copy = reinterpret_cast<SPropValue *>(first.data());
    ExpectSameValues(all.Count(), all.Data(), copy);
    // The copy points only into its own block.
    EXPECT_GE(reinterpret_cast<BYTE *>(copy[11].Value.lpszW), first.data());
    // Index 11 is the wide string: 0x600C - 0x6001 = 11.
    EXPECT_LT(reinterpret_cast<BYTE *>(copy[11].Value.lpszW), first.data() + cb);

    // Move the block and relocate its pointers.
    std::vector<BYTE> second(first.begin(), first.end());
    ULONG relocated = 0;
    ASSERT_EQ(S_OK, ScRelocProps(all.Count(), reinterpret_cast<SPropValue *>(second.data()), first.data(),
                                 second.data(), &relocated));
    EXPECT_EQ(cb, relocated);
    // Wiping the old block exposes a pointer that was not relocated: it would now read zeros, and
    // the comparison would fail.
    std::fill(first.begin(), first.end(), 0);
    ExpectSameValues(all.Count(), all.Data(), reinterpret_cast<SPropValue *>(second.data()));
}

TEST(PropUtil, PropCopyMoreLinksToTheParent)
{
    AllTypes all;
    LPSPropValue dst = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(all.Count() * sizeof(SPropValue), reinterpret_cast<void **>(&dst)));
    for (ULONG i = 0; i < all.Count(); ++i) {
        // Only the array itself was allocated above. PropCopyMore allocates strings and arrays as
        // children of dst, so the single MAPIFreeBuffer at the end releases them too.
        ASSERT_EQ(S_OK, PropCopyMore(&dst[i], &all.Data()[i], MAPIAllocateMore, dst));
    }
    ExpectSameValues(all.Count(), all.Data(), dst);
    MAPIFreeBuffer(dst);
}

TEST(PropUtil, UnknownTypesAndNullArgumentsAreRefused)
{
    SPropValue bad{};
    bad.ulPropTag = PROP_TAG(0x0099, 0x6000);
    ULONG cb = 0;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ScCountProps(1, &bad, &cb));
    SPropValue mvBool{};
    // MAPI defines no multi-valued boolean, so a valid base type with MV_FLAG added is still an
    // unknown type.
    mvBool.ulPropTag = PROP_TAG(PT_BOOLEAN | MV_FLAG, 0x6000);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ScCountProps(1, &mvBool, &cb));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ScCountProps(2, nullptr, &cb));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ScCopyProps(1, &bad, &cb, &cb));
    SPropValue dst{};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, PropCopyMore(&dst, &bad, MAPIAllocateMore, &cb));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, PropCopyMore(nullptr, &bad, MAPIAllocateMore, &cb));
    // UlPropSize has no error code to return, so 0 stands for both an unknown type and a null
    // pointer.
    EXPECT_EQ(0u, UlPropSize(&bad));
    EXPECT_EQ(0u, UlPropSize(nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrGetOneProp(nullptr, PR_SUBJECT_W, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrSetOneProp(nullptr, &dst));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, HrQueryAllRows(nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    // These return nothing to check; the test is that a null list is accepted without a crash.
    FreeProws(nullptr);
    FreePadrlist(nullptr);
}

TEST(PropUtil, SizesOfValues)
{
    // Sizes cover the data alone and include string terminators: L"abc" is (3 + 1) * 2 = 8 bytes
    // and "abc" is 3 + 1 = 4. A binary counts its bytes but not its length field.
    const struct {
        SPropValue value;
        ULONG size;
    } cases[] = {
        {Unicode(1, L"abc"), 8},
        {String8(1, "abc"), 4},
        {Long(1, 5), 4},
        {Binary(1, reinterpret_cast<const BYTE *>("12345"), 5), 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.size, UlPropSize(const_cast<SPropValue *>(&c.value))) << std::hex << c.value.ulPropTag;
    }
    LPWSTR items[] = {const_cast<LPWSTR>(L"a"), const_cast<LPWSTR>(L"bc")};
    SPropValue mv = MvUnicode(1, items, 2);
    // L"a" takes 4 bytes and L"bc" takes 6, which makes 10; the array of string pointers is not
    // part of the sum.
    EXPECT_EQ(10u, UlPropSize(&mv));
}

TEST(PropUtil, CompareAndContain)
{
    SPropValue a = Unicode(1, L"Apple"), b = Unicode(1, L"apple"), c = Unicode(1, L"Banana");
    EXPECT_NE(0, LPropCompareProp(&a, &b));  // case counts here
    EXPECT_LT(LPropCompareProp(&a, &c), 0);
    EXPECT_TRUE(FPropCompareProp(&a, RELOP_LT, &c));
    EXPECT_FALSE(FPropCompareProp(&a, RELOP_EQ, &b));
    // Regular expressions are not evaluated, so even a value against itself gives false.
    EXPECT_FALSE(FPropCompareProp(&a, RELOP_RE, &a));
    SPropValue l1 = Long(1, 5), l2 = Long(1, 9);
    EXPECT_TRUE(FPropCompareProp(&l1, RELOP_NE, &l2));
    EXPECT_FALSE(FPropCompareProp(&l1, RELOP_EQ, &a));  // different types never relate

    SPropValue pat = Unicode(1, L"PPL");
    // "PPL" matches the "ppl" inside "Apple" only when case is ignored; the same search without
    // that flag fails.
    EXPECT_TRUE(FPropContainsProp(&a, &pat, FL_SUBSTRING | FL_IGNORECASE));
    EXPECT_FALSE(FPropContainsProp(&a, &pat, FL_SUBSTRING));
    SPropValue pre = Unicode(1, L"app");
    EXPECT_TRUE(FPropContainsProp(&a, &pre, FL_PREFIX | FL_LOOSE));
    EXPECT_FALSE(FPropContainsProp(&c, &pre, FL_PREFIX | FL_IGNORECASE));
    // This pair separates the two flags: ignoring case turns E into e but leaves it different from
    // é, while FL_LOOSE ignores the accent as well.
    SPropValue accented = Unicode(1, L"caf\u00e9"), plain = Unicode(1, L"CAFE");
    EXPECT_TRUE(FPropContainsProp(&accented, &plain, FL_FULLSTRING | FL_LOOSE));
    EXPECT_FALSE(FPropContainsProp(&accented, &plain, FL_FULLSTRING | FL_IGNORECASE));
    // The needle starts at offset 1, so it is a substring of the bytes but not a prefix.
    const BYTE hay[] = {1, 2, 3, 4}, needle[] = {2, 3};
    SPropValue bh = Binary(1, hay, 4), bn = Binary(1, needle, 2);
    EXPECT_TRUE(FPropContainsProp(&bh, &bn, FL_SUBSTRING));
    EXPECT_FALSE(FPropContainsProp(&bh, &bn, FL_PREFIX));
}

TEST(PropUtil, FindPropByTagOrId)
{
    SPropValue props[] = {Long(0x3001, 1), Unicode(0x3002, L"x")};
    // The result points into the array that was passed in and is not a copy, so addresses are
    // compared.
    EXPECT_EQ(&props[1], PpropFindProp(props, 2, PROP_TAG(PT_UNICODE, 0x3002)));
    EXPECT_EQ(&props[1], PpropFindProp(props, 2, PROP_TAG(PT_UNSPECIFIED, 0x3002)));
    // The id matches but the type does not: a search for PT_STRING8 does not find a PT_UNICODE
    // value.
    EXPECT_EQ(nullptr, PpropFindProp(props, 2, PROP_TAG(PT_STRING8, 0x3002)));
    EXPECT_EQ(nullptr, PpropFindProp(nullptr, 2, PROP_TAG(PT_LONG, 0x3001)));
}

TEST(PropUtil, HexRoundTrip)
{
    // The leading 0x00 must come out as "00". The text needs 2 * 4 digits and a terminator, 9
    // characters in all.
    BYTE bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    WCHAR text[16] = {};
    HexFromBin(bytes, 4, text);
    EXPECT_STREQ(L"001FA0FF", text);
    BYTE back[4] = {};
    // Either case is accepted for the digits. The function is not told the size of the output, so
    // the caller provides half as many bytes as there are digits: 8 / 2 = 4.
    EXPECT_TRUE(FBinFromHex(const_cast<LPWSTR>(L"001fa0FF"), back));
    EXPECT_EQ(0, memcmp(bytes, back, 4));
    EXPECT_FALSE(FBinFromHex(const_cast<LPWSTR>(L"0G"), back));
    // Three digits do not make whole bytes, so an odd length is refused.
    EXPECT_FALSE(FBinFromHex(const_cast<LPWSTR>(L"123"), back));
}

TEST(PropUtil, EqualNames)
{
    GUID g1 = PS_PUBLIC_STRINGS_INIT_FOR_TEST, g2 = g1;
    // Flipping one bit gives a different property set, so equal strings alone must not make two
    // names equal.
    g2.Data1 ^= 1;
    MAPINAMEID a{&g1, MNID_STRING, {}}, b{&g1, MNID_STRING, {}}, c{&g2, MNID_STRING, {}};
    a.Kind.lpwstrName = const_cast<LPWSTR>(L"Keywords");
    b.Kind.lpwstrName = const_cast<LPWSTR>(L"Keywords");
    c.Kind.lpwstrName = const_cast<LPWSTR>(L"Keywords");
    EXPECT_TRUE(FEqualNames(&a, &b));
    EXPECT_FALSE(FEqualNames(&a, &c));
    MAPINAMEID i1{&g1, MNID_ID, {}}, i2{&g1, MNID_ID, {}};
    i1.Kind.lID = 0x8100;
    i2.Kind.lID = 0x8101;
    EXPECT_FALSE(FEqualNames(&i1, &i2));
    // A string name and a numeric name differ in kind, even within the same set.
    EXPECT_FALSE(FEqualNames(&a, &i1));
    EXPECT_FALSE(FEqualNames(nullptr, &a));
}

}  // namespace

// CreateIProp / IPropData: an in-memory IMAPIProp with access rights and named properties.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>
#include <mapiguid.h>

#include <memory>

#include "ComOwner.h"
#include "TestProps.h"

namespace {

using namespace KvxTest;

using PropDataPtr = Korvex::Test::ComOwner<IPropData>;

// EXPECT_EQ is used here because a fatal ASSERT_EQ needs a function that returns void. The object
// is given the MAPI allocators, so the tests release what it returns with MAPIFreeBuffer.
PropDataPtr NewPropData()
{
    LPPROPDATA p = nullptr;
    EXPECT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                nullptr, &p));
    return PropDataPtr(p);
}

constexpr ULONG kSubjectW = PROP_TAG(PT_UNICODE, 0x0037);
constexpr ULONG kMessageSize = PROP_TAG(PT_LONG, 0x0E08);

TEST(PropData, SetGetDeleteWithErrorSlots)
{
    auto obj = NewPropData();
    SPropValue values[] = {Unicode(0x0037, L"Hello"), Long(0x0E08, 1234)};
    LPSPropProblemArray problems = nullptr;
    ASSERT_EQ(S_OK, obj->SetProps(2, values, &problems));
    EXPECT_EQ(nullptr, problems);

    // SizedSPropTagArray declares a fixed-size struct laid out like SPropTagArray, hence the
    // casts. The tag that was not set stands in the middle, to show that a failure does not shift
    // its neighbours.
    SizedSPropTagArray(3, tags) = {3, {kSubjectW, PROP_TAG(PT_LONG, 0x0E07), kMessageSize}};
    ULONG count = 0;
    LPSPropValue got = nullptr;
    // The warning is a success code: the array has one slot per requested tag, in request order,
    // and must still be freed. Slot 1 keeps the id 0x0E07, but its type becomes PT_ERROR and its
    // value the error code.
    ASSERT_EQ(MAPI_W_ERRORS_RETURNED, obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &got));
    ASSERT_EQ(3u, count);
    EXPECT_STREQ(L"Hello", got[0].Value.lpszW);
    EXPECT_EQ(PROP_TAG(PT_ERROR, 0x0E07), got[1].ulPropTag);
    EXPECT_EQ(MAPI_E_NOT_FOUND, got[1].Value.err);
    EXPECT_EQ(1234, got[2].Value.l);
    MAPIFreeBuffer(got);

    LPSPropValue one = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(obj.get(), kMessageSize, &one));
    EXPECT_EQ(1234, one->Value.l);
    MAPIFreeBuffer(one);
    // With a single property there is no slot to inspect: the missing value becomes the return
    // code, and nothing has to be freed.
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(obj.get(), PROP_TAG(PT_LONG, 0x0E07), &one));
    EXPECT_TRUE(FPropExists(obj.get(), kSubjectW));
    EXPECT_TRUE(FPropExists(obj.get(), PROP_TAG(PT_UNSPECIFIED, 0x0037)));

    SizedSPropTagArray(2, del) = {2, {kSubjectW, PROP_TAG(PT_LONG, 0x0E07)}};
    // Deletion is judged tag by tag. The call succeeds, the absent 0x0E07 is listed as the one
    // problem, and the subject beside it is still removed.
    ASSERT_EQ(S_OK, obj->DeleteProps(reinterpret_cast<LPSPropTagArray>(&del), &problems));
    ASSERT_NE(nullptr, problems);
    EXPECT_EQ(1u, problems->cProblem);
    EXPECT_EQ(MAPI_E_NOT_FOUND, problems->aProblem[0].scode);
    MAPIFreeBuffer(problems);
    EXPECT_FALSE(FPropExists(obj.get(), kSubjectW));
}

TEST(PropData, StringWidthFollowsTheUnicodeFlag)
{
    auto obj = NewPropData();
    SPropValue v = Unicode(0x0037, L"Wide");
    ASSERT_EQ(S_OK, HrSetOneProp(obj.get(), &v));
    // PT_UNSPECIFIED leaves the string width open, so the flags decide: 0 narrows the stored wide
    // text to PT_STRING8, and MAPI_UNICODE returns it as PT_UNICODE.
    SizedSPropTagArray(1, tags) = {1, {PROP_TAG(PT_UNSPECIFIED, 0x0037)}};
    ULONG count = 0;
    LPSPropValue got = nullptr;
    ASSERT_EQ(S_OK, obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &got));
    EXPECT_EQ(PROP_TAG(PT_STRING8, 0x0037), got[0].ulPropTag);
    EXPECT_STREQ("Wide", got[0].Value.lpszA);
    MAPIFreeBuffer(got);
    ASSERT_EQ(S_OK, obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &got));
    EXPECT_EQ(kSubjectW, got[0].ulPropTag);
    MAPIFreeBuffer(got);
    // A null tag list is valid and asks for all properties, so it is the flag bit that gets this
    // call refused.
    EXPECT_EQ(MAPI_E_UNKNOWN_FLAGS, obj->GetProps(nullptr, 0x1, &count, &got));
}

TEST(PropData, AccessRights)
{
    auto obj = NewPropData();
    SPropValue v = Long(0x0E08, 1);
    ASSERT_EQ(S_OK, HrSetOneProp(obj.get(), &v));
    SizedSPropTagArray(1, tags) = {1, {kMessageSize}};
    ULONG access[] = {IPROP_READONLY | IPROP_CLEAN};
    ASSERT_EQ(S_OK, obj->HrSetPropAccess(reinterpret_cast<LPSPropTagArray>(&tags), access));
    EXPECT_EQ(MAPI_E_NO_ACCESS, HrSetOneProp(obj.get(), &v));
    // An access word needs a choice from both pairs, read-only or read-write and clean or dirty.
    // This one lacks the second, and the rights read back below are still those set before it.
    ULONG bad[] = {IPROP_READONLY};
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, obj->HrSetPropAccess(reinterpret_cast<LPSPropTagArray>(&tags), bad));

    LPSPropTagArray all = nullptr;
    ULONG *rights = nullptr;
    ASSERT_EQ(S_OK, obj->HrGetPropAccess(&all, &rights));
    ASSERT_EQ(1u, all->cValues);
    EXPECT_EQ(IPROP_READONLY | IPROP_CLEAN, rights[0]);
    MAPIFreeBuffer(all);
    MAPIFreeBuffer(rights);

    ASSERT_EQ(S_OK, obj->HrSetObjAccess(IPROP_READONLY));
    // This tag has no access entry of its own, so only the object-wide setting can block it.
    SPropValue other = Long(0x0E09, 2);
    EXPECT_EQ(MAPI_E_NO_ACCESS, HrSetOneProp(obj.get(), &other));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, obj->HrSetObjAccess(7));
}

TEST(PropData, CopyToWithExclusionsAndNoReplace)
{
    auto src = NewPropData();
    auto dst = NewPropData();
    // Each value meets a different fate below: 0x0037 is copied, 0x0E08 is excluded, and 0x0E17
    // collides with the 100 already in the target.
    SPropValue values[] = {Unicode(0x0037, L"From source"), Long(0x0E08, 5), Long(0x0E17, 9)};
    ASSERT_EQ(S_OK, src->SetProps(3, values, nullptr));
    SPropValue existing = Long(0x0E17, 100);
    ASSERT_EQ(S_OK, HrSetOneProp(dst.get(), &existing));

    SizedSPropTagArray(1, exclude) = {1, {kMessageSize}};
    ASSERT_EQ(S_OK, src->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&exclude), 0, nullptr,
                                &IID_IMAPIPropData, dst.get(), MAPI_NOREPLACE, nullptr));
    LPSPropValue got = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(dst.get(), kSubjectW, &got));
    EXPECT_STREQ(L"From source", got->Value.lpszW);
    MAPIFreeBuffer(got);
    EXPECT_FALSE(FPropExists(dst.get(), kMessageSize));
    ASSERT_EQ(S_OK, HrGetOneProp(dst.get(), PROP_TAG(PT_LONG, 0x0E17), &got));
    EXPECT_EQ(100, got->Value.l);  // kept: MAPI_NOREPLACE
    MAPIFreeBuffer(got);

    SizedSPropTagArray(1, include) = {1, {kMessageSize}};
    // CopyProps lists what to copy, where CopyTo lists what to leave out. MAPI_MOVE also deletes
    // the property from the source once it is copied.
    ASSERT_EQ(S_OK, src->CopyProps(reinterpret_cast<LPSPropTagArray>(&include), 0, nullptr, nullptr, dst.get(),
                                   MAPI_MOVE, nullptr));
    EXPECT_TRUE(FPropExists(dst.get(), kMessageSize));
    EXPECT_FALSE(FPropExists(src.get(), kMessageSize));
    EXPECT_EQ(MAPI_E_INTERFACE_NOT_SUPPORTED,
              src->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMAPITable, dst.get(), 0, nullptr));
}

TEST(PropData, NamedPropertiesRoundTrip)
{
    auto obj = NewPropData();
    GUID set = PS_PUBLIC_STRINGS_INIT_FOR_TEST;
    MAPINAMEID byName{&set, MNID_STRING, {}}, byId{&set, MNID_ID, {}};
    // Kind is a union and braces would initialise its first member, lID, so the string name is
    // assigned separately.
    byName.Kind.lpwstrName = const_cast<LPWSTR>(L"Keywords");
    byId.Kind.lID = 0x8100;
    LPMAPINAMEID names[] = {&byName, &byId};
    LPSPropTagArray tags = nullptr;
    // Without MAPI_CREATE an unknown name is not registered; its slot gets a PT_ERROR tag and the
    // call returns the warning.
    ASSERT_EQ(MAPI_W_ERRORS_RETURNED, obj->GetIDsFromNames(2, names, 0, &tags));
    EXPECT_EQ(PT_ERROR, PROP_TYPE(tags->aulPropTag[0]));
    MAPIFreeBuffer(tags);
    ASSERT_EQ(S_OK, obj->GetIDsFromNames(2, names, MAPI_CREATE, &tags));
    // Ids from 0x8000 up are the range for named properties. The 0x8100 in byId is part of a name,
    // and the id handed out need not equal it.
    const ULONG id0 = PROP_ID(tags->aulPropTag[0]), id1 = PROP_ID(tags->aulPropTag[1]);
    EXPECT_GE(id0, 0x8000u);
    EXPECT_NE(id0, id1);
    MAPIFreeBuffer(tags);
    ASSERT_EQ(S_OK, obj->GetIDsFromNames(2, names, 0, &tags));
    EXPECT_EQ(id0, PROP_ID(tags->aulPropTag[0]));

    ULONG count = 0;
    LPMAPINAMEID *back = nullptr;
    // The tag array is passed by address, so it has to stay allocated until this lookup is done.
    // The names come back as copies, which is why they are compared by content.
    ASSERT_EQ(S_OK, obj->GetNamesFromIDs(&tags, nullptr, 0, &count, &back));
    ASSERT_EQ(2u, count);
    EXPECT_TRUE(FEqualNames(back[0], &byName));
    EXPECT_TRUE(FEqualNames(back[1], &byId));
    MAPIFreeBuffer(back);
    MAPIFreeBuffer(tags);

    SizedSPropTagArray(1, unknown) = {1, {PROP_TAG(PT_LONG, 0x9999)}};
    LPSPropTagArray unknownTags = reinterpret_cast<LPSPropTagArray>(&unknown);
    // 0x9999 lies in the named range but was not handed out, so its entry is null and the call
    // returns the warning.
    ASSERT_EQ(MAPI_W_ERRORS_RETURNED, obj->GetNamesFromIDs(&unknownTags, nullptr, 0, &count, &back));
    EXPECT_EQ(nullptr, back[0]);
    MAPIFreeBuffer(back);
}

TEST(PropData, BadInput)
{
    LPPROPDATA p = nullptr;
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, CreateIProp(&IID_IMAPIPropData, nullptr, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &p));
    EXPECT_EQ(MAPI_E_INTERFACE_NOT_SUPPORTED,
              CreateIProp(&IID_IMAPITable, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &p));
    auto obj = NewPropData();
    SPropValue unknownType{};
    unknownType.ulPropTag = PROP_TAG(0x0077, 0x6100);
    LPSPropProblemArray problems = nullptr;
    // A bad type concerns one property, so it goes into the problem array and the call succeeds. A
    // null array with a count of 1, further down, fails the call as a whole.
    ASSERT_EQ(S_OK, obj->SetProps(1, &unknownType, &problems));
    ASSERT_NE(nullptr, problems);
    EXPECT_EQ(MAPI_E_INVALID_TYPE, problems->aProblem[0].scode);
    MAPIFreeBuffer(problems);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, obj->SetProps(1, nullptr, nullptr));
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, obj->GetProps(nullptr, 0, nullptr, nullptr));
}

}  // namespace

// NotificationCopy: notifications survive the memory they came in.
#include <gtest/gtest.h>

#include "streams/NotificationCopy.h"
#include "NotificationSamples.h"

namespace {

using KvxMapi::Streams::NotificationCopy;
using namespace KvxTest;

struct Sample {
    const char *name;
    std::unique_ptr<NotificationSample> (*make)();
};

class NotificationCopyOf : public testing::TestWithParam<Sample> {};

TEST_P(NotificationCopyOf, KeepsEveryValueAfterTheSourceIsWiped)
{
    auto sample = GetParam().make();
    std::string before = Describe(sample->notification);
    NotificationCopy copy(1, &sample->notification);
    sample->Wipe();
    sample->notification = {};
    ASSERT_EQ(1u, copy.Count());
    EXPECT_EQ(before, Describe(copy.Notifications()[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotificationCopyOf,
    testing::Values(Sample{"ObjectModified", ObjectModified}, Sample{"TableRowAdded", TableRowAdded},
                    Sample{"NewMailAnsi", [] { return NewMail(false); }},
                    Sample{"NewMailUnicode", [] { return NewMail(true); }},
                    Sample{"CriticalErrorAnsi", [] { return ErrorNotification(false); }},
                    Sample{"CriticalErrorUnicode", [] { return ErrorNotification(true); }},
                    Sample{"StatusObjectModified", StatusModified}, Sample{"Extended", Extended}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NotificationCopy, SeveralAtOnceKeepTheirOrder)
{
    auto first = ObjectModified();
    auto second = TableRowAdded();
    NOTIFICATION both[] = {first->notification, second->notification};
    std::string a = Describe(both[0]);
    std::string b = Describe(both[1]);
    NotificationCopy copy(2, both);
    first->Wipe();
    second->Wipe();
    ASSERT_EQ(2u, copy.Count());
    EXPECT_EQ(a, Describe(copy.Notifications()[0]));
    EXPECT_EQ(b, Describe(copy.Notifications()[1]));
}

TEST(NotificationCopy, UnknownKindsCarryNoPointers)
{
    NOTIFICATION unknown{};
    unknown.ulEventType = fnevReservedForMapi;
    unknown.info.obj.cbEntryID = 4;
    unknown.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(&unknown);
    NotificationCopy copy(1, &unknown);
    EXPECT_EQ(fnevReservedForMapi, copy.Notifications()[0].ulEventType);
    EXPECT_EQ(nullptr, copy.Notifications()[0].info.obj.lpEntryID);
}

TEST(NotificationCopy, NullPointersStayNull)
{
    NOTIFICATION n{};
    n.ulEventType = fnevObjectCreated;
    n.info.obj.cbEntryID = 10;  // a size without data
    NotificationCopy copy(1, &n);
    EXPECT_EQ(nullptr, copy.Notifications()[0].info.obj.lpEntryID);
    EXPECT_EQ(nullptr, copy.Notifications()[0].info.obj.lpPropTagArray);
    NotificationCopy none(3, nullptr);
    EXPECT_EQ(0u, none.Count());
    EXPECT_EQ(nullptr, none.Notifications());
}

}  // namespace

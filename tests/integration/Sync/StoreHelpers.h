// The personal-folders fixture's short helpers for folders and messages, for the scenario code.
#pragma once

#include "PstFixture.h"

namespace Korvex::Test {

struct P : KvxPstTest::PstTest {
    using PstTest::Binary;
    using PstTest::Contents;
    using PstTest::EntryIdOf;
    using PstTest::EntryIds;
    using PstTest::Ipm;
    using PstTest::Long;
    using PstTest::NewFolder;
    using PstTest::OpenFolder;
    using PstTest::OpenMessage;
    using PstTest::PropError;
    using PstTest::Text;
};

}  // namespace Korvex::Test

// The main of every test executable: child roles, and a clean product registry around each test.
#include <gmock/gmock.h>

#include "ChildProcess.h"
#include "RegistrySandbox.h"

namespace {

class CleanRegistry : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { Korvex::Test::RegistrySandbox::Clean(); }
    void OnTestEnd(const testing::TestInfo &) override { Korvex::Test::RegistrySandbox::Clean(); }
};

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    if (Korvex::Test::RunChildRoleFromCommandLine(argc, argv, exitCode)) {
        return exitCode;
    }
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new CleanRegistry);
    return RUN_ALL_TESTS();
}

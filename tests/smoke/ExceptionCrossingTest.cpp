// A C++ exception thrown in one module is caught, by its type, in another.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

struct __declspec(dllimport) ThrowProbe {
    static void Throw(int code);
};

namespace {

TEST(ExceptionCrossing, CaughtByBaseType)
{
    EXPECT_THROW(ThrowProbe::Throw(0), std::runtime_error);
}

TEST(ExceptionCrossing, CaughtByExactTypeWithItsState)
{
    try {
        ThrowProbe::Throw(42);
        FAIL() << "nothing thrown";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ("42", e.what());
    }
}

TEST(ExceptionCrossing, CaughtOnAnotherThread)
{
    bool caught = false;
    std::thread worker([&] {
        try {
            ThrowProbe::Throw(0);
        } catch (const std::exception &) {
            caught = true;
        }
    });
    worker.join();
    EXPECT_TRUE(caught);
}

}  // namespace

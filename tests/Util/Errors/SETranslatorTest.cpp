// Structured exceptions inside GuardedCall arrive as C_Exception; everything else passes by.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "Errors/C_Exception.h"
#include "Errors/SETranslator.h"
#include "LogCapture.h"

namespace Korvex::Test {
namespace {

using Util::C_Exception;
using Util::GuardedCall;

// Faults the compiler cannot see through.
int *volatile g_null = nullptr;
volatile int g_zero = 0;

void WriteNull() { *g_null = 1; }
void ReadNull() { g_zero = *g_null; }
void DivideByZero() { g_zero = 10 / g_zero; }
void Trap() { __builtin_trap(); }

struct FaultCase {
    const char *name;
    void (*fault)();
    DWORD code;
    ULONG_PTR accessKind;  // first exception argument of an access violation: 0 read, 1 write
};

class SETranslator : public testing::TestWithParam<FaultCase> {};

// The code and the record's code and arguments, or 0 when nothing was caught.
DWORD CaughtCode(void (*fault)(), ULONG_PTR *accessKind = nullptr)
{
    try {
        GuardedCall(fault);
    } catch (C_Exception &e) {
        EXCEPTION_POINTERS *pointers = e.GetPointers();
        if (!pointers || !pointers->ExceptionRecord || pointers->ExceptionRecord->ExceptionCode != e.GetCode()) {
            return 1;
        }
        if (accessKind) {
            *accessKind = pointers->ExceptionRecord->ExceptionInformation[0];
        }
        return e.GetCode();
    }
    return 0;
}

TEST_P(SETranslator, AFaultArrivesAsCExceptionWithItsCode)
{
    const FaultCase &c = GetParam();
    ULONG_PTR accessKind = 99;
    EXPECT_EQ(c.code, CaughtCode(c.fault, &accessKind));
    if (c.code == EXCEPTION_ACCESS_VIOLATION) {
        EXPECT_EQ(c.accessKind, accessKind);
    }
    // The thread is healthy and the point is disarmed: the next guard works too.
    EXPECT_EQ(c.code, CaughtCode(c.fault));
}

INSTANTIATE_TEST_SUITE_P(Faults, SETranslator,
                         testing::Values(FaultCase{"WriteNull", WriteNull, EXCEPTION_ACCESS_VIOLATION, 1},
                                         FaultCase{"ReadNull", ReadNull, EXCEPTION_ACCESS_VIOLATION, 0},
                                         FaultCase{"DivideByZero", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, 0},
                                         FaultCase{"Trap", Trap, EXCEPTION_ILLEGAL_INSTRUCTION, 0}),
                         [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

DWORD WINAPI FaultingThread(LPVOID result)
{
    // The thread procedure is the boundary: the fault becomes its exit code, as an entry point
    // turns it into a failure result.
    try {
        return GuardedCall([] {
            WriteNull();
            return static_cast<DWORD>(0);
        });
    } catch (C_Exception &e) {
        *static_cast<DWORD *>(result) = e.GetCode();
        return 1;
    }
}

TEST(SETranslatorThreads, AnAccessViolationOnAThreadStartedLaterArrivesAsCException)
{
    DWORD code = 0;
    HANDLE thread = CreateThread(nullptr, 0, FaultingThread, &code, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
    DWORD exitCode = 0;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(1u, exitCode);
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
}

TEST(SETranslatorPassing, ResultsAndCppExceptionsPassThroughUnchanged)
{
    EXPECT_EQ(42, GuardedCall([] { return 42; }));
    std::string text = GuardedCall([]() -> std::string { return "value"; });
    EXPECT_EQ("value", text);
    bool caughtRuntime = false;
    try {
        GuardedCall([] { throw std::runtime_error("plain"); });
    } catch (C_Exception &) {
        ADD_FAILURE() << "a C++ exception was translated";
    } catch (std::runtime_error &e) {
        caughtRuntime = std::string(e.what()) == "plain";
    }
    EXPECT_TRUE(caughtRuntime);
    // A guard left by a C++ exception is disarmed: the next fault goes to the next guard.
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), CaughtCode(WriteNull));
}

TEST(SETranslatorPassing, NestedGuardsCatchAtTheInnermostAndTheOuterStaysArmed)
{
    int innerCaught = 0;
    DWORD outerCode = 0;
    try {
        GuardedCall([&] {
            try {
                GuardedCall(WriteNull);
            } catch (C_Exception &) {
                ++innerCaught;
            }
            DivideByZero();
        });
    } catch (C_Exception &e) {
        outerCode = e.GetCode();
    }
    EXPECT_EQ(1, innerCaught);
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_INT_DIVIDE_BY_ZERO), outerCode);
}

TEST(SETranslatorPassing, OnlyHardwareFaultCodesAreTranslated)
{
    for (DWORD code : {0xC0000005u, 0xC0000094u, 0xC000001Du, 0xC000008Eu}) {
        EXPECT_TRUE(Util::SERecoveryPoint::IsTranslatedCode(code)) << std::hex << code;
    }
    // C++ throws (g++ and MSVC), breakpoint, single step, guard page, stack overflow, thread naming.
    for (DWORD code : {0x20474343u, 0xE06D7363u, 0x80000003u, 0x80000004u, 0x80000001u, 0xC00000FDu, 0x406D1388u}) {
        EXPECT_FALSE(Util::SERecoveryPoint::IsTranslatedCode(code)) << std::hex << code;
    }
}

TEST(SETranslatorPassing, RethrowOriginalCExceptionLogsAndPassesItOn)
{
    LogCapture capture;
    DWORD code = 0;
    try {
        try {
            GuardedCall(WriteNull);
        } catch (C_Exception &e) {
            Util::RethrowOriginalCException(e);
        }
    } catch (C_Exception &e) {
        code = e.GetCode();
    }
    EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
    std::vector<Util::LogLine> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(Util::LogBits::Error, lines[0].level);
    EXPECT_TRUE(lines[0].toMain);
    EXPECT_TRUE(lines[0].toSummary);
    EXPECT_EQ(0u, lines[0].text.find(L"Caught C exception C0000005 using C++ handler. Exception pointers:"))
        << std::string(lines[0].text.begin(), lines[0].text.end());
    EXPECT_FALSE(lines[0].function.empty());
}

KVX_CHILD_ROLE(util_unguarded_fault)
{
    WriteNull();
    return 0;
}

TEST(SETranslatorPassing, AFaultOutsideAGuardTakesItsOrdinaryCourse)
{
    EXPECT_EQ(static_cast<int>(EXCEPTION_ACCESS_VIOLATION), RunChild("util_unguarded_fault", {}));
}

}  // namespace
}  // namespace Korvex::Test

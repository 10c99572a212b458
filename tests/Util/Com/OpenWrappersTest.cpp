// The list of open wrappers: order, removal, the dump with and without abbreviation, the
// reports of bad counts, the guarded exit hook, and use from several threads.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Com/COpenWrappers.h"
#include "LogCapture.h"

namespace Korvex::Util {
// Reaches the list's private exit-hook runner.
struct OpenWrappersTestPeer {
    static void OnExitProcessWithHandler(COpenWrappers &list, IExitCleanup *wrapper)
    {
        list.OnExitProcessWithHandler(wrapper);
    }
};
}  // namespace Korvex::Util

namespace Korvex::Test {
namespace {

using Util::g_OpenWrappers;

int *volatile g_faultAddress = nullptr;

class FakeWrapper : public Util::IExitCleanup {
public:
    enum class Exit { Fine, Fault, Throw };
    FakeWrapper(std::wstring id, int outer, int inner, Exit exit = Exit::Fine)
        : m_id(std::move(id)), m_outer(outer), m_inner(inner), m_exit(exit)
    {
    }
    virtual ~FakeWrapper() = default;
    HRESULT OnExitProcess() override
    {
        if (m_exit == Exit::Fault) {
            *g_faultAddress = 1;
        } else if (m_exit == Exit::Throw) {
            throw std::runtime_error("exit hook failed");
        }
        ++m_exits;
        return S_OK;
    }
    const wchar_t *GetObjID() override { return m_id.c_str(); }
    int GetInnerRefCount() override { return m_inner; }
    int GetOuterRefCount() override { return m_outer; }
    int m_exits = 0;

private:
    std::wstring m_id;
    int m_outer;
    int m_inner;
    Exit m_exit;
};

// Wrappers w1 .. wN, each listed while the object lives.
class Listed {
public:
    explicit Listed(int count)
    {
        for (int i = 1; i <= count; ++i) {
            m_wrappers.push_back(std::make_unique<FakeWrapper>(L"w" + std::to_wstring(i), i, i + 1));
            g_OpenWrappers.AddWrapper(m_wrappers.back().get());
        }
    }
    ~Listed()
    {
        for (auto &wrapper : m_wrappers) {
            g_OpenWrappers.RemoveWrapper(wrapper.get());
        }
    }
    FakeWrapper &operator[](size_t index) { return *m_wrappers[index]; }

private:
    std::vector<std::unique_ptr<FakeWrapper>> m_wrappers;
};

std::vector<std::wstring> DumpTexts(int abbreviate)
{
    LogCapture capture;
    g_OpenWrappers.DumpWrappers(abbreviate);
    std::vector<std::wstring> texts;
    for (const Util::LogLine &line : capture.Lines()) {
        if (line.level == Util::LogBits::General) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

std::wstring EntryLine(int index)
{
    wchar_t text[64];
    swprintf(text, 64, L"%04d or:%-4dir:%-4d'w%d'", index, index, index + 1, index);
    return text;
}

struct DumpCase {
    const char *name;
    int count;
    int abbreviate;
    std::vector<int> shown;  // entry numbers in order; 0 stands for a "." line
};

class OpenWrappersDump : public testing::TestWithParam<DumpCase> {};

TEST_P(OpenWrappersDump, WritesTheHeaderAndTheEntriesShown)
{
    const DumpCase &c = GetParam();
    ASSERT_EQ(0u, g_OpenWrappers.Count());
    Listed listed(c.count);
    std::vector<std::wstring> expected = {L"Message Store Objects ", L"--------------------------------",
                                          std::to_wstring(c.count) + L" objects(s) open:"};
    for (int index : c.shown) {
        expected.push_back(index ? EntryLine(index) : L".");
    }
    expected.push_back(L" ");
    EXPECT_EQ(expected, DumpTexts(c.abbreviate));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OpenWrappersDump,
    testing::Values(DumpCase{"ElevenAbbreviated", 11, 1, {1, 2, 3, 4, 0, 6, 7, 8, 9, 10, 11}},
                    DumpCase{"ElevenInFull", 11, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                    DumpCase{"TenAbbreviated", 10, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                    DumpCase{"TwentyAbbreviated", 20, 1, {1, 2, 3, 4, 0, 0, 15, 16, 17, 18, 19, 20}},
                    DumpCase{"Empty", 0, 1, {}}),
    [](const testing::TestParamInfo<DumpCase> &info) { return std::string(info.param.name); });

TEST(OpenWrappers, RemovalKeepsTheOrderOfTheOthersAndASecondRemovalChangesNothing)
{
    Listed listed(5);
    LogCapture capture;
    g_OpenWrappers.RemoveWrapper(&listed[2]);
    g_OpenWrappers.RemoveWrapper(&listed[2]);
    EXPECT_EQ(2u, capture.Count(Util::LogBits::General, L"Removing Wrapper: 'w3'"));
    EXPECT_EQ(4u, g_OpenWrappers.Count());
    std::vector<std::wstring> texts = DumpTexts(0);
    ASSERT_EQ(8u, texts.size());
    EXPECT_NE(std::wstring::npos, texts[5].find(L"'w4'"));
    EXPECT_EQ(0u, texts[5].find(L"0003 "));
}

TEST(OpenWrappers, AWrapperAddedTwiceIsListedTwiceAndRemovedWhole)
{
    FakeWrapper wrapper(L"twice", 1, 1);
    LogCapture capture;
    g_OpenWrappers.AddWrapper(&wrapper);
    g_OpenWrappers.AddWrapper(&wrapper);
    EXPECT_EQ(2u, capture.Count(Util::LogBits::General, L"Adding wrapper: 'twice'"));
    EXPECT_EQ(2u, g_OpenWrappers.Count());
    g_OpenWrappers.RemoveWrapper(&wrapper);
    EXPECT_EQ(0u, g_OpenWrappers.Count());
}

TEST(OpenWrappers, EntriesWhoseInnerCountFellBelowOneAreReportedAsErrors)
{
    FakeWrapper good(L"good", 1, 1);
    FakeWrapper freed(L"freed", 2, 0);
    FakeWrapper negative(L"negative", 1, -3);
    for (FakeWrapper *wrapper : {&good, &freed, &negative}) {
        g_OpenWrappers.AddWrapper(wrapper);
    }
    LogCapture capture;
    g_OpenWrappers.DumpWrappers(0);
    std::vector<std::wstring> errors;
    for (const Util::LogLine &line : capture.Lines()) {
        if (line.level == Util::LogBits::Error) {
            errors.push_back(line.text);
            EXPECT_TRUE(line.toSummary);
        }
    }
    EXPECT_EQ((std::vector<std::wstring>{L"BAD REF COUNT 0002   0 'freed'", L"BAD REF COUNT 0003  -3 'negative'"}),
              errors);
    for (FakeWrapper *wrapper : {&good, &freed, &negative}) {
        g_OpenWrappers.RemoveWrapper(wrapper);
    }
}

TEST(OpenWrappers, TheExitHookRunsGuardedAndItsFaultsAreLoggedAndSwallowed)
{
    struct Case {
        FakeWrapper::Exit exit;
        const wchar_t *error;  // null: none
    };
    for (const Case &c : {Case{FakeWrapper::Exit::Fine, nullptr},
                          Case{FakeWrapper::Exit::Fault, L"Unexpected exception occurred: c0000005"},
                          Case{FakeWrapper::Exit::Throw, L"Unexpected exception occurred: 20474343"}}) {
        FakeWrapper wrapper(L"exiting", 1, 1, c.exit);
        LogCapture capture;
        Util::OpenWrappersTestPeer::OnExitProcessWithHandler(g_OpenWrappers, &wrapper);
        EXPECT_EQ(c.exit == FakeWrapper::Exit::Fine ? 1 : 0, wrapper.m_exits);
        EXPECT_EQ(c.error ? 1u : 0u, capture.Errors());
        if (c.error) {
            EXPECT_EQ(1u, capture.Count(Util::LogBits::Error, c.error));
        }
    }
    Util::OpenWrappersTestPeer::OnExitProcessWithHandler(g_OpenWrappers, nullptr);
}

TEST(OpenWrappers, ThreadsAddingAndRemovingAtOnceLeaveAnEmptyList)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<std::unique_ptr<FakeWrapper>> mine;
            for (int i = 0; i < 500; ++i) {
                mine.push_back(std::make_unique<FakeWrapper>(L"t" + std::to_wstring(t), 1, 1));
                g_OpenWrappers.AddWrapper(mine.back().get());
                if (i % 3 == 0) {
                    g_OpenWrappers.RemoveWrapper(mine[i / 2].get());
                }
            }
            for (auto &wrapper : mine) {
                g_OpenWrappers.RemoveWrapper(wrapper.get());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0u, g_OpenWrappers.Count());
}

}  // namespace
}  // namespace Korvex::Test

// The user session's static services: the support objects MAPI gave the store provider, one per
// profile with one reference each, the global profile name (which the BlackBerry agent does not
// take from a CDO profile), and the answers while no session exists.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "LogCapture.h"
#include "Mapi/ItemType.h"
#include "Rpc/UserSession.h"
#include "SupportDouble.h"
#include "TempDir.h"

namespace Korvex::Test::UserSessionTest {

using Rpc::UserSession;

// A support object whose references a test can count.
class CountedSupport {
public:
    CountedSupport() : m_object(new KvxPstTest::SupportDouble) {}
    ~CountedSupport() { m_object->Release(); }
    CountedSupport(const CountedSupport &) = delete;
    CountedSupport &operator=(const CountedSupport &) = delete;

    IMAPISupport *Get() const { return m_object; }
    // References held besides the test's own.
    ULONG Extra() const
    {
        m_object->AddRef();
        return m_object->Release() - 1;
    }

private:
    KvxPstTest::SupportDouble *m_object;
};

class UserSessionSupport : public testing::Test {
protected:
    void TearDown() override
    {
        UserSession::ReleaseSupportObjects();
        UserSession::SetGlobalProfileName(L"");
    }
};

TEST_F(UserSessionSupport, EachProfileKeepsItsObjectWithOneReference)
{
    CountedSupport first, second;
    UserSession::SetSupportObject(L"Work", first.Get());
    UserSession::SetSupportObject(L"Home", second.Get());
    UserSession::SetSupportObject(L"Work", first.Get());  // the same again adds nothing
    EXPECT_EQ(1u, first.Extra());
    EXPECT_EQ(1u, second.Extra());
    EXPECT_EQ(first.Get(), UserSession::GetSupportObject(L"Work"));
    EXPECT_EQ(second.Get(), UserSession::GetSupportObject(L"Home"));
    EXPECT_EQ(nullptr, UserSession::GetSupportObject(L"Elsewhere"));
    EXPECT_EQ(1u, first.Extra());  // a lookup adds no reference

    UserSession::ReleaseSupportObject(L"Work");
    EXPECT_EQ(0u, first.Extra());
    EXPECT_EQ(nullptr, UserSession::GetSupportObject(L"Work"));
    UserSession::ReleaseSupportObjects();
    EXPECT_EQ(0u, second.Extra());
    EXPECT_EQ(nullptr, UserSession::GetSupportObject(L"Home"));
}

TEST_F(UserSessionSupport, ANewObjectReplacesTheOldAndANullOneChangesNothing)
{
    CountedSupport old, replacement;
    UserSession::SetSupportObject(L"Work", old.Get());
    UserSession::SetSupportObject(L"Work", nullptr);
    EXPECT_EQ(old.Get(), UserSession::GetSupportObject(L"Work"));
    LogCapture log;
    UserSession::SetSupportObject(L"Work", replacement.Get());
    EXPECT_EQ(1u, log.Count(Util::LogBits::Warning, L"Replacing previously stored support object"));
    EXPECT_EQ(0u, old.Extra());
    EXPECT_EQ(1u, replacement.Extra());
    EXPECT_EQ(replacement.Get(), UserSession::GetSupportObject(L"Work"));
}

TEST_F(UserSessionSupport, NoNameMeansTheGlobalProfile)
{
    CountedSupport support;
    EXPECT_STREQ(L"", UserSession::GetGlobalProfileName());
    EXPECT_EQ(nullptr, UserSession::GetSupportObject());
    UserSession::SetGlobalProfileName(std::wstring(L"Main"));
    EXPECT_STREQ(L"Main", UserSession::GetGlobalProfileName());
    UserSession::SetSupportObject(support.Get());
    for (const wchar_t *name : {static_cast<const wchar_t *>(nullptr), L"", L"Main"}) {
        EXPECT_EQ(support.Get(), UserSession::GetSupportObject(name)) << (name ? name : L"(null)");
    }
    EXPECT_EQ(support.Get(), UserSession::GetSupportObject());
    UserSession::ReleaseSupportObject();
    EXPECT_EQ(nullptr, UserSession::GetSupportObject(L"Main"));
    EXPECT_EQ(0u, support.Extra());
}

TEST_F(UserSessionSupport, AnObjectMapiTearsDownIsForgottenWithoutARelease)
{
    CountedSupport support, other;
    UserSession::SetSupportObject(L"A", support.Get());
    UserSession::SetSupportObject(L"B", support.Get());
    UserSession::SetSupportObject(L"C", other.Get());
    EXPECT_EQ(2u, support.Extra());
    UserSession::ReleaseSupportObject(support.Get());
    EXPECT_EQ(2u, support.Extra());  // the entries only forget it
    EXPECT_EQ(nullptr, UserSession::GetSupportObject(L"A"));
    EXPECT_EQ(nullptr, UserSession::GetSupportObject(L"B"));
    EXPECT_EQ(other.Get(), UserSession::GetSupportObject(L"C"));
    // The test gives back the references the forgotten entries held.
    support.Get()->Release();
    support.Get()->Release();
}

TEST(UserSessionWithoutSession, ThereIsNoSessionAndNoServerVersion)
{
    EXPECT_EQ(nullptr, UserSession::GetInstance());
    EXPECT_EQ(nullptr, UserSession::GetInstance(L"Main"));
    EXPECT_FALSE(UserSession::IsKXS8orLater());
    // A post is mail only on a server of version 8 or later, which the class of one argument asks.
    EXPECT_EQ(Mail::Item_Unknown, Mapi::MsgClassToItemType(L"IPM.Post"));
    EXPECT_EQ(Mail::Item_Message, Mapi::MsgClassToItemType(L"IPM.Post", TRUE));
    EXPECT_EQ(Mail::Item_Message, Mapi::MsgClassToItemType(L"IPM.Note"));
}

// Arguments: the result file, then the names to set in turn; a line with the global name follows
// each.
KVX_CHILD_ROLE(user_session_names)
{
    if (args.empty()) {
        return 2;
    }
    std::vector<std::wstring> lines;
    for (size_t i = 1; i < args.size(); ++i) {
        UserSession::SetGlobalProfileName(args[i].c_str());
        lines.emplace_back(UserSession::GetGlobalProfileName());
    }
    WriteLines(args[0], lines);
    return 0;
}

std::vector<std::wstring> NamesIn(const std::wstring &program)
{
    TempDir dir;
    const std::wstring results = (dir / L"names.txt").wstring();
    const ProcessResult run = RunProgram(program, {L"--child=user_session_names", results, L"Main",
                                                   L"Main_BES_CDO_1", L"Other"});
    if (!run.finished || run.exitCode != 0) {
        return {};
    }
    return ReadLines(results);
}

TEST(UserSessionProfileName, OnlyTheBlackBerryAgentKeepsItsNameAgainstACdoProfile)
{
    using Names = std::vector<std::wstring>;
    EXPECT_EQ((Names{L"Main", L"Main_BES_CDO_1", L"Other"}), NamesIn(SelfPath()));
    EXPECT_EQ((Names{L"Main", L"Main", L"Other"}), NamesIn(BinDir() + L"\\BlackBerryAgent.exe"));
    // The BlackBerry manager is another program: it takes every name.
    EXPECT_EQ((Names{L"Main", L"Main_BES_CDO_1", L"Other"}), NamesIn(BinDir() + L"\\bbmgrw32.exe"));
}

}  // namespace Korvex::Test::UserSessionTest

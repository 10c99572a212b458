// The BES edition's cases run in a child of the test executable that has this variable set: in
// the executable itself (InBesChildOf, the edition's multi-user form), or in its copy named as the
// BES agent (InAgentChildOf, the single-user form, whose session signs in as the client's does).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ChildProcess.h"
#include "Mapi/ClientSwitches.h"
#include "RegistrySandbox.h"

namespace Korvex::Test {

inline constexpr wchar_t kBesChildVariable[] = L"KVX_SP_BES_CHILD";

inline bool InBesChild()
{
    wchar_t value[4] = {};
    return GetEnvironmentVariableW(kBesChildVariable, value, 4) > 0;
}

// The BES store context switches CDO's meeting regeneration off for the machine; cases of other
// processes share the prefix and expect it unset.
inline void ClearCdoRegeneration()
{
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows Messaging Subsystem\\CDO",
                       L"DisableMeetingRegeneration");
}

// A fixture whose cases run only in the BES child, in the BES edition (read once per process).
template <class Base>
class InBesChildOf : public Base {
protected:
    void SetUp() override
    {
        if (!InBesChild()) {
            GTEST_SKIP() << "runs in the BES child (GalBesEditionRun.AllCasesPass)";
        }
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
        ASSERT_TRUE(Mapi::IsBESKVX());
        Base::SetUp();
        ClearCdoRegeneration();
    }
    void TearDown() override
    {
        if (InBesChild()) {
            Base::TearDown();
            ClearCdoRegeneration();
        }
    }
};

// A fixture whose cases run in the BES child in the agent's copy. Both switches are read once per
// process, before the store's set-up clears the registry.
template <class Base>
class InAgentChildOf : public InBesChildOf<Base> {
protected:
    void SetUp() override
    {
        if (InBesChild()) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isSingleUserBES", 1);
            ASSERT_TRUE(Mapi::IsSingleUserBESKVX()) << "runs in the agent's copy";
        }
        InBesChildOf<Base>::SetUp();
    }
};

// Runs the filter's cases in the BES child of the program (this executable or one of its copies),
// which must run and pass all of them.
inline void ExpectBesCasesPass(const std::wstring &program, const std::wstring &filter, int expected,
                               unsigned timeoutMs = 180000)
{
    SetEnvironmentVariableW(kBesChildVariable, L"1");
    ExpectChildCasesPass(program, filter, expected, timeoutMs);
    SetEnvironmentVariableW(kBesChildVariable, nullptr);
    RegistrySandbox::Clean();
    ClearCdoRegeneration();
}

}  // namespace Korvex::Test

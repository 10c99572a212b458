// The BES edition's cases run in a child of sp_test that has this variable set.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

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

}  // namespace Korvex::Test

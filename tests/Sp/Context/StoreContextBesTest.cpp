// The store contexts' edition-dependent parts in the BES edition, in the child of
// GalBesEditionRun.AllCasesPass (the edition is read once per process): CDO's meeting
// regeneration, the one-entry search path removed, and a delegate store's folders read from its
// Inbox and named without the owner's prefix.
#include <gtest/gtest.h>

#include <mapicode.h>
#include <mapiutil.h>

#include <string>
#include <vector>

#include "Context/ContabRepair.h"
#include "Context/MapiStoreFolders.h"
#include "Context/MeetingRegeneration.h"
#include "../Provider/GalBesEdition.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/MailFolder.h"
#include "Mapi/Memory.h"
#include "ProfileSandbox.h"
#include "PstFixture.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace Korvex::Test {
namespace StoreContextBesTestFile {

using KvxPstTest::ComPtr;
using Store::MapiSpecialFolders;
using Bytes = std::vector<BYTE>;

struct Pst : KvxPstTest::PstTest {
    using PstTest::EntryIdOf;
    using PstTest::Text;
};

constexpr wchar_t kCdoKey[] = L"Software\\Microsoft\\Windows Messaging Subsystem\\CDO";

class StoreContextBes : public testing::Test {
protected:
    void SetUp() override
    {
        if (!InBesChild()) {
            GTEST_SKIP() << "runs in the BES child (GalBesEditionRun.AllCasesPass)";
        }
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
        ASSERT_TRUE(Mapi::IsBESKVX());
        ProfileSandbox::SetClientVersion(L"Outlook.Application.16");
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        m_logon = KvxPstTest::Provider::Open(m_dir / L"bes.kdb");
        ASSERT_EQ(S_OK, m_logon.hr);
    }
    void TearDown() override
    {
        if (!InBesChild()) {
            return;
        }
        m_logon = KvxPstTest::Logon();
        MAPIUninitialize();
        ProfileSandbox::Clean();
    }

    TempDir m_dir;
    KvxPstTest::Logon m_logon;
};

TEST_F(StoreContextBes, MeetingSettingsAlsoSwitchOffCdoRegeneration)
{
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kCdoKey, L"DisableMeetingRegeneration");
    Store::FixMeetingRegenerationAndFwdNotifs();
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, kCdoKey, L"DisableMeetingRegeneration",
                                          RRF_RT_REG_DWORD, nullptr, &value, &size));
    EXPECT_EQ(1u, value);
    size = sizeof(value);
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Office\\16.0\\Outlook\\Options\\Calendar",
                                          L"DisableOlkSendingMtgFwdNotifs", RRF_RT_REG_DWORD, nullptr, &value, &size));
    EXPECT_EQ(1u, value);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kCdoKey, L"DisableMeetingRegeneration");
}

TEST_F(StoreContextBes, SearchPathOfOneEntryIsRemovedFromTheProfile)
{
    const std::wstring section =
        std::wstring(L"Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\BesProfile\\") +
        L"9207f3e0a3b11019908b08002b2a56c2";
    // count, then (length, offset) pairs, then the entry ids
    const Bytes one = {1, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0, 0xA1, 0xA2};
    const Bytes two = {2, 0, 0, 0, 1, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 21, 0, 0, 0, 0xB1, 0xB2};
    struct Case {
        const char *label;
        Bytes value;
        bool kept;
    } cases[] = {{"one entry", one, false}, {"two entries", two, true}};
    // The support object opens no address book: the repair ends after the profile values.
    auto *support = new KvxPstTest::SupportDouble;
    for (const Case &c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        RegSetValueExW(key, L"11023d05", 0, REG_BINARY, c.value.data(), static_cast<DWORD>(c.value.size()));
        EXPECT_TRUE(FAILED(Store::FixContab(support, m_logon.store.Get(), FALSE, L"BesProfile"))) << c.label;
        DWORD size = 0;
        EXPECT_EQ(c.kept, RegQueryValueExW(key, L"11023d05", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS)
            << c.label;
        RegCloseKey(key);
    }
    support->Release();
}

TEST_F(StoreContextBes, DelegateStoreReadsItsInboxAndNamesFoldersWithoutPrefix)
{
    IMsgStore *store = m_logon.store.Get();
    MapiSpecialFolders folders(store);
    folders.InitSF(FALSE);
    EXPECT_NE(0u, folders.GetSpecialFolderEid(MapiSpecialFolders::Inbox).cb) << "the Inbox is read in a delegate store";
    ComPtr<IMAPIFolder> contacts(folders.GetSpecialFolder(MapiSpecialFolders::Contacts, L"Contacts", L"Ann Lee"));
    ASSERT_TRUE(contacts);
    EXPECT_EQ(std::wstring(Mail::Folder::GetFolderName(Mail::Folder::Contacts)),
              Pst::Text(contacts.Get(), PR_DISPLAY_NAME_W));
    // Asked again before it is registered: the folder of that name, not a second one.
    ComPtr<IMAPIFolder> again(folders.GetSpecialFolder(MapiSpecialFolders::Contacts, L"Contacts", L"Ann Lee"));
    ASSERT_TRUE(again);
    EXPECT_EQ(Pst::EntryIdOf(contacts.Get()), Pst::EntryIdOf(again.Get()));
}

}  // namespace StoreContextBesTestFile
}  // namespace Korvex::Test

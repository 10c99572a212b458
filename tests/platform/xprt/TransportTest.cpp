// The transport provider as the store provider drives it: loaded by full path from the modules'
// folder, initialised, logged on with a support object, then SubmitMessage of store messages.
#include "KvxTransportTestSwitch.h"
#include "PstFixture.h"

#include "AddressList.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <mapispi.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace TransportTest {

using KvxPlatform::ComPtr;
using KvxPstTest::PstTest;

constexpr ULONG kStoreLogonFlags = MAPI_UNICODE | LOGON_NO_INBOUND | LOGON_NO_DIALOG;

std::wstring ModuleFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// The test switch key, removed before and after each case.
void ClearSwitches() { RegDeleteTreeW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY); }

void SetDropFolder(const std::filesystem::path &folder)
{
    const std::wstring text = folder.wstring();
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY, KVX_TRANSPORT_DROP_FOLDER,
                                             REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2)));
}

void SetFailSubmit(DWORD code)
{
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, KVX_TRANSPORT_SWITCH_KEY, KVX_TRANSPORT_FAIL_SUBMIT,
                                             REG_DWORD, &code, sizeof(code)));
}

std::vector<std::string> Records(const std::filesystem::path &folder)
{
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out.push_back(text.str());
    }
    return out;
}

class Transport : public PstTest {
protected:
    void SetUp() override
    {
        PstTest::SetUp();
        ClearSwitches();
        m_module = LoadLibraryW((ModuleFolder() + L"KVXXPRT32.DLL").c_str());
        ASSERT_NE(nullptr, m_module);
        m_init = reinterpret_cast<XPPROVIDERINIT *>(reinterpret_cast<void *>(GetProcAddress(m_module, "XPProviderInit")));
        ASSERT_NE(nullptr, m_init);
        Open();
    }
    void TearDown() override
    {
        ClearSwitches();
        PstTest::TearDown();
        if (m_module) {
            FreeLibrary(m_module);
        }
    }

    ComPtr<IXPProvider> Provider(ULONG spiVersion = CURRENT_SPI_VERSION, HRESULT expected = S_OK)
    {
        ULONG version = 0;
        IXPProvider *provider = nullptr;
        IMalloc *malloc = nullptr;
        CoGetMalloc(MEMCTX_TASK, &malloc);
        EXPECT_EQ(expected, m_init(m_module, malloc, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, 0,
                                   spiVersion, &version, &provider));
        if (malloc) {
            malloc->Release();
        }
        EXPECT_EQ(static_cast<ULONG>(CURRENT_SPI_VERSION), version);
        return ComPtr<IXPProvider>(provider);
    }

    ComPtr<IXPLogon> Logon(ULONG flags = kStoreLogonFlags, HRESULT expected = S_OK)
    {
        ComPtr<IXPProvider> provider = Provider();
        if (!provider) {
            return {};
        }
        wchar_t profile[] = L"Korvex Test";
        IXPLogon *logon = nullptr;
        LPMAPIERROR error = nullptr;
        EXPECT_EQ(expected, provider->TransportLogon(m_logon.support, 0, reinterpret_cast<LPTSTR>(profile), &flags,
                                                     &error, &logon));
        EXPECT_EQ(nullptr, error);
        // The caller releases the provider right after the logon; the logon lives on.
        return ComPtr<IXPLogon>(logon);
    }

    // A saved message in the IPM subtree with a subject, a represented sender and recipients.
    ComPtr<IMessage> Outgoing(const std::wstring &subject, const std::vector<Korvex::Test::Recipient> &to)
    {
        ComPtr<IMAPIFolder> ipm = Ipm(m_logon.store.Get());
        ComPtr<IMessage> message = NewMessage(ipm.Get());
        SetText(message.Get(), PR_SUBJECT_W, subject);
        SetText(message.Get(), PR_SENT_REPRESENTING_NAME_W, L"Olga Owner");
        SetText(message.Get(), PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, L"olga@example.com");
        if (!to.empty()) {
            Korvex::Test::AddressList list(to);
            EXPECT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, list.Get()));
        }
        EXPECT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        return message;
    }

    Korvex::Test::TempDir m_drop;
    HMODULE m_module = nullptr;
    XPPROVIDERINIT *m_init = nullptr;
};

TEST_F(Transport, SubmissionWritesOneRecordNamingSubjectAndRecipients)
{
    SetDropFolder(m_drop.Path());
    ComPtr<IXPLogon> logon = Logon();
    ASSERT_TRUE(logon);
    ComPtr<IMessage> message = Outgoing(L"Quarterly figures",
                                        {{L"Ann", MAPI_TO}, {L"Ben", MAPI_TO}, {L"Cid", MAPI_CC}});
    ULONG reference = 0, returned = 7;
    EXPECT_EQ(S_OK, logon->SubmitMessage(0, message.Get(), &reference, &returned));
    EXPECT_EQ(0u, returned);
    const auto records = Records(m_drop.Path());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Subject: Quarterly figures\r\n"
              "Sender: Olga Owner <olga@example.com>\r\n"
              "To: Ann <Ann>\r\n"
              "To: Ben <Ben>\r\n"
              "Cc: Cid <Cid>\r\n"
              "Attachments: 0\r\n",
              records[0]);
    EXPECT_EQ(1u, reference);
    // The next submission takes the next sequence number; the first record stays as it was.
    EXPECT_EQ(S_OK, logon->SubmitMessage(0, message.Get(), &reference, &returned));
    EXPECT_EQ(2u, reference);
    EXPECT_TRUE(std::filesystem::exists(m_drop / L"submission-00000001.txt"));
    EXPECT_TRUE(std::filesystem::exists(m_drop / L"submission-00000002.txt"));
    EXPECT_EQ(S_OK, logon->TransportLogoff(0));
}

TEST_F(Transport, FailSubmitIsAnsweredAndNothingIsWritten)
{
    SetDropFolder(m_drop.Path());
    SetFailSubmit(0x80004005);
    ComPtr<IXPLogon> logon = Logon();
    ASSERT_TRUE(logon);
    ComPtr<IMessage> message = Outgoing(L"Never sent", {{L"Ann", MAPI_TO}});
    ULONG reference = 0, returned = 0;
    EXPECT_EQ(static_cast<HRESULT>(0x80004005), logon->SubmitMessage(0, message.Get(), &reference, &returned));
    EXPECT_TRUE(Records(m_drop.Path()).empty());
}

TEST_F(Transport, WithoutDropFolderNothingIsRecorded)
{
    ComPtr<IXPLogon> logon = Logon();
    ASSERT_TRUE(logon);
    ComPtr<IMessage> message = Outgoing(L"Quiet", {{L"Ann", MAPI_TO}});
    ULONG reference = 9, returned = 0;
    EXPECT_EQ(S_OK, logon->SubmitMessage(0, message.Get(), &reference, &returned));
    EXPECT_EQ(0u, reference);
    EXPECT_TRUE(Records(m_drop.Path()).empty());
}

TEST_F(Transport, MessageWithoutRecipientsIsRecordedWithNone)
{
    SetDropFolder(m_drop.Path());
    ComPtr<IXPLogon> logon = Logon();
    ASSERT_TRUE(logon);
    // Line breaks in the subject cannot start a line of their own in the record.
    ComPtr<IMessage> message = Outgoing(L"Draft\r\nTo: evil@example.com", {});
    ULONG attachment = 0;
    ComPtr<IAttach> attach;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &attachment, attach.Put()));
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    ULONG reference = 0, returned = 0;
    EXPECT_EQ(S_OK, logon->SubmitMessage(0, message.Get(), &reference, &returned));
    const auto records = Records(m_drop.Path());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Subject: Draft  To: evil@example.com\r\n"
              "Sender: Olga Owner <olga@example.com>\r\n"
              "Attachments: 1\r\n",
              records[0]);
}

TEST_F(Transport, OldVersionsAndUnknownFlagsAreRefused)
{
    EXPECT_FALSE(Provider(0x0001000F, MAPI_E_VERSION));
    EXPECT_FALSE(Logon(kStoreLogonFlags | 0x00000100, MAPI_E_UNKNOWN_FLAGS));
    ComPtr<IXPProvider> provider = Provider();
    ASSERT_TRUE(provider);
    ULONG flags = kStoreLogonFlags;
    IXPLogon *logon = reinterpret_cast<IXPLogon *>(1);
    EXPECT_EQ(MAPI_E_INVALID_PARAMETER, provider->TransportLogon(nullptr, 0, nullptr, &flags, nullptr, &logon));
    EXPECT_EQ(nullptr, logon);
    ULONG shutdownFlags = 0;
    EXPECT_EQ(S_OK, provider->Shutdown(&shutdownFlags));
}

TEST_F(Transport, AnswersSmtpAndSupportsNothingElse)
{
    ComPtr<IXPLogon> logon = Logon();
    ASSERT_TRUE(logon);
    ULONG flags = 0, types = 0, uids = 5;
    LPTSTR *typeArray = nullptr;
    LPMAPIUID *uidArray = nullptr;
    ASSERT_EQ(S_OK, logon->AddressTypes(&flags, &types, &typeArray, &uids, &uidArray));
    ASSERT_EQ(1u, types);
    EXPECT_STREQ(L"SMTP", reinterpret_cast<const wchar_t *>(typeArray[0]));
    EXPECT_EQ(0u, uids);
    ULONG value = 0;
    LPVOID data = nullptr;
    LPOPTIONDATA options = nullptr;
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->RegisterOptions(&value, &value, &options));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->TransportNotify(&value, &data));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->Idle(0));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->EndMessage(0, &value));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->Poll(&value));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->StartMessage(0, nullptr, &value));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->ValidateState(0, 0));
    EXPECT_EQ(MAPI_E_NO_SUPPORT, logon->FlushQueues(0, 0, nullptr, 0));
}

TEST(Emsmdb, LoadsByFullPathFromTheMapiModulesFolder)
{
    HMODULE module = LoadLibraryW((ModuleFolder() + L"EMSMDB32.DLL").c_str());
    ASSERT_NE(nullptr, module);
    HMODULE mapi = GetModuleHandleW(L"MAPI32.DLL");
    ASSERT_NE(nullptr, mapi);
    wchar_t mapiPath[MAX_PATH] = {};
    GetModuleFileNameW(mapi, mapiPath, MAX_PATH);
    std::wstring mapiFolder = mapiPath;
    mapiFolder = mapiFolder.substr(0, mapiFolder.find_last_of(L'\\') + 1);
    EXPECT_TRUE(std::filesystem::exists(mapiFolder + L"EMSMDB32.DLL"));
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace TransportTest

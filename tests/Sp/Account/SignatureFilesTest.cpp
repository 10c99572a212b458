// Outlook's signature files without a server: which names may become file names, the deletes,
// backups and their restore, and backups an earlier run left in the temporary folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "Account/CSignatureSync.h"
#include "SigSyncTestKit.h"
#include "TempDir.h"

namespace Korvex::Test {
namespace signature_files_test {

namespace fs = std::filesystem;
using Sync::CSignatureSync;

class FolderSigSync : public CSignatureSync {
public:
    explicit FolderSigSync(const std::wstring &sigsPath) : CSignatureSync(nullptr, nullptr)
    {
        m_strWinSigsPath = sigsPath;
    }

protected:
    ~FolderSigSync() override = default;
};

std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class SignatureFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Backups go to a temporary folder of the case's own.
        wchar_t previous[MAX_PATH] = {};
        m_hadTmp = GetEnvironmentVariableW(L"TMP", previous, MAX_PATH) > 0;
        m_previousTmp = previous;
        fs::create_directories(m_dir.Path() / L"sigs");
        fs::create_directories(m_dir.Path() / L"tmp");
        SetEnvironmentVariableW(L"TMP", (m_dir.Path() / L"tmp").wstring().c_str());
        auto *sync = new FolderSigSync((m_dir.Path() / L"sigs").wstring() + L"\\");
        sync->AddRef();
        m_sync.reset(sync);
    }
    void TearDown() override
    {
        m_sync.reset();
        SetEnvironmentVariableW(L"TMP", m_hadTmp ? m_previousTmp.c_str() : nullptr);
    }
    fs::path Sigs() const { return m_dir.Path() / L"sigs"; }
    fs::path Tmp() const { return m_dir.Path() / L"tmp"; }
    void Signature(const std::wstring &name, bool withPictures = true)
    {
        Write(Sigs() / (name + L".txt"), std::string("\xFF\xFEt\0", 4));
        Write(Sigs() / (name + L".rtf"), "{\\rtf1 r}");
        Write(Sigs() / (name + L".htm"), "<p>h</p>");
        if (withPictures) {
            Write(Sigs() / (name + L"_files") / L"image001.png", "png1");
            Write(Sigs() / (name + L"_files") / L"image002.gif", "gif2");
        }
    }
    // The names the temporary folder holds, sorted and blank-separated; the log folder, which the
    // process's first log line may make there, is not counted.
    std::wstring TmpEntries() const
    {
        std::set<std::wstring> sorted;
        for (const fs::directory_entry &entry : fs::directory_iterator(Tmp())) {
            if (_wcsicmp(entry.path().filename().c_str(), L"KVXLogs") != 0) {
                sorted.insert(entry.path().filename().wstring());
            }
        }
        std::wstring names;
        for (const std::wstring &name : sorted) {
            names += (names.empty() ? L"" : L" ") + name;
        }
        return names;
    }

    TempDir m_dir;
    std::unique_ptr<CSignatureSync, SigSyncReleaser> m_sync;
    bool m_hadTmp = false;
    std::wstring m_previousTmp;
};

TEST(SignatureFileNames, OnlyPlainFileNamesAreAccepted)
{
    struct Case {
        std::wstring name;
        bool safe;
    };
    const Case cases[] = {
        {L"Team Card", true},
        {L"R\u00e9sum\u00e9 [work] {x} 100%", true},
        {L".hidden", true},
        {std::wstring(200, L'a'), true},
        {std::wstring(201, L'a'), false},
        {L"", false},
        {L".", false},
        {L"..", false},
        {L"..\\x", false},
        {L"a/b", false},
        {L"c:x", false},
        {L"a*", false},
        {L"a?", false},
        {L"a\"b", false},
        {L"<a>", false},
        {L"a|b", false},
        {L"tab\there", false},
        {std::wstring(L"nul\0x", 5), false},
        {L"ends.", false},
        {L"ends ", false},
        {L"CON", false},
        {L"nul.txt", false},
        {L"Com1", false},
        {L"lpt9 .x", false},
        {L"COM10", true},
        {L"console", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.safe, CSignatureSync::IsSafeSigFileName(c.name)) << std::string(c.name.begin(), c.name.end());
    }
}

TEST_F(SignatureFiles, AnUnsafeNameIsRefusedWithAFailureNamingItAndTouchesNoFile)
{
    Write(m_dir.Path() / L"x.TXT", "outside");
    EXPECT_FALSE(m_sync->CheckSigFileName(L"..\\x", FALSE));
    ASSERT_EQ(1u, m_sync->Failures().size());
    EXPECT_EQ(L"..\\x", m_sync->Failures().front().name);
    EXPECT_FALSE(m_sync->Failures().front().push);
    // Neither the deletes nor a backup reach the file beside the signatures folder.
    m_sync->DeleteKXSSigFromOL(L"..\\x");
    std::wstring backup;
    EXPECT_FALSE(m_sync->BackupOLSig(L"..\\x", backup));
    EXPECT_EQ("outside", Read(m_dir.Path() / L"x.TXT"));
    EXPECT_TRUE(m_sync->CheckSigFileName(L"Fine", TRUE));
    EXPECT_EQ(1u, m_sync->Failures().size());
}

TEST_F(SignatureFiles, ASignatureIsDeletedWholeButItsSubFoldersStay)
{
    Signature(L"Card");
    Signature(L"Other");
    Write(Sigs() / L"Card_files" / L"keep" / L"inner.txt", "inner");
    m_sync->DeleteKXSSigFromOL(L"Card");
    for (const wchar_t *gone : {L"Card.txt", L"Card.rtf", L"Card.htm", L"Card_files\\image001.png"}) {
        EXPECT_FALSE(fs::exists(Sigs() / gone)) << fs::path(gone).string();
    }
    EXPECT_EQ("inner", Read(Sigs() / L"Card_files" / L"keep" / L"inner.txt"));
    EXPECT_TRUE(fs::exists(Sigs() / L"Other.txt"));
    EXPECT_TRUE(fs::exists(Sigs() / L"Other_files" / L"image001.png"));
    EXPECT_FALSE(CSignatureSync::RemoveDirAndContainedFiles(nullptr));
}

TEST_F(SignatureFiles, ABackupRestoresTheSignatureAsItWasAndLeavesNothingBehind)
{
    Signature(L"Team Card");
    std::wstring backup;
    ASSERT_TRUE(m_sync->BackupOLSig(L"Team Card", backup));
    const std::wstring folder = fs::path(backup.substr(0, backup.size() - 1)).filename().wstring();
    ASSERT_EQ(0u, folder.rfind(L"~KorvexSigBackup_", 0));
    EXPECT_EQ(17u + 14u + 1u + 9u, folder.size());
    EXPECT_EQ(L"_Team Card", folder.substr(31));
    EXPECT_EQ(backup, Tmp().wstring() + L"\\" + folder + L"\\");
    EXPECT_EQ("gif2", Read(fs::path(backup) / L"Team Card_files" / L"image002.gif"));

    // The pull replaces the signature, then fails: the backup brings the old files back.
    m_sync->DeleteKXSSigFromOL(L"Team Card");
    Write(Sigs() / L"Team Card.txt", "half written");
    ASSERT_TRUE(m_sync->RestoreOLSig(L"Team Card", backup));
    EXPECT_EQ("{\\rtf1 r}", Read(Sigs() / L"Team Card.rtf"));
    EXPECT_EQ("<p>h</p>", Read(Sigs() / L"Team Card.htm"));
    EXPECT_EQ("png1", Read(Sigs() / L"Team Card_files" / L"image001.png"));
    EXPECT_EQ(L"", TmpEntries());

    // After a good pull the backup is only removed.
    ASSERT_TRUE(m_sync->BackupOLSig(L"Team Card", backup));
    ASSERT_TRUE(m_sync->UnBackupOLSig(L"Team Card", backup));
    EXPECT_EQ(L"", TmpEntries());
    EXPECT_EQ("png1", Read(Sigs() / L"Team Card_files" / L"image001.png"));
}

TEST_F(SignatureFiles, SignaturesWithSomeFormsMissingAreBackedUpAndRestoredAsTheyWere)
{
    // Only a text file and no picture folder: the restore gives an empty picture folder.
    Write(Sigs() / L"Short.txt", "t");
    std::wstring backup;
    ASSERT_TRUE(m_sync->BackupOLSig(L"Short", backup));
    m_sync->DeleteKXSSigFromOL(L"Short");
    ASSERT_TRUE(m_sync->RestoreOLSig(L"Short", backup));
    EXPECT_EQ("t", Read(Sigs() / L"Short.txt"));
    EXPECT_FALSE(fs::exists(Sigs() / L"Short.htm"));
    EXPECT_TRUE(fs::is_directory(Sigs() / L"Short_files"));
    EXPECT_EQ(L"", TmpEntries());
}

TEST_F(SignatureFiles, AFileThatCannotBeReadFailsTheBackupWhichLeavesNothing)
{
    Signature(L"Locked");
    HANDLE held = CreateFileW((Sigs() / L"Locked_files" / L"image002.gif").wstring().c_str(), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::wstring backup;
    EXPECT_FALSE(m_sync->BackupOLSig(L"Locked", backup));
    CloseHandle(held);
    EXPECT_EQ(L"", TmpEntries());
    EXPECT_EQ("<p>h</p>", Read(Sigs() / L"Locked.htm"));
}

TEST_F(SignatureFiles, BackupsAnEarlierRunLeftAreRestoredWhenTheSignatureWasLostElseRemoved)
{
    Signature(L"Card");
    Signature(L"Cardigan");
    std::wstring cardBackup;
    std::wstring otherBackup;
    ASSERT_TRUE(m_sync->BackupOLSig(L"Card", cardBackup));
    ASSERT_TRUE(m_sync->BackupOLSig(L"Cardigan", otherBackup));
    // The run ended after deleting the signature: the next pull of it brings it back first.
    m_sync->DeleteKXSSigFromOL(L"Card");
    m_sync->RecoverOLSigBackups(L"Card");
    EXPECT_EQ("<p>h</p>", Read(Sigs() / L"Card.htm"));
    EXPECT_EQ("png1", Read(Sigs() / L"Card_files" / L"image001.png"));
    EXPECT_FALSE(fs::exists(cardBackup));
    // Another signature's backup is not touched by that name.
    EXPECT_TRUE(fs::exists(otherBackup));

    // Outlook still has the signature: the old backup is only removed.
    m_sync->RecoverOLSigBackups(L"Cardigan");
    EXPECT_FALSE(fs::exists(otherBackup));
    EXPECT_EQ("<p>h</p>", Read(Sigs() / L"Cardigan.htm"));
    EXPECT_EQ(L"", TmpEntries());

    // Folders that only look alike stay.
    fs::create_directories(Tmp() / L"~KorvexSigBackup_2026x219000000_Card");
    fs::create_directories(Tmp() / L"~KorvexSigBackup_20261219000000_Card2");
    m_sync->RecoverOLSigBackups(L"Card");
    EXPECT_EQ(L"~KorvexSigBackup_20261219000000_Card2 ~KorvexSigBackup_2026x219000000_Card", TmpEntries());
}

}  // namespace signature_files_test
}  // namespace Korvex::Test

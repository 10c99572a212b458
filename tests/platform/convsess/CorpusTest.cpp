// The corpus (and the MIME library's corpus) converted into messages of the personal-folders
// store, saved, and read back in a second process; and into messages on storage.
#include "ConvCorpus.h"

#include "ChildProcess.h"
#include "MimeTestSupport.h"
#include "PstFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace CorpusTest {

using ConvTest::ComPtr;
using KvxPstTest::PstTest;

// Turns two digits into one byte, so "0A1F" gives 0x0A and 0x1F. An odd last digit is ignored, and
// text that is not hex makes std::stoul throw.
std::vector<BYTE> Unhex(const std::wstring &hex)
{
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Lines "name<TAB>expectation" of the messages whose table the first process took.
std::map<std::string, std::vector<ConvTest::Expect>> ReadTables(const std::filesystem::path &file)
{
    // Keeps the expectations of one name in the order of the file.
    std::map<std::string, std::vector<ConvTest::Expect>> tables;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first tab, so the name must not contain one while the expectation may.
        const size_t tab = line.find('\t');
        ConvTest::Expect e;
        // A line without a tab, or one that does not parse, is skipped.
        if (tab != std::string::npos && ConvTest::ParseExpectLine(line.substr(tab + 1), e)) {
            tables[line.substr(0, tab)].push_back(e);
        }
    }
    return tables;
}

// Arguments: the store file, the report file, the tables file, then name=entryid pairs (a name
// of the corpus, or of a table). Writes one line per mismatch into the report; exits with the
// number of mismatches.
KVX_CHILD_ROLE(convsess_reader)
{
    // 100 and 101 report that the reader could not start or could not open the store; other values
    // are the mismatch count.
    if (args.size() < 3 || FAILED(MAPIInitialize(nullptr))) {
        return 100;
    }
    int mismatches = 0;
    {
        // The block closes the report and releases the store objects before MAPIUninitialize.
        std::ofstream report{std::filesystem::path(args[1])};
        const auto tables = ReadTables(args[2]);
        KvxPstTest::Logon logon = KvxPstTest::Provider::Open(args[0]);
        if (FAILED(logon.hr)) {
            report << "cannot open the store\n";
            return 101;
        }
        for (size_t i = 3; i < args.size(); ++i) {
            const size_t eq = args[i].find(L'=');
            const std::string name = ConvTest::Narrow(args[i].substr(0, eq));
            // The corpus is asked first, then the tables. The parent prefixes the table names with
            // "mimepp.", which keeps the two sets apart.
            const ConvTest::CorpusCase *c = ConvTest::FindCase(name);
            const auto table = tables.find(name);
            const std::vector<ConvTest::Expect> *expects =
                c ? &c->expects : table != tables.end() ? &table->second : nullptr;
            const std::vector<BYTE> id = Unhex(args[i].substr(eq + 1));
            ULONG type = 0;
            ComPtr<IMessage> message;
            // A name without expectations counts as a mismatch too, so a lost table can't pass
            // unnoticed. The const_cast is needed because OpenEntry takes a non-const entry id.
            if (!expects || FAILED(logon.store->OpenEntry(static_cast<ULONG>(id.size()),
                                                    reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())),
                                                    &IID_IMessage, 0, &type,
                                                    reinterpret_cast<LPUNKNOWN *>(message.Put())))) {
                report << name << ": cannot open\n";
                ++mismatches;
                continue;
            }
            for (const std::string &m : ConvTest::Mismatches(message.Get(), *expects)) {
                report << name << ": " << m << "\n";
                ++mismatches;
            }
        }
    }
    MAPIUninitialize();
    return mismatches;
}

// Gives these tests their own suite name on the store fixture.
class Corpus : public PstTest {};

// The first process converts, saves and notes entry ids; the child then opens the same messages by
// id from the file, so what it sees can't come from objects still in this process's memory.
TEST_F(Corpus, SavedMessagesReadBackInAnotherProcess)
{
    KvxPstTest::Logon &logon = Open();
    ComPtr<IMAPIFolder> folder = NewFolder(Ipm(logon.store.Get()).Get(), L"Converted");
    const std::filesystem::path tablesFile = m_dir / L"tables.txt";
    std::vector<std::wstring> args = {StorePath().wstring(), (m_dir / L"report.txt").wstring(), tablesFile.wstring()};
    std::ofstream tables(tablesFile);
    // The MIME library's messages: what each shows once saved is its table.
    for (const MimeTest::CorpusEntry &e : MimeTest::Corpus()) {
        SCOPED_TRACE(e.name);
        ComPtr<IMessage> message = NewMessage(folder.Get());
        const HRESULT hr = ConvTest::Convert(message.Get(), e.text);
        // An empty text may be refused as corrupt. Its message is still saved and compared like
        // the others.
        EXPECT_TRUE(hr == S_OK || hr == MAPI_W_PARTIAL_COMPLETION || (e.text.empty() && hr == MAPI_E_CORRUPT_DATA))
            << std::hex << hr;
        // Saved before the snapshot and the entry id are taken; KEEP_OPEN_READWRITE leaves the
        // message usable for both.
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        const std::string name = std::string("mimepp.") + e.name;
        for (const ConvTest::Expect &x : ConvTest::Snapshot(message.Get())) {
            tables << name << '\t' << ConvTest::ExpectLine(x) << '\n';
        }
        // Widens the name character by character, which is right for ASCII names.
        args.push_back(std::wstring(name.begin(), name.end()) + L"=" + ConvTest::Hex(EntryIdOf(message.Get())));
    }
    // Flushes the tables to disk before the child reads them.
    tables.close();
    for (const ConvTest::CorpusCase &c : ConvTest::Corpus()) {
        SCOPED_TRACE(c.name);
        ComPtr<IMessage> message = NewMessage(folder.Get());
        EXPECT_EQ(c.result, ConvTest::Convert(message.Get(), c.mime));
        ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
        // Compared here as well, so a failure shows whether the conversion or the reading back
        // went wrong.
        for (const std::string &m : ConvTest::Mismatches(message.Get(), c.expects)) {
            ADD_FAILURE() << "in this process: " << m;
        }
        args.push_back(std::wstring(c.name.begin(), c.name.end()) + L"=" + ConvTest::Hex(EntryIdOf(message.Get())));
    }
    // Lets go of the fixture's logon before the child opens the same store file.
    m_logon = KvxPstTest::Logon();
    // Zero means no mismatches. The report lines below then tell which expectations failed.
    EXPECT_EQ(0, Korvex::Test::RunChild("convsess_reader", args, 240000));
    std::ifstream report(m_dir / L"report.txt");
    std::string line;
    while (std::getline(report, line)) {
        ADD_FAILURE() << "in the second process: " << line;
    }
}

// Runs the same cases without a store, so a difference from the test above points to the message
// implementation. It needs no fixture and starts MAPI itself.
TEST(CorpusOnStorage, EveryMessageConvertsIntoAMessageOnStorage)
{
    ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    for (const ConvTest::CorpusCase &c : ConvTest::Corpus()) {
        SCOPED_TRACE(c.name);
        ConvTest::StorageMessage message;
        const HRESULT hr = ConvTest::Convert(message.Get(), c.mime);
        // A message on storage holds embedded messages as a store message does.
        EXPECT_EQ(c.result, hr);
        // The comparison follows the save, as in the store test.
        EXPECT_EQ(S_OK, message.Get()->SaveChanges(KEEP_OPEN_READWRITE));
        for (const std::string &m : ConvTest::Mismatches(message.Get(), c.expects)) {
            ADD_FAILURE() << m;
        }
    }
    MAPIUninitialize();
}

}  // namespace CorpusTest

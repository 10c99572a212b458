// The sync facts a store keeps in its own properties: the initial sync state and its cached answer
// (large and damaged ones too), the owed catch-up syncs, the skip of the pending-download search,
// and the compaction offer with its counters.
#include <gtest/gtest.h>

#include <string>

#include "IdMap/IdMapper.h"
#include "Sync/SyncAnswer.h"
#include "RegistrySandbox.h"
#include "SynchronizerFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// Every byte a pass over the answer reads.
std::string AnswerBytes(SyncAnswer &answer)
{
    // Each call opens a stream of its own, so calling this twice on one answer makes two separate
    // passes. An answer that gives no stream comes back as an empty string, which a comparison
    // with real content then reports as a mismatch.
    Util::ScopedInterface<IStream> stream;
    std::string out;
    if (FAILED(answer.OpenStream(stream.Out())) || !stream) {
        return out;
    }
    char piece[4096];
    ULONG read = 0;
    // The byte count ends the loop as well as the result: a stream at its end may report S_FALSE,
    // which still passes SUCCEEDED, together with a count of 0.
    while (SUCCEEDED(stream->Read(piece, sizeof piece, &read)) && read > 0) {
        out.append(piece, read);
    }
    return out;
}

// The helpers write the store's properties directly, past the synchronizer, so a case can put the
// store in a given state and then ask the synchronizer what it makes of it.
class SynchronizerFlags : public SynchronizerTest {
protected:
    // The compaction switch lives in the registry, outside the store, so it would outlast the case
    // that set it. The result is ignored because most cases never create the value.
    void TearDown() override
    {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"KDBAutoCompactEnabled");
        SynchronizerTest::TearDown();
    }
    // SetProps takes a non-const pointer, hence the copy. KEEP_OPEN_READWRITE leaves the store
    // writable for the next property; a failed assertion here leaves this helper alone and the
    // calling test runs on.
    void SetStoreProp(const SPropValue &value)
    {
        SPropValue copy = value;
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &copy, nullptr));
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
    void SetBool(NamedProps::PropIdx index, bool on)
    {
        SPropValue v{};
        v.ulPropTag = Tag(index, PT_BOOLEAN);
        v.Value.b = on;
        SetStoreProp(v);
    }
    void SetLongProp(NamedProps::PropIdx index, long value)
    {
        SPropValue v{};
        v.ulPropTag = Tag(index, PT_LONG);
        v.Value.l = value;
        SetStoreProp(v);
    }
    // Writes a time that lies the given number of whole days before now, for the checks that
    // depend on age.
    void SetDaysAgo(NamedProps::PropIdx index, int days)
    {
        SPropValue v{};
        v.ulPropTag = Tag(index, PT_SYSTIME);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // A FILETIME counts units of 100 nanoseconds, so a day is 24 * 60 * 60 * 10,000,000 =
        // 864,000,000,000 of them. The two halves are joined into 64 bits first so that the
        // subtraction can borrow from the high half.
        ULONGLONG units = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
                          static_cast<ULONGLONG>(days) * 864000000000ULL;
        v.Value.ft.dwLowDateTime = static_cast<DWORD>(units);
        v.Value.ft.dwHighDateTime = static_cast<DWORD>(units >> 32);
        SetStoreProp(v);
    }
    // Compares the full tag, type included: a value that comes back with another type, or as an
    // error, does not count as present. The buffer is freed on both outcomes, and MAPIFreeBuffer
    // accepts null.
    bool HasProp(ULONG tag)
    {
        LPSPropValue value = nullptr;
        const bool found = SUCCEEDED(HrGetOneProp(StoreP(), tag, &value)) && value && value->ulPropTag == tag;
        MAPIFreeBuffer(value);
        return found;
    }
    // The cached answer's bytes as they are written, past any check.
    void WriteCached(const BYTE *bytes, ULONG size, ULONG type = PT_BINARY)
    {
        // With a type other than PT_BINARY the bytes and size are ignored and a plain number is
        // stored in their place, which gives the cached answer a wrong type.
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_IS_RESPONSE, type);
        if (type == PT_BINARY) {
            v.Value.bin.cb = size;
            v.Value.bin.lpb = const_cast<BYTE *>(bytes);
        } else {
            v.Value.l = 7;
        }
        SetStoreProp(v);
    }
    // Sets the initial sync state alone. State 1 together with a sound cached answer is what the
    // resume check accepts; the damaged-answer cases pair it with unusable bytes.
    void SetState(short state)
    {
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
        v.Value.i = state;
        SetStoreProp(v);
    }
    // Fills the id map with made-up entries to give the mailbox a size. The map must be empty
    // beforehand, because the closing assertion compares its whole size with the count.
    void MapEntries(ULONG count)
    {
        Mapi::IdMapper *mapper = m_context->GetIdMapper();
        ASSERT_TRUE(mapper);
        for (ULONG i = 0; i < count; ++i) {
            BYTE eid[24] = {};
            // The index goes into two bytes, low byte first, so the entry ids stay distinct up to
            // 65,536 entries. Index 1199 is 0x04AF and is stored as AF 04.
            eid[20] = static_cast<BYTE>(i);
            eid[21] = static_cast<BYTE>(i >> 8);
            mapper->Put(static_cast<long>(10000 + i), sizeof(eid), eid, 0);
        }
        ASSERT_EQ(count, mapper->Size());
    }
};

// Follows the state through its whole course: a fresh store wants an initial sync, a saved answer
// turns that into a resume, and completion ends both and drops the answer.
TEST_F(SynchronizerFlags, AFiveMegabyteAnswerSurvivesAReopenForTheResumeAndGoesWhenComplete)
{
    EXPECT_TRUE(m_sync->DetectShouldInitialSync());
    EXPECT_FALSE(m_sync->DetectShouldResumeInitialSync());

    std::wstring xml = L"<SyncResponse xmlns='urn:korvexMail'>";
    // The limit counts characters. At two bytes each, 2,600,000 of them come to 5.2 million bytes,
    // above the five million asserted below.
    for (int i = 0; xml.size() < 2600000; ++i) {
        xml += L"<m id='" + std::to_wstring(i) + L"' l='2' f='u' s='1234' d='1700000000000'/>\n";
    }
    xml += L"</SyncResponse>";
    Util::ScopedInterface<IXMLDOMDocument2> answer(Parse(xml));
    ASSERT_TRUE(answer);
    // The expected text is what MSXML writes for the document, not the source string, since the
    // parser may serialize quotes and white space in its own way.
    BSTR written = nullptr;
    ASSERT_EQ(S_OK, answer->get_xml(&written));
    const std::wstring expected(written, SysStringLen(written));
    SysFreeString(written);
    ASSERT_GT(expected.size() * 2, 5000000u);
    m_sync->SaveInitialSyncResponse(answer.Get());

    // Closing the store file and making a new synchronizer means the answer can come only from
    // what was saved.
    ReopenStore();
    EXPECT_FALSE(m_sync->DetectShouldInitialSync());
    EXPECT_TRUE(m_sync->DetectShouldResumeInitialSync());
    // An older release's text: read back behind a byte-order mark, without its terminator.
    Sync::SyncAnswer kept;
    ASSERT_TRUE(m_sync->OpenInitialSyncResponse(kept));
    // Size is in bytes: 2 for the mark and 2 for each UTF-16 character.
    EXPECT_EQ(2 + expected.size() * 2, kept.Size());
    EXPECT_TRUE(AnswerBytes(kept) == std::string("\xFF\xFE", 2) +
                                         std::string(reinterpret_cast<const char *>(expected.data()), expected.size() * 2));

    // Completion has to leave neither a new initial sync nor a resume due, and it removes the
    // cached answer as well.
    EXPECT_EQ(S_OK, m_sync->MarkInitialSyncComplete());
    EXPECT_FALSE(m_sync->DetectShouldInitialSync());
    EXPECT_FALSE(m_sync->DetectShouldResumeInitialSync());
    EXPECT_FALSE(HasProp(Tag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY)));
}

// The raw form of the answer, in contrast to the document form: the UTF-8 bytes must come back
// unchanged, the two-byte accented letters included, with no mark added in front.
TEST_F(SynchronizerFlags, AnAnswerIsKeptAsReceivedAndReadBackAsAStreamAfterAReopen)
{
    std::string received = "<?xml version='1.0' encoding='utf-8'?><SyncResponse xmlns='urn:korvexMail' token='9'>";
    for (int i = 0; received.size() < 300000; ++i) {
        received += "<m id='" + std::to_string(i) + "' l='2' su='\xC3\xA9t\xC3\xA9'/>\n";
    }
    received += "</SyncResponse>";
    // The argument is the size up to which the answer stays in memory. The 300,000 bytes appended
    // exceed 65,536, so the answer has moved to a file by the time it is saved.
    SyncAnswer answer(64 * 1024);
    ASSERT_EQ(S_OK, answer.Append(received.data(), static_cast<ULONG>(received.size())));
    ASSERT_TRUE(answer.InFile());
    ASSERT_EQ(S_OK, m_sync->SaveInitialSyncResponse(answer));
    EXPECT_FALSE(m_sync->DetectShouldInitialSync());

    ReopenStore();
    EXPECT_TRUE(m_sync->DetectShouldResumeInitialSync());
    SyncAnswer kept;
    ASSERT_TRUE(m_sync->OpenInitialSyncResponse(kept));
    EXPECT_EQ(received.size(), kept.Size());
    // Two passes read the same bytes.
    EXPECT_TRUE(AnswerBytes(kept) == received);
    EXPECT_TRUE(AnswerBytes(kept) == received);
}

// Each row makes the cached answer unusable in a different way while the state still says that a
// sync is under way.
TEST_F(SynchronizerFlags, ADamagedCachedAnswerCountsAsMissingAndStartsTheInitialSyncOver)
{
    const wchar_t good[] = L"<a/>";
    // Four whole UTF-16 characters, 8 bytes, without the two zero bytes that should close the
    // text.
    const BYTE noTerminator[] = {'<', 0, 'a', 0, '/', 0, '>', 0};
    // Five bytes, so the last one is half a character even though it is zero.
    const BYTE odd[] = {'<', 0, 'a', 0, 0};
    struct Case {
        const char *name;
        const BYTE *bytes;
        ULONG size;
        ULONG type;
    } cases[] = {
        {"no terminator", noTerminator, sizeof(noTerminator), PT_BINARY},
        {"odd length", odd, sizeof(odd), PT_BINARY},
        {"another type", nullptr, 0, PT_LONG},
        {"empty", reinterpret_cast<const BYTE *>(good), 0, PT_BINARY},
        {"missing", nullptr, 0, PT_NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The state is set anew for each row because the row before ended with it reset. The
        // cached answer is gone by then too, which is what lets the last row stand for a missing
        // one.
        SetState(1);
        // PT_NULL marks the row that writes nothing.
        if (c.type != PT_NULL) {
            WriteCached(c.bytes, c.size, c.type);
        }
        // The resume check has to come first: it is the call that meets the damaged answer, and
        // the checks after it look at the state it leaves behind.
        EXPECT_FALSE(m_sync->DetectShouldResumeInitialSync());
        // The state was reset: the next sync starts a new initial sync.
        EXPECT_TRUE(m_sync->DetectShouldInitialSync());
        EXPECT_FALSE(HasProp(Tag(NamedProps::PR_KORVEX_IS_RESPONSE, PT_BINARY)));
    }
    SetState(1);
    // The counterpart to the rows above: sizeof takes in the terminator, 5 characters or 10 bytes,
    // and the same state now leads to a resume.
    WriteCached(reinterpret_cast<const BYTE *>(good), sizeof(good));
    EXPECT_TRUE(m_sync->DetectShouldResumeInitialSync());
    // An explicit reset gives up a sound answer too, so the next sync starts from the beginning.
    EXPECT_EQ(S_OK, m_sync->ResetInitialSyncState());
    EXPECT_TRUE(m_sync->DetectShouldInitialSync());
    EXPECT_FALSE(m_sync->DetectShouldResumeInitialSync());
}

// The table ties each flag to its check and its removal through member pointers, so a removal that
// cleared the wrong flag would show in its row.
TEST_F(SynchronizerFlags, OwedSyncsReadTheirFlagsAndTheirRemovalsClearThem)
{
    struct Case {
        NamedProps::PropIdx flag;
        bool (Synchronizer::*detect)();
        void (Synchronizer::*remove)();
    } cases[] = {
        {NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, &Synchronizer::DetectShouldFixFolderSync,
         &Synchronizer::RemoveFixFolderSyncFlag},
        {NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, &Synchronizer::DetectShouldSyncChatFolder,
         &Synchronizer::RemoveShouldSyncChatFolder},
        {NamedProps::PR_KORVEX_SYNC_CONTACTS_FOLDER, &Synchronizer::DetectShouldSyncContactPhotos,
         &Synchronizer::RemoveShouldSyncContactPhotos},
        {NamedProps::PR_KORVEX_SYNC_BRIEFCASE, &Synchronizer::DetectShouldSyncBriefcase,
         &Synchronizer::RemoveShouldSyncBriefcase},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        // Three inputs are tried: no property, a property set to false, and one set to true. Just
        // the last means a sync is owed.
        EXPECT_FALSE((m_sync->*c.detect)());
        SetBool(c.flag, false);
        EXPECT_FALSE((m_sync->*c.detect)());
        SetBool(c.flag, true);
        EXPECT_TRUE((m_sync->*c.detect)());
        (m_sync->*c.remove)();
        EXPECT_FALSE((m_sync->*c.detect)());
        // Removal deletes the property itself instead of writing false.
        EXPECT_FALSE(HasProp(Tag(c.flag, PT_BOOLEAN)));
    }
    // A full folder check includes the briefcase.
    SetBool(NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS, true);
    SetBool(NamedProps::PR_KORVEX_SYNC_BRIEFCASE, true);
    SetBool(NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, true);
    // One call removes its own flag and the briefcase flag, while the chat folder's sync stays
    // owed.
    m_sync->RemoveFixFolderSyncFlag();
    EXPECT_FALSE(m_sync->DetectShouldSyncBriefcase());
    EXPECT_TRUE(m_sync->DetectShouldSyncChatFolder());
}

TEST_F(SynchronizerFlags, ThePendingDownloadSearchIsSkippedOnlyOutsideHeaderOnlyModeAfterAnEmptySearch)
{
    EXPECT_FALSE(m_sync->CanSkipPendingDownloadsSearch());
    m_sync->SetSkipPendingDownloadsSearch(true);
    EXPECT_TRUE(m_sync->CanSkipPendingDownloadsSearch());
    // Asked twice on purpose: reading the flag must not use it up.
    EXPECT_TRUE(m_sync->CanSkipPendingDownloadsSearch());
    Mapi::ProfileParams headersOnly;
    headersOnly.bPrimaryStore = TRUE;
    headersOnly.wsProfileName = kProfile;
    headersOnly.bDownloadHeadersFirst = TRUE;
    NewSynchronizer(&headersOnly);
    // Header-only mode refuses the skip although the flag was set just before.
    EXPECT_FALSE(m_sync->CanSkipPendingDownloadsSearch());
    // The flag was cleared: back outside header-only mode the search runs again.
    NewSynchronizer();
    EXPECT_FALSE(m_sync->CanSkipPendingDownloadsSearch());
}

// The synchronizer has no event for a deletion here. It compares the recorded mailbox size with
// the present size of the id map and adds the shrinkage to a running counter.
TEST_F(SynchronizerFlags, CompactionIsOfferedWhenAFifthOfTheMailboxWentSinceAWeek)
{
    const ULONG deletions = Tag(NamedProps::PR_KORVEX_PROP_8728, PT_LONG);
    const ULONG recorded = Tag(NamedProps::PR_KORVEX_PROP_8727, PT_LONG);
    // Not enabled: never offered, nothing written.
    EXPECT_FALSE(m_sync->DetectShouldCompactKDB());
    // The switch counts only as a non-zero DWORD; the text "1" does not enable it.
    RegistrySandbox::SetString(HKEY_LOCAL_MACHINE, kProductKey, L"KDBAutoCompactEnabled", L"1");
    EXPECT_FALSE(m_sync->DetectShouldCompactKDB());
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"KDBAutoCompactEnabled", 0);
    EXPECT_FALSE(m_sync->DetectShouldCompactKDB());
    EXPECT_FALSE(HasProp(deletions));
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"KDBAutoCompactEnabled", 1);

    // Counters created at 0 on the first check.
    EXPECT_FALSE(m_sync->DetectShouldCompactKDB());
    EXPECT_EQ(0, P::Long(StoreP(), deletions));

    // The expected counter is the old one plus recorded size minus mapped entries. Row one: 0 +
    // 2000 - 1200 = 800, or 40 percent, after ten days, so it is offered. Row three: 150 + 1000 -
    // 1000 = 150, or 15 percent, which is under a fifth. Row four has the same 800 but too few
    // days.
    struct Case {
        const char *name;
        long recordedSize;
        long recordedDeletions;
        int daysSinceCompaction;
        ULONG mapped;
        bool offered;
        long deletionsAfter;
    } cases[] = {
        {"1200 of 2000 left, ten days", 2000, 0, 10, 1200, true, 800},
        {"700 of 1000 left, eight days", 1000, 0, 8, 700, true, 300},
        {"1000 with 150 deleted", 1000, 150, 8, 1000, false, 150},
        {"a fifth gone but six days", 2000, 0, 6, 1200, false, 800},
        {"nothing deleted", 1200, 0, 30, 1200, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one map, and MapEntries asserts its exact size, so the entries of the row
        // before must go first.
        m_context->GetIdMapper()->RemoveAll();
        MapEntries(c.mapped);
        SetLongProp(NamedProps::PR_KORVEX_PROP_8727, c.recordedSize);
        SetLongProp(NamedProps::PR_KORVEX_PROP_8728, c.recordedDeletions);
        SetDaysAgo(NamedProps::PR_KORVEX_LAST_KDB_COMPACT_TIME, c.daysSinceCompaction);
        EXPECT_EQ(c.offered, m_sync->DetectShouldCompactKDB());
        EXPECT_EQ(c.deletionsAfter, P::Long(StoreP(), deletions));
        // The recorded size moves to the present one whether or not compaction was offered.
        // Otherwise the same shrinkage would be added again at the next check.
        EXPECT_EQ(static_cast<long>(c.mapped), P::Long(StoreP(), recorded));
    }
    // A counter of another type starts again at 0.
    SPropValue text{};
    text.ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8728, PT_UNICODE);
    text.Value.lpszW = const_cast<wchar_t *>(L"many");
    SetStoreProp(text);
    // The last row left 1200 entries mapped, so recording 1200 adds no new deletions and the
    // counter shows its fresh start at 0.
    SetLongProp(NamedProps::PR_KORVEX_PROP_8727, 1200);
    EXPECT_FALSE(m_sync->DetectShouldCompactKDB());
    EXPECT_EQ(0, P::Long(StoreP(), deletions));
}

TEST_F(SynchronizerFlags, ASecondaryStoreIsNeverOfferedCompaction)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"KDBAutoCompactEnabled", 1);
    // The synchronizer works over the open store, so it is let go before the store closes.
    DropSynchronizer();
    CloseStore();
    // The same store file opened as a delegate's.
    m_pst = KvxPstTest::Provider::Open(m_dir.Path() / L"changes.kdb");
    ASSERT_TRUE(m_pst.store);
    IMsgStore *inner = m_pst.store.Get();
    Mapi::NamedPropsManager::SetNamedProps(inner);
    // The context manager stays locked from setting up the context until it is initialized.
    Store::g_StoreContextManager.LockStoreContextManager();
    ASSERT_TRUE(Store::g_StoreContextManager.SetupContextForStore(inner, inner, kProfile));
    ASSERT_TRUE(Store::g_StoreContextManager.GetContextForStore(inner, &m_context, 0));
    Mapi::ProfileParams params;
    // This is what makes the store secondary. The synchronizer made below still gets the default
    // parameters, which say primary, so the refusal rests on the store's context.
    params.bPrimaryStore = FALSE;
    params.wsProfileName = kProfile;
    params.wsDelegateDisplayName = L"Other";
    EXPECT_TRUE(m_context->InitStoreContext(m_pst.support, kProfile, params));
    Store::g_StoreContextManager.UnlockStoreContextManager();
    m_ipm = P::Ipm(inner);
    KeepSupport();
    NewSynchronizer();
    // The same numbers as the first offered row, 1200 left of 2000 after ten days, so the kind of
    // store is what decides.
    MapEntries(1200);
    SetLongProp(NamedProps::PR_KORVEX_PROP_8727, 2000);
    SetDaysAgo(NamedProps::PR_KORVEX_LAST_KDB_COMPACT_TIME, 10);
    EXPECT_FALSE(m_sync->DetectShouldCompactKDB());
    // The log line shows that the refusal came from the secondary store rule and not from a
    // threshold; the missing counter shows that nothing was counted.
    EXPECT_TRUE(LogHas(L"no doing auto compact for secondary stores."));
    EXPECT_FALSE(HasProp(Tag(NamedProps::PR_KORVEX_PROP_8728, PT_LONG)));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

// The offer to compact the local store file: dialog 106 as its template lays it out, its localised
// texts, the box written at each click, and the run's answer: No records the offer's time, Yes has
// the account's service compact the file (also on the GAL synchroniser's route) and clears the
// deleted count.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <filesystem>
#include <thread>

#include "DeltaSyncFixture.h"
#include "Locale/KorvexLocale.h"
#include "RegistrySandbox.h"
#include "ScriptedUi.h"
#include "Sync/CCompactKDBDialog.h"
#include "Sync/GalSynchronizerImpl.h"
#include "Sync/StoreCompaction.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

// One control of a DIALOGEX template.
struct TemplateItem {
    DWORD id;
    short x, y, cx, cy;
};
// ReadTemplate fills this from the resource. The items keep the template's order, because the
// layout test compares them by index.
struct TemplateInfo {
    DWORD style = 0;
    short cx = 0, cy = 0;
    WORD points = 0;
    std::wstring font;
    std::vector<TemplateItem> items;
};

// Steps over one variable field of the template and returns the first byte after it. A field is
// either 0xFFFF plus an ordinal word (4 bytes) or a zero-terminated wide string; an empty one is
// just its zero word, so 2 bytes, and "OK" takes 6.
const BYTE *SkipText(const BYTE *at)
{
    const WORD *w = reinterpret_cast<const WORD *>(at);
    if (*w == 0xFFFF) {
        return at + 4;
    }
    while (*w) {
        ++w;
    }
    return reinterpret_cast<const BYTE *>(w + 1);
}

// Rounds up to a multiple of four counted from the template's start, not from address zero: offset
// 26 becomes 28, and 28 stays 28.
const BYTE *Align4(const BYTE *at, const BYTE *base)
{
    return base + ((at - base + 3) & ~static_cast<ptrdiff_t>(3));
}

// Walks the raw resource by hand, since the fields after the fixed header have no fixed offsets.
// Returns false, with info untouched, when the resource is absent or not in the extended format.
// The bytes belong to the loaded module, so nothing is freed.
bool ReadTemplate(HMODULE module, int id, TemplateInfo &info)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const BYTE *base = loaded ? static_cast<const BYTE *>(LockResource(loaded)) : nullptr;
    // An extended template has 0xFFFF as its second word; the older format has the upper half of
    // its style there and lays out the rest differently.
    if (!base || reinterpret_cast<const WORD *>(base)[1] != 0xFFFF) {
        return false;
    }
    info.style = *reinterpret_cast<const DWORD *>(base + 12);
    const WORD count = *reinterpret_cast<const WORD *>(base + 16);
    info.cx = *reinterpret_cast<const short *>(base + 22);
    info.cy = *reinterpret_cast<const short *>(base + 24);
    const BYTE *at = SkipText(SkipText(SkipText(base + 26)));  // menu, class, caption
    info.points = *reinterpret_cast<const WORD *>(at);
    // Point size, weight, italic and charset take 6 bytes, and the typeface name follows. This
    // block exists only in templates whose style includes DS_SETFONT, so the reader suits only
    // those.
    at += 6;
    info.font = reinterpret_cast<const wchar_t *>(at);
    at = SkipText(at);
    for (WORD i = 0; i < count; ++i) {
        // Items start on a DWORD boundary, while the texts before them can end on any word.
        // Without this step the offsets below would read shifted values.
        at = Align4(at, base);
        TemplateItem item{};
        item.x = *reinterpret_cast<const short *>(at + 12);
        item.y = *reinterpret_cast<const short *>(at + 14);
        item.cx = *reinterpret_cast<const short *>(at + 16);
        item.cy = *reinterpret_cast<const short *>(at + 18);
        item.id = *reinterpret_cast<const DWORD *>(at + 20);
        at = SkipText(SkipText(at + 24));
        const WORD extra = *reinterpret_cast<const WORD *>(at);
        // The word holds the byte count of the creation data after it; both are skipped to reach
        // the end of the item.
        at += 2 + extra;
        info.items.push_back(item);
    }
    return true;
}

std::wstring WindowText(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// Answers 0xFFFF when the value is missing or not a DWORD, so that a failed read can't pass for a
// stored 0 or 1.
DWORD AutoCompactValue()
{
    DWORD value = 0xFFFF;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, L"KDBAutoCompactEnabled", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
        return 0xFFFF;
    }
    return value;
}

class CompactionDialog : public LoggingTest {};

TEST_F(CompactionDialog, TheTemplateIsLaidOutAsTheOfferNeedsIt)
{
    TemplateInfo info;
    // A null name means the test's own executable, so the dialog resource has to be linked into
    // it.
    ASSERT_TRUE(ReadTemplate(GetModuleHandleW(nullptr), 106, info));
    EXPECT_EQ(0x80C800C8u, info.style);
    EXPECT_EQ(183, info.cx);
    EXPECT_EQ(90, info.cy);
    EXPECT_EQ(8, info.points);
    EXPECT_EQ(L"MS Shell Dlg", info.font);
    // Ids 6 and 7 are IDYES and IDNO; 1107 and 1108 are the message and the box that the next test
    // reads and clicks.
    const TemplateItem expected[] = {{6, 37, 44, 50, 14}, {7, 96, 44, 50, 14}, {1107, 17, 15, 150, 25}, {1108, 7, 73, 122, 10}};
    ASSERT_EQ(std::size(expected), info.items.size());
    for (size_t i = 0; i < info.items.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(expected[i].id, info.items[i].id);
        EXPECT_EQ(expected[i].x, info.items[i].x);
        EXPECT_EQ(expected[i].y, info.items[i].y);
        EXPECT_EQ(expected[i].cx, info.items[i].cx);
        EXPECT_EQ(expected[i].cy, info.items[i].cy);
    }
}

TEST_F(CompactionDialog, ItShowsTheLocalisedTextsAndWritesTheBoxAtEachClick)
{
    HKEY key = nullptr;
    // The key has to exist beforehand, because the dialog's write does not create it.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    RegCloseKey(key);
    std::vector<std::wstring> texts;
    std::vector<DWORD> values;
    std::thread clicker;
    ScriptedUi ui;
    ui.RunDialog([&](HWND dialog) {
        // DoModal keeps the test's thread busy until the dialog ends, so the clicks come from a
        // second thread and the dialog's own thread handles them.
        clicker = std::thread([&, dialog] {
            texts = {WindowText(dialog), WindowText(GetDlgItem(dialog, 1107)), WindowText(GetDlgItem(dialog, IDYES)),
                     WindowText(GetDlgItem(dialog, IDNO)), WindowText(GetDlgItem(dialog, 1108))};
            for (int i = 0; i < 3; ++i) {
                // SendMessageW returns after the click has been handled, so the registry read that
                // follows sees its result. A checked box stores 0 and a cleared one 1.
                SendMessageW(GetDlgItem(dialog, 1108), BM_CLICK, 0, 0);
                values.push_back(AutoCompactValue());
            }
            // Posted, not sent, so the clicker can finish without waiting for the dialog to close.
            PostMessageW(dialog, WM_COMMAND, IDYES, 0);
        });
    });
    CCompactKDBDialog offer(nullptr);
    EXPECT_EQ(IDYES, offer.DoModal(nullptr));
    // The clicker fills texts and values; joining it first makes them complete before they are
    // compared, and a thread still joinable at its destruction would end the process.
    clicker.join();
    const std::vector<std::wstring> expected = {
        Util::GetLocalizedString(L"ABOUT_KVX_PRODNAME"), Util::GetLocalizedString(L"COMPACT_KDB_MSG1"),
        Util::GetLocalizedString(L"INHERITED_WARNING_IDOK"), Util::GetLocalizedString(L"INHERITED_WARNING_IDCANCEL"),
        Util::GetLocalizedString(L"BAD_ADDIN_DDD")};
    EXPECT_EQ(expected, texts);
    // Checked, unchecked, checked: the value follows every click; Yes keeps the last.
    EXPECT_EQ((std::vector<DWORD>{0, 1, 0}), values);
    EXPECT_EQ(0u, AutoCompactValue());
}

TEST_F(CompactionDialog, EscapeAnswersNoAndAMissingKeyIsNotWritten)
{
    ScriptedUi ui;
    // IDCANCEL is the command the dialog manager issues for Escape; the dialog has to turn it into
    // IDNO.
    ui.RunDialog([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    CCompactKDBDialog offer(nullptr);
    EXPECT_EQ(IDNO, offer.DoModal(nullptr));
    // Without the machine's key nothing is made.
    EXPECT_FALSE(CCompactKDBDialog::WriteAutoCompactEnabled(true));
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

class CompactionRun : public DeltaSyncTest {
protected:
    std::filesystem::path StoreFile() const { return m_dir.Path() / L"store.kdb"; }
    // Many large messages written and removed: the file keeps the room they took.
    void GrowAndShrink()
    {
        // The counter gives every call its own folder name, Scratch 1 and then Scratch 2, as one
        // test calls this twice.
        ComPtr<IMAPIFolder> folder = Folder(m_ipm.Get(), L"Scratch " + std::to_wstring(++m_scratch), 0);
        const std::wstring body(8000, L'x');
        std::vector<Bytes> eids;
        for (int i = 0; i < 120; ++i) {
            ComPtr<IMessage> m = P::NewMessage(folder.Get());
            P::SetText(m.Get(), PR_BODY_W, body + std::to_wstring(i));
            ASSERT_EQ(S_OK, m->SaveChanges(0));
            eids.push_back(P::EntryIdOf(m.Get()));
        }
        // The entries point into the buffers of eids, which therefore must stay unchanged until
        // DeleteMessages returns.
        std::vector<SBinary> bins;
        for (Bytes &b : eids) {
            bins.push_back(Bin(b));
        }
        ENTRYLIST list{static_cast<ULONG>(bins.size()), bins.data()};
        ASSERT_EQ(S_OK, folder->DeleteMessages(&list, 0, nullptr, 0));
    }
    // Sets the deleted count and the time of the last offer together, and saves them on the store.
    // An all-zero time stands for no offer so far.
    void SetCounts(long deleted, FILETIME offered)
    {
        SPropValue v[2] = {};
        v[0].ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8728, PT_LONG);
        v[0].Value.l = deleted;
        v[1].ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_KDB_COMPACT_TIME, PT_SYSTIME);
        v[1].Value.ft = offered;
        ASSERT_EQ(S_OK, StoreP()->SetProps(2, v, nullptr));
        ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    }
    int m_scratch = 0;
    long Deleted() { return P::Long(StoreP(), Tag(NamedProps::PR_KORVEX_PROP_8728, PT_LONG)); }
    // The recorded offer time as one 64-bit number in FILETIME units, comparable with Now(); 0
    // when the property can't be read. A high part of 1 and a low part of 5 give 4294967301.
    ULONGLONG Offered()
    {
        LPSPropValue v = nullptr;
        ULONGLONG at = 0;
        if (SUCCEEDED(HrGetOneProp(StoreP(), Tag(NamedProps::PR_KORVEX_LAST_KDB_COMPACT_TIME, PT_SYSTIME), &v))) {
            at = (static_cast<ULONGLONG>(v->Value.ft.dwHighDateTime) << 32) | v->Value.ft.dwLowDateTime;
        }
        MAPIFreeBuffer(v);
        return at;
    }
    static ULONGLONG Now()
    {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }
};

TEST_F(CompactionRun, NoRecordsTheOfferAndYesCompactsTheFileThroughTheAccountsService)
{
    const FILETIME never{};
    SetCounts(12, never);
    m_ui->AnswerDialog(IDNO);
    const ULONGLONG before = Now();
    ASSERT_EQ(S_OK, m_sync->CompactKDB());
    // At least, not greater: the system clock advances in steps, so both times may be equal.
    EXPECT_GE(Offered(), before);
    EXPECT_EQ(12, Deleted());

    GrowAndShrink();
    // Measured after the messages are deleted, so that a smaller size later comes from the
    // compaction and not from the deletion.
    const auto full = std::filesystem::file_size(StoreFile());
    m_ui->AnswerDialog(IDYES);
    ASSERT_EQ(S_OK, m_sync->CompactKDB());
    EXPECT_LT(std::filesystem::file_size(StoreFile()), full);
    EXPECT_EQ(0, Deleted());
    // What the service was asked: the account's service, with the one property.
    EXPECT_TRUE(LogHas(L"Compact kdb entry. TryConfigureMessageService()"));
    EXPECT_TRUE(LogHas(L"compacting store"));

    // The GAL synchroniser's route asks the same service.
    GrowAndShrink();
    const auto again = std::filesystem::file_size(StoreFile());
    GalSynchronizerImpl gal(StoreP(), L"compaction");
    EXPECT_EQ(S_OK, gal.CompactKDB());
    EXPECT_LT(std::filesystem::file_size(StoreFile()), again);
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking

// The guarded writes on a store that MAPI logged on: property writes with the folder's
// modification time, the delete guard that needs the session's support object to clear a folder,
// the item pipeline's save flags, receipts and the last-error lines.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KeeperStoreTest.h"
#include "Logging/KVXLogging.h"
#include "Logging/LoggerTestSeam.h"
#include "LogCapture.h"
#include "Mapi/FreeBusyUrl.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "PropStub.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test::GuardedWritesTest {

using KvxPlatform::ComPtr;
using Util::LogBits::Error;
using Util::LogBits::Warning;

constexpr ULONG kChangeKey = PROP_TAG(PT_BINARY, 0x65E2);  // PR_CHANGE_KEY

ULONGLONG Ticks(const FILETIME &time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

ULONGLONG NowTicks()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return Ticks(now);
}

bool Holds(const std::vector<std::wstring> &names, const std::wstring &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

size_t Exactly(const LogCapture &log, DWORD level, const std::wstring &text)
{
    size_t n = 0;
    for (const Util::LogLine &line : log.Lines()) {
        n += line.level == level && line.text == text;
    }
    return n;
}

HRESULT PropError(IMAPIProp *object, ULONG tag)
{
    LPSPropValue value = nullptr;
    const HRESULT hr = HrGetOneProp(object, tag, &value);
    MAPIFreeBuffer(value);
    return hr;
}

class GuardedWrites : public KeeperStoreTest {
protected:
    ULONG ModificationTag() const
    {
        return Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME,
                                Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(Store()));
    }

    // A folder below the IPM subtree with a sub-folder and a message in each.
    ComPtr<IMAPIFolder> FilledFolder(const std::wstring &name)
    {
        ComPtr<IMAPIFolder> ipm = Ipm();
        ComPtr<IMAPIFolder> folder = NewFolder(ipm.Get(), name);
        ComPtr<IMAPIFolder> sub = NewFolder(folder.Get(), L"Sub");
        SavedMessage(folder.Get(), L"top");
        SavedMessage(sub.Get(), L"below");
        return folder;
    }
};

TEST_F(GuardedWrites, SetPropsOnAMessageWritesUnsavedAndLogsNothing)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMessage> message = SavedMessage(ipm.Get(), L"before");
    LogCapture log;
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<wchar_t *>(L"after");
    EXPECT_EQ(S_OK, Mapi::WrapSetProps(message.Get(), 1, &subject, nullptr, nullptr));
    EXPECT_EQ(0u, log.Errors());
    EXPECT_EQ(0u, log.Warnings());
    EXPECT_EQ(L"after", Text(message.Get(), PR_SUBJECT_W));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), ModificationTag()));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(message.Get(), kChangeKey));

    // Unsaved: the stored message still has its old subject.
    ComPtr<IMessage> stored;
    const std::vector<BYTE> id = Binary(message.Get(), PR_ENTRYID);
    ULONG type = 0;
    ASSERT_EQ(S_OK, Store()->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())),
                                       nullptr, 0, &type, reinterpret_cast<LPUNKNOWN *>(stored.Put())));
    EXPECT_EQ(L"before", Text(stored.Get(), PR_SUBJECT_W));
}

TEST_F(GuardedWrites, SetPropsOnAFolderStampsItsModificationTime)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> folder = NewFolder(ipm.Get(), L"Stamped");
    SPropValue comment{};
    comment.ulPropTag = PR_COMMENT_W;
    comment.Value.lpszW = const_cast<wchar_t *>(L"noted");
    const ULONGLONG before = NowTicks();
    LogCapture log;
    EXPECT_EQ(S_OK, Mapi::WrapSetProps(folder.Get(), 1, &comment, nullptr, nullptr));
    EXPECT_EQ(0u, log.Errors());
    LPSPropValue stamp = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(folder.Get(), ModificationTag(), &stamp));
    const ULONGLONG at = Ticks(stamp->Value.ft);
    MAPIFreeBuffer(stamp);
    const ULONGLONG twoSeconds = 20000000ull;
    EXPECT_LE(before - twoSeconds, at);
    EXPECT_LE(at, NowTicks() + twoSeconds);
    EXPECT_EQ(L"noted", Text(folder.Get(), PR_COMMENT_W));
    EXPECT_EQ(MAPI_E_NOT_FOUND, PropError(folder.Get(), kChangeKey)) << "outside the BES edition";
}

TEST_F(GuardedWrites, ModificationTimeOnlyForFolders)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMessage> message = SavedMessage(ipm.Get(), L"m");
    LogCapture log;
    EXPECT_FALSE(Mapi::UpdateFolderModificationTime(nullptr, nullptr));
    EXPECT_FALSE(Mapi::UpdateFolderModificationTime(message.Get(), nullptr));
    EXPECT_TRUE(Mapi::UpdateFolderModificationTime(ipm.Get(), nullptr));
    EXPECT_EQ(0u, log.Errors());
    EXPECT_EQ(S_OK, PropError(ipm.Get(), ModificationTag()));
}

TEST_F(GuardedWrites, WithoutASupportObjectNothingIsDeletedOrEmptied)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> folder = FilledFolder(L"Kept");
    std::vector<BYTE> id = Binary(folder.Get(), PR_ENTRYID);
    LogCapture log;
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapDeleteFolder(ipm.Get(), static_cast<ULONG>(id.size()),
                                                   reinterpret_cast<LPENTRYID>(id.data()), 0, nullptr,
                                                   DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapEmptyFolder(folder.Get(), 0, nullptr, DEL_FOLDERS | DEL_ASSOCIATED));
    EXPECT_EQ(2u, log.Count(Error, L"error getting the support object"));
    EXPECT_EQ(1u, log.Count(Warning, L"deletes for the folder in question are not supported"));
    EXPECT_TRUE(Holds(SubFolderNames(ipm.Get()), L"Kept"));
    EXPECT_EQ((std::vector<std::wstring>{L"Sub"}), SubFolderNames(folder.Get()));
    EXPECT_EQ(1u, ContentCount(folder.Get()));
}

TEST_F(GuardedWrites, WithTheSupportObjectAnOrdinaryFolderIsDeletedOrEmptied)
{
    RegisterSupport();
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> emptied = FilledFolder(L"Emptied");
    ComPtr<IMAPIFolder> deleted = FilledFolder(L"Deleted");
    EXPECT_EQ(S_OK, Mapi::WrapEmptyFolder(emptied.Get(), 0, nullptr, DEL_FOLDERS | DEL_ASSOCIATED));
    EXPECT_TRUE(SubFolderNames(emptied.Get()).empty());
    EXPECT_EQ(0u, ContentCount(emptied.Get()));

    std::vector<BYTE> id = Binary(deleted.Get(), PR_ENTRYID);
    EXPECT_EQ(S_OK, Mapi::WrapDeleteFolder(ipm.Get(), static_cast<ULONG>(id.size()),
                                           reinterpret_cast<LPENTRYID>(id.data()), 0, nullptr,
                                           DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_TRUE(Holds(SubFolderNames(ipm.Get()), L"Emptied"));
    EXPECT_FALSE(Holds(SubFolderNames(ipm.Get()), L"Deleted"));
}

TEST_F(GuardedWrites, TheIpmSubtreeAndTheRootAreNeverClearedOrDeleted)
{
    RegisterSupport();
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMAPIFolder> root = Root();
    FilledFolder(L"Inside");
    std::vector<BYTE> ipmId = Binary(ipm.Get(), PR_ENTRYID);
    std::vector<BYTE> rootId = Binary(root.Get(), PR_ENTRYID);
    LogCapture log;
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapEmptyFolder(ipm.Get(), 0, nullptr, DEL_FOLDERS));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapEmptyFolder(root.Get(), 0, nullptr, DEL_FOLDERS));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapDeleteFolder(root.Get(), static_cast<ULONG>(ipmId.size()),
                                                   reinterpret_cast<LPENTRYID>(ipmId.data()), 0, nullptr,
                                                   DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapDeleteFolder(root.Get(), static_cast<ULONG>(rootId.size()),
                                                   reinterpret_cast<LPENTRYID>(rootId.data()), 0, nullptr,
                                                   DEL_FOLDERS | DEL_MESSAGES));
    EXPECT_EQ(2u, log.Count(Warning, L"TRYING TO DELETE/EMPTY THE IPM SUBTREE!!!"));
    EXPECT_EQ(2u, log.Count(Warning, L"TRYING TO DELETE/EMPTY THE MAILBOX ROOT!!!"));
    EXPECT_EQ(4u, Exactly(log, Warning, std::wstring(41, L'+')));
    EXPECT_EQ(4u, Exactly(log, Warning, std::wstring(42, L'+')));
    EXPECT_TRUE(Holds(SubFolderNames(ipm.Get()), L"Inside"));
}

TEST_F(GuardedWrites, DeletesWithoutAFolderOrAnEntryIdAreRefused)
{
    RegisterSupport();
    ComPtr<IMAPIFolder> ipm = Ipm();
    BYTE id[24] = {};
    LogCapture log;
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapDeleteFolder(nullptr, sizeof id, reinterpret_cast<LPENTRYID>(id), 0, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapDeleteFolder(ipm.Get(), 0, reinterpret_cast<LPENTRYID>(id), 0, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapDeleteFolder(ipm.Get(), sizeof id, nullptr, 0, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapEmptyFolder(nullptr, 0, nullptr, 0));
    EXPECT_EQ(2u, log.Count(Error, L"invalid folder pointer"));
    EXPECT_EQ(2u, log.Count(Error, L"invalid entry ID"));
}

// A folder whose properties cannot be read.
class UnreadableFolder : public PropStub<IMAPIFolder> {
public:
    UnreadableFolder() : PropStub(MAPI_E_CALL_FAILED) {}
    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE *) override { return m_result; }
    STDMETHODIMP GetHierarchyTable(ULONG, LPMAPITABLE *) override { return m_result; }
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG *, LPUNKNOWN *) override { return m_result; }
    STDMETHODIMP SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override { return m_result; }
    STDMETHODIMP GetSearchCriteria(ULONG, LPSRestriction *, LPENTRYLIST *, ULONG *) override { return m_result; }
    STDMETHODIMP CreateMessage(LPCIID, ULONG, LPMESSAGE *) override { return m_result; }
    STDMETHODIMP CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP DeleteMessages(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, LPMAPIFOLDER *) override { return m_result; }
    STDMETHODIMP CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        return m_result;
    }
    STDMETHODIMP DeleteFolder(ULONG, LPENTRYID, ULONG, LPMAPIPROGRESS, ULONG) override
    {
        ++deletes;
        return m_result;
    }
    STDMETHODIMP SetReadFlags(LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG) override { return m_result; }
    STDMETHODIMP GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG *) override { return m_result; }
    STDMETHODIMP SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG *) override { return m_result; }
    STDMETHODIMP SaveContentsSort(LPSSortOrderSet, ULONG) override { return m_result; }
    STDMETHODIMP EmptyFolder(ULONG, LPMAPIPROGRESS, ULONG) override
    {
        ++empties;
        return m_result;
    }

    int deletes = 0;
    int empties = 0;
};

TEST_F(GuardedWrites, AFolderThatCannotBeCheckedIsNeitherDeletedNorEmptied)
{
    RegisterSupport();
    UnreadableFolder folder;
    BYTE id[24] = {1};
    LogCapture log;
    EXPECT_EQ(E_FAIL, Mapi::WrapEmptyFolder(&folder, 0, nullptr, 0));
    EXPECT_EQ(1u, log.Count(Error, L"get props failed on the src folder, hr: 80004005"));
    EXPECT_EQ(E_INVALIDARG, Mapi::WrapDeleteFolder(&folder, sizeof id, reinterpret_cast<LPENTRYID>(id), 0, nullptr, 0));
    EXPECT_EQ(1u, log.Count(Error, L"could not read store entryid, hr: 80004005"));
    EXPECT_EQ(0, folder.deletes);
    EXPECT_EQ(0, folder.empties);
}


// A property object of MAPI's own (CreateIProp) with the values given.
ComPtr<IPropData> Props(std::initializer_list<SPropValue> values)
{
    ComPtr<IPropData> object;
    EXPECT_EQ(S_OK, CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                                object.Put()));
    std::vector<SPropValue> all(values);
    if (object && !all.empty()) {
        EXPECT_EQ(S_OK, object->SetProps(static_cast<ULONG>(all.size()), all.data(), nullptr));
    }
    return object;
}

SPropValue Long(ULONG tag, LONG value)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    return v;
}

SPropValue Unicode(ULONG tag, const wchar_t *text)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text);
    return v;
}

constexpr LONG kItemProc = 0x00200000;  // STORE_ITEMPROC

struct FlagsCase {
    const char *name;
    LONG mask;
    const wchar_t *messageClass;
    LONG messageFlags;
    BOOL initialSync, primaryStore, existingItem, delivered;
    DWORD enableLocalRules, rulesControl;
    bool fed;
};

const FlagsCase kFlagsCases[] = {
    {"store without the pipeline, receipt", STORE_MODIFY_OK, L"Report.IPM.Note.IPNRN", 0, TRUE, TRUE, FALSE, TRUE, 1, 3, false},
    {"receipt during the initial sync", kItemProc, L"Report.IPM.Note.IPNRN", 0, TRUE, TRUE, TRUE, FALSE, 0, 0, true},
    {"receipt class in capitals", kItemProc, L"REPORT.IPM.NOTE.IPNRN", 0, TRUE, TRUE, FALSE, TRUE, 1, 3, false},
    {"new delivered mail", kItemProc, L"IPM.Note", 0, FALSE, TRUE, FALSE, TRUE, 1, 0, true},
    {"new mail during the initial sync", kItemProc, L"IPM.Note", 0, TRUE, TRUE, FALSE, TRUE, 1, 3, false},
    {"mail already here", kItemProc, L"IPM.Note", 0, FALSE, TRUE, TRUE, TRUE, 1, 3, false},
    {"mail not delivered", kItemProc, L"IPM.Note", 0, FALSE, TRUE, FALSE, FALSE, 1, 3, false},
    {"local rules off", kItemProc, L"IPM.Note", 0, FALSE, TRUE, FALSE, TRUE, 0, 3, false},
    {"read mail, rules skip read items", kItemProc, L"IPM.Note", MSGFLAG_READ, FALSE, TRUE, FALSE, TRUE, 1, 1, false},
    {"read mail, rules on read items", kItemProc, L"IPM.Note", MSGFLAG_READ, FALSE, TRUE, FALSE, TRUE, 1, 2, true},
    {"delegate mail, rules skip delegates", kItemProc, L"IPM.Note", 0, FALSE, FALSE, FALSE, TRUE, 1, 2, false},
    {"delegate mail, rules on delegates", kItemProc, L"IPM.Note", 0, FALSE, FALSE, FALSE, TRUE, 1, 1, true},
};

TEST(GuardedWriteFlags, TheItemPipelineSeesReceiptsAndNewDeliveredItems)
{
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    for (const FlagsCase &c : kFlagsCases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox::Clean();
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"EnableLocalRules", c.enableLocalRules);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"LocalRulesControl", c.rulesControl);
        Mapi::GetLocalRulesSettings(TRUE);
        ComPtr<IPropData> item = Props({Long(PR_STORE_SUPPORT_MASK, c.mask), Unicode(PR_MESSAGE_CLASS_W, c.messageClass),
                                        Long(PR_MESSAGE_FLAGS, c.messageFlags)});
        const ULONG flags = Mapi::GetSaveChangesFlags(item.Get(), KEEP_OPEN_READWRITE, c.initialSync, c.primaryStore,
                                                      c.existingItem, c.delivered);
        EXPECT_EQ(c.fed ? (KEEP_OPEN_READWRITE | Mapi::kItemProcSaveFlags) : ULONG{KEEP_OPEN_READWRITE}, flags);
    }
    RegistrySandbox::Clean();
    Mapi::GetLocalRulesSettings(TRUE);
}

TEST(GuardedWriteFlags, AReceiptIsKnownByItsClassExactly)
{
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    struct Case {
        const wchar_t *messageClass;
        BOOL receipt;
    } cases[] = {
        {L"Report.IPM.Note.IPNRN", TRUE}, {L"Report.IPM.Note.", TRUE},  {L"REPORT.IPM.NOTE.IPNRN", FALSE},
        {L"Report.IPM.Note", FALSE},      {L"IPM.Note", FALSE},          {nullptr, FALSE},
    };
    for (const Case &c : cases) {
        ComPtr<IPropData> item = c.messageClass ? Props({Unicode(PR_MESSAGE_CLASS_W, c.messageClass)}) : Props({});
        LogCapture log;
        EXPECT_EQ(c.receipt, Mapi::IsReceipt(item.Get())) << (c.messageClass ? c.messageClass : L"(none)");
        EXPECT_EQ(c.receipt ? 1u : 0u, log.Count(Util::LogBits::General, L"This is a receipt"));
    }
}

// A property object whose last error is scripted.
class ErrorSource : public PropStub<IMAPIProp> {
public:
    enum Answer { Fails, Nothing, Details };
    explicit ErrorSource(Answer answer) : m_answer(answer) {}
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR *error) override
    {
        *error = nullptr;
        if (m_answer == Fails) {
            return MAPI_E_NO_SUPPORT;
        }
        if (m_answer == Details) {
            MAPIAllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void **>(error));
            **error = MAPIERROR{};
            (*error)->ulVersion = MAPI_ERROR_VERSION;
            (*error)->ulLowLevelError = 7;
            (*error)->ulContext = 9;
            const wchar_t text[] = L"disk full";
            MAPIAllocateMore(sizeof text, *error, reinterpret_cast<void **>(&(*error)->lpszError));
            memcpy((*error)->lpszError, text, sizeof text);
        }
        return S_OK;
    }

private:
    Answer m_answer;
};

TEST(GuardedWriteErrors, TheLastErrorOfTheObjectIsLogged)
{
    Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    ErrorSource fails(ErrorSource::Fails), nothing(ErrorSource::Nothing), details(ErrorSource::Details);
    struct Case {
        IMAPIProp *object;
        const wchar_t *line;
    } cases[] = {
        {nullptr, L"Last Error: MAPI_E_NOT_FOUND. Caller#12. No prop to process."},
        {&fails, L"Last Error: MAPI_E_NOT_FOUND. GetLastError() failed. hr=80040102"},
        {&nothing, L"Last Error: MAPI_E_NOT_FOUND. Caller#12. No MAPIERROR to process."},
        {&details, L"Last Error: MAPI_E_NOT_FOUND. Caller#12. version 0. low level error 7. context 9. error 'disk "
                   L"full'. component ''."},
    };
    for (const Case &c : cases) {
        LogCapture log;
        Mapi::ProcessLastError(c.object, MAPI_E_NOT_FOUND, L"Korvex::Mapi::Caller", 12);
        EXPECT_EQ(1u, Exactly(log, Error, c.line)) << c.line;
    }
}

class SaveAnswer : public PropStub<IMAPIProp> {
public:
    explicit SaveAnswer(HRESULT result) : PropStub(result) {}
};

TEST(GuardedWriteErrors, AConflictCanBeSavedQuietly)
{
    SaveAnswer conflict(MAPI_E_OBJECT_CHANGED);
    struct Case {
        BOOL quiet;
        size_t errors;
    } cases[] = {{TRUE, 0}, {FALSE, 1}};
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(MAPI_E_OBJECT_CHANGED, Mapi::WrapSaveChanges(&conflict, 0, c.quiet));
        EXPECT_EQ(c.errors, log.Count(Error, L"Failed to SaveChanges: 80040109"));
    }
}

TEST_F(GuardedWrites, WithMessageInformationOnASaveDescribesTheObject)
{
    ComPtr<IMAPIFolder> ipm = Ipm();
    ComPtr<IMessage> message = SavedMessage(ipm.Get(), L"described");
    struct FreshLogger {
        ~FreshLogger() { Util::LoggerTestSeam::Reset(); }
    } fresh;
    LogCapture log;
    EXPECT_EQ(S_OK, Mapi::WrapSaveChanges(message.Get(), KEEP_OPEN_READWRITE, FALSE));
    EXPECT_EQ(0u, log.Count(Util::LogBits::General, L"PR_SUBJECT: described"));
    g_logger.SetLevel(0, 0xC000 | Util::LogBits::General | Util::LogBits::MsgInfo, 0x3FF);
    EXPECT_EQ(S_OK, Mapi::WrapSaveChanges(message.Get(), KEEP_OPEN_READWRITE, FALSE));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"PR_SUBJECT: described"));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L"EID: "));
}

}  // namespace Korvex::Test::GuardedWritesTest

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
#include "Logging/LoggerTestSeam.h"
#include "LogCapture.h"
#include "Mapi/FreeBusyUrl.h"
#include "Mapi/GuardedWrites.h"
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

}  // namespace Korvex::Test::GuardedWritesTest

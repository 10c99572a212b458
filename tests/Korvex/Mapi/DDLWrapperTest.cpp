// The client's wrapping functions, bound once per process from the library the client loaded:
// each case runs in a child process with the client version and the library it names, and
// reports what the wrapper answered.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>
#include <mspst.h>

#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "Mapi/DDLWrapper.h"
#include "Mapi/FolderCreation.h"
#include "ProfileSandbox.h"
#include "PropStub.h"
#include "PstProfile.h"
#include "TempDir.h"

namespace Korvex::Test::DDLWrapperTest {

using KvxPlatform::ComPtr;
using Mapi::DDLWrapper;
using Results = std::map<std::wstring, std::wstring>;

std::wstring Number(long long n)
{
    return std::to_wstring(n);
}

std::vector<BYTE> EntryIdOf(IMAPIProp *object)
{
    LPSPropValue value = nullptr;
    std::vector<BYTE> bytes;
    if (object && SUCCEEDED(HrGetOneProp(object, PR_ENTRYID, &value)) && value) {
        bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    }
    MAPIFreeBuffer(value);
    return bytes;
}

// The root folder through GetRootFolder, from a personal-folders store of a profile of its own.
void RootFolderLines(std::vector<std::wstring> &lines)
{
    if (FAILED(MAPIInitialize(nullptr))) {
        return;
    }
    {
        TempDir dir;
        KvxPstTest::PstProfile profile("RpcWrapping");
        const std::string path = (dir / L"wrapping.kdb").string();
        SPropValue value{};
        value.ulPropTag = PR_PST_PATH;
        value.Value.lpszA = const_cast<char *>(path.c_str());
        ComPtr<IMAPISession> session;
        ComPtr<IMsgStore> store;
        if (SUCCEEDED(profile.Create()) && SUCCEEDED(profile.Configure(1, &value)) &&
            SUCCEEDED(profile.OpenStore(session, store))) {
            ComPtr<IMAPIFolder> root(Mapi::GetRootFolder(store.Get()));
            ComPtr<IMAPIFolder> raw;
            ULONG type = 0;
            store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(raw.Put()));
            lines.push_back(L"rootWrapped=" + Number(DDLWrapper::IsWrappedObject(root.Get())));
            IUnknown *inner = nullptr;
            if (root && SUCCEEDED(DDLWrapper::UnwrapObject(root.Get(), &inner)) && inner) {
                ComPtr<IMAPIFolder> innerFolder;
                inner->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(innerFolder.Put()));
                inner->Release();
                lines.push_back(L"sameRoot=" +
                                Number(!EntryIdOf(raw.Get()).empty() &&
                                       EntryIdOf(innerFolder.Get()) == EntryIdOf(raw.Get())));
                lines.push_back(L"innerWrapped=" + Number(DDLWrapper::IsWrappedObject(innerFolder.Get())));
            }
            store = {};
            session->Logoff(0, 0, 0);
        }
    }
    MAPIUninitialize();
}

// Arguments: the result file, then "load" to load OLMAPI32.DLL before the first use, and "root"
// to wrap a store's root folder too.
KVX_CHILD_ROLE(ddl_wrapping)
{
    if (args.empty()) {
        return 2;
    }
    const auto has = [&](const wchar_t *word) {
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == word) {
                return true;
            }
        }
        return false;
    };
    if (has(L"load") && !LoadLibraryW((BinDir() + L"\\OLMAPI32.dll").c_str())) {
        return 3;
    }
    DDLWrapper::get_ddlWrapper();
    std::vector<std::wstring> lines;
    lines.push_back(L"supported=" + Number(DDLWrapper::IsSupported()));

    MessageStub message(MAPI_E_NO_SUPPORT, {&IID_IMAPIProp, &IID_IMessage});
    IMessage *wrapped = nullptr;
    lines.push_back(L"wrap=" + Number(DDLWrapper::CreateNewWrappedMessage(&message, &wrapped)));
    lines.push_back(L"same=" + Number(wrapped == &message));
    lines.push_back(L"refs=" + Number(message.References()));
    lines.push_back(L"wrapped=" + Number(DDLWrapper::IsWrappedObject(wrapped)));
    IUnknown *inner = nullptr;
    lines.push_back(L"unwrap=" + Number(DDLWrapper::UnwrapObject(wrapped, &inner)));
    lines.push_back(L"inner=" + Number(inner == static_cast<IUnknown *>(&message)));
    if (inner) {
        inner->Release();
    }
    if (wrapped) {
        wrapped->Release();
    }
    lines.push_back(L"released=" + Number(message.References()));
    lines.push_back(L"nullObject=" + Number(DDLWrapper::CreateNewWrappedMessage(nullptr, &wrapped)));
    lines.push_back(L"nullResult=" + Number(DDLWrapper::CreateNewWrappedMessage(&message, nullptr)));
    if (has(L"root")) {
        RootFolderLines(lines);
    }
    WriteLines(args[0], lines);
    return 0;
}

Results WrappingIn(const wchar_t *curVer, std::vector<std::wstring> words)
{
    ProfileSandbox sandbox;
    if (curVer) {
        ProfileSandbox::SetClientVersion(curVer);
    }
    TempDir dir;
    const std::wstring file = (dir / L"wrapping.txt").wstring();
    words.insert(words.begin(), file);
    Results results;
    if (RunChild("ddl_wrapping", words) != 0) {
        return results;
    }
    for (const std::wstring &line : ReadLines(file)) {
        const size_t at = line.find(L'=');
        if (at != std::wstring::npos) {
            results[line.substr(0, at)] = line.substr(at + 1);
        }
    }
    return results;
}

const std::wstring kInvalidArg = Number(E_INVALIDARG);

TEST(DDLWrapper, WithoutTheClientsLibraryObjectsPassThrough)
{
    for (const wchar_t *curVer : {L"Outlook.Application.16", static_cast<const wchar_t *>(nullptr)}) {
        Results r = WrappingIn(curVer, {});
        EXPECT_EQ(L"0", r[L"supported"]);
        EXPECT_EQ(L"0", r[L"wrap"]);
        EXPECT_EQ(L"1", r[L"same"]);
        EXPECT_EQ(L"2", r[L"refs"]);  // one more reference
        EXPECT_EQ(L"0", r[L"wrapped"]);
        EXPECT_EQ(Number(MAPI_E_NO_SUPPORT), r[L"unwrap"]);
        EXPECT_EQ(L"1", r[L"released"]);
        EXPECT_EQ(kInvalidArg, r[L"nullObject"]);
        EXPECT_EQ(kInvalidArg, r[L"nullResult"]);
    }
}

TEST(DDLWrapper, WithTheLibraryLoadedTheRootFolderIsWrapped)
{
    Results r = WrappingIn(L"Outlook.Application.16", {L"load", L"root"});
    EXPECT_EQ(L"1", r[L"supported"]);
    EXPECT_EQ(L"0", r[L"wrap"]);
    EXPECT_EQ(L"0", r[L"same"]);  // a wrapper of its own
    EXPECT_EQ(L"1", r[L"wrapped"]);
    EXPECT_EQ(L"0", r[L"unwrap"]);
    EXPECT_EQ(L"1", r[L"inner"]);
    EXPECT_EQ(L"1", r[L"released"]);
    EXPECT_EQ(kInvalidArg, r[L"nullObject"]);
    EXPECT_EQ(kInvalidArg, r[L"nullResult"]);
    EXPECT_EQ(L"1", r[L"rootWrapped"]);
    EXPECT_EQ(L"1", r[L"sameRoot"]);
    EXPECT_EQ(L"0", r[L"innerWrapped"]);
}

TEST(DDLWrapper, OnlyTheLibraryOfTheClientsVersionIsBound)
{
    // Version 14 binds from the same library; version 11 (also without a version) wants the older
    // library, and below 11 nothing wraps.
    EXPECT_EQ(L"1", WrappingIn(L"Outlook.Application.14", {L"load"})[L"supported"]);
    EXPECT_EQ(L"0", WrappingIn(nullptr, {L"load"})[L"supported"]);
    EXPECT_EQ(L"0", WrappingIn(L"Outlook.Application.10", {L"load"})[L"supported"]);
}

}  // namespace Korvex::Test::DDLWrapperTest

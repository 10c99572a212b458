// Test fixture for the store provider: loads mspst32.dll as MAPI would, logs on to a store file in
// a fresh folder through the support double, and offers short helpers for folders and messages.
#pragma once

#include "SupportDouble.h"

#include "common/ComPtr.h"

#include "KvxMapiStoreProvider.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mapispi.h>
#include <mapiutil.h>
#include <mapix.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KvxPstTest {

using KvxPlatform::ComPtr;

constexpr ULONG kLogonFlags = MDB_WRITE | MDB_NO_DIALOG | MDB_OST_LOGON_UNICODE;

// A MAPI buffer freed at the end of the scope.
template <class T>
struct Buffer {
    T *p = nullptr;
    ~Buffer() { MAPIFreeBuffer(p); }
    T **operator&() { return &p; }
    T *operator->() const { return p; }
    T &operator[](size_t i) const { return p[i]; }
    explicit operator bool() const { return p != nullptr; }
};

// An ENTRYLIST over entry ids it keeps.
class EntryList {
public:
    explicit EntryList(std::vector<std::vector<BYTE>> ids);
    EntryList(const EntryList &) = delete;
    EntryList &operator=(const EntryList &) = delete;
    LPENTRYLIST Get() { return &m_list; }

private:
    std::vector<std::vector<BYTE>> m_ids;
    std::vector<SBinary> m_bins;
    ENTRYLIST m_list{};
};

inline LPENTRYID Eid(const std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())); }
inline ULONG Cb(const std::vector<BYTE> &id) { return static_cast<ULONG>(id.size()); }
inline std::string Str(const std::vector<BYTE> &b) { return std::string(b.begin(), b.end()); }
inline std::vector<BYTE> FileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Logon {
    ComPtr<IMSProvider> provider;
    ComPtr<IMSLogon> logon;
    ComPtr<IMsgStore> store;
    SupportDouble *support = nullptr;  // owned by the provider's logon
    HRESULT hr = E_FAIL;
};

class Provider {
public:
    static MSPROVIDERINIT *Entry();
    // A provider from the module's MSProviderInit.
    static ComPtr<IMSProvider> Create();
    // Logon to the store file at path (the profile section names it).
    static Logon Open(const std::filesystem::path &path, ULONG flags = kLogonFlags, bool spooler = false);
};

class PstTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path StorePath() const { return m_dir / L"store.kdb"; }
    Logon &Open();

    // Store-level helpers.
    static std::vector<BYTE> Binary(IMAPIProp *object, ULONG tag);
    static std::wstring Text(IMAPIProp *object, ULONG tag);
    static LONG Long(IMAPIProp *object, ULONG tag);
    static HRESULT PropError(IMAPIProp *object, ULONG tag);
    static void Set(IMAPIProp *object, const SPropValue &value);
    static ComPtr<IMAPIFolder> OpenFolder(IMsgStore *store, const std::vector<BYTE> &entryId);
    static ComPtr<IMAPIFolder> Ipm(IMsgStore *store);
    static ComPtr<IMAPIFolder> NewFolder(IMAPIFolder *parent, const std::wstring &name);
    static ComPtr<IMessage> NewMessage(IMAPIFolder *folder, ULONG flags = 0);
    static ComPtr<IMessage> OpenMessage(IMsgStore *store, const std::vector<BYTE> &entryId, ULONG flags = MAPI_MODIFY);
    static std::vector<std::vector<BYTE>> EntryIds(IMAPITable *table, LPSRestriction res = nullptr);
    static std::vector<BYTE> EntryIdOf(IMAPIProp *object) { return Binary(object, PR_ENTRYID); }
    static ComPtr<IMAPITable> Contents(IMAPIFolder *folder, ULONG flags = 0);
    static void SetText(IMAPIProp *object, ULONG tag, const std::wstring &text);
    // A saved message in folder with this subject.
    static ComPtr<IMessage> SavedMessage(IMAPIFolder *folder, const std::wstring &subject);

    Korvex::Test::TempDir m_dir;
    Logon m_logon;
};

// A logon with two new folders, A and B, below the IPM subtree.
class TwoFoldersTest : public PstTest {
protected:
    void SetUp() override;
    void TearDown() override;

    ComPtr<IMAPIFolder> m_ipm, m_a, m_b;
};

}  // namespace KvxPstTest

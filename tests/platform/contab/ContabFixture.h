// A profile with the personal-folders service and the contacts address book, and in its store a
// contact folder "Global Address List" registered as an address-book container the way the store
// provider registers it (the top container's CreateEntry and SaveChanges). The folder holds
//   "Ann Lee": three e-mail slots (work, home, other), department, title and phone;
//   "Board Room (Location)": one slot without a display name of its own;
//   "Project Team": a distribution list of Ann (wrapped, type 0xC3), a one-off guest (wrapped,
//     type 0x0F) and a contact that was deleted.
// SetUp logs off again: every test starts its own session.
#pragma once

#include "ContabIds.h"
#include "PstFixture.h"
#include "PstProfile.h"

#include "ProfileSandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <mapix.h>

#include <string>
#include <vector>

namespace ContabTest {

using KvxPlatform::ComPtr;
using KvxPstTest::Buffer;

constexpr ULONG kFolderIdTag = PROP_TAG(PT_BINARY, 0x6610);
constexpr ULONG kSupportMaskTag = PROP_TAG(PT_LONG, 0x6611);
constexpr ULONG kStoreNameTag = PROP_TAG(PT_UNICODE, 0x6612);
constexpr ULONG kFolderNameTag = PROP_TAG(PT_UNICODE, 0x6613);
constexpr ULONG kShownTag = PROP_TAG(PT_BOOLEAN, 0x6614);
constexpr ULONG kMultiAddressTag = PROP_TAG(PT_BOOLEAN, 0x6614);
constexpr const wchar_t *kGalName = L"Global Address List";
constexpr const char *kProfileName = "ContabTest";

// Owns a row set.
struct Rows {
    LPSRowSet p = nullptr;
    Rows() = default;
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;
    ~Rows() { FreeProws(p); }
    LPSRowSet *operator&() { return &p; }
    LPSRowSet operator->() const { return p; }
    const SPropValue *Find(ULONG row, ULONG tag) const;
    std::wstring Text(ULONG row, ULONG tag) const;
    LONG Long(ULONG row, ULONG tag) const;
    std::vector<BYTE> Bytes(ULONG row, ULONG tag) const;
};

std::vector<BYTE> BytesOf(const SPropValue &v);
std::wstring TextOf(IMAPIProp *object, ULONG tag);
std::vector<BYTE> BytesOf(IMAPIProp *object, ULONG tag);
// The property's error code, or S_OK when it has a value.
HRESULT ErrorOf(IMAPIProp *object, ULONG tag);
LPENTRYID Eid(const std::vector<BYTE> &id);
ULONG Cb(const std::vector<BYTE> &id);

// A property restriction over a value it owns.
class PropertyRestriction {
public:
    PropertyRestriction(ULONG relop, ULONG tag, const std::wstring &text);
    LPSRestriction Get() { return &m_res; }

private:
    std::wstring m_text;
    SPropValue m_value{};
    SRestriction m_res{};
};

// MAPI for the life of a test object: made before the fixture's members, gone after them.
struct MapiScope {
    HRESULT hr = MAPIInitialize(nullptr);
    ~MapiScope()
    {
        if (SUCCEEDED(hr)) {
            MAPIUninitialize();
        }
    }
};

class ContabFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static HRESULT Logon(ComPtr<IMAPISession> &session);
    static ComPtr<IAddrBook> Book(IMAPISession *session);
    // The provider's top container, found in the root hierarchy by PR_AB_PROVIDER_ID.
    static ComPtr<IABContainer> OpenContab(IAddrBook *book);
    // The container of the hierarchy row with this display name.
    static ComPtr<IABContainer> OpenContainer(IABContainer *contab, const std::wstring &name);
    // All rows of a container's contents table (MAPI_UNICODE) with these columns and restriction.
    static HRESULT Contents(IABContainer *container, const std::vector<ULONG> &columns, LPSRestriction res,
                            Rows &rows);
    // Registers a folder through the top container (CreateEntry, SetProps, SaveChanges).
    HRESULT Register(IABContainer *contab, const std::vector<BYTE> &folderId, const std::wstring &folderName,
                     bool shown = true);

    // The tags of PSETID_Address names in the store of object (made when missing).
    static std::vector<ULONG> AddressTags(IMAPIProp *object, const std::vector<LONG> &ids, ULONG type);
    // A contact in folder with these slot addresses (empty: the slot is left out) and other values;
    // with slotNames each slot has the display name "name (address)", else none.
    static std::vector<BYTE> AddContact(IMAPIFolder *folder, const std::wstring &name,
                                        const std::vector<std::wstring> &addresses,
                                        const std::vector<SPropValue> &more = {}, bool slotNames = true);
    static std::vector<BYTE> AddList(IMAPIFolder *folder, const std::wstring &name,
                                     const std::vector<std::vector<BYTE>> &members);
    static ComPtr<IMAPIFolder> NewContactFolder(IMsgStore *store, const std::wstring &name);
    static std::vector<BYTE> OneOff(const std::wstring &name, const std::wstring &address);
    static std::vector<BYTE> Wrapped(BYTE type, const std::vector<BYTE> &inner);

    // A session of SetUp's kind with the store open, for tests that add items.
    void OpenStore(ComPtr<IMAPISession> &session, ComPtr<IMsgStore> &store);

    MapiScope m_mapi;
    Korvex::Test::ProfileSandbox m_sandbox;
    Korvex::Test::TempDir m_dir;
    std::vector<BYTE> m_storeId, m_galId, m_annId, m_roomId, m_listId, m_goneId, m_guest;
    std::wstring m_storeName;
};

// A new session after SetUp with the address book, the provider's top container and the container
// of "Global Address List" open.
class ContabSessionFixture : public ContabFixture {
protected:
    void SetUp() override;

    ComPtr<IMAPISession> m_session;
    ComPtr<IAddrBook> m_book;
    ComPtr<IABContainer> m_contab;
    ComPtr<IABContainer> m_gal;
};

}  // namespace ContabTest
